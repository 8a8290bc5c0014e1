#!/usr/bin/env bash
# Times vqmeter-probe with hyperfine where its cost could grow: a 1080p clip
# with and without its size, a 10 GB file (sparse, made with truncate, so it
# holds no data and takes no disk), whose thousands of candidate sizes must
# still be ranked from its first frames, and a QCIF clip. Prints hyperfine's
# mean and the median from its JSON export.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh hyperfine ffmpeg
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$(nproc)" --target vqmeter-probe >/dev/null
work=build/bench-probe
mkdir -p "$work"
make_clip() { # NAME SIZE FRAMES
  [ -s "$work/$1.yuv" ] || ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=s=$2:r=25" \
    -vf noise=alls=8:allf=t+u -frames:v "$3" -pix_fmt yuv420p -f rawvideo "$work/$1.yuv"
}
make_clip hd 1920x1080 30
make_clip qcif 176x144 300
sparse=$work/sparse-10G.yuv
rm -f "$sparse"
truncate -s $((1920 * 1080 * 3 / 2 * 3500)) "$sparse"
probe=build/probe/vqmeter-probe
hyperfine --warmup 2 --runs "${RUNS:-20}" -N --export-json "$work/hyperfine.json" \
  "$probe -q 1920 1080 $work/hd.yuv" \
  "$probe -q $work/hd.yuv" \
  "$probe -q 1920 1080 $sparse" \
  "$probe -q $sparse" \
  "$probe -q $work/qcif.yuv"
python3 - "$work/hyperfine.json" <<'PY' 2>/dev/null || true
import json, sys
for r in json.load(open(sys.argv[1]))["results"]:
    print(f"median {r['median'] * 1000:7.1f} ms  {r['command']}")
PY
rm -f "$sparse"
