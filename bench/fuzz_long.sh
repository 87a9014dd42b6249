#!/usr/bin/env bash
# The fuzz targets' long run, by hand: builds the fuzz preset and runs the targets side by
# side, each with libFuzzer's fork mode (several worker processes, crashes, hangs and
# out-of-memory inputs collected instead of ending the run) over its seeds and what earlier
# long runs found, then reports per target the executions, the coverage (cov: edges, ft:
# features, libFuzzer's final figures), the inputs kept and anything found.
#   bench/fuzz_long.sh [--seconds N] [--workers N] [TARGET[:WORKERS]...]
# Default: every target, 1800 s, 2 workers each. Per target in build/fuzz/long/<target>/:
# corpus/ (kept between runs), artifacts/ (what it found: crash-*, timeout-*, oom-*), log.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=1800
workers=2
targets=()
while [ $# -gt 0 ]; do
    case "$1" in
        --seconds) seconds=$2; shift 2 ;;
        --workers) workers=$2; shift 2 ;;
        *) targets+=("$1"); shift ;;
    esac
done
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz >/dev/null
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
    # Absolute paths, run from its own folder: a target may change its working directory,
    # and fork mode keeps its workers' files in the current one.
    (cd "$run" && "$root/build/fuzz/fuzz/fuzz_$target" -fork="$count" -ignore_crashes=1 \
        -ignore_timeouts=1 -ignore_ooms=1 -timeout=10 -rss_limit_mb=2048 \
        -max_total_time="$seconds" -dict="$dict" -artifact_prefix="$run/artifacts/" \
        "$run/corpus" "$root/fuzz/corpus/$target" >"$run/log" 2>&1) || true
}

report() {
    local target=$1
    local run=build/fuzz/long/$target
    # Fork mode's last progress line: "#<executions>: cov: C ft: F corp: N exec/s: E
    # oom/timeout/crash: O/T/K time: S ...".
    local last
    last=$(grep -E '^#[0-9]+: cov:' "$run/log" | tail -n 1)
    local found
    found=$(find "$run/artifacts" -type f | wc -l)
    printf '%-16s %s  artifacts: %s\n' "$target" "${last:-no progress line (see $run/log)}" "$found"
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
