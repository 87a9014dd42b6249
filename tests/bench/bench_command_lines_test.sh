#!/usr/bin/env bash
# Each bench's command line, without running the bench: --help prints its usage and ends
# with 0; a value its option does not take is refused naming that option, with the usage,
# status 2, before anything is started (a script builds nothing either).
#   bench_command_lines_test.sh BENCH...   (the benches' paths: programs, .sh and .cjs scripts)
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
  [wine_pause_bench]="0|COUNT needs a whole number of at least 1, not '0'"
  [wine_transfer_bench]="--runs x|--runs needs a whole number of at least 1, not 'x'"
  [fuzz_long]="--seconds 1h|--seconds needs a whole number of at least 1, not '1h'"
  [line_page_browser_bench]="line_page_bench 0|SECONDS needs a number above 0, not '0'"
)
# line_bench's station counts stand alone on its command line.
extra_line_bench="200 2OO|STATIONS needs a whole number of at least 1, not '2OO'"

failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }

run() {  # bench path, its arguments
  local bench=$1
  shift
  case $bench in
    *.sh) timeout 20 bash "$bench" "$@" ;;
    *.cjs) timeout 20 node "$bench" "$@" ;;
    *) timeout 20 "$bench" "$@" ;;
  esac
}

check_refusal() {  # bench path, "args|expected"
  local bench=$1 name args expected out err status
  name=$(basename "$bench")
  name=${name%.*}
  args=${2%%|*}
  expected=${2#*|}
  out=$(mktemp) err=$(mktemp)
  # shellcheck disable=SC2086  # the arguments are words
  run "$bench" $args >"$out" 2>"$err"
  status=$?
  [ "$status" -eq 2 ] || fail "$name $args: status $status, not 2"
  grep -qF -- "$name: $expected" "$err" || fail "$name $args: said '$(head -1 "$err")'"
  grep -q "^usage: .*$name" "$err" || fail "$name $args: no usage on stderr"
  [ -s "$out" ] && fail "$name $args: printed on stdout: $(head -1 "$out")"
  rm -f "$out" "$err"
}

[ $# -gt 0 ] || { echo "no benches given"; exit 1; }
for bench in "$@"; do
  name=$(basename "$bench")
  name=${name%.*}
  [ -n "${refused[$name]:-}" ] || { fail "$name: no refusal to check"; continue; }
  for help in --help -h; do
    usage=$(run "$bench" "$help" 2>&1)
    status=$?
    [ "$status" -eq 0 ] || fail "$name $help: status $status"
    [[ $usage == "usage: "*"$name"* ]] || fail "$name $help: printed '${usage%%$'\n'*}'"
  done
  check_refusal "$bench" "${refused[$name]}"
  [ "$name" = line_bench ] && check_refusal "$bench" "$extra_line_bench"
done
echo "$# benches, $failures failure(s)"
[ "$failures" -eq 0 ]
