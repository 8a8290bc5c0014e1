#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer in its
# own build directory and runs every test there. A sanitizer finding in a test
# program, or in the tool as the tests run it, fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh ffmpeg python3-numpy
build=build-sanitize
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVQMETER_SANITIZE=ON -DVQMETER_WERROR=ON \
  -DVQMETER_BUILD_SUMMARY=ON -DVQMETER_BUILD_PROBE=ON -DVQMETER_BUILD_SCORE=ON -DVQMETER_BUILD_TESTS=ON \
  -DVQMETER_BUILD_BENCHMARKS=OFF
cmake --build "$build" -j "$(nproc)"
# Children inherit these, so the tool reports to the same rules when a test runs it.
export ASAN_OPTIONS=detect_leaks=1:check_initialization_order=1:strict_init_order=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=print_stacktrace=1
export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan-suppressions.txt:print_suppressions=0"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
