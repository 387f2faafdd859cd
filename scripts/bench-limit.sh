#!/usr/bin/env bash
# Accuracy of the upload speed limit: brimvale-tool upload --limit-mbps N of generated photos into
# the stand-in service on loopback (no cap of its own), for each N of LIMITS. The achieved rate is
# the storage PUT bytes over the span from the first PUT's start to the last PUT's end (from the
# engine's step trace), against the limit; each run is sized to last about RUN_SECONDS seconds.
# LIMITS may hold 0: an unlimited run, as a reference of the link.
#   LIMITS (Mbit/s, default "5 20 100"), RUN_SECONDS (default 25), SIZE (default 3000x2000),
#   BUILD (default build-bench-limit), PORT (default 18421)
# Needs: curl, python3.
set -euo pipefail
cd "$(dirname "$0")/.."

LIMITS=${LIMITS:-5 20 100}
SECONDS_EACH=${RUN_SECONDS:-25}
SIZE=${SIZE:-3000x2000}
BUILD=${BUILD:-build-bench-limit}
PORT=${PORT:-18421}
BASE="http://127.0.0.1:$PORT"
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C "$BUILD" -j6 brimvale-tool brimvale-devservice make_photo >/dev/null

work=$(mktemp -d)
service=""
trap '[ -n "$service" ] && kill "$service" 2>/dev/null; rm -rf "$work"' EXIT
"$BUILD/bench/photos/make_photo" "$work/photo.jpg" "${SIZE%x*}" "${SIZE#*x}" 92 >/dev/null
photo_bytes=$(stat -c %s "$work/photo.jpg")

"$BUILD/devservice/brimvale-devservice" --listen "127.0.0.1:$PORT" --data "$work/data" \
  --quota 1000000000000 >"$work/service.log" 2>&1 &
service=$!
for _ in $(seq 100); do curl -fs "$BASE/health" >/dev/null && break; sleep 0.1; done
curl -fs -X POST -d '{}' "$BASE/_dev/token" | sed -n 's/.*"token":"\([^"]*\)".*/\1/p' >"$work/token"

echo "photos of $photo_bytes bytes ($SIZE), each run about $SECONDS_EACH s at its limit"
for mbps in $LIMITS; do
  # Enough photos (originals and renditions, about 1.2x the original) for the run's length.
  rate=$(( (mbps > 0 ? mbps : 200) * 125000 ))
  photos=$(( rate * SECONDS_EACH / (photo_bytes * 12 / 10) + 1 ))
  rm -rf "$work/Shoot" "$work/config" "$work/trace"
  mkdir -p "$work/Shoot/A"
  for i in $(seq 1 "$photos"); do cp "$work/photo.jpg" "$work/Shoot/A/IMG_$(printf %04d "$i").jpg"; done
  curl -fs "$BASE/_dev/reset" -d '{}' >/dev/null
  XDG_CONFIG_HOME="$work/config" BRIMVALE_API_BASE="$BASE" "$BUILD/tools/brimvale-tool" upload \
    --token-file "$work/token" --title "Limit $mbps" --limit-mbps "$mbps" --json \
    --trace "$work/trace" "$work/Shoot" >/dev/null
  put_bytes=$(curl -fs "$BASE/_dev/state" | python3 -c 'import json, sys; print(json.load(sys.stdin)["put_bytes"])')
  python3 - "$work/trace" "$put_bytes" "$mbps" "$photos" <<'PY'
import sys
trace, put_bytes, mbps, photos = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
first = last = None
for line in open(trace):
    if line.startswith("#"):
        continue
    ms, _worker, _photo, step, _body, edge = line.rstrip("\n").split("\t")
    if step != "put":
        continue
    t = float(ms) / 1000
    if edge == "b" and (first is None or t < first):
        first = t
    if edge == "e" and (last is None or t > last):
        last = t
span = last - first
rate = put_bytes * 8 / span / 1e6
line = f"limit {mbps:>3} Mbit/s: {photos} photos, {put_bytes / 1e6:.1f} MB of PUT bodies in {span:.1f} s = {rate:.2f} Mbit/s"
if mbps:
    line += f", {rate / mbps:.3f} of the limit"
print(line)
PY
done
