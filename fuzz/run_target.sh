#!/usr/bin/env bash
# Runs one fuzz target over its seeds for a while: new inputs go to a scratch folder (the
# seeds in the repository are only read), a crash, leak or hang to <run>/artifacts/ and a
# non-zero exit.
#   run_target.sh <target binary> <corpus dir> <dict file> <run dir> <seconds> [libFuzzer flags...]
set -euo pipefail
seconds=$5
# Whole paths: a target may change its working directory (the job's port logs go there).
binary=$(realpath "$1") corpus=$(realpath "$2") dict=$(realpath "$3") run=$(realpath -m "$4")
shift 5
rm -rf "$run"
mkdir -p "$run/new" "$run/artifacts"
status=0
"$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -dict="$dict" \
    -print_final_stats=1 -artifact_prefix="$run/artifacts/" "$@" "$run/new" "$corpus" \
    >"$run/log" 2>&1 || status=$?
if [ "$status" -ne 0 ] || [ -n "$(ls -A "$run/artifacts")" ]; then
    tail -n 60 "$run/log" >&2
    echo "$(basename "$binary"): found a fault (exit $status); inputs in $run/artifacts:" >&2
    ls -l "$run/artifacts" >&2
    exit 1
fi
# libFuzzer's final figures: executions, coverage (cov: edges, ft: features), corpus.
grep -E '^#[0-9]+[[:space:]]+DONE|^stat::(number_of_executed_units|average_exec_per_sec|new_units_added|peak_rss_mb)' "$run/log"
