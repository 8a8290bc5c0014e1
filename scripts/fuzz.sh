#!/usr/bin/env bash
# Builds the libFuzzer targets with Clang (AddressSanitizer and UBSan included)
# and runs each for a bounded time, starting from its seed corpus in fuzz/corpus.
# Any crash, sanitizer finding, failed check, hang or memory blow-up fails the run;
# the input that caused it is kept in build-fuzz/artifacts/.
# A fuzzer runs on one core: the targets run as many at a time as there are
# cores, each for its full time, and their results are shown in the order of
# FUZZ_TARGETS once all have ended.
#   FUZZ_SECONDS  time per target (default 30)
#   FUZZ_TARGETS  targets to run (default: all of them)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh clang libclang-rt-14-dev
build=build-fuzz
seconds=${FUZZ_SECONDS:-30}
targets=${FUZZ_TARGETS:-plane_kernels pair_kernels ssim_kernels sequence_walk operand_value y4m_header report_reader}
cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVQMETER_BUILD_FUZZERS=ON -DVQMETER_BUILD_TESTS=OFF -DVQMETER_BUILD_BENCHMARKS=OFF \
  -DVQMETER_BUILD_SUMMARY=ON -DVQMETER_BUILD_PROBE=ON -DVQMETER_BUILD_SCORE=ON \
  -DVQMETER_WERROR=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target $(printf 'fuzz_%s ' $targets)
mkdir -p "$build/artifacts" "$build/logs"
rm -f "$build"/logs/*.status
fuzz_one() {
  local t=$1 log="$build/logs/$1.log"
  # New inputs go to a corpus in the build tree; the committed seeds stay as they are.
  mkdir -p "$build/corpus/$t"
  if "$build/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$build/artifacts/$t-" \
      "$build/corpus/$t" "fuzz/corpus/$t" >"$log" 2>&1; then
    echo passed >"$build/logs/$t.status"
  else
    echo failed >"$build/logs/$t.status"
  fi
}
jobs=$(nproc)
echo "fuzzing $targets for ${seconds}s each, $jobs at a time"
for t in $targets; do
  while [ "$(jobs -pr | wc -l)" -ge "$jobs" ]; do wait -n; done
  fuzz_one "$t" &
done
wait
failed=()
for t in $targets; do
  log="$build/logs/$t.log"
  if [ "$(cat "$build/logs/$t.status" 2>/dev/null)" = passed ]; then
    echo "fuzzed $t for ${seconds}s"
    grep -E '^stat::number_of_executed_units|^Done' "$log" | sed "s/^/  /" || true
  else
    tail -n 60 "$log"
    echo "fuzz_$t: FINDING (full log: $log)" >&2
    failed+=("$t")
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzzing found faults in: ${failed[*]}" >&2
  exit 1
fi
echo "fuzzing: no finding in $targets"
