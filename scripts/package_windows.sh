#!/usr/bin/env bash
# Builds the Windows packages, both from the "windows" preset's statically linked exes (they
# need no DLLs beside them), with the licence notices of everything linked into them taken
# from this machine's Debian packages:
#   - qn708-flash-<version>-win64.zip: qn708-flash.exe alone, a README for Windows and the full
#     reference. A zip: the tool is one program that writes nothing outside its working
#     directory, so unpacking it anywhere, without administrator rights, is all a test rack
#     needs.
#   - qn708-tool-<version>-win64-setup.exe: the station and qn708-flash under Program Files, a
#     Start-menu shortcut that starts the station in %LOCALAPPDATA%\qn708-tool, an uninstaller
#     that keeps the operators' records (NSIS, packaging/windows/qn708-tool.nsi), and the
#     station's source for relinking with another Qt.
#
#   scripts/package_windows.sh
#       installs what the build needs, builds Qt for Windows (cached), qn708-flash.exe and
#       qn708-tool.exe with the windows preset and packs both into build/windows-package/
#   scripts/package_windows.sh --no-build [--build-dir DIR] [--output-dir DIR]
#       packs the exes a Windows build directory (build/windows by default) already holds
#
# The last two lines printed name the zip and the installer.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)

usage() {
  echo "usage: $0 [--no-build] [--build-dir DIR] [--output-dir DIR]" >&2
  exit 2
}
fail() {
  echo "package_windows: $*" >&2
  exit 1
}

build=yes
build_dir=$source_dir/build/windows
output_dir=$source_dir/build/windows-package
while [ $# -gt 0 ]; do
  case $1 in
    --no-build) build=no ;;
    --build-dir) [ $# -ge 2 ] || usage; build_dir=$2; shift ;;
    --output-dir) [ $# -ge 2 ] || usage; output_dir=$2; shift ;;
    *) usage ;;
  esac
  shift
done

if [ "$build" = yes ]; then
  [ "$build_dir" = "$source_dir/build/windows" ] || fail "--build-dir goes with --no-build"
  bash "$source_dir/scripts/setup.sh"
  bash "$source_dir/scripts/build_qt_windows.sh"
  qt_windows=$(bash "$source_dir/scripts/build_qt_windows.sh" --prefix)
  (cd "$source_dir" && cmake --preset windows -DQN708_QT_WINDOWS_PREFIX="$qt_windows" &&
    cmake --build --preset windows --target qn708-flash qn708-tool)
fi

exe=$build_dir/src/flash/qn708-flash.exe
station_exe=$build_dir/src/app/qn708-tool.exe
version_file=$build_dir/packaging/windows/version.txt
[ -f "$exe" ] || fail "$exe is missing: build the windows preset first (cmake --preset windows && cmake --build --preset windows)"
[ -f "$station_exe" ] || fail "$station_exe is missing: build Qt for Windows (scripts/build_qt_windows.sh), then the windows preset"
[ -s "$version_file" ] || fail "$version_file is missing: configure the windows preset first (cmake --preset windows)"
version=$(<"$version_file")
name=qn708-flash-$version-win64

# Everything is put together in a scratch directory next to the zip and renamed into place at
# the end, so a failure leaves no half-written package behind.
mkdir -p "$output_dir"
scratch=$(mktemp -d "$output_dir/.package-windows.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
stage=$scratch/$name
mkdir -p "$stage/licenses"

# Text files get Windows line ends, so every editor shows them right.
to_crlf() {
  sed 's/\r$//; s/$/\r/' "$1" >"$2"
}

# The Debian package that installed file $1 (a header or a library the exe is built from).
owner_of() {
  local file
  file=$(readlink -f "$1")
  [ -e "$file" ] || fail "$1 is missing: run scripts/setup.sh"
  dpkg-query -S "$file" | head -n 1 | cut -d: -f1
}

# Writes licence notice $1 (a file in licenses/) about $2 from the copyright file of the
# package that installed $3; the text is what command $4... makes of that copyright file.
notice() {
  local target=$1 what=$2 package copyright
  package=$(owner_of "$3")
  shift 3
  copyright=/usr/share/doc/$package/copyright
  [ -s "$copyright" ] || fail "$copyright is missing or empty"
  {
    echo "$what: licence notice from the Debian package $package" \
      "$(dpkg-query -W -f='${Version}' "$package"), /usr/share/doc/$package/copyright"
    echo
    "$@" "$copyright"
  } >"$scratch/notice"
  to_crlf "$scratch/notice" "$stage/licenses/$target"
}

# Boost's copyright file lists every file of Boost (2 MB); what applies to the exe is Boost's
# general paragraph, those of the libraries it uses (Asio, CRC) and the licence text itself.
boost_part() {
  awk 'BEGIN { RS = ""; ORS = "\n\n" }
       /^Files: \*\n/ || /^Files:\n libs\/(asio|crc)\/\*\n/ || /^License: BSL-1.0\n/' "$1"
}

# Without the build's debug information (DWARF, which Windows debuggers do not read): 2 MB
# instead of 50.
x86_64-w64-mingw32-strip -o "$stage/qn708-flash.exe" "$exe"
sed "s/@VERSION@/$version/g" "$source_dir/packaging/windows/README.txt" >"$scratch/readme"
to_crlf "$scratch/readme" "$stage/README.txt"
to_crlf "$source_dir/docs/qn708-flash.md" "$stage/qn708-flash.md"

gxx=x86_64-w64-mingw32-g++-posix
notice boost.txt "Boost (Asio, CRC)" /usr/include/boost/asio.hpp boost_part
notice spdlog.txt spdlog /usr/include/spdlog/spdlog.h cat
notice fmt.txt fmt /usr/include/fmt/format.h cat
notice CLI11.txt CLI11 /usr/include/CLI/CLI.hpp cat
notice nlohmann-json.txt "nlohmann/json" /usr/include/nlohmann/json.hpp cat
notice mingw-w64.txt "MinGW-w64 runtime (C runtime start-up code, winpthreads)" \
  "$("$gxx" -print-file-name=libwinpthread.a)" cat
notice gcc-runtime.txt "GCC runtime (libstdc++, libgcc; GCC Runtime Library Exception)" \
  "$("$gxx" -print-file-name=libstdc++.a)" cat
notice mosquitto.txt "libmosquitto (the line's MQTT client)" /usr/include/mosquitto.h cat
# OpenSSL is cross-built from the archive's newest source, which need not be the installed
# libssl-dev: its notice comes with the build the exes were linked with.
openssl=$(sed -n 's/^QN708_OPENSSL_WINDOWS_USED:INTERNAL=//p' "$build_dir/CMakeCache.txt")
[ -n "$openssl" ] && [ -s "$openssl/LICENSE.txt" ] && [ -s "$openssl/debian-copyright" ] ||
  fail "the Windows build names no OpenSSL with its licence (scripts/build_openssl_windows.sh, then the windows preset)"
{
  echo "OpenSSL (libssl, libcrypto; TLS for the line): licence notice from the Debian source" \
    "package openssl $(<"$openssl/debian-source-version")"
  echo
  cat "$openssl/LICENSE.txt"
  echo
  cat "$openssl/debian-copyright"
} >"$scratch/notice"
to_crlf "$scratch/notice" "$stage/licenses/openssl.txt"
grep -q "Boost Software License - Version 1.0" "$stage/licenses/boost.txt" ||
  fail "no Boost Software License text found in Boost's copyright file"

(cd "$scratch" && zip -q -r -X -9 "$name.zip" "$name")

# The installer's files: the zip's, the station, its icon and Qt's notices.
setup_name=qn708-tool-$version-win64-setup.exe
files=$scratch/installer
mkdir -p "$files/icon" "$files/licenses" "$files/source"
cp "$stage/qn708-flash.exe" "$stage/qn708-flash.md" "$files/"
cp "$stage/licenses/"*.txt "$files/licenses/"
x86_64-w64-mingw32-strip -o "$files/qn708-tool.exe" "$station_exe"
cp "$source_dir/icon/veltaro.ico" "$files/icon/"
sed "s/@VERSION@/$version/g" "$source_dir/packaging/windows/README-station.txt" >"$scratch/readme"
to_crlf "$scratch/readme" "$files/README.txt"
to_crlf "$source_dir/LICENSE" "$files/LICENSE.txt"
qt_debian_version=$(dpkg-query -W -f='${Version}' qt6-base-dev)
qt_version=${qt_debian_version%%+*}
notice qt.txt "Qt $qt_version (Core, Gui, Widgets, the Windows platform plug-in) and the libraries it bundles" \
  /usr/include/x86_64-linux-gnu/qt6/QtCore/qglobal.h cat
to_crlf /usr/share/common-licenses/LGPL-3 "$files/licenses/lgpl-3.0.txt"
to_crlf /usr/share/common-licenses/GPL-3 "$files/licenses/gpl-3.0.txt"
sed -e "s/@QT_VERSION@/$qt_version/g" -e "s/@QT_DEBIAN_VERSION@/$qt_debian_version/g" \
  -e "s/@VERSION_TEXT@/$version/g" "$source_dir/packaging/windows/qt-lgpl-notice.txt" >"$scratch/qt-notice"
to_crlf "$scratch/qt-notice" "$files/licenses/qt-lgpl-notice.txt"
mv "$stage/licenses/qt.txt" "$files/licenses/qt.txt"
# The station's source, for relinking it with another Qt: the commit the exes were built from.
git -C "$source_dir" archive --format=zip --prefix="qn708-tool-$version/" \
  -o "$files/source/qn708-tool-$version-source.zip" HEAD ||
  fail "the station's source could not be archived (not a git checkout?)"
numeric_version=$(sed -n 's/^v\([0-9.]*\)_.*/\1/p' <<<"$version")
makensis -V2 -DVERSION="$numeric_version" -DVERSION_TEXT="$version" -DSTAGE="$files" \
  -DOUTFILE="$scratch/$setup_name" "$source_dir/packaging/windows/qn708-tool.nsi" >"$scratch/makensis.log" ||
  { cat "$scratch/makensis.log" >&2; fail "makensis failed"; }

mv -f "$scratch/$name.zip" "$output_dir/$name.zip"
chmod +x "$scratch/$setup_name"
mv -f "$scratch/$setup_name" "$output_dir/$setup_name"
echo "Package: $output_dir/$name.zip"
echo "Installer: $output_dir/$setup_name"
