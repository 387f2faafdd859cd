#!/usr/bin/env bash
# Installs what is missing on a Debian machine. Safe to run again: it asks apt only for
# packages that are missing.
#   install-deps.sh           what building and running the program and the stand-in need
#                             (./run); with its packages present it needs no network
#   install-deps.sh --tests   that and what the tests need: test libraries, tools, the page's
#                             test packages from npm (./test)
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build pkg-config
  libcurl4-openssl-dev libcpp-httplib-dev nlohmann-json3-dev libssl-dev
  libjpeg62-turbo-dev libspng-dev libwebp-dev liblcms2-dev libsqlite3-dev
  libx11-dev libxss-dev libglib2.0-dev dbus
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev xdg-utils
  libsecret-1-dev gnome-keyring dbus-daemon
)
tests=false
if [ "${1:-}" = "--tests" ]; then
  tests=true
  packages+=(
    clang libclang-rt-dev clang-format ccache
    libgtest-dev libgmock-dev googletest libbenchmark-dev
    unicode-data libjpeg-turbo-progs libvips-tools imagemagick time
    xvfb xdotool appstream desktop-file-utils file dpkg-dev nsis
    nodejs npm chromium curl libsecret-tools
  )
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# nodejs from other sources ships npm itself; do not ask for Debian's npm then.
if command -v npm >/dev/null 2>&1; then
  missing=("${missing[@]/npm}")
fi
read -r -a missing <<<"${missing[*]:-}"

if [ "${#missing[@]}" -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "installing: ${missing[*]}"
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The page's tests come from npm (the fonts are kept in frontend/); install them again when
# the lock file is newer.
if $tests && [ -f package-lock.json ]; then
  if [ ! -d node_modules ] || [ package-lock.json -nt node_modules ]; then
    npm ci --no-audit --no-fund --loglevel=error
    touch node_modules
  fi
fi
