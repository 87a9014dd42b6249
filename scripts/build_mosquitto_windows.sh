#!/usr/bin/env bash
# Builds libmosquitto for Windows (x86_64 MinGW-w64, static, release) from Debian's own
# mosquitto source package, the version of the machine's libmosquitto-dev, with TLS against
# the OpenSSL that scripts/build_openssl_windows.sh builds (built first when its cache lacks
# it), and installs it into a cache outside the source tree. Only the client library is built:
# no TLS-PSK, no cJSON, no broker, apps or clients, and no threading of its own (the line
# publisher calls it from one thread).
#
#   scripts/build_mosquitto_windows.sh            builds it when the cache lacks it, then
#                                                 prints its prefix on the last line
#   scripts/build_mosquitto_windows.sh --prefix   prints the prefix the current flags give,
#                                                 builds nothing
#
# The cache: $QN708_CACHE_DIR, else $XDG_CACHE_HOME/qn708, else ~/.cache/qn708. Each build is
# kept under a name made of mosquitto's and OpenSSL's versions and a digest of everything that
# shapes it (versions, flags, the OpenSSL build, toolchain, compiler), so a cache built
# without TLS, or against another OpenSSL, is never taken for this one. The prefix holds
# include/mosquitto.h and lib/libmosquitto.a; link with that OpenSSL's libssl and libcrypto and
# their system libraries, LIBMOSQUITTO_STATIC defined (cmake/windows_mosquitto.cmake does). A fresh build took 111 s on two busy cores, most of it
# fetching the package lists and the source; a cached one, none.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)

fail() {
  echo "build_mosquitto_windows: $*" >&2
  exit 1
}
# shellcheck source=scripts/debian_source.sh
source "$source_dir/scripts/debian_source.sh"

cache_dir=${QN708_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/qn708}
compilers_file=$source_dir/cmake/mingw-w64-x86_64-compilers.cmake
cross_gcc=x86_64-w64-mingw32-gcc-posix

# The Linux build's libmosquitto decides the source's version: both sides speak alike.
debian_version=$(dpkg-query -W -f='${Version}' libmosquitto-dev 2>/dev/null) ||
  fail "Debian's libmosquitto-dev is not installed: run scripts/setup.sh"
upstream_version=${debian_version%%-*}

openssl_prefix=$(bash "$source_dir/scripts/build_openssl_windows.sh" --prefix) ||
  fail "the OpenSSL for Windows cannot be named (scripts/build_openssl_windows.sh --prefix)"
openssl_version=$(basename "$openssl_prefix" | sed -n 's/^openssl-\([^-]*\)-.*/\1/p')

cmake_flags=(
  -DCMAKE_BUILD_TYPE=Release
  -DWITH_STATIC_LIBRARIES=ON -DWITH_PIC=OFF
  -DWITH_TLS=ON -DWITH_TLS_PSK=OFF -DWITH_EC=OFF
  -DWITH_CJSON=OFF -DWITH_THREADING=OFF -DWITH_SRV=OFF -DWITH_SOCKS=OFF
  -DWITH_BROKER=OFF -DWITH_APPS=OFF -DWITH_CLIENTS=OFF -DWITH_PLUGINS=OFF
  -DWITH_LIB_CPP=OFF -DDOCUMENTATION=OFF -DWITH_DLT=OFF
)

key=$(
  {
    echo "$debian_version"
    basename "$openssl_prefix"
    printf '%s\n' "${cmake_flags[@]}"
    cat "$compilers_file"
    "$cross_gcc" --version 2>/dev/null | head -n 1 || true
  } | sha256sum | cut -c1-12
)
prefix=$cache_dir/mosquitto-$upstream_version-openssl-$openssl_version-mingw64-$key

if [ "${1:-}" = --prefix ]; then
  echo "$prefix"
  exit 0
fi
[ $# -eq 0 ] || fail "usage: $0 [--prefix]"

if [ -f "$prefix/.complete" ]; then
  echo "libmosquitto $upstream_version for Windows: $prefix (cached)"
  echo "$prefix"
  exit 0
fi

command -v "$cross_gcc" >/dev/null || fail "$cross_gcc is missing: run scripts/setup.sh"
command -v dpkg-source >/dev/null || fail "dpkg-source is missing: run scripts/setup.sh"
command -v cmake >/dev/null || fail "cmake is missing: run scripts/setup.sh"

if [ ! -f "$openssl_prefix/.complete" ]; then
  bash "$source_dir/scripts/build_openssl_windows.sh" >&2 ||
    fail "libmosquitto's TLS needs OpenSSL for Windows, which did not build (above)"
fi

mkdir -p "$cache_dir"
work=$cache_dir/.build-mosquitto-$key
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT

mosquitto_source=$(fetch_debian_source "$work" mosquitto "$debian_version" "libmosquitto $upstream_version for Windows")

cat >"$work/toolchain.cmake" <<EOF
include("$compilers_file")
EOF

echo "libmosquitto $upstream_version for Windows: configuring and building"
# CMake's FindOpenSSL takes a MinGW build's libraries from SSL_EAY and LIB_EAY.
cmake -S "$mosquitto_source" -B "$work/build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$work/toolchain.cmake" "${cmake_flags[@]}" \
  -DOPENSSL_INCLUDE_DIR="$openssl_prefix/include" \
  -DSSL_EAY="$openssl_prefix/lib/libssl.a" -DLIB_EAY="$openssl_prefix/lib/libcrypto.a" \
  >"$work/configure.log" 2>&1 || {
  tail -n 40 "$work/configure.log" >&2
  fail "configuring mosquitto failed (log above)"
}
cmake --build "$work/build" --target libmosquitto_static --parallel "$(nproc)" \
  >"$work/build.log" 2>&1 || {
  grep -B2 -A20 -E 'FAILED|error' "$work/build.log" | head -n 80 >&2
  fail "building libmosquitto failed (log above)"
}
library=$(find "$work/build" -name 'libmosquitto_static.a' | head -n 1)
[ -n "$library" ] || fail "the build left no libmosquitto_static.a"

# Installed straight into its cache entry; the entry counts only once ".complete" is there.
rm -rf "$prefix"
mkdir -p "$prefix/include" "$prefix/lib"
cp "$mosquitto_source/include/mosquitto.h" "$mosquitto_source/include/mqtt_protocol.h" "$prefix/include/"
cp "$library" "$prefix/lib/libmosquitto.a"
for license in LICENSE.txt epl-v20 edl-v10; do
  cp "$mosquitto_source/$license" "$prefix/" 2>/dev/null || true
done
cp "$mosquitto_source/debian/copyright" "$prefix/debian-copyright" 2>/dev/null || true
echo "$debian_version" >"$prefix/debian-source-version"
printf '%s\n' "${cmake_flags[@]}" >"$prefix/cmake-flags"
basename "$openssl_prefix" >"$prefix/openssl-build"
touch "$prefix/.complete"
echo "libmosquitto $upstream_version for Windows: installed in $prefix ($(du -sh "$prefix" | cut -f1))"
echo "$prefix"
