#!/usr/bin/env bash
# Times vqmeter against the floor of reading both inputs (cat a b > /dev/null)
# and, where installed, ffmpeg's psnr filter, on three generated pairs: 1080p x
# 240 frames, QCIF x 20,000 frames and 2048x2048 x 60 frames, each in the two
# states the page cache holds files in:
#   small  written 256 KiB at a time, as decoders write them (ffmpeg does so):
#          the page cache holds them in small folios
#   large  copies made with dd bs=4M: held in 2 MiB folios
# and the small 1080p pair from pipes (process substitution) against cat
# reading the same pipes. The copies are made afresh on every run, since the
# kernel may reclaim a file's pages and read them back in other folios; the
# script prints how much of each pair is held in 2 MiB folios. Repetitions are
# interleaved (one run of each command per round) so that machine noise hits
# all alike. The table shows, per command, the medians of wall, user and system
# seconds, the medians of the per-round ratios of wall time and of CPU time
# (user plus system, which other programs' load disturbs less) to the floor's,
# and the peak resident memory over all rounds (file-backed pages of mapped inputs
# included); then, for the small 1080p pair, the median of the per-round ratios
# of ffmpeg's time to vqmeter's.
#
# With VQMETER_BASE set to another vqmeter program (an earlier build), each
# vqmeter row is followed by a "base" row of that program, run in the same
# rounds, so that a change is measured side by side with what it changes.
#
#   bench/compare.sh [ROUNDS]      (default 7; data in $VQMETER_BENCH_DIR or build/benchdata)
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-7}
build=${VQMETER_BUILD_DIR:-build}
data=${VQMETER_BENCH_DIR:-$build/benchdata}
cmake --build "$build" -j "$(nproc)" --target vqmeter yuvgen measure page_cache_state >/dev/null
mkdir -p "$data"

sizes=("1080p 1920 1080 240" "qcif 176 144 20000" "2048sq 2048 2048 60")
for p in "${sizes[@]}"; do
  read -r name w h n <<<"$p"
  [ -s "$data/$name.dist.yuv" ] ||
    "$build/yuvgen" --distortion noise --strength 3 "$w" "$h" "$n" "$data/$name.ref.yuv" "$data/$name.dist.yuv"
  for f in ref dist; do
    # The sources' pages are dropped once copied (nocache): only the copies
    # are measured, and memory is better spent on them.
    dd if="$data/$name.$f.yuv" of="$data/$name.large.$f.yuv" bs=4M status=none
    dd if="$data/$name.$f.yuv" iflag=nocache of="$data/$name.small.$f.yuv" bs=256K status=none
  done
done

have_ffmpeg=0
command -v ffmpeg >/dev/null && have_ffmpeg=1
median() { sort -g | awk '{v[NR]=$1} END {print (NR%2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'; }
column() { tr ' ' '\n' <<<"$1" | grep . | median; }

echo "machine: $(lscpu | sed -n 's/^Model name: *//p') (family $(lscpu | sed -n 's/^CPU family: *//p')," \
  "model $(lscpu | sed -n 's/^Model: *//p')), $(nproc) CPUs, kernel $(uname -r)$(
  grep -q '^flags.* hypervisor' /proc/cpuinfo && echo ', a virtual machine')"
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
for p in "${sizes[@]}"; do
  read -r name _ <<<"$p"
  for state in small large; do
    cat "$data/$name.$state.ref.yuv" "$data/$name.$state.dist.yuv" >/dev/null # into the page cache
  done
  echo "$name: in 2 MiB folios: small $("$build/page_cache_state" "$data/$name.small.ref.yuv")%" \
    "and $("$build/page_cache_state" "$data/$name.small.dist.yuv")%," \
    "large $("$build/page_cache_state" "$data/$name.large.ref.yuv")%" \
    "and $("$build/page_cache_state" "$data/$name.large.dist.yuv")%"
done

base=
if [ -n "${VQMETER_BASE:-}" ]; then
  base=$(realpath "$VQMETER_BASE")
  [ -x "$base" ] || { echo "compare.sh: VQMETER_BASE is not a program: $VQMETER_BASE" >&2; exit 2; }
  echo "base: $base"
fi

# Every command of a round, as "pair state tool width height".
runs=()
for p in "${sizes[@]}"; do
  read -r name w h _ <<<"$p"
  for state in small large; do
    runs+=("$name $state cat $w $h" "$name $state vqmeter $w $h")
    [ -n "$base" ] && runs+=("$name $state base $w $h")
    [ $have_ffmpeg = 1 ] && [ "$name/$state" = 1080p/small ] && runs+=("$name $state ffmpeg $w $h")
  done
done
runs+=("1080p pipe cat 1920 1080" "1080p pipe vqmeter 1920 1080")
[ -n "$base" ] && runs+=("1080p pipe base 1920 1080")

vq=$(realpath "$build/vqmeter")
declare -A wall=() user=() sys=() ratio=() cpu_ratio=() mems=()
ffmpeg_factor=
for ((r = 0; r < rounds; r++)); do
  for run in "${runs[@]}"; do
    read -r name state t w h <<<"$run"
    from=$state
    [ "$state" = pipe ] && from=small
    a="$data/$name.$from.ref.yuv" b="$data/$name.$from.dist.yuv"
    case $state/$t in
      pipe/cat) cmd=(bash -c 'cat <(cat "$0") <(cat "$1") >/dev/null' "$a" "$b") ;;
      pipe/vqmeter | pipe/base)
        prog=$vq
        [ "$t" = base ] && prog=$base
        cmd=(bash -c '"$0" "$1" "$2" <(cat "$3") <(cat "$4") "$5"' "$prog" "$w" "$h" "$a" "$b" "$data/report.txt") ;;
      */cat) cmd=(cat "$a" "$b") ;;
      */vqmeter) cmd=("$vq" "$w" "$h" "$a" "$b" "$data/report.txt") ;;
      */base) cmd=("$base" "$w" "$h" "$a" "$b" "$data/report.txt") ;;
      */ffmpeg) cmd=(ffmpeg -nostdin -loglevel error -f rawvideo -pix_fmt yuv420p -s "${w}x$h" -i "$a"
                    -f rawvideo -pix_fmt yuv420p -s "${w}x$h" -i "$b" -lavfi psnr -f null -) ;;
    esac
    read -r sec us ss kib < <("$build/measure" "${cmd[@]}")
    k="$name $state $t"
    wall[$k]+="$sec " user[$k]+="$us " sys[$k]+="$ss "
    [ "$t" = cat ] && floor=$sec && floor_cpu=$(awk -v u="$us" -v s="$ss" 'BEGIN{print u+s}')
    [ "$t" = vqmeter ] && vq_sec=$sec
    [ "$t" = ffmpeg ] && ffmpeg_factor+="$(awk -v m="$sec" -v v="$vq_sec" 'BEGIN{print m/v}') "
    ratio[$k]+="$(awk -v m="$sec" -v f="$floor" 'BEGIN{print m/f}') "
    cpu_ratio[$k]+="$(awk -v u="$us" -v s="$ss" -v f="$floor_cpu" 'BEGIN{print (f > 0 ? (u+s)/f : 0)}') "
    mems[$k]=$(( ${mems[$k]:-0} > kib ? ${mems[$k]:-0} : kib ))
  done
done

printf '%-7s %-6s %-8s %9s %8s %9s %9s %9s %12s\n' pair state tool wall_s x_floor user_s sys_s cpu_x_fl peak_rss_KiB
for run in "${runs[@]}"; do
  read -r name state t _ <<<"$run"
  k="$name $state $t"
  printf '%-7s %-6s %-8s %9.4f %8.2f %9.4f %9.4f %9.2f %12d\n' "$name" "$state" "$t" "$(column "${wall[$k]}")" \
    "$(column "${ratio[$k]}")" "$(column "${user[$k]}")" "$(column "${sys[$k]}")" "$(column "${cpu_ratio[$k]}")" \
    "${mems[$k]}"
done
if [ -n "$ffmpeg_factor" ]; then
  printf '1080p small: ffmpeg takes %.2f times as long as vqmeter\n' "$(column "$ffmpeg_factor")"
fi
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
