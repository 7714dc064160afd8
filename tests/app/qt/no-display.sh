#!/usr/bin/env bash
# The real program with no display to open: one line that says so and how to run on a
# virtual display, and exit status 1, whether no display is named or the one named is absent.
# Usage: no-display.sh PROGRAM
set -uo pipefail
program=$1
failures=0
for display in "" ":731"; do
  output=$(env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM DISPLAY="$display" "$program" 2>&1)
  status=$?
  lines=$(printf '%s\n' "$output" | wc -l)
  if [[ $status -ne 1 || $lines -ne 1 || $output != *"no display could be opened"* ||
        $output != *"xvfb-run -a ibapitest"* ]]; then
    echo "FAIL with DISPLAY='$display': status $status, output:"
    printf '%s\n' "$output"
    failures=$((failures + 1))
  fi
done
[[ $failures -eq 0 ]] && echo "no display: one line and status 1"
exit $((failures > 0))
