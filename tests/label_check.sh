#!/usr/bin/env bash
# Every test of the build carries the label quick or slow, and not both, so
# that `ctest -L quick` leaves none out by oversight. ctest lists the tests
# whose labels match neither, then those that match both.
# Usage: label_check.sh CTEST BUILD_DIR [CONFIG]
set -euo pipefail
ctest=$1
build=$2
config=${3:-}
config_args=()
[ -z "$config" ] || config_args=(-C "$config")

listed() {
    "$ctest" --test-dir "$build" "${config_args[@]}" -N "$@" | sed -n 's/^ *Test *#[0-9]*: //p'
}
all=$(listed)
[ -n "$all" ] || {
    echo "ctest lists no test in $build" >&2
    exit 1
}
unlabelled=$(listed -LE '^(quick|slow)$')
both=$(listed -L '^quick$' -L '^slow$')
status=0
if [ -n "$unlabelled" ]; then
    echo "tests with neither the label quick nor slow (set LABELS on add_test or gtest_discover_tests):" >&2
    echo "$unlabelled" >&2
    status=1
fi
if [ -n "$both" ]; then
    echo "tests labelled both quick and slow:" >&2
    echo "$both" >&2
    status=1
fi
[ "$status" -ne 0 ] || echo "$(grep -c . <<<"$all") tests, each labelled quick or slow"
exit "$status"
