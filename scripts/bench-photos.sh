#!/usr/bin/env bash
# Renditions of one generated 24-megapixel JPEG (6000x4000, photo-like, quality 95), and of the
# same picture tagged with a Display P3 profile (converted into sRGB), timed in one run against:
#   floor        libjpeg-turbo's own tools doing the codec work and nothing else: djpeg decoding
#                the whole photo to PPM (written to /dev/null), then cjpeg encoding the two
#                rendition rasters (2048x1365 at quality 88, 800x533 at 82) from PPM files made
#                beforehand. No resizing is in the floor.
#   vipsthumbnail  one run per size (it makes one thumbnail per run), times added, peak of the two.
#   ImageMagick  one convert run: -resize to 2048, write, -resize to 800 from that, write.
# Each is run RUNS times (default 5) in turn; the median wall time and the largest peak resident
# set (/usr/bin/time) are reported. The program's own start (brimvale-tool links libcurl and
# its dependencies) is timed on its own. Then the in-process benchmark (bench/photos) sets
# Prepare beside the same floor done through libjpeg in the same process, without any start-up.
# CPUS=0 runs everything on one processor (taskset -c 0).
# Needs: libjpeg-turbo-progs libvips-tools imagemagick time (Debian).
set -euo pipefail
cd "$(dirname "$0")/.."

RUNS=${RUNS:-5}
BUILD=${BUILD:-build-bench}
for tool in djpeg cjpeg vipsthumbnail convert /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing $tool (apt-get install libjpeg-turbo-progs libvips-tools imagemagick time)" >&2; exit 1; }
done

cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" >/dev/null
ninja -C "$BUILD" brimvale-tool make_photo photos_bench >/dev/null
TOOL=${TOOL:-$BUILD/tools/brimvale-tool}

pin=()
if [ -n "${CPUS:-}" ]; then pin=(taskset -c "$CPUS"); fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$BUILD/bench/photos/make_photo" "$work/photo.jpg"
"$BUILD/bench/photos/make_photo" "$work/p3.jpg" --p3
photo=$work/photo.jpg

# The rendition rasters the floor encodes.
"$TOOL" prepare "$photo" "$work/out" >"$work/prepare.json"
cat "$work/prepare.json"
echo
djpeg -outfile "$work/web.ppm" "$work/out/web.jpg"
djpeg -outfile "$work/thumb.ppm" "$work/out/thumb.jpg"

# run NAME CMD...: appends "seconds peak_kb" of one run to $work/NAME.
run() {
  local name=$1
  shift
  local start end
  start=$EPOCHREALTIME
  "${pin[@]}" /usr/bin/time -f "%M" -o "$work/rss" "$@" >/dev/null 2>"$work/err" || { cat "$work/err" >&2; exit 1; }
  end=$EPOCHREALTIME
  echo "$start $end $(cat "$work/rss")" | awk '{printf "%.4f %d\n", $2 - $1, $3}' >>"$work/$name.part"
}
# finish NAME: sums the parts of one repetition into one line of $work/NAME.
finish() {
  awk '{t += $1; if ($2 > m) m = $2} END {printf "%.4f %d\n", t, m}' "$work/$1.part" >>"$work/$1"
  rm "$work/$1.part"
}

for _ in $(seq "$RUNS"); do
  run ours "$TOOL" prepare "$photo" "$work/out"
  finish ours
  run p3 "$TOOL" prepare "$work/p3.jpg" "$work/out-p3"
  finish p3
  run start "$TOOL" exif "$work/out/thumb.jpg"
  finish start
  run floor djpeg -outfile /dev/null "$photo"
  run floor cjpeg -quality 88 -outfile /dev/null "$work/web.ppm"
  run floor cjpeg -quality 82 -outfile /dev/null "$work/thumb.ppm"
  finish floor
  run vips vipsthumbnail "$photo" -s 2048 -o "$work/vips-web.jpg[Q=88]"
  run vips vipsthumbnail "$photo" -s 800 -o "$work/vips-thumb.jpg[Q=82]"
  finish vips
  run magick convert "$photo" -resize 2048x2048 -quality 88 -write "$work/im-web.jpg" \
    -resize 800x800 -quality 82 "$work/im-thumb.jpg"
  finish magick
done

median() { sort -n "$work/$1" | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }
peak() { awk '{if ($2 > m) m = $2} END {print m}' "$work/$1"; }

size=$(stat -c %s "$photo")
echo "photo: 6000x4000 JPEG, $size bytes; $RUNS runs each, median wall time, largest peak RSS"
ours=$(median ours)
printf "%-28s %8s %10s %12s\n" "" "seconds" "peak MB" "ours / this"
for name in ours p3 start floor vips magick; do
  t=$(median "$name")
  case $name in
    ours) label="brimvale-tool prepare" ;;
    p3) label="the same, Display P3" ;;
    start) label="brimvale-tool start (exif)" ;;
    floor) label="floor (djpeg + 2x cjpeg)" ;;
    vips) label="vipsthumbnail (2 runs)" ;;
    magick) label="ImageMagick convert" ;;
  esac
  awk -v l="$label" -v t="$t" -v m="$(peak "$name")" -v o="$ours" \
    'BEGIN {printf "%-28s %8.3f %10.1f %12.2f\n", l, t, m / 1024, o / t}'
done
awk -v p="$(median p3)" -v o="$ours" 'BEGIN {printf "Display P3 against untagged: %+.1f %%\n", (p / o - 1) * 100}'

echo
echo "in-process, medians of $RUNS repetitions${CPUS:+ on processor $CPUS}:"
"${pin[@]}" "$BUILD/bench/photos/photos_bench" --benchmark_filter='Floor|Prepare' \
  --benchmark_repetitions="$RUNS" --benchmark_report_aggregates_only=true --benchmark_format=csv 2>/dev/null |
  awk -F, '/_median"/ {gsub(/"/, "", $1); sub(/_median/, "", $1); t[$1] = $3}
    END {printf "%-16s %8s %10s\n", "", "ms", "/ floor"
         n = split("BM_Floor BM_Prepare BM_PrepareP3", k, " ")
         for (i = 1; i <= n; i++) printf "%-16s %8.1f %10.2f\n", k[i], t[k[i]], t[k[i]] / t["BM_Floor"]
         printf "Display P3 against untagged: %+.1f %%\n", (t["BM_PrepareP3"] / t["BM_Prepare"] - 1) * 100}'
