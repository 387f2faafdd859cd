#!/usr/bin/env bash
# Checks what installing puts where: the metadata validates, `cmake --install` lays out the
# XDG places, and the .deb carries the same files and declares its runtime dependencies.
#   package_check.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=$1 build=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "package check: $*" >&2; exit 1; }

appstreamcli validate --no-net --pedantic "$src/packaging/linux/com.brimvale.uploader.metainfo.xml" >/dev/null ||
  fail "AppStream metadata does not validate"
desktop-file-validate "$src/packaging/linux/com.brimvale.uploader.desktop" || fail "desktop entry does not validate"

want=(
  usr/bin/brimvale-uploader
  usr/lib/brimvale-uploader/brimvale-window.so
  usr/share/applications/com.brimvale.uploader.desktop
  usr/share/metainfo/com.brimvale.uploader.metainfo.xml
)
for size in 16 24 32 48 64 128 256; do want+=("usr/share/icons/hicolor/${size}x${size}/apps/brimvale-uploader.png"); done

DESTDIR="$tmp/stage" cmake --install "$build" --prefix /usr >/dev/null
for f in "${want[@]}"; do [ -f "$tmp/stage/$f" ] || fail "cmake --install did not put $f"; done
for size in 16 256; do
  file "$tmp/stage/usr/share/icons/hicolor/${size}x${size}/apps/brimvale-uploader.png" | grep -q "$size x $size" ||
    fail "the ${size} px icon is not ${size} px"
done

(cd "$build" && cpack -G DEB -B "$tmp/deb" >/dev/null) || fail "cpack failed"
deb=$(ls "$tmp"/deb/brimvale-uploader_*_amd64.deb 2>/dev/null | head -1)
[ -n "$deb" ] || fail "no .deb made"
[ "$(dpkg-deb -f "$deb" Package)" = brimvale-uploader ] || fail "package name"
[ "$(dpkg-deb -f "$deb" Version)" = "$(sed -n 's/^project(BrimvaleUploader VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")" ] ||
  fail "package version"
depends=$(dpkg-deb -f "$deb" Depends)
for dep in libgtk-3-0 libwebkit2gtk-4.1-0 libayatana-appindicator3-1 libsecret-1-0 libcurl4 xdg-utils; do
  grep -q "\b$dep\b" <<<"$depends" || fail "Depends lacks $dep: $depends"
done
listing=$(dpkg-deb -c "$deb" | awk '{print $6}')
for f in "${want[@]}"; do grep -qx "./$f" <<<"$listing" || fail "the .deb lacks $f"; done
[ "$(grep -c '^\./usr/bin/.' <<<"$listing")" = 1 ] || fail "the .deb installs other programs: $(grep '^\./usr/bin/.' <<<"$listing")"
echo "package check: $(basename "$deb") ok"
