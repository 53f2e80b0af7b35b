#!/bin/sh
# Builds the player listing fuzz target with clang and runs it for a bounded time.
#   fuzz/run_player_fuzz.sh [seconds]      (default 60)
# BUILD names the build directory (default build-fuzz), relative to the project.
set -eu
cd "$(dirname "$0")/.."
seconds=${1:-60}
build=${BUILD:-build-fuzz}

sanitize="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVELMORA_FUZZ=ON -DVELMORA_TESTS=OFF -DCMAKE_CXX_FLAGS="$sanitize" >/dev/null
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target player_listing_fuzz

corpus="$build/player_listing_corpus"
mkdir -p "$corpus"
# Seeds: no keys and an empty file; one key and one zero record; two keys and
# two records with a fragment.
printf '\000' >"$corpus/empty"
{ printf '\001\000'; head -c 262 /dev/zero; } >"$corpus/one-record"
{ printf '\002\000\001'; head -c 529 /dev/zero | tr '\000' '\377'; } >"$corpus/fragment"

UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  "$build/bin/player_listing_fuzz" -max_total_time="$seconds" -print_final_stats=1 "$corpus"
