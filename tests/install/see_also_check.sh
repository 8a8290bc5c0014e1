#!/usr/bin/env bash
# The manual pages point to each other: every page's SEE ALSO names every other
# page of the project, so that a reader of any of them finds the rest (a new
# tool's page included, once it is installed through vqmeter_install_man_page).
# Then each REQUIREMENT, "PAGE:SECTION:TEXT", must hold: TEXT is in that section
# of that page as man(1) shows it.
# Usage: see_also_check.sh MAN_PAGES_LIST [REQUIREMENT...], where the list
# (<build>/man-pages.txt) names the configured pages one a line. Exits 77
# (skipped) where man is missing.
set -euo pipefail
list=$1
shift

if ! command -v man >/dev/null; then
    echo "SKIPPED: man is not installed here (scripts/deps.sh installs man-db)"
    exit 77
fi

mapfile -t pages <"$list"
[ "${#pages[@]}" -gt 1 ] || {
    echo "$list names fewer than two manual pages" >&2
    exit 1
}

# A section of a page as shown, on one line: wide enough that no reference is
# broken across lines, the blanks between words collapsed.
section() {
    LC_ALL=C MANWIDTH=1000 man -l "$1" 2>/dev/null |
        awk -v want="$2" '/^[A-Z]/ { inside = ($0 == want); next } inside' | tr -s ' \n' '  '
}
reference() { # vqmeter-probe.1 -> vqmeter-probe(1)
    local name
    name=$(basename "$1")
    echo "${name%.*}(${name##*.})"
}

status=0
for page in "${pages[@]}"; do
    see_also=$(section "$page" "SEE ALSO")
    for other in "${pages[@]}"; do
        [ "$other" != "$page" ] || continue
        if ! grep -qF -- "$(reference "$other")" <<<"$see_also"; then
            echo "$(reference "$page"): SEE ALSO does not name $(reference "$other"): $see_also" >&2
            status=1
        fi
    done
done
for requirement in "$@"; do
    IFS=: read -r name wanted_section text <<<"$requirement"
    page=$(grep -m 1 "/$name\$" "$list") || {
        echo "$list names no page $name" >&2
        status=1
        continue
    }
    grep -qF -- "$text" <<<"$(section "$page" "$wanted_section")" || {
        echo "$name: $wanted_section lacks \"$text\"" >&2
        status=1
    }
done
[ "$status" -ne 0 ] || echo "${#pages[@]} manual pages, each naming all the others in SEE ALSO"
exit "$status"
