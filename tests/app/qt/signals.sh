#!/usr/bin/env bash
# The real program on a virtual display, with the bridge and the embedded engine: SIGTERM and
# SIGINT, before and after an attach, end it within a few seconds with the normal close path,
# and the next run attaches to the same database file and reads its version.
# Usage: signals.sh PROGRAM BRIDGE MAKE_SAMPLE_DATABASE CLIPBOARD_TEXT WORK_FOLDER
# Run under scripts/with-display.
set -uo pipefail
program=$1 bridge=$2 make_sample=$3 clipboard_text=$4 work=$5

rm -rf "$work"
mkdir -p "$work/bin" "$work/cache"
cp "$program" "$bridge" "$work/bin/"
export XDG_CACHE_HOME=$work/cache
unset XDG_RUNTIME_DIR FIREBIRD FIREBIRD_LOCK ISC_USER ISC_PASSWORD
"$make_sample" "$work/bin" >/dev/null || { echo "FAIL: could not make the sample database"; exit 1; }

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

pid=
window=
# Starts the program and waits for its window.
start() {
  DatabasePassword=embedded-ignores-it "$work/bin/ibapitest" 2>"$work/stderr" &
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
# Attaches, shows the information and reads the text box through the clipboard.
read_text_box() {
  click 324 20  # Get Database Info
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
    text=$(read_text_box)
    [[ $text =~ ^Version:LI-V6\.3\.[0-9.]+\ Firebird\ 3\.0 ]] ||
      fail "the run after SIG$signal did not read the version; the text box held: $text"
  fi
  expect_end_on "$signal" "after reading the version"
done

[[ $failures -eq 0 ]] && echo "signals end the program cleanly"
exit $((failures > 0))
