#!/usr/bin/env bash
# The uploader's idle cost (resident memory, CPU time over IDLE_SECONDS, 60 by default) with the
# page connected and with none, beside the idle stand-in service as a baseline, and the time from
# the process's start to the first view on the page.
#   scripts/bench-uploader.sh
#   IDLE_SECONDS=20 scripts/bench-uploader.sh
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C "$build" brimvale-devservice brimvale-uploader >/dev/null
export BRIMVALE_BUILD BROWSER=true
BRIMVALE_BUILD=$(realpath "$build")
exec tests/support/with-keyring.sh node bench/app/idle.js
