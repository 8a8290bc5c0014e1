#!/usr/bin/env bash
# Builds the tool, makes the built-in sample pair (QCIF, 30 frames, the copy with
# light noise) and shows vqmeter's report of it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$(nproc)" --target vqmeter yuvgen >/dev/null
mkdir -p build/sample
build/yuvgen --distortion noise --strength 4 176 144 30 build/sample/reference.yuv build/sample/noisy.yuv
# Under set -e a bare failing command would end the script before its status
# could be shown, and $? after it is always 0: keep the status explicitly.
status=0
build/vqmeter 176 144 build/sample/reference.yuv build/sample/noisy.yuv build/sample/report.txt || status=$?
echo "vqmeter exit status: $status"
[ "$status" -eq 0 ] || exit "$status"
echo "build/sample/report.txt:"
cat build/sample/report.txt
