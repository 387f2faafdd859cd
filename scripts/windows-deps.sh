#!/usr/bin/env bash
# Installs the Windows cross tools and makes the prefix of C libraries the Windows build links:
# zlib, libjpeg-turbo, libspng, libwebp, Little CMS 2, libcurl (Schannel, no OpenSSL) and GoogleTest, built
# from Debian's own source packages of the versions installed here, plus the header-only
# nlohmann/json (Debian's installed headers) and cpp-httplib (its source package: Debian's
# -dev package holds a compiled split form). The prefix is made once per set of versions
# and kept under ~/.cache/brimvale (or $BRIMVALE_CACHE); the last line printed is its path.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
apt() { $sudo env DEBIAN_FRONTEND=noninteractive apt-get "$@"; }

tools=(g++-mingw-w64-x86-64-posix wine wine64 nasm dpkg-dev cmake ninja-build
       libjpeg62-turbo-dev libspng-dev libwebp-dev liblcms2-dev zlib1g-dev libcurl4-openssl-dev
       googletest nlohmann-json3-dev libcpp-httplib-dev)
missing=()
for p in "${tools[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  echo "installing: ${missing[*]}" >&2
  apt update -qq
  apt install -y -qq --no-install-recommends "${missing[@]}" >&2
fi

# Source packages at the versions of the installed development packages. GoogleTest's source
# is what Debian's googletest package installs; nlohmann/json's headers are the -dev package's.
version() { dpkg-query -W -f='${source:Package}=${source:Version}' "$1"; }
sources=()
for p in zlib1g-dev libjpeg62-turbo-dev libspng-dev libwebp-dev liblcms2-dev libcurl4-openssl-dev \
         libcpp-httplib-dev; do
  sources+=("$(version "$p")")
done
versions=("${sources[@]}" "$(version googletest)" "$(version nlohmann-json3-dev)")
key=$( (printf '%s\n' "${versions[@]}"; cat "$0" cmake/mingw-w64-x86_64.cmake) | sha256sum | cut -c1-16)
cache=${BRIMVALE_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/brimvale}
prefix=$cache/windows-$key
if [ -f "$prefix/.done" ]; then
  echo "$prefix"
  exit 0
fi

# apt-get source needs deb-src entries; add them beside Debian's own deb entries.
if ! grep -rqs '^[^#]*deb-src' /etc/apt/sources.list /etc/apt/sources.list.d/; then
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    $sudo sed -i -E 's/^Types:[[:space:]]*deb[[:space:]]*$/Types: deb deb-src/' /etc/apt/sources.list.d/debian.sources
  else
    grep -E '^deb[[:space:]].*debian' /etc/apt/sources.list | sed 's/^deb /deb-src /' |
      $sudo tee /etc/apt/sources.list.d/debian-src.list >/dev/null
  fi
  apt update -qq
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
stage=$prefix.tmp
rm -rf "$stage"
mkdir -p "$stage"/{include,lib/pkgconfig} "$work/src"
# The sources, unpacked with Debian's patches applied.
(cd "$work/src" && apt-get source --only-source "${sources[@]}" >"$work/source.log" 2>&1) ||
  { tail -n 40 "$work/source.log" >&2; exit 1; }
src() { find "$work/src" -maxdepth 1 -type d -name "$1-*" | head -n1; }

jobs=$(nproc)
triple=x86_64-w64-mingw32
cross=(-G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake"
       -DBRIMVALE_WINDOWS_PREFIX="$stage" -DCMAKE_INSTALL_PREFIX="$stage"
       -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF
       -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" -Wno-dev)
build() {  # name source-dir [cmake args...]
  local name=$1 dir=$2
  shift 2
  echo "building $name for Windows" >&2
  cmake -S "$dir" -B "$work/build-$name" "${cross[@]}" "$@" >"$work/$name.log" 2>&1 &&
    ninja -C "$work/build-$name" -j "$jobs" install >>"$work/$name.log" 2>&1 ||
    { tail -n 40 "$work/$name.log" >&2; exit 1; }
}

# zlib: a plain libz.a from its C files (Debian's repack has no Windows makefile).
z=$(src zlib)
echo "building zlib for Windows" >&2
mkdir -p "$work/build-zlib"
(cd "$work/build-zlib" &&
  printf '%s\n' adler32 compress crc32 deflate gzclose gzlib gzread gzwrite infback inffast \
    inflate inftrees trees uncompr zutil |
  xargs -P "$jobs" -I{} $triple-gcc-posix -O2 -DNDEBUG -c "$z/{}.c" -o {}.o &&
  $triple-ar rcs "$stage/lib/libz.a" ./*.o) >"$work/zlib.log" 2>&1 ||
  { tail -n 40 "$work/zlib.log" >&2; exit 1; }
cp "$z/zlib.h" "$z/zconf.h" "$stage/include/"
version=$(sed -n 's/^#define ZLIB_VERSION "\(.*\)"/\1/p' "$z/zlib.h")
cat >"$stage/lib/pkgconfig/zlib.pc" <<EOF
prefix=$stage
Name: zlib
Description: zlib compression library
Version: $version
Libs: -L\${prefix}/lib -lz
Cflags: -I\${prefix}/include
EOF

build libjpeg-turbo "$(src libjpeg-turbo)" -DENABLE_SHARED=OFF -DENABLE_STATIC=ON \
  -DWITH_TURBOJPEG=OFF -DWITH_SIMD=ON -DCMAKE_ASM_NASM_COMPILER=nasm -DREQUIRE_SIMD=ON

# libspng: one C file (its CMake file cannot make only the static library).
p=$(src libspng)
echo "building libspng for Windows" >&2
(cd "$work" && $triple-gcc-posix -std=c99 -O2 -DNDEBUG -DSPNG_STATIC -I"$stage/include" \
  -c "$p/spng/spng.c" -o spng.o && $triple-ar rcs "$stage/lib/libspng.a" spng.o) >"$work/spng.log" 2>&1 ||
  { tail -n 40 "$work/spng.log" >&2; exit 1; }
cp "$p/spng/spng.h" "$stage/include/"
version=$(sed -n 's/^#define SPNG_VERSION_MAJOR \(.*\)/\1/p;s/^#define SPNG_VERSION_MINOR \(.*\)/\1/p;s/^#define SPNG_VERSION_PATCH \(.*\)/\1/p' \
  "$stage/include/spng.h" | paste -sd.)
cat >"$stage/lib/pkgconfig/spng.pc" <<EOF
prefix=$stage
Name: spng
Description: PNG decoding and encoding library
Version: $version
Requires.private: zlib
Libs: -L\${prefix}/lib -lspng
Cflags: -I\${prefix}/include -DSPNG_STATIC
EOF

# Little CMS 2: its C files into one library.
l=$(src lcms2)
echo "building lcms2 for Windows" >&2
mkdir -p "$work/build-lcms2"
(cd "$work/build-lcms2" && ls "$l"/src/*.c |
  xargs -P "$jobs" -I{} sh -c '$0 -O2 -DNDEBUG -I"$1/include" -c "$2" -o "$(basename "$2" .c).o"' \
    $triple-gcc-posix "$l" {} &&
  $triple-ar rcs "$stage/lib/liblcms2.a" ./*.o) >"$work/lcms2.log" 2>&1 ||
  { tail -n 40 "$work/lcms2.log" >&2; exit 1; }
cp "$l/include/lcms2.h" "$l/include/lcms2_plugin.h" "$stage/include/"
version=$(sed -n 's/^#define LCMS_VERSION *\([0-9]*\).*/\1/p' "$l/include/lcms2.h")
cat >"$stage/lib/pkgconfig/lcms2.pc" <<EOF
prefix=$stage
Name: lcms2
Description: LCMS Color Management Library
Version: $((version / 1000)).$((version % 1000 / 10))
Libs: -L\${prefix}/lib -llcms2
Cflags: -I\${prefix}/include
EOF

webp_off=()
for t in ANIM_UTILS CWEBP DWEBP GIF2WEBP IMG2WEBP VWEBP WEBPINFO WEBPMUX EXTRAS LIBWEBPMUX; do
  webp_off+=("-DWEBP_BUILD_$t=OFF")
done
build libwebp "$(src libwebp)" "${webp_off[@]}"

build curl "$(src curl)" -DBUILD_CURL_EXE=OFF -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF \
  -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBSSH=OFF -DCURL_ZLIB=ON -DUSE_NGHTTP2=OFF \
  -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_LIBIDN2=OFF -DUSE_WIN32_IDN=OFF -DHTTP_ONLY=ON \
  -DCURL_DISABLE_LDAP=ON -DENABLE_MANUAL=OFF -DBUILD_LIBCURL_DOCS=OFF -DCURL_USE_GSSAPI=OFF

build googletest /usr/src/googletest -DINSTALL_GTEST=ON -DBUILD_GMOCK=ON

# Header-only libraries.
cp -r /usr/include/nlohmann "$stage/include/"
mkdir -p "$stage/share/cmake"
cp -r /usr/share/cmake/nlohmann_json "$stage/share/cmake/"
h=$(src cpp-httplib)
cp "$h/httplib.h" "$stage/include/"
version=$(sed -n 's/^#define CPPHTTPLIB_VERSION "\(.*\)"/\1/p' "$h/httplib.h")
cat >"$stage/lib/pkgconfig/cpp-httplib.pc" <<EOF
prefix=$stage
Name: cpp-httplib
Description: A C++ HTTP/HTTPS server and client library (header-only)
Version: $version
Libs: -lws2_32 -lcrypt32
Cflags: -I\${prefix}/include
EOF

# Paths written above name the staging folder; the prefix is its final place.
grep -rlIF "$stage" "$stage" | xargs -r sed -i "s|$stage|$prefix|g"
printf '%s\n' "${versions[@]}" >"$stage/versions.txt"
touch "$stage/.done"
rm -rf "$prefix"
mv "$stage" "$prefix"
echo "$prefix"
