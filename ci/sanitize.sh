#!/bin/sh
# Builds every program and test with AddressSanitizer and
# UndefinedBehaviorSanitizer and runs the whole test suite; any report fails.
#   ci/sanitize.sh            (build directory: build-asan, or $BUILD)
set -eu
cd "$(dirname "$0")/.."
build=${BUILD:-build-asan}
jobs=$(nproc 2>/dev/null || echo 2)

# Warnings are errors here, as in ci/compilers.sh: a new warning fails CI
# instead of scrolling past.
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DVELMORA_SANITIZE=ON -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
cmake --build "$build" -j "$jobs"

# detect_leaks stays on: a leak is a failure like any other report.
export ASAN_OPTIONS="abort_on_error=0:halt_on_error=1:detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
# Sanitized code runs several times slower: the end-to-end tests stretch
# their bounds on a step's time, which are there to catch hangs, by this.
export VELMORA_TEST_TIME_SCALE=5
# The package test builds a Debian root and installs the release package: it
# has no sanitized code to run.
ctest --test-dir "$build" --output-on-failure -j "$jobs" -LE package
