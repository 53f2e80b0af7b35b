#!/bin/sh
# Configures the fuzz build with clang and the sanitizers and builds the named
# targets in it.
#   fuzz/build_fuzz.sh BUILD_DIR TARGET...
# run_fuzz.sh and long_run.sh share the build directory, and several of them
# may run at once: one at a time configures and builds, under a lock in it.
set -eu
cd "$(dirname "$0")/.."
build=${1:?usage: fuzz/build_fuzz.sh BUILD_DIR TARGET...}
shift
sanitize="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
mkdir -p "$build"
(
  flock 9
  cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVELMORA_FUZZ=ON -DVELMORA_TESTS=OFF -DCMAKE_CXX_FLAGS="$sanitize" >/dev/null
  cmake --build "$build" -j "${JOBS:-$(nproc 2>/dev/null || echo 2)}" --target "$@" >/dev/null
) 9>"$build/build.lock"
