#!/usr/bin/env bash
# qn708-flash.exe under Wine against the native qn708-flash: the same image at the same rate
# into a freshly started emulated board with line-rate pacing (qn708-bootsim --pacing), run
# after run in turn, so both see the same load on the machine. Under Wine the board's pty is
# a COM port of a Wine prefix, so the transfer goes through Wine's serial layer (overlapped
# WriteFile/ReadFile on the pty, completions through an I/O completion port).
#
#   bench/wine_transfer_bench.sh [--size 1M] [--rate 2000000] [--runs 3] [--no-pacing]
#
# Needs the default and the windows builds (build/default, build/windows; other places
# through QN708_BUILD and QN708_WINDOWS_BUILD). The Wine prefix is made on first use in
# build/default/bench/wine-prefix (about 20 s) and kept for later runs; QN708_BENCH_WINE_PREFIX
# names another prefix (its Wine server is stopped at the end).
#
# Per run it prints:
#   transfer s  the second sync handshake done to the last block acknowledged, both as the
#               job reports them on standard error (--verbose), timestamped on arrival;
#   job s       the production record's seconds: the whole attempt from the boot loader's
#               first answer (sync, rate change, second sync, transfer);
#   process s   the program's start to its end, Wine's own start-up included.
# and then the medians, native/Wine for each, and the wire bound against the transfer:
# blocks x 1029 bytes x 10 bits / rate.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
build=${QN708_BUILD:-$source_dir/build/default}
windows_build=${QN708_WINDOWS_BUILD:-$source_dir/build/windows}
bootsim=$build/tools/bootsim/qn708-bootsim
native=$build/src/flash/qn708-flash
exe=$windows_build/src/flash/qn708-flash.exe

size=1M
rate=2000000
runs=3
pacing=--pacing
bench_usage="usage: bench/wine_transfer_bench.sh [--size BYTES|NK|NM] [--rate RATE] [--runs N] [--no-pacing]"
source "$source_dir/bench/bench_options.sh"
while [ $# -gt 0 ]; do
  case $1 in
    --help | -h) bench_help ;;
    --size) bench_has_value "$1" $#; bench_size "$1" "$2"; size=$2; shift ;;
    --rate)
      bench_has_value "$1" $#
      [[ $2 =~ ^(115200|460800|921600|1000000|2000000)$ ]] ||
        bench_refuse "--rate needs one of 115200, 460800, 921600, 1000000, 2000000, not '$2'"
      rate=$2; shift ;;
    --runs) bench_has_value "$1" $#; bench_whole_number "$1" "$2" 1; runs=$((10#$2)); shift ;;
    --no-pacing) pacing="" ;;
    *) bench_refuse "unknown option $1" ;;
  esac
  shift
done
case $size in
  *[Mm]) bytes=$((${size%?} * 1024 * 1024)) ;;
  *[Kk]) bytes=$((${size%?} * 1024)) ;;
  *) bytes=$size ;;
esac
for program in "$bootsim" "$native" "$exe"; do
  [ -x "$program" ] || [ -f "$program" ] || {
    echo "$program is missing: build the default and the windows presets first" >&2
    exit 1
  }
done

export WINEPREFIX=${QN708_BENCH_WINE_PREFIX:-$build/bench/wine-prefix}
export WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
work=$(mktemp -d)
board_pid=""
cleanup() {
  if [ -n "$board_pid" ]; then
    kill "$board_pid" 2>/dev/null || true
    wait "$board_pid" 2>/dev/null || true
  fi
  wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "Making the Wine prefix $WINEPREFIX ..." >&2
  wine wineboot -i >/dev/null 2>&1
  wineserver -w
fi
# A Wine server and its services that outlive every run and hold none of a run's pipes, so
# the runs measure the tool and not Wine's start-up of its server.
wineserver -p </dev/null >/dev/null 2>&1
wine "$exe" --version </dev/null >/dev/null 2>&1

head -c "$bytes" /dev/urandom >"$work/image.fls"
blocks=$(((bytes + 1023) / 1024))
wire=$(awk -v b="$blocks" -v r="$rate" 'BEGIN { printf "%.3f", b * 1029 * 10 / r }')

# Waits up to $2 seconds for a line matching the extended regular expression $3 in file $1.
wait_for_line() {
  local file=$1 deadline=$((SECONDS + $2)) pattern=$3
  until grep -Eq "$pattern" "$file" 2>/dev/null; do
    ((SECONDS < deadline)) || return 1
    sleep 0.05
  done
}

# One run: a fresh board, the tool ($1: native or wine) programming it. Appends
# "tool transfer job process" (seconds) to the results.
run_once() {
  local kind=$1 dir=$work/$1 port
  rm -rf "$dir"
  mkdir -p "$dir"
  "$bootsim" -n 1 $pacing >"$dir/board.out" 2>&1 &
  board_pid=$!
  wait_for_line "$dir/board.out" 10 '^board 1: /dev/' || {
    echo "qn708-bootsim named no pty" >&2
    exit 1
  }
  port=$(sed -n 's|^board 1: \(/dev/.*\)|\1|p' "$dir/board.out")
  local command=("$native" --port "$port")
  if [ "$kind" = wine ]; then
    ln -sfn "$port" "$WINEPREFIX/dosdevices/com5"
    command=(wine "$exe" --port COM5)
  fi
  local start end status=0
  start=$EPOCHREALTIME
  (cd "$dir" && "${command[@]}" --image ../image.fls --baud "$rate" --json --verbose \
    </dev/null >/dev/null 2> >(while IFS= read -r line; do
      echo "$EPOCHREALTIME $line"
    done >"$dir/stderr.txt")) || status=$?
  end=$EPOCHREALTIME
  [ "$status" -eq 0 ] || {
    echo "$kind run failed ($status):" >&2
    cat "$dir/stderr.txt" >&2
    exit 1
  }
  wait_for_line "$dir/board.out" 10 "transfer complete, $bytes bytes at $rate bit/s" || {
    echo "the board got no whole image: $(cat "$dir/board.out")" >&2
    exit 1
  }
  kill "$board_pid"
  wait "$board_pid" || true
  board_pid=""
  # The stderr reader may still be writing its last lines.
  wait_for_line "$dir/stderr.txt" 10 'download time use' || {
    echo "$kind: no transfer time reported" >&2
    exit 1
  }
  local synced finished job
  synced=$(grep 'sync done' "$dir/stderr.txt" | tail -n 1 | cut -d' ' -f1)
  finished=$(grep 'xmodem trans done' "$dir/stderr.txt" | cut -d' ' -f1)
  job=$(tail -n 1 "$dir"/Logs/records_*.csv | cut -d, -f10)
  awk -v k="$kind" -v a="$synced" -v b="$finished" -v j="$job" -v s="$start" -v e="$end" \
    'BEGIN { printf "%s %.3f %.3f %.3f\n", k, b - a, j, e - s }' >>"$work/results"
}

echo "$runs runs of $bytes bytes ($blocks blocks) at $rate bit/s, ${pacing:-no pacing}; wire $wire s"
printf '%4s  %-7s %11s %8s %10s\n' run tool "transfer s" "job s" "process s"
for ((run = 1; run <= runs; run++)); do
  for kind in native wine; do
    run_once "$kind"
    read -r _ transfer job process < <(tail -n 1 "$work/results")
    printf '%4d  %-7s %11s %8s %10s\n' "$run" "$kind" "$transfer" "$job" "$process"
  done
done

awk -v wire="$wire" -v blocks="$blocks" '
  function median(list, n,   i, j, t) {
    for (i = 1; i <= n; i++)
      for (j = i + 1; j <= n; j++)
        if (list[j] < list[i]) { t = list[i]; list[i] = list[j]; list[j] = t }
    return n % 2 ? list[(n + 1) / 2] : (list[n / 2] + list[n / 2 + 1]) / 2
  }
  { n[$1]++; t[$1, n[$1]] = $2; j[$1, n[$1]] = $3; p[$1, n[$1]] = $4 }
  END {
    for (k in n) {
      for (i = 1; i <= n[k]; i++) { a[i] = t[k, i]; b[i] = j[k, i]; c[i] = p[k, i] }
      mt[k] = median(a, n[k]); mj[k] = median(b, n[k]); mp[k] = median(c, n[k])
    }
    printf "median  native  %11.3f %8.3f %10.3f\n", mt["native"], mj["native"], mp["native"]
    printf "median  wine    %11.3f %8.3f %10.3f\n", mt["wine"], mj["wine"], mp["wine"]
    printf "native/wine     %11.4f %8.4f %10.4f\n", mt["native"] / mt["wine"],
           mj["native"] / mj["wine"], mp["native"] / mp["wine"]
    printf "wire/transfer: native %.4f, wine %.4f (wire %.3f s)\n", wire / mt["native"],
           wire / mt["wine"], wire
    printf "wine beyond native: %.0f us per block\n", (mt["wine"] - mt["native"]) * 1e6 / blocks
  }' "$work/results"
