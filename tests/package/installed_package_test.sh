#!/usr/bin/env bash
# The Debian package as a station PC gets it: built by CPack from this build, unpacked into a
# scratch root, and its programs run from there, started in directories that have nothing to
# do with the package.
#
#   installed_package_test.sh CPACK BUILD_DIR SOURCE_DIR VERSION_TEXT
set -euo pipefail
cpack=$1
build=$(readlink -f "$2")
source=$(readlink -f "$3")
version=$4

work=$(readlink -f "$(mktemp -d)")
root=$work/root
bin=$root/usr/bin
station=""
bootsim=""

cleanup() {
  for pid in $station $bootsim; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
ok() { echo "ok: $*"; }

# Reads lines from file descriptor $1 until one matches the pattern $2, for at most $3
# seconds in all. The matching line is left in $line.
wait_for_line() {
  local fd=$1 pattern=$2 deadline=$((SECONDS + $3))
  while ((SECONDS < deadline)); do
    IFS= read -r -t $((deadline - SECONDS)) -u "$fd" line || return 1
    # shellcheck disable=SC2053 # a pattern on purpose
    [[ $line == $pattern ]] && return 0
  done
  return 1
}

# Starts a station program in directory $1, headless, with its home in the scratch area; its
# standard error can be read on file descriptor 3, its process id is in $station.
start_station() {
  local dir=$1
  shift
  rm -f "$work/station.err"
  mkfifo "$work/station.err"
  (cd "$dir" && exec env -u XDG_DATA_HOME HOME="$work/home" QT_QPA_PLATFORM=offscreen \
    "$@" >"$work/station.out" 2>"$work/station.err") &
  station=$!
  # Read and write, so that opening never waits for the station.
  exec 3<>"$work/station.err"
}

stop_station() {
  kill "$station"
  wait "$station" || true
  station=""
  exec 3<&-
}

# Waits for the station to say which window icon it shows; fails with what it printed.
expect_icon() {
  local icon=$1 what=$2
  if ! wait_for_line 3 "*:root:window icon *" 20; then
    fail "$what: no word about the window icon; it printed: $(cat "$work/station.out")"
  fi
  [ "$line" = "INFO:root:window icon $icon" ] || fail "$what: '$line', expected the icon $icon"
  ok "$what shows the icon $icon"
}

# --- The package: built by CPack, its dependencies found from the linked libraries. ---
if ! "$cpack" --config "$build/CPackConfig.cmake" -B "$work/package" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log" >&2
  fail "CPack could not build the package"
fi
debs=("$work"/package/*.deb)
[ ${#debs[@]} -eq 2 ] || fail "expected the station's and the line server's packages, found: ${debs[*]}"
deb=$(ls "$work"/package/qn708-tool_*.deb) || fail "no qn708-tool package: ${debs[*]}"
line_deb=$(ls "$work"/package/qn708-line_*.deb) || fail "no qn708-line package: ${debs[*]}"
deb_version=${version#v}
deb_version=${deb_version/_/+}
for package in "$deb" "$line_deb"; do
  [ "$(dpkg-deb --field "$package" Version)" = "$deb_version" ] ||
    fail "$(basename "$package"): version $(dpkg-deb --field "$package" Version), expected $deb_version"
done
depends=$(dpkg-deb --field "$deb" Depends)
for library in libc6 libqt6widgets6 libstdc++6 libmosquitto1; do
  [[ ", $depends," == *", $library "* ]] || fail "Depends lacks $library: $depends"
done
ok "$(basename "$deb"): version $deb_version, Depends: $depends"
# The line server's package: no Qt, its linked libraries only, the broker and the database
# recommended.
line_depends=$(dpkg-deb --field "$line_deb" Depends)
for library in libc6 libstdc++6 libmosquitto1 libpq5; do
  [[ ", $line_depends," == *", $library "* ]] || fail "qn708-line Depends lacks $library: $line_depends"
done
[[ $line_depends != *qt6* ]] || fail "qn708-line depends on Qt: $line_depends"
[ "$(dpkg-deb --field "$line_deb" Recommends)" = "mosquitto, postgresql" ] ||
  fail "qn708-line Recommends: $(dpkg-deb --field "$line_deb" Recommends)"
ok "$(basename "$line_deb"): Depends: $line_depends"

dpkg-deb -x "$deb" "$root"
[ ! -e "$root/usr/bin/qn708-line" ] || fail "the station's package holds qn708-line too"
dpkg-deb -x "$line_deb" "$root"
for file in usr/bin/qn708-tool usr/bin/qn708-station usr/bin/qn708-flash usr/bin/qn708-bootsim \
  usr/bin/qn708-station-demo usr/bin/qn708-line; do
  [ -x "$root/$file" ] || fail "$file is not installed as a program"
done
for file in usr/share/qn708-tool/icon/veltaro.ico usr/share/applications/qn708-tool.desktop \
  usr/share/man/man1/qn708-flash.1.gz usr/share/man/man1/qn708-bootsim.1.gz \
  usr/share/man/man1/qn708-line.1.gz; do
  [ -f "$root/$file" ] || fail "$file is not installed"
done
ok "unpacked into a scratch root"

mkdir -p "$work/elsewhere" "$work/home"

# --- One version everywhere. ---
out=$(cd "$work/elsewhere" && "$bin/qn708-tool" -version 2>&1) || fail "qn708-tool -version: status $?"
grep -Fxq "version is $version" <<<"$out" || fail "qn708-tool -version printed: $out"
out=$(cd "$work/elsewhere" && "$bin/qn708-flash" --version) || fail "qn708-flash --version: status $?"
[ "$out" = "$version" ] || fail "qn708-flash --version printed: $out"
out=$(cd "$work/elsewhere" && "$bin/qn708-line" --version) || fail "qn708-line --version: status $?"
[ "$out" = "$version" ] || fail "qn708-line --version printed: $out"
ok "qn708-tool -version, qn708-flash --version and qn708-line --version print $version"

# --- The station's icon. ---
installed_icon=$root/usr/share/qn708-tool/icon/veltaro.ico
start_station "$work/elsewhere" "$bin/qn708-tool"
expect_icon "$installed_icon" "installed qn708-tool started in an unrelated directory"
stop_station

# The desktop entry's launcher: the same station, working in the operator's station directory.
start_station "$work/elsewhere" "$bin/qn708-station"
expect_icon "$installed_icon" "qn708-station"
station_dir=$work/home/.local/share/qn708-tool
[ "$(readlink "/proc/$station/cwd")" = "$station_dir" ] ||
  fail "qn708-station runs the station in $(readlink "/proc/$station/cwd"), not $station_dir"
ok "qn708-station runs the station in $station_dir"
stop_station

# Out of the build tree the icon is read from the working directory.
mkdir -p "$work/with-icon/icon"
cp "$source/icon/veltaro.ico" "$work/with-icon/icon/"
start_station "$work/with-icon" "$build/src/app/qn708-tool"
expect_icon "$work/with-icon/icon/veltaro.ico" "qn708-tool run from the build tree"
stop_station

# --- qn708-flash programs a board emulated by qn708-bootsim. ---
mkfifo "$work/bootsim.out"
"$bin/qn708-bootsim" -n 1 >"$work/bootsim.out" 2>&1 &
bootsim=$!
exec 4<>"$work/bootsim.out"
wait_for_line 4 "board 1: /dev/*" 10 || fail "qn708-bootsim named no pseudo-terminal"
pty=${line#board 1: }
mkdir -p "$work/flash"
head -c 8192 /dev/urandom >"$work/flash/firmware.fls"
if ! (cd "$work/flash" && timeout 60 "$bin/qn708-flash" --port "$pty" --image firmware.fls \
  >"$work/flash.out" 2>&1); then
  fail "qn708-flash failed: $(cat "$work/flash.out")"
fi
grep -Fxq "$pty: 1 programmed, 0 failed, 0 stopped" "$work/flash.out" &&
  [[ $(tail -n 1 "$work/flash.out") == "total: 1 programmed, 0 failed, 0 stopped" ]] ||
  fail "qn708-flash printed: $(cat "$work/flash.out")"
wait_for_line 4 "board 1: transfer complete, *" 10 || fail "the emulated board got no image"
[[ $line == "board 1: transfer complete, 8192 bytes at "* ]] || fail "the board says: $line"
digest=$(sha256sum "$work/flash/firmware.fls" | cut -d' ' -f1)
grep -q ",firmware.fls,8192,$digest,.*,ok," "$work"/flash/Logs/records_*.csv ||
  fail "no production record of the board: $(cat "$work"/flash/Logs/records_*.csv)"
kill "$bootsim"
wait "$bootsim" || fail "qn708-bootsim ended with status $? when stopped"
bootsim=""
exec 4<&-
ok "qn708-flash programmed a board emulated by qn708-bootsim on $pty"

# --- The manual pages render and describe every option of their program. ---
for page in qn708-flash qn708-bootsim qn708-line; do
  text=$(MANWIDTH=80 MANPAGER=cat man --warnings -l "$root/usr/share/man/man1/$page.1.gz" \
    2>"$work/man.err") || fail "man -l $page: status $?"
  [ ! -s "$work/man.err" ] || fail "man -l $page warns: $(cat "$work/man.err")"
  for section in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" FILES EXAMPLES; do
    grep -qx "$section" <<<"$text" || fail "$page(1) has no $section section"
  done
  grep -qF "$version" <<<"$text" || fail "$page(1) does not name version $version"
  for option in $("$bin/$page" --help | grep -oE -- '--[a-z][a-z-]*' | sort -u); do
    grep -qF -- "$option" <<<"$text" || fail "$page(1) does not describe $option"
  done
done
ok "manual pages render and describe every option"

# --- The desktop entry: valid, its launcher installed, its icon in every size it claims. ---
desktop=$root/usr/share/applications/qn708-tool.desktop
desktop-file-validate "$desktop" || fail "desktop entry is not valid"
exec_name=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")
[ -x "$bin/$exec_name" ] || fail "desktop entry starts $exec_name, which is not installed in bin"
icon_name=$(sed -n 's/^Icon=//p' "$desktop")
sizes=0
for png in "$root"/usr/share/icons/hicolor/*/apps/"$icon_name.png"; do
  size=$(basename "$(dirname "$(dirname "$png")")")
  file "$png" | grep -q "PNG image data, ${size%x*} x ${size#*x}," || fail "$png is not $size"
  sizes=$((sizes + 1))
done
[ "$sizes" -ge 4 ] || fail "only $sizes hicolor icons named $icon_name"
ok "desktop entry starts $exec_name with icon $icon_name in $sizes sizes"
