#!/usr/bin/env bash
# The Windows packages as a station PC gets them, made by scripts/package_windows.sh from the
# Windows build's exes:
# - the zip of qn708-flash.exe, unpacked into a folder with a Chinese name and its exe run
#   there under Wine; its README, reference and licence notices present and filled;
# - the station's installer, run silently in a fresh Wine prefix: the installed station answers
#   -version, the Start-menu shortcut starts it in the user's own working directory, and the
#   uninstaller removes the program and keeps the operator's records.
#
#   windows_package_test.sh PACKAGE_SCRIPT WINDOWS_BUILD_DIR VERSION_TEXT WINE WINE_PREFIX
set -euo pipefail
package_script=$1
windows_build=$2
version=$3
wine=$4
prefix=$5

work=$(readlink -f "$(mktemp -d)")
trap 'rm -rf "$work"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
ok() { echo "ok: $*"; }

# --- Without an exe to pack: a clear message and no zip. ---
mkdir -p "$work/empty-build" "$work/refused"
if bash "$package_script" --no-build --build-dir "$work/empty-build" --output-dir "$work/refused" \
  >"$work/refused.out" 2>&1; then
  fail "a build directory without qn708-flash.exe was packed: $(cat "$work/refused.out")"
fi
grep -q "qn708-flash.exe is missing" "$work/refused.out" ||
  fail "no word about the missing exe: $(cat "$work/refused.out")"
[ -z "$(ls -A "$work/refused")" ] || fail "left behind: $(ls -A "$work/refused")"
ok "a build directory without the exe is refused, nothing written"

# --- The package of the Windows build. ---
if ! bash "$package_script" --no-build --build-dir "$windows_build" --output-dir "$work/out" \
  >"$work/package.out" 2>&1; then
  fail "packaging failed: $(cat "$work/package.out")"
fi
name=qn708-flash-$version-win64
zip=$work/out/$name.zip
setup_name=qn708-tool-$version-win64-setup.exe
[ "$(ls -A "$work/out" | sort | tr '\n' ' ')" = "$name.zip $setup_name " ] ||
  fail "expected $name.zip and $setup_name, found: $(ls -A "$work/out")"
unzip -tq "$zip" >/dev/null || fail "$name.zip does not test whole"
ok "$name.zip"

unpacked="$work/下载 工具"
mkdir -p "$unpacked"
unzip -q "$zip" -d "$unpacked"
root=$unpacked/$name
[ -d "$root" ] || fail "the zip has no top folder $name: $(ls "$unpacked")"

files=(qn708-flash.exe README.txt qn708-flash.md)
licences=(boost spdlog fmt CLI11 nlohmann-json mingw-w64 gcc-runtime mosquitto openssl)
for licence in "${licences[@]}"; do
  files+=("licenses/$licence.txt")
done
for file in "${files[@]}"; do
  [ -s "$root/$file" ] || fail "$file is missing or empty"
done
extra=$(cd "$root" && find . -type f | sed 's|^\./||' | sort | comm -13 <(printf '%s\n' "${files[@]}" | sort) -)
[ -z "$extra" ] || fail "files nobody asked for: $extra"
ok "holds ${files[*]}"

# --- Each notice holds its licence, each text file Windows line ends. ---
while IFS='|' read -r licence phrase; do
  grep -qF "$phrase" "$root/licenses/$licence.txt" || fail "licenses/$licence.txt lacks '$phrase'"
done <<'EOF'
boost|Boost Software License - Version 1.0
boost|Chris Kohlhoff
spdlog|Gabi Melman
fmt|Victor Zverovich
CLI11|Redistribution and use in source and binary forms
nlohmann-json|Niels Lohmann
mingw-w64|mingw-w64-libraries/winpthreads
mingw-w64|ZPL-2.1
gcc-runtime|GCC RUNTIME LIBRARY EXCEPTION
mosquitto|Eclipse Public License - v 2.0
openssl|Apache License
openssl|The OpenSSL Project Authors
EOF
for file in "${files[@]:1}"; do
  if grep -q $'[^\r]$' "$root/$file"; then
    fail "$file has lines without CR LF"
  fi
done
grep -qF "qn708-flash $version for Windows" "$root/README.txt" || fail "README.txt does not name $version"
grep -qF "固件" "$root/README.txt" || fail "README.txt lost its UTF-8 text"
ok "licence notices filled, text files with CR LF"

# --- The exe, stripped for the package, runs from the unpacked folder. ---
out=$(cd "$root" && WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml= \
  timeout 120 "$wine" qn708-flash.exe --version 2>&1) || fail "qn708-flash.exe --version: status $?: $out"
[ "$out" = "$version" ] || fail "qn708-flash.exe --version printed: $out"
ok "qn708-flash.exe --version prints $version"

# --- The station's installer, silent, in a prefix of its own. ---
setup=$work/out/$setup_name
install_prefix=$work/install-prefix
wine_env=(env WINEPREFIX="$install_prefix" WINEDEBUG=-all
  WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d")
"${wine_env[@]}" timeout 120 "$wine" wineboot -i >/dev/null 2>&1 || fail "no Wine prefix for the installer"
"${wine_env[@]}" timeout 120 "$wine" "$setup" /S >"$work/setup.out" 2>&1 ||
  fail "the installer failed: $(cat "$work/setup.out")"
"${wine_env[@]}" wineserver -w
installed="$install_prefix/drive_c/Program Files/QN708 Production Tool"
installed_files=(qn708-tool.exe qn708-flash.exe icon/veltaro.ico README.txt qn708-flash.md
  LICENSE.txt uninstall.exe "source/qn708-tool-$version-source.zip")
for licence in "${licences[@]}" qt lgpl-3.0 gpl-3.0 qt-lgpl-notice; do
  installed_files+=("licenses/$licence.txt")
done
for file in "${installed_files[@]}"; do
  [ -s "$installed/$file" ] || fail "installed $file is missing or empty"
done
grep -qF "GNU LESSER GENERAL PUBLIC LICENSE" "$installed/licenses/lgpl-3.0.txt" || fail "no LGPL-3 text"
grep -qF "build_qt_windows.sh" "$installed/licenses/qt-lgpl-notice.txt" || fail "no word on relinking"
grep -qF "Permission is hereby granted" "$installed/LICENSE.txt" || fail "no project licence"
source_listing=$(unzip -l "$installed/source/qn708-tool-$version-source.zip")
grep -qF "scripts/build_qt_windows.sh" <<<"$source_listing" || fail "the source archive lacks the Qt build script"
ok "installed under Program Files: ${installed_files[*]}"

out=$("${wine_env[@]}" timeout 120 "$wine" "C:\\Program Files\\QN708 Production Tool\\qn708-tool.exe" \
  -version 2>&1) || fail "installed qn708-tool.exe -version: status $?: $out"
grep -qF "version is $version" <<<"$out" || fail "installed qn708-tool.exe -version printed: $out"
ok "the installed station answers -version"

# The shell link's target and working directory.
link="$install_prefix/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/QN708 Production Tool/QN708 Production Tool.lnk"
[ -s "$link" ] || fail "no Start-menu shortcut"
hex_of() { od -An -tx1 -v | tr -d ' \n'; }
link_hex=$(hex_of <"$link")
# A path may be kept in the ANSI code page (the link's target) or as UTF-16 (its strings).
holds_text() {
  grep -qF "$(printf '%s' "$1" | hex_of)" <<<"$link_hex" ||
    grep -qF "$(printf '%s' "$1" | iconv -f UTF-8 -t UTF-16LE | hex_of)" <<<"$link_hex"
}
holds_text 'C:\Program Files\QN708 Production Tool\qn708-tool.exe' ||
  fail "the shortcut does not start the installed station"
holds_text '%LOCALAPPDATA%\qn708-tool' || fail "the shortcut's working directory is not the user's own"
user_work=$(find "$install_prefix/drive_c/users" -maxdepth 4 -type d -path '*/AppData/Local/qn708-tool' -print -quit)
[ -n "$user_work" ] || fail "the installing user's working directory was not made"
ok "the shortcut starts qn708-tool.exe in %LOCALAPPDATA%\\qn708-tool, which exists"

# The operator's records, then an uninstall.
mkdir -p "$user_work/Logs"
echo "time,port" >"$user_work/Logs/records_20261215.csv"
echo "{}" >"$user_work/config.json"
"${wine_env[@]}" timeout 120 "$wine" "C:\\Program Files\\QN708 Production Tool\\uninstall.exe" /S \
  >"$work/uninstall.out" 2>&1 || fail "the uninstaller failed: $(cat "$work/uninstall.out")"
"${wine_env[@]}" wineserver -w
[ ! -e "$installed/qn708-tool.exe" ] || fail "the station is still installed"
[ ! -e "$installed" ] || fail "left in Program Files: $(cd "$installed" && find . | head)"
[ ! -e "$link" ] || fail "the shortcut is still there"
[ -s "$user_work/Logs/records_20261215.csv" ] && [ -s "$user_work/config.json" ] ||
  fail "the uninstaller took the operator's settings or records"
ok "uninstalled; the operator's settings and records stay"
