#!/usr/bin/env bash
# Builds everything from a clean clone and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
# ffmpeg makes the real clips vqmeter-probe's content tests check it on; numpy and
# scipy are the independent computations vqmeter-summary's BD figures are checked against.
scripts/deps.sh valgrind ffmpeg python3-numpy python3-scipy ccache
source scripts/compiler-cache.sh
# Every part asked for by name: a missing package is a configure error here,
# never a part silently skipped.
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DVQMETER_WERROR=ON -DVQMETER_BUILD_SUMMARY=ON \
  -DVQMETER_BUILD_PROBE=ON -DVQMETER_BUILD_SCORE=ON -DVQMETER_BUILD_TESTS=ON -DVQMETER_BUILD_BENCHMARKS=ON "${compiler_cache[@]}"
cmake --build build -j "$(nproc)"
ctest --test-dir build --output-on-failure -j "$(nproc)"
