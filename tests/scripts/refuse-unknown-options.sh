#!/usr/bin/env bash
# Runs each script in the given folder with an option it does not know, alone and after the
# script's own options, and with --help. Each must refuse with status 2, naming the option, and
# print its usage on the standard error with nothing on the standard output; --help prints the
# usage and ends with status 0. The scripts run with nothing on their path but what a refusal
# needs, so that one that went on anyway fails at once instead of building or installing.
# Usage: refuse-unknown-options.sh SCRIPTS_FOLDER
set -uo pipefail
scripts=$1

# Arguments a script takes before an unknown one, to show that it reads past its own options.
declare -A known=(
  [bench]="--quick --benchmark_filter=x"
  [fuzz]="--seconds 1"
  [package]="--deb"
  [wine-run]="/nonexistent/prefix --dpi 96"
)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/tools"
for tool in bash sed dirname basename; do
  ln -s "$(command -v "$tool")" "$work/tools/$tool"
done

failures=0
scripts_run=0
fail() {
  echo "FAIL $1"
  failures=$((failures + 1))
}

# run <script> <argument...>: runs the script on the bare path, at most 20 s; sets `status`,
# and leaves its outputs in $work/out and $work/err.
run() {
  status=0
  timeout 20 env PATH="$work/tools" "$@" >"$work/out" 2>"$work/err" </dev/null || status=$?
}

for script in "$scripts"/*; do
  [[ -f $script && -x $script ]] || continue
  name=$(basename "$script")
  scripts_run=$((scripts_run + 1))
  usage=$(sed -n 's/^# \(Usage: .*\)$/\1/p' "$script" | head -n 1)
  if [[ -z $usage ]]; then
    fail "$name: its opening comment has no 'Usage:' line"
    continue
  fi

  read -r -a before <<<"${known[$name]:-}"
  tries=("--no-such-option")
  ((${#before[@]} == 0)) || tries+=("${before[*]} --no-such-option")
  for try in "${tries[@]}"; do
    read -r -a arguments <<<"$try"
    run "$script" "${arguments[@]}"
    what="$name $try"
    ((status == 2)) || fail "$what: exit status $status, not 2: $(cat "$work/err")"
    grep -qF -- "$name: unknown option --no-such-option" "$work/err" ||
      fail "$what: no line naming the option on the standard error: $(cat "$work/err")"
    grep -qF -- "$usage" "$work/err" || fail "$what: no usage on the standard error"
    [[ ! -s $work/out ]] || fail "$what: wrote to the standard output: $(cat "$work/out")"
  done

  run "$script" --help
  ((status == 0)) || fail "$name --help: exit status $status: $(cat "$work/err")"
  grep -qF -- "$usage" "$work/out" || fail "$name --help: no usage on the standard output"
done

((scripts_run > 0)) || fail "no script found in $scripts"
echo "$scripts_run scripts checked, $failures failures"
((failures == 0))
