#!/usr/bin/env bash
# Times vqmeter-summary on a real 10,000,000-frame report (vqmeter's report of
# two 4x4 sequences from yuvgen, about 450 MB) in text, CSV and JSON and with a
# plot, and the per-frame export (--frames, CSV and JSON) of a real
# 1,000,000-frame report, and measures each run's peak RSS. Prints, per command, the median wall
# time, the mean user and system time, the peak RSS and, with a baseline, the
# ratio of the medians to the baseline's for the same output.
#   BASELINE  another vqmeter-summary binary, timed in the same hyperfine run
#             (e.g. one built from an older commit)
#   FRAMES    frames of the report (default 10000000)
#   EXPORT_FRAMES  frames of the report the --frames rows come from
#             (default 1000000); the baseline is not timed on these, since
#             builds before --frames have no such option
#   RUNS      hyperfine runs per command (default 5)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh hyperfine time python3
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$(nproc)" --target vqmeter-summary vqmeter yuvgen >/dev/null
frames=${FRAMES:-10000000}
work=build/bench-summary
mkdir -p "$work"
make_report() { # FRAMES FILE
  if [ ! -s "$2" ]; then
    build/yuvgen --distortion noise --strength 3 4 4 "$1" "$work/ref.yuv" "$work/dist.yuv"
    build/vqmeter 4 4 "$work/ref.yuv" "$work/dist.yuv" "$2"
    rm -f "$work/ref.yuv" "$work/dist.yuv"
  fi
  echo "report: $2, $(grep -c : "$2") frames, $(du -h "$2" | cut -f1)"
}
report=$work/report-$frames.txt
make_report "$frames" "$report"
export_frames=${EXPORT_FRAMES:-1000000}
export_report=$work/report-$export_frames.txt
make_report "$export_frames" "$export_report"

tools=("new=$PWD/build/summary/vqmeter-summary")
[ -n "${BASELINE:-}" ] && tools=("base=$BASELINE" "${tools[@]}")
names=()
commands=()
for tool in "${tools[@]}"; do
  label=${tool%%=*}
  exe=${tool#*=}
  modes="text csv json plot"
  [ "$label" = new ] && modes="$modes frames-csv frames-json"
  for mode in $modes; do
    case $mode in
      text) args="$report" ;;
      plot) args="--plot $work/plot-$label.svg $report" ;;
      frames-*) args="--frames --format ${mode#frames-} $export_report" ;;
      *) args="--format $mode $report" ;;
    esac
    names+=("$label $mode")
    commands+=("$exe $args")
  done
done

# Peak RSS from GNU time, one run each; hyperfine has no memory figure.
rss=$work/rss.txt
: >"$rss"
for i in "${!commands[@]}"; do
  /usr/bin/time -f "%M" -o "$work/time.txt" ${commands[$i]} >/dev/null
  echo "${names[$i]}	$(cat "$work/time.txt")" >>"$rss"
done

hyperfine_args=(--warmup 1 --runs "${RUNS:-5}" --export-json "$work/hyperfine.json" --style basic)
for i in "${!commands[@]}"; do
  hyperfine_args+=(-n "${names[$i]}" "${commands[$i]} >/dev/null")
done
hyperfine "${hyperfine_args[@]}" >/dev/null

python3 - "$work/hyperfine.json" "$rss" <<'PY'
import json, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
rss = dict(line.rstrip("\n").split("\t") for line in open(sys.argv[2]))
print(f"{'command':<16} {'median s':>9} {'x base':>7} {'user s':>7} {'sys s':>6} {'peak RSS KiB':>13}")
for name, r in results.items():
    tool, mode = name.split()
    base = results.get(f"base {mode}")
    ratio = f"{r['median'] / base['median']:7.2f}" if base else f"{'-':>7}"
    print(f"{name:<16} {r['median']:9.3f} {ratio} {r['user']:7.3f} {r['system']:6.3f} {rss[name]:>13}")
PY
