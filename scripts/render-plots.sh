#!/usr/bin/env bash
# Draws vqmeter-summary's plots for the cases a reader meets, from reports that
# vqmeter makes of ffmpeg-made sequences, and renders each SVG at its own size
# to a PNG with headless Chromium, as a browser shows it:
#   one      one x264 encode of a 1280x720 clip
#   five     the same clip at five encodes (x264 CRF 18/28/38, x265 CRF 28,
#            VP9 CRF 40); its SVG is the one in docs/
#   twelve   twelve x264 encodes of a small clip, past the ten colours
#   long     one report of 100,000 frames with a lossless run and one bad frame
#   lossless four reports with runs of identical frames and one bad frame, as
#            drawn (lossless) and with --psnr-range 30:52 (lossless-range)
# Everything goes to build/plots/ (PLOTS_DIR=... elsewhere). Look at the PNGs.
# With --docs, the five-encode plot also replaces docs/five-encodes.svg.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh ffmpeg chromium
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DVQMETER_BUILD_SUMMARY=ON >/dev/null
cmake --build build -j "$(nproc)" --target vqmeter vqmeter-summary >/dev/null
out=${PLOTS_DIR:-build/plots}
work=$out/work
mkdir -p "$work"
vqmeter=build/vqmeter
summary=build/summary/vqmeter-summary

ff() { ffmpeg -hide_banner -loglevel error -y "$@"; }
# decode FILE [FILTER]: the file as raw 4:2:0 on standard output.
decode() { ff -i "$1" ${2:+-vf "$2"} -f rawvideo -pix_fmt yuv420p -; }

# The 1280x720 clip and its encodes; made once and kept in $work.
src=$work/src720.yuv
[ -s "$src" ] || ff -f lavfi -i testsrc2=size=1280x720:rate=30:duration=4 -pix_fmt yuv420p -f rawvideo "$src"
encode720() { # NAME CODEC-OPTIONS...
  local name=$1
  shift
  [ -s "$work/$name.mkv" ] ||
    ff -f rawvideo -pix_fmt yuv420p -s 1280x720 -r 30 -i "$src" "$@" "$work/$name.mkv"
  "$vqmeter" 1280 720 "$src" <(decode "$work/$name.mkv") "$work/$name.psnr"
}
encode720 x264_crf18 -c:v libx264 -preset veryfast -crf 18
encode720 x264_crf28 -c:v libx264 -preset veryfast -crf 28
encode720 x264_crf38 -c:v libx264 -preset veryfast -crf 38
encode720 x265_crf28 -c:v libx265 -preset ultrafast -crf 28 -x265-params log-level=error
encode720 vp9_crf40 -c:v libvpx-vp9 -deadline realtime -cpu-used 8 -crf 40 -b:v 0

# render NAME SUMMARY-ARGUMENTS...: the plot as NAME.svg and NAME.png.
render() {
  local name=$1
  shift
  "$summary" --plot "$out/$name.svg" "$@" >"$out/$name.txt"
  local w h
  w=$(sed -n 's/^<svg [^>]* width="\([0-9]*\)".*/\1/p' "$out/$name.svg")
  h=$(sed -n 's/^<svg [^>]* height="\([0-9]*\)".*/\1/p' "$out/$name.svg")
  chromium --headless --no-sandbox --disable-gpu --hide-scrollbars \
    --screenshot="$PWD/$out/$name.png" --window-size="$w,$h" "file://$PWD/$out/$name.svg" \
    >/dev/null 2>&1
  echo "$out/$name.png (${w}x$h)"
}

render one "$work/x264_crf28.psnr"
render five "$work"/x264_crf18.psnr "$work"/x264_crf28.psnr "$work"/x264_crf38.psnr \
  "$work"/x265_crf28.psnr "$work"/vp9_crf40.psnr
render five-yuv --ppe-planes yuv "$work"/x264_crf18.psnr "$work"/x264_crf28.psnr \
  "$work"/x264_crf38.psnr "$work"/x265_crf28.psnr "$work"/vp9_crf40.psnr

# Twelve x264 encodes of a 320x180 clip, CRF 10 to 32.
small=$work/src180.yuv
[ -s "$small" ] || ff -f lavfi -i testsrc2=size=320x180:rate=30:duration=10 -pix_fmt yuv420p -f rawvideo "$small"
twelve=()
for crf in 10 12 14 16 18 20 22 24 26 28 30 32; do
  r=$work/small_x264_crf$crf.psnr
  [ -s "$r" ] || "$vqmeter" 320 180 "$small" <(ff -f rawvideo -pix_fmt yuv420p -s 320x180 -i "$small" \
    -c:v libx264 -preset veryfast -crf $crf -f matroska - | decode -) "$r"
  twelve+=("$r")
done
render twelve "${twelve[@]}"
# The same with labels that differ only past the 22 letters a legend line
# holds, and only in their middle: every legend entry must still read apart.
long_labels=()
for crf in 10 12 14 16 18 20 22 24 26 28 30 32; do
  long_labels+=(--label "x264 veryfast tune=film CRF$crf aq-mode=3")
done
render twelve-labels "${long_labels[@]}" "${twelve[@]}"
render twelve-y --panels y --title "Twelve x264 encodes: Y PSNR" "${twelve[@]}"

# Rate-distortion: three configs of four encodes each on two clips, the
# bitrate of each from its encoded size in a sidecar, as vqmeter-batch
# writes them.
rd=()
for clip in 180 720; do
  if [ "$clip" = 180 ]; then size=320x180 clipsrc=$small; else size=1280x720 clipsrc=$src; fi
  frames=$(( $(stat -c %s "$clipsrc") / ( ${size%x*} * ${size#*x} * 3 / 2 ) ))
  for config in "x264 veryfast" "x264 medium" "x265 ultrafast"; do
    codec=libx264 preset=${config#* }
    [ "${config%% *}" = x265 ] && codec=libx265
    for crf in 22 27 32 37; do
      name=rd_${clip}_${config// /_}_crf$crf
      [ -s "$work/$name.mkv" ] || ff -f rawvideo -pix_fmt yuv420p -s "$size" -r 30 -i "$clipsrc" \
        -c:v "$codec" -preset "$preset" -crf "$crf" \
        $([ "$codec" = libx265 ] && echo -x265-params log-level=error) "$work/$name.mkv"
      [ -s "$work/$name.psnr" ] || "$vqmeter" "${size%x*}" "${size#*x}" "$clipsrc" \
        <(decode "$work/$name.mkv") "$work/$name.psnr"
      printf '{"label":"%s","config":"%s","clip":"%s","fps":30,"bitrate_kbps":null,"encoded":"%s","encoded_bytes":%s,"frames":%s}\n' \
        "crf$crf ${config}" "$config" "${size}" "$name.mkv" "$(stat -c %s "$work/$name.mkv")" "$frames" \
        >"$work/$name.meta.json"
      rd+=("$work/$name.psnr")
    done
  done
done
"$summary" --rd "$out/rd.svg" --bd-rate "x264 veryfast" "${rd[@]}" >"$out/rd.txt"
render_svg() { # NAME: an SVG already written, to NAME.png
  local w h
  w=$(sed -n 's/^<svg [^>]* width="\([0-9]*\)".*/\1/p' "$out/$1.svg")
  h=$(sed -n 's/^<svg [^>]* height="\([0-9]*\)".*/\1/p' "$out/$1.svg")
  chromium --headless --no-sandbox --disable-gpu --hide-scrollbars --disable-background-networking \
    --disable-component-update --no-first-run \
    --screenshot="$PWD/$out/$1.png" --window-size="$w,$h" "file://$PWD/$out/$1.svg" >/dev/null 2>&1
  echo "$out/$1.png (${w}x$h)"
}
render_svg rd

# 100,000 frames of 32x32 through pipes: noise everywhere but frames
# 40,000-44,999 (identical), and frame 54,321 blanked (one bad frame).
long=$work/long.psnr
[ -s "$long" ] || "$vqmeter" 32 32 \
  <(ff -f lavfi -i testsrc2=size=32x32:rate=25 -frames:v 100000 -pix_fmt yuv420p -f rawvideo -) \
  <(ff -f lavfi -i testsrc2=size=32x32:rate=25 -frames:v 100000 \
    -vf "noise=alls=12:allf=t:enable='not(between(n,40000,44999))',drawbox=enable='eq(n,54321)':x=0:y=0:w=32:h=32:color=white:t=fill" \
    -pix_fmt yuv420p -f rawvideo -) "$long"
render long "$long"

# Lossless runs: "identical" is the source itself; "gap_a" and "gap_b" carry
# noise but for frames 30-59 and 40-89, identical in both; "x264_bad" is the
# CRF 28 encode with frame 100 blanked, which pulls the PSNR axes down.
noisy() { # NAME FIRST LAST: noise but for frames FIRST..LAST
  [ -s "$work/$1.psnr" ] || "$vqmeter" 1280 720 "$src" <(ff -f rawvideo -pix_fmt yuv420p -s 1280x720 -i "$src" \
    -vf "noise=alls=3:allf=t:enable='not(between(n,$2,$3))'" -f rawvideo -pix_fmt yuv420p -) "$work/$1.psnr"
}
noisy gap_a 30 59
noisy gap_b 40 89
"$vqmeter" 1280 720 "$src" "$src" "$work/identical.psnr"
"$vqmeter" 1280 720 "$src" <(decode "$work/x264_crf28.mkv" \
  "drawbox=enable='eq(n,100)':x=0:y=0:w=1280:h=720:color=white:t=fill") "$work/x264_bad.psnr"
lossless=("$work"/identical.psnr "$work"/gap_a.psnr "$work"/gap_b.psnr "$work"/x264_bad.psnr)
render lossless "${lossless[@]}"
render lossless-range --psnr-range 30:52 "${lossless[@]}"

if [ "${1:-}" = --docs ]; then
  # The labels without the scratch directory, as a user would name them.
  (cd "$work" && "$OLDPWD/$summary" --plot "$OLDPWD/docs/five-encodes.svg" x264_crf18.psnr x264_crf28.psnr \
    x264_crf38.psnr x265_crf28.psnr vp9_crf40.psnr >/dev/null)
  echo "docs/five-encodes.svg"
fi
