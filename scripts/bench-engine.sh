#!/usr/bin/env bash
# End-to-end upload of generated 24-megapixel JPEGs (6000x4000, photo-like) in 3 sections through
# the engine (brimvale-tool upload) into the stand-in service on loopback: photos per second,
# bytes per second (originals and both renditions) and the peak resident memory of the whole
# uploader process; then the same with the stand-in's storage bandwidth capped, for each cap and
# each delay added to every call of the service (as a distant service adds), with the share of
# the cap that the upload used, and beside it curl PUTting the same originals 4 at a time to
# links asked for beforehand (so only the PUTs pay the delay). The capped runs at TRACE_DELAY
# record the engine's step trace and report where the link idled (scripts/trace-links.py).
#   PHOTOS (default 100), CAPS (MB/s, default "20 100"), DELAYS (ms, default "0 50 100 200"),
#   TRACE_DELAY (ms, default 100; "" for none), BUILD (default build-bench-engine)
# Needs: time (Debian), curl.
set -euo pipefail
cd "$(dirname "$0")/.."

PHOTOS=${PHOTOS:-100}
CAPS=${CAPS:-${CAP_MB:-20 100}}
DELAYS=${DELAYS:-0 50 100 200}
TRACE_DELAY=${TRACE_DELAY-100}
BUILD=${BUILD:-build-bench-engine}
PORT=${PORT:-18417}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DBRIMVALE_API_BASE="http://127.0.0.1:$PORT" -DBRIMVALE_SITE_BASE="http://127.0.0.1:$PORT" >/dev/null
ninja -C "$BUILD" -j6 brimvale-tool brimvale-devservice make_photo upload_bench >/dev/null

work=$(mktemp -d)
service=""
trap '[ -n "$service" ] && kill "$service" 2>/dev/null; rm -rf "$work"' EXIT
"$BUILD/bench/photos/make_photo" "$work/photo.jpg" >/dev/null
for i in $(seq 1 "$PHOTOS"); do
  section=$(( i % 3 ))
  mkdir -p "$work/Wedding/Part $section"
  cp "$work/photo.jpg" "$work/Wedding/Part $section/IMG_$(printf %04d "$i").jpg"
done
orig_bytes=$(( $(stat -c %s "$work/photo.jpg") * PHOTOS ))

# service CAP: a fresh stand-in with the bandwidth cap.
service() {
  rm -rf "$work/data" "$work/config"
  "$BUILD/devservice/brimvale-devservice" --listen "127.0.0.1:$PORT" --data "$work/data" \
    --quota 1000000000000 >"$work/service.log" 2>&1 &
  service=$!
  for _ in $(seq 100); do curl -fs "http://127.0.0.1:$PORT/health" >/dev/null && break; sleep 0.1; done
  curl -fs -X POST -d "{\"bytes_per_sec\": $1}" "http://127.0.0.1:$PORT/_dev/bandwidth" >/dev/null
}

# delay MS: every call of the stand-in answers that much later from now on.
delay() {
  if [ "$1" -gt 0 ]; then
    curl -fs -X POST -d "{\"path\": \"*\", \"count\": 1000000, \"ms\": $1}" \
      "http://127.0.0.1:$PORT/_dev/delay" >/dev/null
  fi
}

stop_service() { kill "$service"; wait "$service" 2>/dev/null || true; service=""; }

# run LABEL [bandwidth [delay ms]]: one whole upload into a fresh stand-in.
run() {
  local label=$1 cap=${2:-0} delay=${3:-0}
  service "$cap"
  curl -fs -X POST -d '{}' "http://127.0.0.1:$PORT/_dev/token" |
    sed -n 's/.*"token":"\([^"]*\)".*/\1/p' >"$work/token"
  delay "$delay"
  local start end trace=()
  [ "$cap" -gt 0 ] && [ "$delay" = "$TRACE_DELAY" ] && trace=(--trace "$work/trace")
  start=$(date +%s.%N)
  XDG_CONFIG_HOME="$work/config" /usr/bin/time -f "%M" -o "$work/rss" \
    "$BUILD/tools/brimvale-tool" upload --token-file "$work/token" --title Bench "${trace[@]}" \
    "$work/Wedding" >"$work/lines"
  end=$(date +%s.%N)
  local stored
  stored=$(curl -fs "http://127.0.0.1:$PORT/_dev/state" | python3 -c '
import json, sys
s = json.load(sys.stdin)
print(sum(u["size"] for u in s["uploads"] if u["completed"]), len(s["photos"]))')
  if [ ${#trace[@]} -gt 0 ]; then curl -fs "http://127.0.0.1:$PORT/_dev/wire" >"$work/wire"; fi
  stop_service
  python3 - "$label" "$start" "$end" "$(cat "$work/rss")" $stored "$cap" "$orig_bytes" <<'PY'
import sys
label, start, end, rss, stored, photos, cap, orig = sys.argv[1:]
secs = float(end) - float(start)
stored, photos, cap, orig = int(stored), int(photos), int(cap), int(orig)
line = (f"{label}: {photos} photos in {secs:.1f} s = {photos / secs:.2f} photos/s, "
        f"{stored / secs / 1e6:.1f} MB/s stored ({orig / secs / 1e6:.1f} MB/s of originals), "
        f"peak RSS {int(rss) / 1024:.0f} MB")
if cap:
    line += f", {100 * stored / secs / cap:.0f} % of the {cap / 1e6:.0f} MB/s cap"
print(line)
PY
  if [ ${#trace[@]} -gt 0 ]; then python3 scripts/trace-links.py "$work/trace" "$work/wire"; fi
}

# curl_run LABEL BANDWIDTH DELAY: curl PUTs the originals, 4 at a time, into a fresh stand-in.
curl_run() {
  local label=$1 cap=$2 delay=$3 start end ok
  service "$cap"
  "$BUILD/bench/service/upload_bench" --base "http://127.0.0.1:$PORT" --body "$work/photo.jpg" \
    --count "$PHOTOS" --curl-config "$work/curl.cfg"
  delay "$delay"
  start=$(date +%s.%N)
  curl -S --no-progress-meter --parallel --parallel-immediate --parallel-max 4 \
    -K "$work/curl.cfg" >"$work/codes"
  end=$(date +%s.%N)
  stop_service
  ok=$(grep -c '^200$' "$work/codes" || true)
  [ "$ok" = "$PHOTOS" ] || { echo "curl: only $ok of $PHOTOS PUTs answered 200" >&2; exit 1; }
  python3 -c '
import sys
label, start, end, orig, cap = sys.argv[1:]
secs = float(end) - float(start)
print(f"{label}: {int(orig) / secs / 1e6:.1f} MB/s, {100 * int(orig) / secs / int(cap):.0f} % of the cap")
' "$label" "$start" "$end" "$orig_bytes" "$cap"
}

echo "$PHOTOS photos of $(stat -c %s "$work/photo.jpg") bytes, 6000x4000, in 3 sections"
run "uncapped"
for cap in $CAPS; do
  for delay in $DELAYS; do
    run "capped at $cap MB/s, +$delay ms a call" $(( cap * 1000 * 1000 )) "$delay"
    curl_run "  curl x4, same cap and delay" $(( cap * 1000 * 1000 )) "$delay"
  done
done
