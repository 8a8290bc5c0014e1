#!/usr/bin/env bash
# Cross-builds everything for 64-bit ARM (AArch64) with Debian's cross toolchain
# and runs the whole ctest suite under qemu-user, from a clean clone: every test
# program, and every run of the tool or the summariser that a test makes, is
# the aarch64 binary under emulation, so the NEON kernel is checked against the
# portable one on that target. Timings under emulation say nothing of speed.
#
# Every test runs here but the end-to-end checks of vqmeter-batch (batch_ and
# a section of batch/tests/batch_check.sh): they drive this machine's shell
# script and GNU parallel over ffmpeg clips, and reach the emulated code only
# through the tools and vqmeter-batch-row, whose own tests run here
# (batch_units_test for vqmeter-batch-row's compiled parts); emulated, each of
# their many short runs of a tool pays the emulator's start. scripts/test.sh
# runs them.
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
# Nor have they expat (the summariser's tests read plots with it) or Google
# Benchmark: Debian's arm64 builds of them are unpacked into the build tree,
# where the cross build finds them and the emulated programs load them.
target_libs=$PWD/$build/target-libs
scripts/target-libs.sh arm64 "$target_libs" libexpat1-dev libexpat1 libbenchmark-dev libbenchmark1debian
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/aarch64-linux-gnu.cmake" \
  -DCMAKE_PREFIX_PATH="$target_libs/usr" \
  -DCMAKE_BUILD_TYPE=Release -DVQMETER_WERROR=ON -DVQMETER_BUILD_BENCHMARKS=ON \
  -DVQMETER_BUILD_TESTS=ON -DVQMETER_BUILD_SUMMARY=ON -DVQMETER_BUILD_PROBE=ON -DVQMETER_BUILD_SCORE=ON \
  -DVQMETER_GTEST_SOURCE_DIR=/usr/src/googletest
cmake --build "$build" -j "$(nproc)"
log=$build/ctest.log
status=0
batch_sections='^batch_(dozen|entries|manifests|outputs|quoting|limits|runs|reports|names|sidecar|full_disk|formats)$'
# ctest runs a quick GoogleTest program whole; its results by test, where a
# test skipped inside it shows, are written here.
results=$build/gtest-results
rm -rf "$results"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" -E "$batch_sections" 2>&1 | tee "$log" ||
  status=$?

allowed='^(vqmeter_memcheck|lsan_exempts_only_the_plane_buffers|Rows/FaultMatrix\.Run/plane_buffers_not_obtained'
[ "$(id -u)" -ne 0 ] || allowed+='|Rows/FaultMatrix\.Run/(first|second)_input_unreadable'
allowed+=')$'
skipped_inside=$(python3 - "$results" <<'EOF_PY'
import pathlib, sys, xml.etree.ElementTree as ET
for results in sorted(pathlib.Path(sys.argv[1]).glob("*.xml")):
    for case in ET.parse(results).iter("testcase"):
        if case.get("result") == "skipped" or case.find("skipped") is not None:
            print(case.get("classname") + "." + case.get("name"))
EOF_PY
)
unexpected=$({
  sed -n '/^The following tests did not run:/,/^$/p' "$log" |
    sed -n 's/^[[:space:]]*[0-9]* - \([^ ]*\).*/\1/p'
  printf '%s\n' "$skipped_inside"
} | sort -u | grep -Ev "^$|$allowed" || true)
if [ -n "$unexpected" ]; then
  echo "test-aarch64: tests skipped that must run under emulation:" >&2
  echo "$unexpected" >&2
  status=1
fi
# The kernel benchmarks run every variant of their tables once, briefly: this
# shows that they run on the target and cover NEON. Emulated timings say nothing
# of speed, so only the names of the benchmarks that ran are shown.
qemu=$(command -v qemu-aarch64 || command -v qemu-aarch64-static)
for bench in plane_kernels_bench:plane_kernel/neon/ score_kernels_bench:ssim/neon/; do
  program=${bench%%:*} want=${bench#*:}
  bench_log=$build/$program.log
  if "$qemu" -L /usr/aarch64-linux-gnu "$build/bench/$program" --benchmark_min_time=0.001 \
    --benchmark_format=csv >"$bench_log" 2>&1; then
    ran=$(sed -n 's/^"\([a-z_0-9]*\/[^"]*\)".*/\1/p' "$bench_log" | tr '\n' ' ')
    echo "test-aarch64: $program runs: $ran"
    case " $ran" in
    *" $want"*) ;;
    *)
      echo "test-aarch64: $program ran no NEON benchmark" >&2
      status=1
      ;;
    esac
  else
    echo "test-aarch64: $program failed:" >&2
    cat "$bench_log" >&2
    status=1
  fi
done
echo "test-aarch64: $((SECONDS - start)) s in all (deps, cross build, emulated tests)"
exit "$status"
