#!/bin/sh
# Runs every fuzz target (or the ones named) until it has made RUNS
# executions or spent SECONDS, JOBS targets at a time, and reports for each
# the executions, the rate, the corpus it grew and what it found.
#   fuzz/long_run.sh [TARGET...]
# RUNS (default 10000000), SECONDS_PER_TARGET (default 3600), JOBS (default 4,
# so that a shared machine keeps its other cores), WORKERS (processes per
# target, sharing its runs and its corpus; default 1) and BUILD (default
# build-fuzz) come from the environment. A target stops at its first finding
# and leaves it as crash-*, leak-*, timeout-* or oom-* in
# $BUILD/findings/TARGET/; copied into fuzz/corpus/TARGET/ under a name that
# says what it shows, it is replayed by every test run from then on. The
# corpus each target grew stays in $BUILD/corpus/TARGET/ for the next run.
# The status is 1 when anything was found.
set -eu
self="$(cd "$(dirname "$0")" && pwd)/$(basename "$0")"
cd "$(dirname "$self")/.."
runs=${RUNS:-10000000}
seconds=${SECONDS_PER_TARGET:-3600}
jobs=${JOBS:-4}
workers=${WORKERS:-1}
build=${BUILD:-build-fuzz}
all=$(awk '!/^#/ && NF { print $1 }' fuzz/targets.txt | tr '\n' ' ')
targets=${*:-$all}

run_one() {
  target=$1
  corpus="$build/corpus/$target"
  findings="$build/findings/$target"
  rm -rf "$findings"
  rm -f "$build/$target".long.*.log "$build/$target".long.*.status
  mkdir -p "$corpus" "$findings"
  seeds="fuzz/corpus/$target"
  [ -d "$seeds" ] || seeds=
  # As in run_fuzz.sh: no input longer than fuzz/targets.txt gives it.
  limit="-max_len=$(awk -v t="$target" '$1 == t { print $2 }' fuzz/targets.txt)"
  start=$(date +%s)
  status=0
  # WORKERS processes share the target's runs and its corpus, each with a
  # log of its own; the executions and the rate are their sums.
  worker=1
  while [ "$worker" -le "$workers" ]; do
    (
      UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 ASAN_OPTIONS=detect_leaks=1 \
        "$build/bin/$target" $limit -runs="$(((runs + workers - 1) / workers))" -max_total_time="$seconds" -print_final_stats=1 \
        -artifact_prefix="$findings/" "$corpus" $seeds >"$build/$target.long.$worker.log" 2>&1 ||
        echo "$?" >"$build/$target.long.$worker.status"
    ) &
    worker=$((worker + 1))
  done
  wait
  end=$(date +%s)
  done_runs=0
  rate=0
  for log in "$build/$target".long.*.log; do
    done_runs=$((done_runs + $(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1 | grep . || echo 0)))
    rate=$((rate + $(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1 | grep . || echo 0)))
  done
  for failed in "$build/$target".long.*.status; do
    [ -f "$failed" ] && status=$(cat "$failed")
  done
  found=$(find "$findings" -type f | wc -l)
  size=$(find "$corpus" -type f | wc -l)
  printf '%-22s %12s %6s s %8s/s %7s inputs  %s finding(s)  status %s\n' \
    "$target" "${done_runs:-?}" "$((end - start))" "${rate:-?}" "$size" "$found" "$status"
}

if [ "${1:-}" = --one ]; then
  run_one "$2"
  exit 0
fi

# shellcheck disable=SC2086
JOBS=$jobs fuzz/build_fuzz.sh "$build" $targets

echo "fuzz/long_run.sh: up to $runs executions or $seconds s per target, $jobs at a time"
printf '%-22s %12s %8s %10s %14s\n' target executions time rate corpus
# JOBS targets at a time, each in a copy of this script that runs just one.
# shellcheck disable=SC2086
printf '%s\n' $targets | RUNS=$runs SECONDS_PER_TARGET=$seconds BUILD=$build WORKERS=$workers \
  xargs -P "$jobs" -I '{}' sh "$self" --one '{}' | sort

total=$(find "$build/findings" -type f 2>/dev/null | wc -l)
if [ "$total" -gt 0 ]; then
  echo "findings (copy each into fuzz/corpus/TARGET/ with a name that says what it shows):"
  find "$build/findings" -type f
  exit 1
fi
echo "no findings"
