#!/usr/bin/env bash
# Builds everything with the portable kernel alone (-DVQMETER_SIMD=OFF), as a
# target without SSE2/AVX or NEON would, and runs every test: the source must
# build and give the same reports without any instruction-set variant.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh valgrind
build=build-portable
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DVQMETER_WERROR=ON -DVQMETER_SIMD=OFF \
  -DVQMETER_BUILD_BENCHMARKS=ON -DVQMETER_BUILD_TESTS=ON -DVQMETER_BUILD_SUMMARY=ON -DVQMETER_BUILD_PROBE=ON -DVQMETER_BUILD_SCORE=ON
cmake --build "$build" -j "$(nproc)"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
