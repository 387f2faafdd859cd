#!/usr/bin/env bash
# Crash consistency of brimvale-tool upload: generated photos uploaded into the stand-in service
# once cleanly, then again into another gallery with the uploader killed by SIGKILL at random
# moments and started again with the same arguments each time, until the job is done.
# Reports photos missing, photos stored twice and the storage PUT bytes received against those
# of the clean upload.
# The stand-in's storage is capped at CAP_MB megabytes per second, as a fast real link would be.
# With APP=1 the program killed is the application (brimvale-uploader in the background, signed
# in by brimvale-tool sign-in, resuming the job the tool started on each start) instead of the
# tool; the whole run then lives in a private keyring session that seals the token.
#   PHOTOS (default 100), KILLS (default 20), SIZE (default 6000x4000), CAP_MB (default 20),
#   SEED (default $RANDOM), BUILD (default build-bench-crash), PORT (default 18419), APP
# Needs: curl, python3.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${APP:-}" = 1 ] && [ -z "${BV_BENCH_KEYRING:-}" ]; then
  BV_BENCH_KEYRING=1 exec tests/support/with-keyring.sh "$0" "$@"
fi

PHOTOS=${PHOTOS:-100}
KILLS=${KILLS:-20}
SIZE=${SIZE:-6000x4000}
CAP_MB=${CAP_MB:-20}
SEED=${SEED:-$RANDOM}
BUILD=${BUILD:-build-bench-crash}
PORT=${PORT:-18419}
BASE="http://127.0.0.1:$PORT"
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C "$BUILD" brimvale-tool brimvale-devservice brimvale-uploader make_photo >/dev/null

work=$(mktemp -d)
service="" tool=""
trap '[ -n "$tool" ] && kill -9 "$tool" 2>/dev/null; [ -n "$service" ] && kill "$service" 2>/dev/null; rm -rf "$work"' EXIT
"$BUILD/bench/photos/make_photo" "$work/photo.jpg" "${SIZE%x*}" "${SIZE#*x}" 92 >/dev/null
for i in $(seq 1 "$PHOTOS"); do
  mkdir -p "$work/Wedding/Part $(( i % 4 ))"
  cp "$work/photo.jpg" "$work/Wedding/Part $(( i % 4 ))/IMG_$(printf %04d "$i").jpg"
done

"$BUILD/devservice/brimvale-devservice" --listen "127.0.0.1:$PORT" --data "$work/data" \
  --quota 1000000000000 >"$work/service.log" 2>&1 &
service=$!
for _ in $(seq 100); do curl -fs "$BASE/health" >/dev/null && break; sleep 0.1; done
curl -fs -X POST -d '{}' "$BASE/_dev/token" | sed -n 's/.*"token":"\([^"]*\)".*/\1/p' >"$work/token"
put_bytes() { curl -fs "$BASE/_dev/state" | python3 -c 'import json, sys; print(json.load(sys.stdin)["put_bytes"])'; }

# The application's own folders; it finds its token and its job there.
app_env=(env -u DISPLAY -u WAYLAND_DISPLAY XDG_CONFIG_HOME="$work/config-crash"
  XDG_RUNTIME_DIR="$work/run" BRIMVALE_API_BASE="$BASE" BRIMVALE_SITE_BASE="$BASE")
mkdir -m 700 "$work/run"
jobs_file="$work/config-crash/Brimvale Uploader/jobs.json"
# The job's state in jobs.json, as the saves appended to jobs.journal since have left it.
job_state() {
  python3 -c 'import json, os, sys
jobs = [j for j in json.load(open(sys.argv[1])) if j["title"] == "Crash"]
if not jobs:
    print("none")
    sys.exit()
state = jobs[0]["state"]
if os.path.exists(sys.argv[2]):
    for line in open(sys.argv[2]):
        try:
            entry = json.loads(line)
        except ValueError:
            continue  # a line cut short by the kill
        for j in entry.get("jobs", []):
            if j.get("id") == jobs[0]["id"] and "state" in j:
                state = j["state"]
print(state)' "$jobs_file" "${jobs_file%.json}.journal" 2>/dev/null || echo none
}

# upload TITLE CONFIG: starts the tool in the background; its pid in $tool.
upload() {
  XDG_CONFIG_HOME="$work/$2" BRIMVALE_API_BASE="$BASE" "$BUILD/tools/brimvale-tool" upload \
    --token-file "$work/token" --title "$1" "$work/Wedding" >/dev/null 2>>"$work/tool.log" &
  tool=$!
}

reset_counts() { curl -fs "$BASE/_dev/reset" -d '{}' >/dev/null && curl -fs "$BASE/_dev/bandwidth" \
  -d "{\"bytes_per_sec\": $(( CAP_MB * 1000 * 1000 ))}" >/dev/null; }

reset_counts
start=$(date +%s.%N)
upload Clean config-clean
wait "$tool"; tool=""
clean_secs=$(python3 -c "import time; print(time.time() - $start)")
clean_bytes=$(put_bytes)

# Each run lives a random time, on average 3/4 of a clean upload's share per kill, so the kills
# fall over most of the job and the run after the last one finishes it.
span=$(python3 -c "print(max(200, min(32000, int(1500 * $clean_secs / $KILLS))))")
reset_counts
if [ "${APP:-}" = 1 ]; then
  # Signed in as a person would, through the browser (a stand-in that follows the redirect).
  mkdir -p "$work/bin"
  ln -s "$(pwd)/tests/support/follow-redirect.sh" "$work/bin/xdg-open"
  curl -fs "$BASE/_dev/auto-approve" -d '{"mode": "allow"}' >/dev/null
  PATH="$work/bin:$PATH" "${app_env[@]}" "$BUILD/tools/brimvale-tool" sign-in >/dev/null 2>>"$work/tool.log"
  # The tool makes the job and is stopped at once; the application takes it up from there.
  upload Crash config-crash
  for _ in $(seq 300); do [ "$(job_state)" != none ] && break; sleep 0.05; done
  kill -9 "$tool"; wait "$tool" 2>/dev/null || true; tool=""
  # app: starts the application in the background; its pid in $tool.
  app() {
    "${app_env[@]}" "$BUILD/app/brimvale-uploader" --background --browser >/dev/null 2>>"$work/tool.log" &
    tool=$!
  }
fi
RANDOM=$SEED
kills=0 runs=0 status=""
while [ "${APP:-}" = 1 ]; do
  app
  runs=$(( runs + 1 ))
  if (( kills < KILLS )); then
    ms=$(( 100 + RANDOM % span ))
    sleep "$(printf '%d.%03d' $(( ms / 1000 )) $(( ms % 1000 )))"
    if [ "$(job_state)" != done ]; then
      kill -9 "$tool"; wait "$tool" 2>/dev/null || true; tool=""
      kills=$(( kills + 1 ))
      continue
    fi
  fi
  while [ "$(job_state)" = running ]; do sleep 0.2; done
  kill "$tool"; set +e; wait "$tool"; set -e; tool=""
  status=$([ "$(job_state)" = done ] && echo 0 || echo 1)
  break
done
while [ "${APP:-}" != 1 ]; do
  upload Crash config-crash
  runs=$(( runs + 1 ))
  if (( kills < KILLS )); then
    ms=$(( 100 + RANDOM % span ))
    sleep "$(printf '%d.%03d' $(( ms / 1000 )) $(( ms % 1000 )))"
    if kill -9 "$tool" 2>/dev/null; then
      wait "$tool" 2>/dev/null || true
      tool=""
      kills=$(( kills + 1 ))
      continue
    fi
  fi
  set +e; wait "$tool"; status=$?; set -e
  tool=""
  [ "$status" -eq 0 ] && break
  echo "run $runs ended with status $status" >&2
  (( runs > KILLS + 10 )) && break
done
crash_bytes=$(put_bytes)

curl -fs "$BASE/_dev/state" >"$work/state.json"
python3 - "$work/state.json" "$PHOTOS" "$kills" "$runs" "$status" "$clean_secs" \
  "$clean_bytes" "$crash_bytes" "$SEED" <<'PY'
import collections, json, sys
s = json.load(open(sys.argv[1]))
photos, kills, runs, status = (int(v) for v in sys.argv[2:6])
clean_secs = float(sys.argv[6])
clean_bytes, crash_bytes, seed = (int(v) for v in sys.argv[7:10])
galleries = {g["id"]: g["title"] for g in s["galleries"]}
def stored(title):
    return collections.Counter(p["filename"] for p in s["photos"] if galleries[p["gallery_id"]] == title)
names = [f"IMG_{i:04d}.jpg" for i in range(1, photos + 1)]
clean, crash = stored("Clean"), stored("Crash")
missing = sum(1 for n in names if crash[n] == 0)
twice = sum(c - 1 for c in crash.values() if c > 1)
print(f"{photos} photos, clean upload {clean_secs:.1f} s, {clean_bytes / 1e6:.1f} MB of PUT bodies "
      f"({sum(clean.values())} stored)")
print(f"crash run (seed {seed}): {kills} SIGKILLs over {runs} runs, last exit status {status}, "
      f"{sum(1 for t in galleries.values() if t == 'Crash')} gallery(ies)")
print(f"photos missing: {missing}")
# A kill may cost the photos in flight (at most 12 originals) and those finished since the last
# save (the saver writes every second).
bound = kills * (12 + photos / clean_secs)
print(f"photos stored twice: {twice} (target at most {bound:.0f}: {kills} kills x (12 in flight "
      f"+ {photos / clean_secs:.1f} finished per second))")
print(f"PUT bytes: {crash_bytes / 1e6:.1f} MB = {crash_bytes / clean_bytes:.3f}x the clean upload "
      f"(target under 1.1x)")
PY
