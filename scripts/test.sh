#!/usr/bin/env bash
# Builds everything from a clean clone and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
# ffmpeg makes the real clips vqmeter-probe's content tests check it on.
scripts/deps.sh valgrind ffmpeg
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DVQMETER_WERROR=ON -DVQMETER_BUILD_BENCHMARKS=ON
cmake --build build -j "$(nproc)"
ctest --test-dir build --output-on-failure -j "$(nproc)"
