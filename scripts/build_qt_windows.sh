#!/usr/bin/env bash
# Builds Qt for Windows (x86_64 MinGW-w64, static, release) from Debian's own qt6-base source
# package, with Debian's host Qt of the same version as its tools, and installs it into a cache
# outside the source tree. Only what the station uses is built: Core, Gui, Widgets, the Windows
# platform plugin, the Windows style and the .ico reader.
#
#   scripts/build_qt_windows.sh            builds Qt when the cache lacks it, then prints its
#                                          prefix on the last line
#   scripts/build_qt_windows.sh --prefix   prints the prefix the current flags give, builds nothing
#
# The cache: $QN708_CACHE_DIR, else $XDG_CACHE_HOME/qn708, else ~/.cache/qn708. Each build
# is kept under a name made of Qt's version and a digest of everything that shapes it (flags,
# toolchain, compiler), so a changed flag builds anew and an unchanged one costs seconds.
# A fresh build takes about 50 minutes on two cores and leaves about 100 MB.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)

fail() {
  echo "build_qt_windows: $*" >&2
  exit 1
}
# shellcheck source=scripts/debian_source.sh
source "$source_dir/scripts/debian_source.sh"

cache_dir=${QN708_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/qn708}
compilers_file=$source_dir/cmake/mingw-w64-x86_64-compilers.cmake
cross_gxx=x86_64-w64-mingw32-g++-posix

# The host Qt's version decides the source's: Qt's cross build wants its own version's tools.
host_version=$(dpkg-query -W -f='${Version}' qt6-base-dev 2>/dev/null) ||
  fail "Debian's qt6-base-dev is not installed: run scripts/setup.sh"
upstream_version=${host_version%%+*}
upstream_version=${upstream_version%%-*}

# Off: every module, feature and plugin the station does not use. The station needs widgets,
# the Windows platform plugin (which needs the DirectWrite font engine, so direct2d stays at its
# default), the bundled zlib, PCRE2, libpng, FreeType and HarfBuzz of the source package, and
# the .ico reader for its window icon. Debian's +dfsg source has no wintab: no tablet events.
configure_flags=(
  -xplatform win32-g++ -qt-host-path /usr
  -static -static-runtime -release
  -nomake examples -nomake tests
  -no-opengl -no-dbus -no-pkg-config -no-icu
  -qt-zlib -qt-pcre -qt-libpng -no-libjpeg -qt-freetype -qt-harfbuzz
  -no-feature-vulkan -no-feature-network -no-feature-sql -no-feature-xml -no-feature-testlib
  -no-feature-printsupport -no-feature-concurrent -no-feature-tabletevent
  -no-feature-androiddeployqt -no-feature-windeployqt -no-feature-qmake
  -no-feature-pdf -no-feature-textodfwriter -no-feature-sessionmanager -no-feature-gif
)

key=$(
  {
    echo "$host_version"
    printf '%s\n' "${configure_flags[@]}"
    cat "$compilers_file"
    "$cross_gxx" --version 2>/dev/null | head -n 1 || true
  } | sha256sum | cut -c1-12
)
prefix=$cache_dir/qt-$upstream_version-mingw64-static-$key

if [ "${1:-}" = --prefix ]; then
  echo "$prefix"
  exit 0
fi
[ $# -eq 0 ] || fail "usage: $0 [--prefix]"

if [ -f "$prefix/.complete" ]; then
  echo "Qt $upstream_version for Windows: $prefix (cached)"
  echo "$prefix"
  exit 0
fi

command -v "$cross_gxx" >/dev/null || fail "$cross_gxx is missing: run scripts/setup.sh"
command -v dpkg-source >/dev/null || fail "dpkg-source is missing: run scripts/setup.sh"

mkdir -p "$cache_dir"
work=$cache_dir/.build-$key
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT

qt_source=$(fetch_debian_source "$work" qt6-base "$host_version" "Qt $upstream_version for Windows")

# The toolchain for Qt's own build: the project's compilers without the project's static link
# flags (-static-runtime gives Qt the static runtime its way).
cat >"$work/toolchain.cmake" <<EOF
include("$compilers_file")
EOF

echo "Qt $upstream_version for Windows: configuring (about a minute)"
mkdir -p "$work/build"
# Installed straight into its cache entry; the entry counts only once ".complete" is there.
staging=$prefix
rm -rf "$staging"
(
  cd "$work/build"
  "$qt_source/configure" -prefix "$staging" "${configure_flags[@]}" \
    -- -G Ninja -DCMAKE_TOOLCHAIN_FILE="$work/toolchain.cmake" \
    -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake
) >"$work/configure.log" 2>&1 || {
  tail -n 60 "$work/configure.log" >&2
  fail "configuring Qt failed (log above)"
}

jobs=$(nproc)
echo "Qt $upstream_version for Windows: building with $jobs jobs (about 50 minutes on two cores)"
# Ninja's own [done/total] counter, one line each, is the progress on the terminal.
cmake --build "$work/build" --parallel "$jobs" 2>&1 | tee "$work/build.log" \
  | grep --line-buffered -E '^\[[0-9]+/[0-9]+\]' \
  | awk -F'[][/]' '{ n = $2; t = $3; p = int(100 * n / t); if (p != last) { printf "Qt build %d%% (%d/%d)\n", p, n, t; fflush(); last = p } }'
[ "${PIPESTATUS[0]}" -eq 0 ] || {
  grep -B2 -A20 -E 'FAILED|error' "$work/build.log" | head -n 80 >&2
  fail "building Qt failed (log above)"
}
cmake --install "$work/build" >"$work/install.log" 2>&1 || {
  tail -n 40 "$work/install.log" >&2
  fail "installing Qt failed"
}
cp "$qt_source/LICENSES/LGPL-3.0-only.txt" "$staging/" 2>/dev/null || true
cp "$qt_source/debian/copyright" "$staging/debian-copyright" 2>/dev/null || true
echo "$host_version" >"$staging/debian-source-version"
printf '%s\n' "${configure_flags[@]}" >"$staging/configure-flags"
touch "$staging/.complete"
echo "Qt $upstream_version for Windows: installed in $prefix ($(du -sh "$prefix" | cut -f1))"
echo "$prefix"
