#!/bin/sh
# Builds the programs and every test with g++ and with clang, each with the
# warnings of the top CMakeLists.txt (-Wall -Wextra -Wshadow -Wconversion
# -Wsign-conversion) as errors, and runs all the tests of each build. Run it
# before landing a change; .ci/run runs it too.
#   ci/compilers.sh [COMPILER...]     (default: g++ clang++)
# Each compiler builds in build-COMPILER ($BUILD_PREFIX, default build-).
# The package tests run with g++ only: the package is built with the
# distribution's compiler, its lintian overrides are for that binary, and
# bootstrapping their Debian roots costs a download.
set -eu
cd "$(dirname "$0")/.."
prefix=${BUILD_PREFIX:-build-}
jobs=$(nproc 2>/dev/null || echo 2)
[ $# -gt 0 ] || set -- g++ clang++

for compiler in "$@"; do
  build=$prefix$compiler
  echo "== $compiler in $build"
  cmake -S . -B "$build" -DCMAKE_CXX_COMPILER="$compiler" -DCMAKE_BUILD_TYPE=Release -DVELMORA_TESTS=ON \
    -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
  cmake --build "$build" -j "$jobs" >"$build/build.log" 2>&1 || { grep -E 'error|warning' "$build/build.log" | head -40; exit 1; }
  if [ "$compiler" = g++ ]; then
    ctest --test-dir "$build" --output-on-failure -j "$jobs"
  else
    ctest --test-dir "$build" --output-on-failure -j "$jobs" -LE package
  fi
done
