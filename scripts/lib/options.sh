# The scripts' own options, shared by every script in scripts/ but make-sample-database (which
# is installed alone): --help, and the refusal of what a script does not take. Sourced, not run.
# shellcheck shell=bash

# The calling script, named as it is now: it may change its folder before it reads options.
script_file=$(cd "$(dirname "$0")" && pwd)/$(basename "$0")

# usage: prints the calling script's opening comment, from its second line up to the first line
# that is no comment, without the comment marks.
usage() { sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$script_file"; }

# answer_help "$@": prints the usage and exits with status 0 when the first argument is --help.
answer_help() {
  if [[ ${1:-} == --help ]]; then
    usage
    exit 0
  fi
}

# refuse <sentence>: prints "<script>: <sentence>" and the usage on the standard error and exits
# with status 2, before the script has done anything.
refuse() {
  echo "$(basename "$0"): $1" >&2
  usage >&2
  exit 2
}

# refuse_options_in "$@": refuses the first argument that starts with "-" (an option that the
# script does not know), for a script whose own options have already been taken off.
refuse_options_in() {
  local argument
  for argument in "$@"; do
    [[ $argument != -* ]] || refuse "unknown option $argument"
  done
}

# take_at_most <count> "$@": refuses an unknown option, or more than <count> arguments.
take_at_most() {
  local count=$1
  shift
  refuse_options_in "$@"
  (($# <= count)) || refuse "too many arguments: $*"
}
