#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer in its
# own build directory and runs every test there. A sanitizer finding in a test
# program, or in the tool as the tests run it, fails the run.
#
# Every test but one: core_builds_alone configures and builds the core afresh
# with the bare compiler, none of this build's flags, so here it would repeat
# scripts/test.sh's run of it without a sanitizer anywhere. The end-to-end
# checks over ffmpeg clips stay, slow as they are: the batch checks are the
# only tests that run vqmeter-batch-row's decoders, child processes and
# workers, and the probe's checks on real clips the only ones at the sizes
# people encode.
#
# The build is -O1 everywhere, the least AddressSanitizer's documentation asks
# for a reasonable speed (the test programs' own code is at -O1 in every
# optimised build), with line tables only (-g1) for debug information: enough
# for a finding's stack trace to name files and lines. Instrumented code is
# several times slower to compile than plain code, and GCC's -O2 spends much
# of that optimising the checks: score/main.cpp took 45 CPU s at -O2 and 26 at
# -O1, summary_json.cpp 24 and 14 (release build: 13 and 5). Full -g made GCC
# track every variable through the instrumented code: fault_matrix_test.cpp
# took 85 CPU s to compile with it and 23-24 with -g1.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh ffmpeg python3-numpy
build=build-sanitize
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
  -DVQMETER_SANITIZE=ON -DVQMETER_WERROR=ON \
  -DVQMETER_BUILD_SUMMARY=ON -DVQMETER_BUILD_PROBE=ON -DVQMETER_BUILD_SCORE=ON -DVQMETER_BUILD_TESTS=ON \
  -DVQMETER_BUILD_BENCHMARKS=OFF
cmake --build "$build" -j "$(nproc)"
# Children inherit these, so the tool reports to the same rules when a test runs it.
export ASAN_OPTIONS=detect_leaks=1:check_initialization_order=1:strict_init_order=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=print_stacktrace=1
export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan-suppressions.txt:print_suppressions=0"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" -E '^core_builds_alone$'
