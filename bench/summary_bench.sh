#!/usr/bin/env bash
# Times vqmeter-summary on a real 1,000,000-frame report (vqmeter's report of two
# 4x4 sequences from yuvgen), as text, as JSON and with a plot. Prints
# hyperfine's mean and median; the target is well under a second per run.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh hyperfine
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$(nproc)" --target vqmeter-summary vqmeter yuvgen >/dev/null
work=build/bench-summary
mkdir -p "$work"
report=$work/report-1M.txt
if [ ! -s "$report" ]; then
  build/yuvgen --distortion noise --strength 3 4 4 1000000 "$work/ref.yuv" "$work/dist.yuv"
  build/vqmeter 4 4 "$work/ref.yuv" "$work/dist.yuv" "$report"
  rm -f "$work/ref.yuv" "$work/dist.yuv"
fi
echo "report: $report, $(grep -c : "$report") frames, $(du -h "$report" | cut -f1)"
summary=build/summary/vqmeter-summary
hyperfine --warmup 2 --runs "${RUNS:-15}" --export-json "$work/hyperfine.json" \
  "$summary $report" \
  "$summary --format json $report" \
  "$summary --plot $work/plot.svg $report"
# hyperfine prints the mean; the median is in its JSON export.
python3 - "$work/hyperfine.json" <<'PY' 2>/dev/null || true
import json, sys
for r in json.load(open(sys.argv[1]))["results"]:
    print(f"median {r['median'] * 1000:7.1f} ms  {r['command']}")
PY
