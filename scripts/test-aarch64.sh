#!/usr/bin/env bash
# Cross-builds everything for 64-bit ARM (AArch64) with Debian's cross toolchain
# and runs the whole ctest suite under qemu-user, from a clean clone: every test
# program, and every run of the tool or the summariser that a test makes, is
# the aarch64 binary under emulation, so the NEON kernel is checked against the
# portable one on that target. Timings under emulation say nothing of speed.
#
# Only these may skip here, each with its reason in the test output:
#   vqmeter_memcheck                  valgrind cannot run aarch64 binaries
#   lsan_exempts_only_the_plane_buffers  leaks are checked in the sanitizer
#                                     build alone (scripts/sanitize.sh)
#   FaultMatrix.Run/plane_buffers_not_obtained
#                                     an address-space limit cannot single out
#                                     the plane buffers under the emulator
#   FaultMatrix.Run/*_input_unreadable  as root (as in CI) a mode-000 file is
#                                     readable; these skip in every build then
# Any other skipped test fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
start=$SECONDS
# libgtest-dev (among deps.sh's defaults) brings GoogleTest's sources, built
# here for the target since Debian's cross packages have no GoogleTest.
scripts/deps.sh g++-aarch64-linux-gnu qemu-user
build=build-aarch64
# Google Benchmark and expat exist only for the host, so the cross build has no
# benchmarks and no summary_cli_test or summary_plot_test (they read plots with
# expat).
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/aarch64-linux-gnu.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DVQMETER_WERROR=ON -DVQMETER_BUILD_BENCHMARKS=OFF \
  -DVQMETER_BUILD_TESTS=ON -DVQMETER_BUILD_SUMMARY=ON -DVQMETER_BUILD_PROBE=ON \
  -DVQMETER_GTEST_SOURCE_DIR=/usr/src/googletest
cmake --build "$build" -j "$(nproc)"
log=$build/ctest.log
status=0
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" 2>&1 | tee "$log" || status=$?

allowed='^(vqmeter_memcheck|lsan_exempts_only_the_plane_buffers|Rows/FaultMatrix\.Run/plane_buffers_not_obtained'
[ "$(id -u)" -ne 0 ] || allowed+='|Rows/FaultMatrix\.Run/(first|second)_input_unreadable'
allowed+=')$'
unexpected=$(sed -n '/^The following tests did not run:/,/^$/p' "$log" |
  sed -n 's/^[[:space:]]*[0-9]* - \([^ ]*\).*/\1/p' | grep -Ev "$allowed" || true)
if [ -n "$unexpected" ]; then
  echo "test-aarch64: tests skipped that must run under emulation:" >&2
  echo "$unexpected" >&2
  status=1
fi
echo "test-aarch64: $((SECONDS - start)) s in all (deps, cross build, emulated tests)"
exit "$status"
