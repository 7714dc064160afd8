#!/usr/bin/env bash
# The real program on a virtual display, with the bridge and the embedded engine:
# - SIGTERM and SIGINT, before and after an attach, end it within a few seconds with the
#   normal close path, and the next run attaches to the same database file and reads its
#   version; so does a signal while an error box is open;
# - with a database file name of 252 bytes, whose site the engine leaves out of its answer,
#   "Get Database Info" shows an error box and keeps the version line.
# Usage: on-display.sh PROGRAM BRIDGE MAKE_SAMPLE_DATABASE CLIPBOARD_TEXT WORK_FOLDER
# Run under scripts/with-display.
set -uo pipefail
program=$1 bridge=$2 make_sample=$3 clipboard_text=$4 work=$5

rm -rf "$work"
mkdir -p "$work/cache"
export XDG_CACHE_HOME=$work/cache
unset XDG_RUNTIME_DIR FIREBIRD FIREBIRD_LOCK ISC_USER ISC_PASSWORD
# The program, the bridge and its lock-folder and sample-database helpers in folder $1, with the
# sample database at drive d:'s default place inside it.
install_in() {
  mkdir -p "$1"
  cp "$program" "$bridge" "$(dirname "$bridge")/gds32-lock-folder" \
    "$(dirname "$bridge")/gds32-sample-database" "$1/"
  "$make_sample" "$1" >/dev/null || { echo "FAIL: could not make the sample database in $1"; exit 1; }
}
bin=$work/bin
install_in "$bin"

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

pid=
window=
# Starts the program and waits for its window.
start() {
  DatabasePassword=embedded-ignores-it "$bin/ibapitest" 2>"$work/stderr" &
  pid=$!
  window=$(timeout 20 xdotool search --sync --onlyvisible --name '^Form1$' | head -n 1)
  [[ -n $window ]] || { fail "no window appeared"; return 1; }
  sleep 0.5
}
click() { xdotool mousemove --window "$window" "$1" "$2" click 1; sleep 0.5; }
attach() {
  click 124 20  # Attach Database From Api
  for _ in $(seq 100); do
    grep -q libEngine12 "/proc/$pid/maps" 2>/dev/null && return 0
    sleep 0.1
  done
  fail "the attach did not start the embedded engine"
  return 1
}
# Sends signal $1 and expects the program to end by itself within 5 seconds, with status 0.
expect_end_on() {
  kill -s "$1" "$pid"
  for _ in $(seq 50); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$pid" 2>/dev/null; then
    fail "$2: still running 5 s after SIG$1"
    kill -s KILL "$pid"
    wait "$pid" 2>/dev/null
    return
  fi
  wait "$pid"
  local status=$?
  [[ $status -eq 0 ]] || fail "$2: SIG$1 ended it with status $status: $(cat "$work/stderr")"
}
# Reads the text box through the clipboard.
read_text_box() {
  click 320 80  # into the text box
  xdotool key --window "$window" ctrl+a ctrl+c
  sleep 0.5
  "$clipboard_text"
}

for signal in TERM INT; do
  start || continue
  expect_end_on "$signal" "before any attach"

  start || continue
  attach
  expect_end_on "$signal" "after an attach"

  start || continue
  if attach; then
    click 324 20  # Get Database Info
    text=$(read_text_box)
    [[ $text =~ ^Version:LI-V6\.3\.[0-9.]+\ Firebird\ 3\.0 ]] ||
      fail "the run after SIG$signal did not read the version; the text box held: $text"
  fi
  expect_end_on "$signal" "after reading the version"
done

# From 252 bytes of file name on, the engine answers the site query without the site.
suffix="/drives/d/InterBase Corp/InterBase/examples/database/employee.gdb"
pad=$((252 - ${#work} - 6 - ${#suffix}))  # 6: "/long/"
bin=$work/long/$(printf 'p%.0s' $(seq "$pad"))
install_in "$bin"
database="$bin$suffix"
[[ ${#database} -eq 252 ]] || fail "the long database name has ${#database} bytes, not 252"
if start && attach; then
  click 324 20  # Get Database Info
  box=$(timeout 10 xdotool search --sync --onlyvisible --name '^ibapitest$' | head -n 1)
  if [[ -z $box ]]; then
    fail "long name: no error box for the missing site"
  else
    xdotool key --window "$box" Return
    sleep 0.5
  fi
  text=$(read_text_box)
  [[ $text =~ ^Version:LI-V6\.3\.[0-9.]+\ Firebird\ 3\.0$ ]] ||
    fail "long name: the text box should hold the version line only; it held: $text"
  expect_end_on TERM "long name"
fi
# A signal while a modal error box is open ends the program too.
if start && attach; then
  click 324 20  # Get Database Info
  timeout 10 xdotool search --sync --onlyvisible --name '^ibapitest$' >/dev/null ||
    fail "long name, second run: no error box"
  expect_end_on INT "with the error box open"
fi

[[ $failures -eq 0 ]] && echo "signals end the program cleanly; a left-out site is reported"
exit $((failures > 0))
