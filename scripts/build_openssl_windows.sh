#!/usr/bin/env bash
# Builds OpenSSL's libssl and libcrypto for Windows (x86_64 MinGW-w64, static, release) from
# Debian's own openssl source package and installs them into a cache outside the source tree,
# for libmosquitto's TLS (scripts/build_mosquitto_windows.sh). Only the two libraries and their
# headers: no openssl program, tests, documentation or shared libraries.
#
#   scripts/build_openssl_windows.sh            builds it when the cache lacks it, then prints
#                                               its prefix on the last line
#   scripts/build_openssl_windows.sh --prefix   prints the prefix the current flags give,
#                                               builds nothing
#
# The version is the one Debian's archive offers now (libssl-dev's candidate in the machine's
# package lists), not necessarily the installed one: the archive keeps only the newest of a
# release's security updates, so that is the one whose source can be had, and a security fix
# there builds a new cache entry. The cache: $QN708_CACHE_DIR, else $XDG_CACHE_HOME/qn708, else
# ~/.cache/qn708, under a name made of OpenSSL's version and a digest of everything that shapes
# it (version, options, toolchain, compiler). The prefix holds include/openssl/ and
# lib/libssl.a, lib/libcrypto.a (link with crypt32, ws2_32, bcrypt, user32, advapi32). A fresh
# build took 106 s on two cores (taskset), 25 s on fifteen; a cached one, none.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)

fail() {
  echo "build_openssl_windows: $*" >&2
  exit 1
}
# shellcheck source=scripts/debian_source.sh
source "$source_dir/scripts/debian_source.sh"

cache_dir=${QN708_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/qn708}
compilers_file=$source_dir/cmake/mingw-w64-x86_64-compilers.cmake
cross_prefix=x86_64-w64-mingw32-
cross_gcc=${cross_prefix}gcc-posix

debian_version=$(apt-cache show --no-all-versions libssl-dev 2>/dev/null |
  sed -n 's/^Version: //p' | head -n 1)
[ -n "$debian_version" ] ||
  debian_version=$(dpkg-query -W -f='${Version}' libssl-dev 2>/dev/null) ||
  fail "Debian's libssl-dev is unknown to apt here: run scripts/setup.sh"
upstream_version=${debian_version%%-*}

# A TLS 1.2/1.3 client's needs: off are the shared libraries, loadable modules and engines
# (nothing is loaded at run time; libmosquitto's engine code is compiled out with them), the
# legacy provider, DTLS, SRP, compression, SSL 3 and the ciphers and digests no TLS 1.2/1.3
# suite uses. Kept: RSA, EC, DH, AES, ChaCha20-Poly1305, SHA-1/2/3, DES (old encrypted PEM
# keys) and OCSP (libmosquitto's stapling check).
configure_options=(
  mingw64 --release --cross-compile-prefix="$cross_prefix" CC=gcc-posix --libdir=lib
  no-shared no-module no-engine no-legacy no-tests no-dtls no-srp no-comp no-ssl3
  no-weak-ssl-ciphers no-idea no-seed no-rc2 no-rc4 no-rc5 no-md2 no-md4 no-mdc2
  no-whirlpool no-camellia no-aria no-sm2 no-sm3 no-sm4 no-gost no-bf no-cast
  no-cms no-ts no-cmp no-ct no-srtp
)

# Where the programs would look for an openssl.cnf, engines and modules: the folders OpenSSL
# documents for 64-bit Windows, which only administrators may write. Configure, running on
# Linux, would take a Windows path for a relative one and put this machine's cache before it,
# naming a folder any user of the PC could make; given to make, they are compiled in as they
# stand.
directories=(
  "OPENSSLDIR=C:/Program Files/Common Files/SSL"
  "ENGINESDIR=C:/Program Files/OpenSSL/lib/engines-3"
  "MODULESDIR=C:/Program Files/OpenSSL/lib/ossl-modules"
)

key=$(
  {
    echo "$debian_version"
    printf '%s\n' "${configure_options[@]}" "${directories[@]}"
    cat "$compilers_file"
    "$cross_gcc" --version 2>/dev/null | head -n 1 || true
  } | sha256sum | cut -c1-12
)
prefix=$cache_dir/openssl-$upstream_version-mingw64-$key

if [ "${1:-}" = --prefix ]; then
  echo "$prefix"
  exit 0
fi
[ $# -eq 0 ] || fail "usage: $0 [--prefix]"

if [ -f "$prefix/.complete" ]; then
  echo "OpenSSL $upstream_version for Windows: $prefix (cached)"
  echo "$prefix"
  exit 0
fi

command -v "$cross_gcc" >/dev/null || fail "$cross_gcc is missing: run scripts/setup.sh"
command -v dpkg-source >/dev/null || fail "dpkg-source is missing: run scripts/setup.sh"
command -v perl >/dev/null || fail "perl is missing: run scripts/setup.sh"
command -v make >/dev/null || fail "make is missing: run scripts/setup.sh"

mkdir -p "$cache_dir"
work=$cache_dir/.build-openssl-$key
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT

openssl_source=$(fetch_debian_source "$work" openssl "$debian_version" "OpenSSL $upstream_version for Windows")

started=$SECONDS
echo "OpenSSL $upstream_version for Windows: configuring and building libssl and libcrypto"
mkdir -p "$work/build"
(cd "$work/build" && perl "$openssl_source/Configure" --prefix="$prefix" "${configure_options[@]}") \
  >"$work/configure.log" 2>&1 || {
  tail -n 40 "$work/configure.log" >&2
  fail "configuring OpenSSL failed (log above)"
}
make -C "$work/build" -j "$(nproc)" "${directories[@]}" build_libs >"$work/build.log" 2>&1 || {
  grep -B2 -A20 -E 'Error|error:' "$work/build.log" | head -n 80 >&2
  fail "building OpenSSL failed (log above)"
}

# Installed straight into its cache entry; the entry counts only once ".complete" is there.
rm -rf "$prefix"
make -C "$work/build" "${directories[@]}" install_dev >"$work/install.log" 2>&1 || {
  tail -n 40 "$work/install.log" >&2
  fail "installing OpenSSL failed"
}
[ -f "$prefix/lib/libssl.a" ] && [ -f "$prefix/lib/libcrypto.a" ] ||
  fail "the build left no lib/libssl.a and lib/libcrypto.a in $prefix"
# Only the static libraries and headers are used; the import-library and pkg-config leftovers
# would point at this machine's paths.
rm -rf "$prefix/lib/pkgconfig" "$prefix/lib/cmake"
cp "$openssl_source/LICENSE.txt" "$prefix/" 2>/dev/null || true
cp "$openssl_source/debian/copyright" "$prefix/debian-copyright" 2>/dev/null || true
echo "$debian_version" >"$prefix/debian-source-version"
printf '%s\n' "${configure_options[@]}" "${directories[@]}" >"$prefix/configure-options"
touch "$prefix/.complete"
echo "OpenSSL $upstream_version for Windows: built in $((SECONDS - started)) s with $(nproc) jobs, installed in $prefix ($(du -sh "$prefix" | cut -f1))"
echo "$prefix"
