#!/usr/bin/env bash
# Renders the manual page as man(1) shows it and fails on any formatter warning,
# then checks that the rendering carries the version and every message.
# Usage: man_check.sh PAGE VERSION [TEXT...]: the texts to find, vqmeter's
# messages when none are given. Exits 77 (skipped) where man is missing.
set -euo pipefail
page=$1
version=$2
shift 2
texts=("$@")
if [ ${#texts[@]} -eq 0 ]; then
    texts=("vqmeter $version"
        "Calculates PSNR and PPE of two YUV files:"
        " vqmeter width height imgfile1 imgfile2 outfile"
        "Input file not found."
        "Couldn't create output file."
        "Memory allocation error."
        "Couldn't read input file."
        "Couldn't write output file.")
fi

if ! command -v man >/dev/null; then
    echo "SKIPPED: man is not installed here (scripts/deps.sh installs man-db)"
    exit 77
fi

# Every groff warning category, at the width of a common terminal; plain
# --warnings would leave some categories out.
warnings=$({ LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings=w -l "$page" >/dev/null; } 2>&1)
if [ -n "$warnings" ]; then
    echo "man reported warnings for $page:" >&2
    echo "$warnings" >&2
    exit 1
fi

rendered=$(LC_ALL=C MANWIDTH=80 man -l "$page" 2>/dev/null)
missing=0
for text in "${texts[@]}"; do
    if ! grep -qF -- "$text" <<<"$rendered"; then
        echo "the rendered page lacks: $text" >&2
        missing=1
    fi
done
exit "$missing"
