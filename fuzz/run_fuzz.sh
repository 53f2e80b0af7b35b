#!/bin/sh
# Builds one libFuzzer target with clang and runs it for a bounded time,
# starting from its seed corpus, and prints the executions and the time.
#   fuzz/run_fuzz.sh TARGET [SECONDS]      (default 60)
# BUILD names the build directory (default build-fuzz). A crash leaves its
# input as crash-* in the build directory and ends the script non-zero.
# Several targets may run at once (fuzz/run_fuzz.sh a 20 & fuzz/run_fuzz.sh
# b 20 &): they share the build directory, which build_fuzz.sh builds for
# one of them at a time.
set -eu
cd "$(dirname "$0")/.."
target=${1:?usage: fuzz/run_fuzz.sh TARGET [SECONDS]}
seconds=${2:-60}
build=${BUILD:-build-fuzz}

fuzz/build_fuzz.sh "$build" "$target"

# The corpus grows in the build directory; the kept findings and seeds of the
# source tree are read as a second corpus and never written.
corpus="$build/corpus/$target"
mkdir -p "$corpus"
seeds="fuzz/corpus/$target"
[ -d "$seeds" ] || seeds=

# The longest input the target is given (fuzz/targets.txt says why).
max_len=$(awk -v t="$target" '$1 == t { print $2 }' fuzz/targets.txt)
[ -n "$max_len" ] || { echo "run_fuzz.sh: $target is not in fuzz/targets.txt" >&2; exit 2; }
limit="-max_len=$max_len"

log="$build/$target.log"
start=$(date +%s)
status=0
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 ASAN_OPTIONS=detect_leaks=1 \
  "$build/bin/$target" $limit -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$build/" \
  "$corpus" $seeds >"$log" 2>&1 || status=$?
end=$(date +%s)
runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
echo "$target: ${runs:-?} executions in $((end - start)) s, status $status"
if [ "$status" -ne 0 ]; then
  grep -E 'ERROR|SUMMARY|Test unit written|deadly signal' "$log" | head -20 >&2
fi
exit "$status"
