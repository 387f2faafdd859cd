#!/usr/bin/env bash
# brimvale-tool scan under Wine, given a folder whose name no ANSI code page holds.
set -euo pipefail
run=${1:?usage: tool-scan.sh WINE-RUN TOOL}
tool=${2:?usage: tool-scan.sh WINE-RUN TOOL}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
shoot="$dir/Свадьба Müller 婚礼"
mkdir -p "$shoot/Zeremonie"
printf '\377\330\377' >"$shoot/Zeremonie/Kuss – 1.jpg"
status=0
out=$("$run" "$tool" scan "$shoot" 2>"$dir.err") || status=$?
err=$(cat "$dir.err")
rm -f "$dir.err"
fail() {
  printf 'tool-scan: %s\nexit status %s\nstdout: %s\nstderr: %s\n' "$1" "$status" "$out" "$err" >&2
  exit 1
}
[ "$status" -eq 0 ] || fail "the scan failed"
[ -z "$err" ] || fail "the scan complained"
grep -qF '"suggested": "Свадьба Müller 婚礼"' <<<"$out" || fail "the folder's name is not the suggested title"
grep -qF 'Zeremonie/Kuss – 1.jpg' <<<"$out" || grep -qF 'Zeremonie\\Kuss – 1.jpg' <<<"$out" ||
  fail "the photo is missing"
