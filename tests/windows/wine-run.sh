#!/usr/bin/env bash
# Runs one Windows test program under Wine in the test prefix that scripts/windows-test.sh
# prepared. A crash fails: the prefix has no debugger entry, and "Unhandled" in the output
# (Wine's word for an exception nobody caught) turns any exit status into a failure.
set -uo pipefail
out=$(mktemp) err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
wine "$@" >"$out" 2>"$err"
status=$?
cat "$out"
cat "$err" >&2
if grep -q "Unhandled" "$out" "$err"; then
  echo "wine-run: the program crashed (exit status $status)" >&2
  exit 70
fi
exit "$status"
