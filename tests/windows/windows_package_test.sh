#!/usr/bin/env bash
# The Windows package as a station PC gets it: the zip made by scripts/package_windows.sh from
# the Windows build's qn708-flash.exe, unpacked into a folder with a Chinese name and its exe
# run there under Wine; its README, reference and licence notices present and filled.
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
[ "$(ls -A "$work/out")" = "$name.zip" ] || fail "expected $name.zip alone, found: $(ls -A "$work/out")"
unzip -tq "$zip" >/dev/null || fail "$name.zip does not test whole"
ok "$name.zip"

unpacked="$work/下载 工具"
mkdir -p "$unpacked"
unzip -q "$zip" -d "$unpacked"
root=$unpacked/$name
[ -d "$root" ] || fail "the zip has no top folder $name: $(ls "$unpacked")"

files=(qn708-flash.exe README.txt qn708-flash.md)
licences=(boost spdlog fmt CLI11 nlohmann-json mingw-w64 gcc-runtime)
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
