#!/usr/bin/env bash
# Start to first paint of the uploader in its window, signed in (a token in a private keyring),
# with the stand-in answering the account call at once and 3 s late: cold (a new cache folder)
# and warm (the same folder again), each program in turn, interleaved; medians of RUNS.
#   bench/gtk/start.sh BUILD_DIR PROGRAM...      e.g. start.sh build /tmp/old-uploader build/app/brimvale-uploader
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
if [ "${1:-}" != --inside ]; then
  build=$(realpath "$1")
  shift
  progs=()
  for p in "$@"; do progs+=("$(realpath "$p")"); done
  exec "$root/tests/gtk/run-desktop.sh" "$root/tests/support/with-keyring.sh" "$0" --inside "$build" "${progs[@]}"
fi
build=$2
shift 2
runs=${RUNS:-5}
data=$(mktemp -d)
"$build/devservice/brimvale-devservice" --listen 127.0.0.1:0 --data "$data" >"$data/out" 2>&1 &
svc=$!
trap 'kill $svc; wait $svc 2>/dev/null; rm -rf "$data"' EXIT
for _ in $(seq 100); do grep -q '^listening on ' "$data/out" && break; sleep 0.05; done
site=$(sed -n 's/^listening on //p' "$data/out")
export BRIMVALE_API_BASE=$site BRIMVALE_SITE_BASE=$site
token=$(curl -s -X POST -d '{"device":"bench"}' "$site/_dev/token" | sed -n 's/.*"token": *"\([^"]*\)".*/\1/p')
BV_PROBE_DIR="$XDG_CONFIG_HOME/Brimvale Uploader" BV_PROBE_TOKEN=$token "$build/tests/service/token_probe" save
delay() { [ "$1" = 0 ] || curl -s -X POST -d "{\"path\":\"/api/device/me\",\"count\":1,\"ms\":$1}" "$site/_dev/delay" >/dev/null; }
paint() {  # program cache-folder: the first view's time in ms
  XDG_CACHE_HOME=$2 "$build/bench/gtk/bench-first-paint" "$1" 1 | sed -n 's/.*first view painted \([0-9-]*\) ms/\1/p'
}
declare -A times
for _ in $(seq "$runs"); do
  for late in 0 3000; do
    for p in "$@"; do
      cache=$(mktemp -d)
      delay $late; times["$p $late cold"]+="$(paint "$p" "$cache") "
      delay $late; times["$p $late warm"]+="$(paint "$p" "$cache") "
      rm -rf "$cache"
    done
  done
done
median() { tr ' ' '\n' | grep -v '^$' | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
for p in "$@"; do
  for late in 0 3000; do
    for kind in cold warm; do
      printf '%-40s account %4s ms late  %s: first paint %s ms (runs: %s)\n' "$p" "$late" "$kind" \
        "$(median <<<"${times["$p $late $kind"]}")" "${times["$p $late $kind"]}"
    done
  done
done
