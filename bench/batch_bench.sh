#!/usr/bin/env bash
# Pairs per second of vqmeter-batch on a manifest of 200 small pairs (QCIF, 30
# frames; each row probed, scored and summarised), one row at a time (-j 1)
# and one per core (-j $(nproc)), timed side by side with hyperfine. Prints the
# median wall time, hyperfine's mean user and system seconds (of the script,
# GNU parallel and every job), and pairs per second from the median.
# RUNS=N sets the runs per command (default 5); PAIRS=N the manifest's length.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh hyperfine ffmpeg parallel
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DVQMETER_BUILD_SUMMARY=ON -DVQMETER_BUILD_PROBE=ON >/dev/null
cmake --build build -j "$(nproc)" --target vqmeter vqmeter-probe vqmeter-summary vqmeter-batch-row >/dev/null
work=$PWD/build/bench-batch
pairs=${PAIRS:-200}
mkdir -p "$work/bin"
# The build's tools under their installed names, for the script to find on PATH.
ln -sf "$PWD/build/vqmeter" "$PWD/build/probe/vqmeter-probe" "$PWD/build/summary/vqmeter-summary" \
    "$PWD/build/batch/vqmeter-batch-row" "$work/bin/"
export PATH=$work/bin:$PATH
# Four sources, each with four encodes decoded back; rows cycle through them,
# so the inputs stay in the page cache and the figure is the per-row cost.
for source in testsrc2 mandelbrot smptehdbars life; do
    ref=$work/$source.yuv
    [ -s "$ref" ] || ffmpeg -nostdin -v error -y -f lavfi -i "$source=s=176x144:r=25" -frames:v 30 \
        -pix_fmt yuv420p -f rawvideo "$ref"
    for q in 2 8 16 31; do
        dec=$work/$source-q$q.yuv
        [ -s "$dec" ] || ffmpeg -nostdin -v error -y -f rawvideo -pix_fmt yuv420p -s 176x144 -i "$ref" \
            -c:v mpeg4 -q:v "$q" -f nut - | ffmpeg -nostdin -v error -y -i - -f rawvideo -pix_fmt yuv420p "$dec"
    done
done
manifest=$work/manifest.csv
cores=$(nproc)
batch=$PWD/build/batch/vqmeter-batch
echo "label,width,height,reference,distorted" >"$manifest"
sources=(testsrc2 mandelbrot smptehdbars life)
for i in $(seq 1 "$pairs"); do
    source=${sources[$((i % 4))]}
    q=$(((i / 4) % 4))
    q=$((q == 0 ? 2 : q == 1 ? 8 : q == 2 ? 16 : 31))
    echo "row$i,176,144,$work/$source.yuv,$work/$source-q$q.yuv" >>"$manifest"
done
# One run checked first: every row must succeed, or the times would be of
# failures (hyperfine also stops at a run whose status is not 0).
rm -rf "$work/out"
"$batch" -j "$cores" "$manifest" "$work/out"
reports=$(find "$work/out" -name '*.psnr' | wc -l)
if [ "$reports" -ne "$pairs" ]; then
    echo "batch_bench: the checked run scored $reports of $pairs rows" >&2
    exit 1
fi
hyperfine --warmup 1 --runs "${RUNS:-5}" -N --export-json "$work/hyperfine.json" \
    --prepare "rm -rf $work/out" \
    "$batch -j 1 $manifest $work/out" \
    "$batch -j $cores $manifest $work/out"
python3 - "$work/hyperfine.json" "$pairs" <<'PY'
import json, sys
pairs = int(sys.argv[2])
results = json.load(open(sys.argv[1]))["results"]
for r in results:
    print(f"{r['command'].split()[1]} {r['command'].split()[2]:>3}: median {r['median']:6.2f} s wall, "
          f"mean {r['user']:6.2f} s user {r['system']:6.2f} s sys, {pairs / r['median']:6.1f} pairs/s")
print(f"-j {len(results) and results[1]['command'].split()[2]} / -j 1: "
      f"{results[0]['median'] / results[1]['median']:.2f} times the pairs per second")
PY
