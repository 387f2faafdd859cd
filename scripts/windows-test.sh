#!/usr/bin/env bash
# Cross-builds the core and its tests for 64-bit Windows and runs them under Wine (headless,
# in a fresh prefix of its own) against the native stand-in service on loopback.
# Called by ./test --windows, which has set HOME to a sandbox and the compiler cache.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc)

prefix=$(scripts/windows-deps.sh | tail -n 1)
webview2=$(scripts/webview2-sdk.sh | tail -n 1)
launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

# The stand-in and its launcher run natively.
cmake -S "$root" -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" >/dev/null
ninja -C build brimvale-devservice brimvale-devservice-launcher

cmake -S "$root" -B build-windows -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" -DBRIMVALE_WINDOWS_PREFIX="$prefix" \
  -DBRIMVALE_WEBVIEW2_SDK="$webview2" >/dev/null
ninja -C build-windows

# A prefix of its own: no menu entries, no Mono or Gecko prompts, no debugger on a crash.
wine_home=$(mktemp -d)
export WINEPREFIX="$wine_home/prefix" WINEDEBUG=-all WINEARCH=win64
export WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=d;mshtml=d"
export HOME="$wine_home/home"
mkdir -p "$HOME" "$WINEPREFIX"
cleanup() {
  [ -n "${launcher_pid:-}" ] && kill "$launcher_pid" 2>/dev/null
  wineserver -k 2>/dev/null || true
  [ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null
  rm -rf "$wine_home"
}
trap cleanup EXIT
# Wine makes windows (the program's tray and window) only on a display: a virtual one.
Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x1024x24 3>"$wine_home/display" 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$wine_home/display" ] && break; sleep 0.1; done
export DISPLAY=":$(cat "$wine_home/display")"
wineserver -p  # one server for every test process, or each start costs seconds
wine wineboot --init >/dev/null 2>&1
wine reg delete 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger /f >/dev/null 2>&1 || true

fifo="$wine_home/launcher.out"
mkfifo "$fifo"
build/tests/windows/brimvale-devservice-launcher >"$fifo" &
launcher_pid=$!
read -r line <"$fifo"
export BRIMVALE_DEVSERVICE_LAUNCHER=${line#listening on }

(cd build-windows && ctest --output-on-failure -j "$jobs" --timeout 600 "$@")

# The program itself, driven through its page from Linux's Chromium.
if [ "$#" -eq 0 ]; then
  BRIMVALE_BUILD="$root/build" BRIMVALE_WINDOWS_BUILD="$root/build-windows" BROWSER=true \
    node --disable-warning=ExperimentalWarning --test --test-reporter=spec --test-concurrency=1 \
    tests/e2e/wine/*.test.js
fi
