#!/bin/sh
# Runs a command and checks its exit status and that its output matches every pattern.
# Usage: expect-run.sh STATUS PATTERN... -- COMMAND [ARGUMENT...]
expected=$1
shift
patterns=
while [ "$#" -gt 0 ] && [ "$1" != "--" ]; do
  patterns="$patterns$1
"
  shift
done
shift
output=$("$@" 2>&1)
status=$?
failed=0
if [ "$status" -ne "$expected" ]; then
  echo "exit status $status, expected $expected" >&2
  failed=1
fi
printf '%s' "$patterns" | while IFS= read -r pattern; do
  [ -z "$pattern" ] && continue
  if ! printf '%s\n' "$output" | grep -Eq -- "$pattern"; then
    echo "no line matches: $pattern" >&2
    exit 1
  fi
done || failed=1
if [ "$failed" -ne 0 ]; then
  printf 'The output was:\n%s\n' "$output" >&2
fi
exit "$failed"
