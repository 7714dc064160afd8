#!/usr/bin/env bash
# Runs the Windows checker under Wine through the Winelib bridge beside it, with no arguments
# (the window's fixed path on drive d:), and compares its JSON report with the Linux checker's
# on the same file: every step passes, and every fact of the database is the same but its name
# as given (the Windows one names the fixed path).
# Usage: compare-check.sh LINUX_REPORT WINE_RUN PREFIX IBAPICHECK_EXE
set -uo pipefail
linux_report=$1
shift
windows_report=$(mktemp)
trap 'rm -f "$windows_report"' EXIT
status=0
DatabasePassword=embedded-ignores-it "$@" --json >"$windows_report" || status=$?
if ((status != 0)); then
  echo "FAIL: the Windows checker ended with status $status:"
  cat "$windows_report"
  exit 1
fi
python3 - "$linux_report" "$windows_report" <<'PYTHON'
import json, sys
linux = json.load(open(sys.argv[1]))
windows = json.load(open(sys.argv[2]))
failures = []
if windows.get("ok") is not True:
    failures.append("the Windows report is not ok")
for step in windows["steps"]:
    if step["status"] != "ok":
        failures.append(f"step {step['name']}: {step['status']} {step['messages']}")
names = [step["name"] for step in windows["steps"]]
if names != ["load", "resolve", "attach", "info", "transaction", "detach"]:
    failures.append(f"the Windows report's steps are {names}")
fixed = "d:\\InterBase Corp\\InterBase\\examples\\database\\employee.gdb"
if windows["database"]["name"] != fixed:
    failures.append(f"the Windows checker named {windows['database']['name']!r}, not the fixed path")
if not windows["library"]["path"].lower().endswith("\\gds32.dll"):
    failures.append(f"the Windows checker loaded {windows['library']['path']!r}")
if windows["library"]["client_version"] != linux["library"]["client_version"]:
    failures.append("client versions differ: "
                    f"{windows['library']['client_version']!r} and {linux['library']['client_version']!r}")
for key in sorted(set(linux["database"]) | set(windows["database"])):
    if key == "name":
        continue
    ours, theirs = windows["database"].get(key), linux["database"].get(key)
    if ours != theirs:
        failures.append(f"database fact {key!r}: Windows {ours!r}, Linux {theirs!r}")
for failure in failures:
    print("FAIL:", failure)
if failures:
    sys.exit(1)
print("the Windows checker through the Winelib bridge reports the Linux checker's facts:",
      json.dumps({k: v for k, v in windows["database"].items() if k != "name"}))
PYTHON
