#!/usr/bin/env bash
# The fuzz targets' long run, by hand: builds the fuzz preset and runs the targets side by
# side, each with a few libFuzzer worker processes sharing one corpus (-jobs/-workers) over
# its seeds and what earlier long runs found, then reports per target the executions, the
# coverage (cov: edges, ft: features, from libFuzzer's final figures; the widest worker's),
# the inputs kept and anything found (a worker that finds a fault stops; the others go on).
#   bench/fuzz_long.sh [--seconds N] [--workers N] [--timeout S] [--binaries DIR] [TARGET[:WORKERS]...]
# Default: every target, 1800 s, 2 workers each, the fuzz preset's build (--binaries: targets
# copied elsewhere, so a rebuild meanwhile does not change what the workers run). Per target
# in build/fuzz/long/<target>/: corpus/ (kept between runs), artifacts/ (crash-*, timeout-*,
# leak-*, oom-*: the inputs that found a fault), fuzz-<n>.log (one per worker).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=1800
workers=2
# Seconds one input may take: a worker that meets a slower one stops with a timeout-* input,
# and on a loaded machine a few seconds' stall is no hang.
timeout=60
binaries=
targets=()
bench_usage="usage: bench/fuzz_long.sh [--seconds N] [--workers N] [--timeout S] [--binaries DIR] [TARGET[:WORKERS]...]"
source bench/bench_options.sh
while [ $# -gt 0 ]; do
    case "$1" in
        --help | -h) bench_help ;;
        --seconds | --workers | --timeout)
            bench_has_value "$1" $#
            bench_whole_number "$1" "$2" 1
            case "$1" in
                --seconds) seconds=$((10#$2)) ;;
                --workers) workers=$((10#$2)) ;;
                --timeout) timeout=$((10#$2)) ;;
            esac
            shift 2 ;;
        --binaries) bench_has_value "$1" $#; binaries=$(realpath "$2"); shift 2 ;;
        -*) bench_refuse "unknown option $1" ;;
        *)
            [[ $1 != *:* ]] || bench_whole_number "$1's WORKERS" "${1#*:}" 1
            targets+=("$1"); shift ;;
    esac
done
if [ -z "$binaries" ]; then
    cmake --preset fuzz >/dev/null
    cmake --build --preset fuzz >/dev/null
    binaries=$PWD/build/fuzz/fuzz
fi
if [ ${#targets[@]} -eq 0 ]; then
    for dir in fuzz/corpus/*/; do targets+=("$(basename "$dir")"); done
fi

dict_of() {
    grep -o "qn708_fuzz_target($1 DICT [a-z_]*" fuzz/CMakeLists.txt | awk '{print $3}'
}

run_target() {
    local target=$1 count=$2
    local root=$PWD
    local run=$root/build/fuzz/long/$target
    local dict
    dict=$root/fuzz/dict/$(dict_of "$target").dict
    mkdir -p "$run/corpus" "$run/artifacts"
    rm -f "$run"/fuzz-*.log
    # Absolute paths, run from its own folder: a target may change its working directory,
    # and each worker writes its log (fuzz-<n>.log) into the current one.
    (cd "$run" && "$binaries/fuzz_$target" -jobs="$count" -workers="$count" -timeout="$timeout" \
        -rss_limit_mb=1536 -max_total_time="$seconds" -print_final_stats=1 -dict="$dict" \
        -artifact_prefix="$run/artifacts/" "$run/corpus" "$root/fuzz/corpus/$target" \
        >"$run/log" 2>&1) || true
}

report() {
    local target=$1
    local run=build/fuzz/long/$target
    local executions=0 cov=0 ft=0 log
    for log in "$run"/fuzz-*.log; do
        [ -f "$log" ] || continue
        local runs
        runs=$(grep -E '^stat::number_of_executed_units' "$log" | awk '{print $2}' || true)
        if [ -z "$runs" ]; then
            # A worker that stopped on a fault: its last progress line.
            runs=$(grep -oE '^#[0-9]+' "$log" | tail -n 1 | tr -d '#' || true)
        fi
        executions=$((executions + ${runs:-0}))
        local line
        line=$(grep -E '^#[0-9]+[[:space:]]+(DONE|NEW|REDUCE|pulse)' "$log" | tail -n 1 || true)
        local c f
        c=$(sed -nE 's/.* cov: ([0-9]+).*/\1/p' <<<"$line")
        f=$(sed -nE 's/.* ft: ([0-9]+).*/\1/p' <<<"$line")
        [ "${c:-0}" -gt "$cov" ] && cov=$c
        [ "${f:-0}" -gt "$ft" ] && ft=$f
    done
    local corpus found
    corpus=$(find "$run/corpus" -type f | wc -l)
    found=$(find "$run/artifacts" -type f | wc -l)
    printf '%-16s executions %12d  cov %6d  ft %7d  corpus %6d  found %d\n' \
        "$target" "$executions" "$cov" "$ft" "$corpus" "$found"
    find "$run/artifacts" -type f -printf '    %f\n'
}

for spec in "${targets[@]}"; do
    target=${spec%%:*}
    count=$workers
    [ "$spec" != "$target" ] && count=${spec#*:}
    run_target "$target" "$count" &
done
wait
echo "fuzz long run: ${seconds} s per target"
for spec in "${targets[@]}"; do
    report "${spec%%:*}"
done
