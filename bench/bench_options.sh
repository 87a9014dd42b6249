# A bench script's command line, as the benches' own (bench_options.hpp): --help prints its
# usage (status 0); a value its option does not take is refused naming the option, with the
# usage on standard error (status 2), before anything starts. Sourced; set bench_usage first.
bench_usage=${bench_usage:-}
bench_name=$(basename "$0" .sh)

bench_help() {
  printf '%s\n' "$bench_usage"
  exit 0
}

bench_refuse() {  # why
  printf '%s: %s\n%s\n' "$bench_name" "$1" "$bench_usage" >&2
  exit 2
}

# bench_has_value OPTION ARGC: the option has its value after it.
bench_has_value() {
  [ "$2" -ge 2 ] || bench_refuse "$1 needs a value"
}

# bench_whole_number OPTION VALUE LEAST
bench_whole_number() {
  if ! [[ $2 =~ ^[0-9]{1,18}$ ]] || (( 10#$2 < $3 )); then
    bench_refuse "$1 needs a whole number of at least $3, not '$2'"
  fi
}

# bench_size OPTION VALUE: bytes, or a number with K or M (512K, 1M), more than 0.
bench_size() {
  if ! [[ $2 =~ ^[0-9]{1,15}[KkMm]?$ ]] || [[ $2 =~ ^0+[KkMm]?$ ]]; then
    bench_refuse "$1 needs a size in bytes, or a number with K or M (512K, 1M), not '$2'"
  fi
}
