#!/usr/bin/env bash
# Runs the tool under valgrind's memcheck on small generated sequences: any
# invalid access, use of uninitialised memory or leak fails the test, and the
# report must match the one the tool writes without valgrind. Exits 77 (which
# ctest counts as skipped) where memcheck cannot run, saying why.
# Usage: valgrind_memcheck.sh VQMETER YUVGEN [REASON_TO_SKIP]
set -euo pipefail
vqmeter=$1
yuvgen=$2
if [ $# -ge 3 ]; then
  echo "skipped: $3"
  exit 77
fi
if ! command -v valgrind >/dev/null; then
  echo "skipped: valgrind is not installed (bash scripts/deps.sh valgrind installs it)"
  exit 77
fi
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

# 64 x 48 frames are 4608 bytes; the copy ends inside the third frame's Y
# plane, so the report has two frame lines.
"$yuvgen" --truncate $((2 * 4608 + 1000)) 64 48 3 "$dir/ref.yuv" "$dir/noisy.yuv"
# An odd size, whose chroma planes are compared over fewer samples than are read.
"$yuvgen" --distortion blur 5 3 4 "$dir/odd_ref.yuv" "$dir/odd_blur.yuv"

memcheck() {
  valgrind --tool=memcheck -q --error-exitcode=99 --track-origins=yes --leak-check=full \
    --show-leak-kinds=all --errors-for-leak-kinds=definite,indirect,possible "$vqmeter" "$@"
}
status=0
# Each run: width, height, the two inputs, and the report's expected line count
# (frame lines and the two trailer lines).
for run in "64 48 ref.yuv noisy.yuv 4" "5 3 odd_ref.yuv odd_blur.yuv 6"; do
  set -- $run
  "$vqmeter" "$1" "$2" "$dir/$3" "$dir/$4" "$dir/plain.txt"
  if ! memcheck "$1" "$2" "$dir/$3" "$dir/$4" "$dir/checked.txt"; then
    echo "memcheck failed: vqmeter $1 $2 $3 $4"
    status=1
  elif ! cmp -s "$dir/plain.txt" "$dir/checked.txt"; then
    echo "the report under valgrind differs: vqmeter $1 $2 $3 $4"
    status=1
  elif [ "$(wc -l <"$dir/checked.txt")" -ne "$5" ]; then
    echo "expected $5 report lines from vqmeter $1 $2 $3 $4:"
    cat "$dir/checked.txt"
    status=1
  fi
done
exit $status
