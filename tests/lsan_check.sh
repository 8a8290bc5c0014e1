#!/usr/bin/env bash
# Checks that the leak checker's suppressions exempt exactly the tool's plane
# buffers: a probe that leaves them behind passes, the same probe without the
# suppressions fails (so it really leaks), and a leak from any other function
# fails even with the suppressions. Exits 77 (skipped) outside sanitizer builds.
# Usage: lsan_check.sh PROBE SUPPRESSIONS [REASON_TO_SKIP]
set -uo pipefail
probe=$1
suppressions=$2
if [ $# -ge 3 ]; then
  echo "skipped: $3"
  exit 77
fi
export ASAN_OPTIONS=detect_leaks=1
run() { # run MODE LSAN_OPTIONS: prints the probe's status, keeps its stderr
  LSAN_OPTIONS=$2 "$probe" "$1" 2>"$log"
  echo $?
}
log=$(mktemp)
trap 'rm -f "$log"' EXIT
with="suppressions=$suppressions:print_suppressions=0"
status=0
if [ "$(run buffers "$with")" -ne 0 ]; then
  echo "the plane buffers left at exit were reported despite the suppressions:"
  cat "$log"
  status=1
fi
if [ "$(run buffers "")" -eq 0 ] || ! grep -q 'detected memory leaks' "$log"; then
  echo "without suppressions, the probe's plane buffers were not reported as a leak"
  status=1
fi
if [ "$(run elsewhere "$with")" -eq 0 ] || ! grep -q '12345 byte' "$log"; then
  echo "a 12,345-byte leak outside the plane buffers passed the suppressions:"
  cat "$log"
  status=1
fi
exit $status
