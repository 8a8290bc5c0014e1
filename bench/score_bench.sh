#!/usr/bin/env bash
# Times vqmeter-score on 1080p pairs that ffmpeg writes (testsrc2 with noise,
# and a blurred, noisier copy), against what its targets are measured by:
#   8bit     psnr,mse,ppe, -j 1, against cat of the same two files (<= 1.15x);
#            unchecked: without the content check (--no-content-check), to
#            show what the check costs
#   10bit    the same for yuv420p10le (<= 1.20x cat); unchecked: without the
#            content and words checks (--no-content-check)
#   ssim     psnr,mse,ppe,ssim, -j 2, against ffmpeg -lavfi ssim on the same
#            pair (at least 4x faster, wall)
#   ladder   one reference against four distorted sequences in one run,
#            against four runs of one each (less)
#   memory   psnr,mse,ppe,ssim, -j 2, on a tenth of the clips against the
#            whole clips, as files and through pipes: the peak resident
#            memory must not grow with the length
# Repetitions are interleaved (one run of each command per round) so that
# machine noise hits all alike. The table shows, per command, the medians of
# wall, user and system seconds, the median of the per-round ratios of wall
# time to its row's yardstick (cat; for ssim, ffmpeg; for ladder, four runs;
# for memory, the short run), the same ratio of CPU time (user + system: on
# a loaded machine the wall time waits for a CPU as much as it works), and
# the peak resident memory over all rounds.
#
#   bench/score_bench.sh [ROUNDS] [FRAMES]   (default 7 rounds of 120-frame
#                                             clips; data in $VQMETER_BENCH_DIR
#                                             or build/benchdata; the rows
#                                             named in $VQMETER_BENCH_ROWS, or
#                                             all)
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-7}
frames=${2:-120}
build=${VQMETER_BUILD_DIR:-build}
data=${VQMETER_BENCH_DIR:-$build/benchdata}/score-$frames
cmake --build "$build" -j "$(nproc)" --target vqmeter-score measure >/dev/null
mkdir -p "$data"

# The clips, made once: files as ffmpeg writes them.
make_clip() { # pix_fmt name filter
  [ -s "$data/$2" ] && return
  ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=s=1920x1080:r=25 -vf "noise=alls=6:allf=t$3" \
    -frames:v "$frames" -pix_fmt "$1" -f rawvideo "$data/$2.part"
  mv "$data/$2.part" "$data/$2"
}
make_clip yuv420p ref8.yuv ""
make_clip yuv420p10le ref10.yuv ""
for k in 1 2 3 4; do
  make_clip yuv420p "dist8_$k.yuv" ",gblur=sigma=0.$((k + 4)),noise=alls=$((6 + 2 * k)):allf=t"
done
make_clip yuv420p10le dist10.yuv ",gblur=sigma=0.6,noise=alls=10:allf=t"
# A tenth of the 8-bit pair, for the memory row.
short_frames=$(( frames / 10 > 0 ? frames / 10 : 1 ))
for clip in ref8 dist8_1; do
  [ -s "$data/short_$clip.raw" ] ||
    head -c $(( short_frames * 1920 * 1080 * 3 / 2 )) "$data/$clip.yuv" >"$data/short_$clip.raw"
done

median() { sort -g | awk '{v[NR]=$1} END {print (NR%2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'; }
column() { tr ' ' '\n' <<<"$1" | grep . | median; }

score=$(realpath "$build/score/vqmeter-score")
r8=$data/ref8.yuv d8=$data/dist8_1.yuv r10=$data/ref10.yuv d10=$data/dist10.yuv
raw8=(-f rawvideo -pix_fmt yuv420p -s 1920x1080)
# shellcheck disable=SC2016 # the words of a script of its own
four_runs='for k in 1 2 3 4; do "$0" -j 1 -s 1920x1080 "$1" "$2/dist8_$k.yuv" -o /dev/null || exit; done'
# shellcheck disable=SC2016 # the words of a script of its own
pipes_run='"$0" -j 2 -m psnr,mse,ppe,ssim -s 1920x1080 <(cat "$1") <(cat "$2") -o /dev/null'
command_of() { # row/tool -> the words of the command, in $cmd
  case $1 in
    8bit/cat) cmd=(cat "$r8" "$d8") ;;
    8bit/score) cmd=("$score" -j 1 -s 1920x1080 "$r8" "$d8" -o /dev/null) ;;
    8bit/unchecked) cmd=("$score" -j 1 -s 1920x1080 --no-content-check "$r8" "$d8" -o /dev/null) ;;
    10bit/cat) cmd=(cat "$r10" "$d10") ;;
    10bit/score) cmd=("$score" -j 1 -s 1920x1080 -p yuv420p10le "$r10" "$d10" -o /dev/null) ;;
    10bit/unchecked) cmd=("$score" -j 1 -s 1920x1080 -p yuv420p10le --no-content-check "$r10" "$d10" -o /dev/null) ;;
    ssim/ffmpeg) cmd=(ffmpeg -nostdin -v error "${raw8[@]}" -i "$r8" "${raw8[@]}" -i "$d8" -lavfi ssim -f null -) ;;
    ssim/score) cmd=("$score" -j 2 -m "psnr,mse,ppe,ssim" -s 1920x1080 "$r8" "$d8" -o /dev/null) ;;
    ladder/four_runs) cmd=(bash -c "$four_runs" "$score" "$r8" "$data") ;;
    ladder/one_run) cmd=("$score" -j 1 -s 1920x1080 "$r8" "$data"/dist8_{1,2,3,4}.yuv -o /dev/null) ;;
    memory/short) cmd=("$score" -j 2 -m "psnr,mse,ppe,ssim" -s 1920x1080 "$data/short_ref8.raw" "$data/short_dist8_1.raw" -o /dev/null) ;;
    memory/long) cmd=("$score" -j 2 -m "psnr,mse,ppe,ssim" -s 1920x1080 "$r8" "$d8" -o /dev/null) ;;
    memory/long_pipes) cmd=(bash -c "$pipes_run" "$score" "$r8" "$d8") ;;
  esac
}

echo "machine: $(sed -n 's/^model name[[:space:]]*: *//p' /proc/cpuinfo | head -n 1), $(nproc) CPUs, kernel $(uname -r); load before: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "clips: 1920x1080, $frames frames, in $data"
printf '%-7s %-10s %9s %9s %9s %9s %9s %12s\n' row tool wall_s x_yardstick user_s sys_s x_cpu peak_rss_KiB
all_rows=("8bit cat score unchecked" "10bit cat score unchecked" "ssim ffmpeg score" "ladder four_runs one_run"
  "memory short long long_pipes")
for row in "${all_rows[@]}"; do
  read -r -a words <<<"$row"
  name=${words[0]}
  # VQMETER_BENCH_ROWS="8bit 10bit" times those rows alone.
  [[ " ${VQMETER_BENCH_ROWS:-$name} " == *" $name "* ]] || continue
  tools=("${words[@]:1}")
  # Every file of the row in the page cache first.
  cat "$data"/*.yuv "$data"/*.raw >/dev/null
  declare -A wall=() user=() sys=() ratio=() cpu_ratio=() mems=()
  for ((r = 0; r < rounds; r++)); do
    yardstick='' cpu_yardstick=''
    for t in "${tools[@]}"; do
      command_of "$name/$t"
      read -r sec us ss kib < <("$build/measure" "${cmd[@]}")
      wall[$t]+="$sec " user[$t]+="$us " sys[$t]+="$ss "
      [ -n "$yardstick" ] || yardstick=$sec
      cpu=$(awk -v u="$us" -v s="$ss" 'BEGIN{print u+s}')
      [ -n "$cpu_yardstick" ] || cpu_yardstick=$cpu
      ratio[$t]+="$(awk -v m="$sec" -v f="$yardstick" 'BEGIN{print m/f}') "
      cpu_ratio[$t]+="$(awk -v m="$cpu" -v f="$cpu_yardstick" 'BEGIN{print (f > 0 ? m / f : 0)}') "
      mems[$t]=$(( ${mems[$t]:-0} > kib ? ${mems[$t]:-0} : kib ))
    done
  done
  for t in "${tools[@]}"; do
    printf '%-7s %-10s %9.4f %9.3f %9.4f %9.4f %9.3f %12d\n' "$name" "$t" "$(column "${wall[$t]}")" \
      "$(column "${ratio[$t]}")" "$(column "${user[$t]}")" "$(column "${sys[$t]}")" \
      "$(column "${cpu_ratio[$t]}")" "${mems[$t]}"
  done
  unset wall user sys ratio cpu_ratio mems
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
