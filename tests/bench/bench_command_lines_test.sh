#!/usr/bin/env bash
# Each bench's command line, without running the bench: --help prints its usage and ends
# with 0; a value its option does not take is refused naming that option, with the usage,
# status 2, before anything is started.
#   bench_command_lines_test.sh BENCH...   (the benches' paths)
set -u

# A command line each bench must refuse, and what its refusal must name.
declare -A refused=(
  [password_hash_bench]="--runs 3|unknown option --runs"
  [transfer_bench]="--size 1G|--size needs a size in bytes"
  [scale_bench]="--counts 1,x|--counts needs a whole number"
  [soak_bench]="--boards 0|--boards needs a whole number from 1 to 256, not '0'"
  [line_bench]="--seconds 3s|--seconds needs a whole number of at least 1, not '3s'"
  [unit_claims_bench]="--claims ten|--claims needs a whole number"
  [order_release_bench]="--part all|--part needs one of catalogue, image, both, not 'all'"
  [line_page_bench]="--rate fast|--rate needs a number above 0, not 'fast'"
  [count_check_bench]="--days|--days needs a value"
)
# line_bench's station counts stand alone on its command line.
extra_line_bench="200 2OO|STATIONS needs a whole number of at least 1, not '2OO'"

failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }

check_refusal() {  # bench path, "args|expected"
  local bench=$1 name args expected out err status
  name=$(basename "$bench")
  args=${2%%|*}
  expected=${2#*|}
  out=$(mktemp) err=$(mktemp)
  # shellcheck disable=SC2086  # the arguments are words
  timeout 20 "$bench" $args >"$out" 2>"$err"
  status=$?
  [ "$status" -eq 2 ] || fail "$name $args: status $status, not 2"
  grep -qF -- "$name: $expected" "$err" || fail "$name $args: said '$(head -1 "$err")'"
  grep -q "^usage: $name" "$err" || fail "$name $args: no usage on stderr"
  [ -s "$out" ] && fail "$name $args: printed on stdout: $(head -1 "$out")"
  rm -f "$out" "$err"
}

[ $# -gt 0 ] || { echo "no benches given"; exit 1; }
for bench in "$@"; do
  name=$(basename "$bench")
  [ -n "${refused[$name]:-}" ] || { fail "$name: no refusal to check"; continue; }
  for help in --help -h; do
    usage=$(timeout 20 "$bench" "$help" 2>&1)
    status=$?
    [ "$status" -eq 0 ] || fail "$name $help: status $status"
    [[ $usage == "usage: $name"* ]] || fail "$name $help: printed '${usage%%$'\n'*}'"
  done
  check_refusal "$bench" "${refused[$name]}"
  [ "$name" = line_bench ] && check_refusal "$bench" "$extra_line_bench"
done
echo "$# benches, $failures failure(s)"
[ "$failures" -eq 0 ]
