#!/usr/bin/env bash
# Upload throughput on loopback: API::Upload against curl doing the same PUTs to the same
# stand-in service in the same run, without and with the stand-in's bandwidth cap.
#
#   scripts/bench-upload.sh                 # 200 bodies of 10 MB, 4/8/12 in flight, then 20 MB/s
#   COUNT=50 PARALLEL="8" CAP_COUNT=20 REPEAT=1 scripts/bench-upload.sh
# The stand-in is a real server on this machine: other load moves the numbers.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BUILD_DIR:-build-bench}
count=${COUNT:-200}
size=${SIZE:-10000000}
parallel=${PARALLEL:-"4 8 12"}
cap=${CAP_BYTES_PER_SEC:-20000000}
cap_count=${CAP_COUNT:-200}
cap_parallel=${CAP_PARALLEL:-8}
repeat=${REPEAT:-3}

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C "$build" brimvale-devservice upload_bench >/dev/null
bench="$build/bench/service/upload_bench"

# The stand-in writes every body to its data folder; on tmpfs the disk stays out of the numbers.
tmp=/tmp
[ -d /dev/shm ] && [ -w /dev/shm ] && tmp=/dev/shm
work=$(mktemp -d "$tmp/bv-bench-upload.XXXXXX")
svc_pid=""
cleanup() {
  if [ -n "$svc_pid" ]; then kill "$svc_pid" 2>/dev/null || true; wait "$svc_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

"$build/devservice/brimvale-devservice" --listen 127.0.0.1:0 --data "$work/data" \
  >"$work/service.out" 2>"$work/service.err" &
svc_pid=$!
for _ in $(seq 200); do
  grep -q '^listening on ' "$work/service.out" 2>/dev/null && break
  sleep 0.05
done
base=$(sed -n 's/^listening on //p' "$work/service.out")
[ -n "$base" ] || { echo "the stand-in did not start:" >&2; cat "$work/service.err" >&2; exit 1; }

head -c "$size" /dev/urandom >"$work/body.bin"
printf x >"$work/one.bin"

now() { date +%s.%N; }
mbps() { awk -v b="$1" -v s="$2" 'BEGIN { printf "%.1f", b / s / 1e6 }'; }

# Prints "MB/s" of one run of ours.
ours() {
  local n=$1 p=$2 out failures bytes secs
  out=$("$bench" --base "$base" --body "$work/body.bin" --count "$n" --parallel "$p")
  read -r failures bytes secs <<<"$out"
  [ "$failures" = 0 ] || { echo "Upload failed $failures times" >&2; exit 1; }
  mbps "$bytes" "$secs"
}

# Prints the seconds that n Uploads of a 1-byte body take, p at a time: the cost of the two
# service calls around every PUT, which curl below does not pay.
calls() {
  local n=$1 p=$2 failures bytes secs
  read -r failures bytes secs <<<"$("$bench" --base "$base" --body "$work/one.bin" --count "$n" \
    --parallel "$p")"
  echo "$secs"
}

# Prints "MB/s" of curl PUTting the body to n fresh links, p at a time.
theirs() {
  local n=$1 p=$2 t0 t1 ok
  "$bench" --base "$base" --body "$work/body.bin" --count "$n" --curl-config "$work/curl.cfg"
  t0=$(now)
  curl -S --no-progress-meter --parallel --parallel-immediate --parallel-max "$p" -K "$work/curl.cfg" >"$work/codes"
  t1=$(now)
  ok=$(grep -c '^200$' "$work/codes" || true)
  [ "$ok" = "$n" ] || { echo "curl: only $ok of $n PUTs answered 200" >&2; exit 1; }
  mbps "$((n * size))" "$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')"
}

# The same with p curl processes, each PUTting its share of the links one after another.
theirsProcs() {
  local n=$1 p=$2 t0 t1 ok i pids=()
  "$bench" --base "$base" --body "$work/body.bin" --count "$n" --curl-config "$work/curl.cfg"
  rm -f "$work"/part.*.cfg
  awk -v p="$p" -v dir="$work" '
    NR <= 3 { head = head $0 "\n"; next }
    { k = int((NR - 4) / 3) % p; f = dir "/part." k ".cfg"
      if (!(f in seen)) { seen[f] = 1; printf "%s", head > f }
      print > f }' "$work/curl.cfg"
  t0=$(now)
  for i in $(seq 0 $((p - 1))); do
    curl -S --no-progress-meter -K "$work/part.$i.cfg" >"$work/codes.$i" &
    pids+=($!)
  done
  wait "${pids[@]}"
  t1=$(now)
  ok=$(cat "$work"/codes.* | grep -c '^200$' || true)
  rm -f "$work"/codes.*
  [ "$ok" = "$n" ] || { echo "curl: only $ok of $n PUTs answered 200" >&2; exit 1; }
  mbps "$((n * size))" "$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')"
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f %%", 100 * a / b }'; }

# Warm the service's connection handling and the page cache once.
ours 12 12 >/dev/null

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

echo "loopback, $count bodies of $size bytes, median of $repeat interleaved runs (MB/s)"
echo "curl --parallel: one curl process; curl xN: N curl processes, each PUTting in turn"
echo "calls: seconds that the same number of Uploads of a 1-byte body take (the link and"
echo "completion calls around each PUT, which the curl runs do not make)"
printf '%-9s %8s %15s %8s %8s %8s %7s\n' "in flight" "Upload" "curl --parallel" "ratio" \
  "curl xN" "ratio" "calls"
for p in $parallel; do
  as=() bs=() cs=() ds=()
  for _ in $(seq "$repeat"); do
    as+=("$(ours "$count" "$p")")
    bs+=("$(theirs "$count" "$p")")
    cs+=("$(theirsProcs "$count" "$p")")
    ds+=("$(calls "$count" "$p")")
  done
  a=$(median "${as[@]}") b=$(median "${bs[@]}") c=$(median "${cs[@]}") d=$(median "${ds[@]}")
  printf '%-9s %8s %15s %8s %8s %8s %7s\n' "$p" "$a" "$b" "$(ratio "$a" "$b")" "$c" \
    "$(ratio "$a" "$c")" "$d"
done

curl -sS "$base/_dev/bandwidth" -d "{\"bytes_per_sec\":$cap}" >/dev/null
capMB=$(mbps "$cap" 1)
echo
echo "bandwidth cap $capMB MB/s, $cap_count bodies, $cap_parallel in flight"
a=$(ours "$cap_count" "$cap_parallel")
b=$(theirs "$cap_count" "$cap_parallel")
printf '%-10s %12s %12s\n' "" "MB/s" "of cap"
printf '%-10s %12s %12s\n' "Upload" "$a" "$(ratio "$a" "$capMB")"
printf '%-10s %12s %12s\n' "curl" "$b" "$(ratio "$b" "$capMB")"
