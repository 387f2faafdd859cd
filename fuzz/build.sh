#!/usr/bin/env bash
# Builds the libFuzzer targets into build-fuzz/ with clang, and their seed corpora into
# build-fuzz/seeds/. Run a target with, for example:
#   build-fuzz/fuzz/prepare_jpeg_fuzz -max_total_time=300 corpus/ build-fuzz/seeds/jpeg
set -euo pipefail
cd "$(dirname "$0")/.."
if [ ! -f build-fuzz/CMakeCache.txt ]; then
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DBRIMVALE_FUZZ=ON >/dev/null
fi
ninja -C build-fuzz exif_fuzz prepare_jpeg_fuzz prepare_png_fuzz prepare_webp_fuzz jobs_fuzz make_seeds
rm -rf build-fuzz/seeds
build-fuzz/fuzz/make_seeds build-fuzz/seeds
