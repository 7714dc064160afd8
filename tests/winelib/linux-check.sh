#!/usr/bin/env bash
# Makes the sample database in a folder of the Windows programs and the Winelib bridge, by the
# bridge's own rules (the Linux helpers beside it say where), and writes the Linux checker's
# JSON report on that file, through Firebird's client library, to linux-check.json there.
# Usage: linux-check.sh MAKE_SAMPLE_DATABASE LINUX_IBAPICHECK CLIENT_LIBRARY FOLDER
set -uo pipefail
make_sample=$1 checker=$2 fbclient=$3 folder=$4

rm -f "$folder/linux-check.json"
"$make_sample" "$folder" || { echo "FAIL: could not make the sample database in $folder"; exit 1; }
database=$("$folder/gds32-sample-database") || { echo "FAIL: gds32-sample-database failed"; exit 1; }
status=0
DatabasePassword=embedded-ignores-it "$checker" --json --library "$fbclient" "$database" \
  >"$folder/linux-check.json" || status=$?
if ((status != 0)); then
  echo "FAIL: the Linux checker on $database ended with status $status:"
  cat "$folder/linux-check.json"
  exit 1
fi
echo "the Linux checker's report on $database is in $folder/linux-check.json"
