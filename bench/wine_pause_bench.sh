#!/usr/bin/env bash
# The serial port's 3 ms pause after every write, natively and under Wine: builds
# bench/pause_bench.cpp with the serial port's own sources twice (the host's g++, the
# MinGW-w64 cross compiler of the windows preset), runs each and prints the median, p90 and
# longest of COUNT pauses.
#
#   bench/wine_pause_bench.sh [COUNT]        # default 200
#
# Builds into build/pause-bench (QN708_PAUSE_BENCH_DIR names another place), with its Wine
# prefix there (made on first use, about 20 s; its Wine server is stopped at the end).
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
out=${QN708_PAUSE_BENCH_DIR:-$source_dir/build/pause-bench}
bench_usage="usage: bench/wine_pause_bench.sh [COUNT]        (default 200)"
source "$source_dir/bench/bench_options.sh"
case ${1:-} in --help | -h) bench_help ;; esac
[ $# -le 1 ] || bench_refuse "one COUNT at most, not $2"
count=${1:-200}
bench_whole_number COUNT "$count" 1
mkdir -p "$out/linux-headers"
out=$(cd "$out" && pwd)
# Boost.Asio for the cross compiler from Debian's headers, as the windows preset takes it: a
# directory of that tree alone, never /usr/include itself.
ln -sfn /usr/include/boost "$out/linux-headers/boost"

serial=$source_dir/src/device/serial
flags=(-std=c++20 -O2 -I"$source_dir/src" -I"$serial")
echo "building ..." >&2
g++ "${flags[@]}" -o "$out/pause_bench" "$source_dir/bench/pause_bench.cpp" \
  "$source_dir/bench/bench_options.cpp" "$serial/serial_port.cpp" "$serial/serial_port_posix.cpp" -pthread &
x86_64-w64-mingw32-g++-posix "${flags[@]}" -D_WIN32_WINNT=0x0602 -DWIN32_LEAN_AND_MEAN -DNOMINMAX -DUNICODE -D_UNICODE -isystem "$out/linux-headers" -o "$out/pause_bench.exe" \
  "$source_dir/bench/pause_bench.cpp" "$source_dir/bench/bench_options.cpp" \
  "$serial/serial_port.cpp" "$serial/serial_port_win.cpp" \
  -static -lwinmm -lws2_32 -lmswsock &
wait %1 && wait %2

export WINEPREFIX=$out/wine-prefix
export WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
trap 'wineserver -k 2>/dev/null || true' EXIT
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "Making the Wine prefix $WINEPREFIX ..." >&2
  wine wineboot -i >/dev/null 2>&1
  wineserver -w
fi
wineserver -p </dev/null >/dev/null 2>&1

printf 'native  '; "$out/pause_bench" "$count"
printf 'wine    '; wine "$out/pause_bench.exe" "$count" </dev/null | tr -d '\r'
