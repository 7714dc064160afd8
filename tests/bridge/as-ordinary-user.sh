#!/usr/bin/env bash
# Runs the embedded-engine and lock-folder suites again as the unprivileged user "nobody", from
# a folder of its own with a copy of the test program and the bridge, and checks that the
# engine wrote nothing outside that user's folders. Run as root; any other user already runs every suite as itself.
# Usage: as-ordinary-user.sh <test program> <bridge gds32.dll> <gds32-lock-folder program>
#                            <gds32-sample-database program> <ibapicheck program>
#                            <make-sample-database script> <leak checker suppressions file>
# Everything the user runs or reads is copied into that folder, since the build and the sources
# may lie where the user cannot enter (a clone in a folder of mode 0700); the test program
# finds the helpers it runs beside itself.
set -euo pipefail
program=$1
bridge=$2
lock_folder=$3
sample_database=$4
checker=$5
make_sample=$6
suppressions=$7
skip=77

if [[ $(id -u) -ne 0 ]]; then
  echo "as-ordinary-user: running as $(id -un), not root: the other suites already run as an" \
    "ordinary user"
  exit $skip
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
mkdir "$work/bin" "$work/home"
cp "$program" "$work/bin/"
cp "$bridge" "$work/bin/gds32.dll"
cp "$lock_folder" "$work/bin/gds32-lock-folder"
cp "$sample_database" "$work/bin/gds32-sample-database"
cp "$checker" "$work/bin/ibapicheck"
cp "$make_sample" "$work/make-sample-database"
cp "$suppressions" "$work/lsan.supp"
chown -R nobody:nogroup "$work/bin" "$work/home"
marker="$work/started"
touch "$marker"

# In a coverage build every program would also say on its error stream that this user cannot
# write root's coverage counts; GCOV_PREFIX puts this user's counts in its own home instead,
# so the output the tests read is the programs' own.
as_nobody() {
  setpriv --reuid=nobody --regid=nogroup --clear-groups \
    env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME="$work/home" GCOV_PREFIX="$work/home/coverage" \
    XDG_CACHE_HOME="$work/home/.cache" LD_LIBRARY_PATH="$work/bin" \
    ASAN_OPTIONS="${ASAN_OPTIONS:-}" UBSAN_OPTIONS="${UBSAN_OPTIONS:-}" \
    LSAN_OPTIONS="suppressions=$work/lsan.supp" "$@"
}

as_nobody "$work/make-sample-database" "$work/bin"
as_nobody "$work/bin/$(basename "$program")" Embedded
# The lock folder's ownership rules, where root's folders are another user's.
as_nobody "$work/bin/$(basename "$program")" LockFolder

# What the user may have written elsewhere: the shared temporary folders and the engine's log.
stray=$(find /tmp /var/tmp /dev/shm /var/log/firebird -xdev -user nobody -newer "$marker" \
  -not -path "$work/*" 2>/dev/null || true)
if [[ -n $stray ]]; then
  echo "as-ordinary-user: the engine wrote outside the user's folders:" >&2
  echo "$stray" >&2
  exit 1
fi
echo "as-ordinary-user: the embedded suite passed as nobody, writing only under $work"
