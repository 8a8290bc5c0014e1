#!/usr/bin/env bash
# Times vqmeter against the floor of reading both inputs (cat a b > /dev/null) and,
# where installed, ffmpeg's psnr filter, on three generated pairs: 1080p x 240
# frames, QCIF x 20,000 frames and 2048x2048 x 60 frames. Repetitions are
# interleaved (one run of each command per round) so that machine noise hits all
# alike; the table shows medians, ratios to cat and peak resident memory.
#
#   bench/compare.sh [ROUNDS]      (default 7; data in $VQMETER_BENCH_DIR or build/benchdata)
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-7}
build=${VQMETER_BUILD_DIR:-build}
data=${VQMETER_BENCH_DIR:-$build/benchdata}
cmake --build "$build" -j "$(nproc)" --target vqmeter yuvgen measure >/dev/null
mkdir -p "$data"

pairs=("1080p 1920 1080 240" "qcif 176 144 20000" "2048sq 2048 2048 60")
for p in "${pairs[@]}"; do
  read -r name w h n <<<"$p"
  [ -s "$data/$name.dist.yuv" ] ||
    "$build/yuvgen" --distortion noise --strength 3 "$w" "$h" "$n" "$data/$name.ref.yuv" "$data/$name.dist.yuv"
done

have_ffmpeg=0
command -v ffmpeg >/dev/null && have_ffmpeg=1
median() { sort -g | awk '{v[NR]=$1} END {print (NR%2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'; }

printf '%-8s %-8s %10s %8s %12s\n' pair tool median_s x_cat peak_rss_KiB
for p in "${pairs[@]}"; do
  read -r name w h n <<<"$p"
  a="$data/$name.ref.yuv" b="$data/$name.dist.yuv"
  cat "$a" "$b" >/dev/null # into the page cache
  tools=(cat vqmeter)
  [ $have_ffmpeg = 1 ] && [ "$name" = 1080p ] && tools+=(ffmpeg)
  declare -A times=() mems=()
  for ((r = 0; r < rounds; r++)); do
    for t in "${tools[@]}"; do
      case $t in
        cat) cmd=(cat "$a" "$b") ;;
        vqmeter) cmd=("$build/vqmeter" "$w" "$h" "$a" "$b" "$data/$name.report.txt") ;;
        ffmpeg) cmd=(ffmpeg -nostdin -loglevel error -f rawvideo -pix_fmt yuv420p -s "${w}x$h" -i "$a"
                     -f rawvideo -pix_fmt yuv420p -s "${w}x$h" -i "$b" -lavfi psnr -f null -) ;;
      esac
      read -r sec kib < <("$build/measure" "${cmd[@]}")
      times[$t]+="$sec "
      mems[$t]=$(( ${mems[$t]:-0} > kib ? ${mems[$t]:-0} : kib ))
    done
  done
  floor=$(tr ' ' '\n' <<<"${times[cat]}" | grep . | median)
  for t in "${tools[@]}"; do
    m=$(tr ' ' '\n' <<<"${times[$t]}" | grep . | median)
    printf '%-8s %-8s %10.4f %8.2f %12d\n' "$name" "$t" "$m" "$(awk -v m="$m" -v f="$floor" 'BEGIN{print m/f}')" "${mems[$t]}"
  done
  unset times mems
done
