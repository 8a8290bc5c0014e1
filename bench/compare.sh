#!/usr/bin/env bash
# Times vqmeter against the floor of reading both inputs (cat a b > /dev/null) and,
# where installed, ffmpeg's psnr filter, on three generated pairs: 1080p x 240
# frames, QCIF x 20,000 frames and 2048x2048 x 60 frames; and the 1080p pair from
# pipes (process substitution) against cat reading the same pipes. Repetitions
# are interleaved (one run of each command per round) so that machine noise hits
# all alike. The table shows, per command, the medians of wall, user and system
# seconds, the median of the per-round ratios of wall time to the floor's, and
# the peak resident memory over all rounds (file-backed pages of mapped inputs
# included); then, for the 1080p pair, the median of the per-round ratios of
# ffmpeg's time to vqmeter's.
#
#   bench/compare.sh [ROUNDS]      (default 7; data in $VQMETER_BENCH_DIR or build/benchdata)
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-7}
build=${VQMETER_BUILD_DIR:-build}
data=${VQMETER_BENCH_DIR:-$build/benchdata}
cmake --build "$build" -j "$(nproc)" --target vqmeter yuvgen measure >/dev/null
mkdir -p "$data"

sizes=("1080p 1920 1080 240" "qcif 176 144 20000" "2048sq 2048 2048 60")
for p in "${sizes[@]}"; do
  read -r name w h n <<<"$p"
  [ -s "$data/$name.dist.yuv" ] ||
    "$build/yuvgen" --distortion noise --strength 3 "$w" "$h" "$n" "$data/$name.ref.yuv" "$data/$name.dist.yuv"
done

have_ffmpeg=0
command -v ffmpeg >/dev/null && have_ffmpeg=1
median() { sort -g | awk '{v[NR]=$1} END {print (NR%2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'; }
column() { tr ' ' '\n' <<<"$1" | grep . | median; }

echo "machine: $(lscpu | sed -n 's/^Model name: *//p'), $(nproc) CPUs, kernel $(uname -r); load before: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-10s %-8s %9s %8s %9s %9s %12s\n' pair tool wall_s x_floor user_s sys_s peak_rss_KiB
vq=$(realpath "$build/vqmeter")
for p in "${sizes[@]}" "1080p-pipe 1920 1080 240"; do
  read -r name w h n <<<"$p"
  base=${name%-pipe}
  a="$data/$base.ref.yuv" b="$data/$base.dist.yuv"
  cat "$a" "$b" >/dev/null # into the page cache
  tools=(cat vqmeter)
  [ $have_ffmpeg = 1 ] && [ "$name" = 1080p ] && tools+=(ffmpeg)
  declare -A wall=() user=() sys=() ratio=() mems=()
  for ((r = 0; r < rounds; r++)); do
    for t in "${tools[@]}"; do
      case $name/$t in
        *-pipe/cat) cmd=(bash -c 'cat <(cat "$0") <(cat "$1") >/dev/null' "$a" "$b") ;;
        *-pipe/vqmeter) cmd=(bash -c '"$0" "$1" "$2" <(cat "$3") <(cat "$4") "$5"' "$vq" "$w" "$h" "$a" "$b" "$data/$name.report.txt") ;;
        */cat) cmd=(cat "$a" "$b") ;;
        */vqmeter) cmd=("$vq" "$w" "$h" "$a" "$b" "$data/$name.report.txt") ;;
        */ffmpeg) cmd=(ffmpeg -nostdin -loglevel error -f rawvideo -pix_fmt yuv420p -s "${w}x$h" -i "$a"
                      -f rawvideo -pix_fmt yuv420p -s "${w}x$h" -i "$b" -lavfi psnr -f null -) ;;
      esac
      read -r sec us ss kib < <("$build/measure" "${cmd[@]}")
      wall[$t]+="$sec " user[$t]+="$us " sys[$t]+="$ss "
      [ "$t" = cat ] && floor=$sec
      [ "$t" = vqmeter ] && vq_sec=$sec
      [ "$t" = ffmpeg ] && ffmpeg_factor+="$(awk -v m="$sec" -v v="$vq_sec" 'BEGIN{print m/v}') "
      ratio[$t]+="$(awk -v m="$sec" -v f="$floor" 'BEGIN{print m/f}') "
      mems[$t]=$(( ${mems[$t]:-0} > kib ? ${mems[$t]:-0} : kib ))
    done
  done
  for t in "${tools[@]}"; do
    printf '%-10s %-8s %9.4f %8.2f %9.4f %9.4f %12d\n' "$name" "$t" "$(column "${wall[$t]}")" \
      "$(column "${ratio[$t]}")" "$(column "${user[$t]}")" "$(column "${sys[$t]}")" "${mems[$t]}"
  done
  if [ -n "${ffmpeg_factor:-}" ]; then
    printf '%-10s ffmpeg takes %.2f times as long as vqmeter\n' "$name" "$(column "$ffmpeg_factor")"
    ffmpeg_factor=
  fi
  unset wall user sys ratio mems
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
