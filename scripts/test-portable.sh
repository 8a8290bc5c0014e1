#!/usr/bin/env bash
# Builds everything with the portable kernel alone (-DVQMETER_SIMD=OFF), as a
# target without SSE2/AVX or NEON would: the source must build, and give the
# same reports and figures, without any instruction-set variant.
#
# What this build changes is the kernels, so it runs every test whose result
# can depend on them: the whole quick set (the kernels against their
# reference, every reader, the tools' reports, refusals and outputs) and the
# slow tests that compute figures: vqmeter-score's figures on real clips
# against numpy and ffmpeg, psnr_avg against ffmpeg, the summary of real
# reports, valgrind on the tool (whose portable path no other build runs under
# it), and the install, whose consumer computes with this library. The slow
# tests it leaves out reach no kernel, and scripts/test.sh runs them: the
# batch driver end to end (a shell script and GNU parallel over ffmpeg
# clips), the probe on real clips, the pixel-format table and the content
# check against ffmpeg's files, the readers on FIFOs and pipes, the BD figures
# against scipy, and the core built alone (with the default options whatever
# this build's).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh valgrind ccache
source scripts/compiler-cache.sh
build=build-portable
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DVQMETER_WERROR=ON -DVQMETER_SIMD=OFF \
  -DVQMETER_BUILD_BENCHMARKS=ON -DVQMETER_BUILD_TESTS=ON -DVQMETER_BUILD_SUMMARY=ON -DVQMETER_BUILD_PROBE=ON -DVQMETER_BUILD_SCORE=ON \
  "${compiler_cache[@]}"
cmake --build "$build" -j "$(nproc)"
no_kernel_reached='^(batch_.*|ProbeContent\..*|PixelFormatFfmpeg\..*|ContentCheck\..*|VqmeterPaths\..*'
no_kernel_reached+='|summary_bd_rate_check|core_builds_alone)$'
status=0
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" -L '^quick$' || status=1
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" -L '^slow$' -E "$no_kernel_reached" || status=1
exit "$status"
