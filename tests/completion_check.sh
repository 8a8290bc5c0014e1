#!/usr/bin/env bash
# The bash completion (completions/vqmeter.bash.in, as the build writes it),
# loaded into a plain bash and driven as bash drives it: COMP_WORDS and
# COMP_CWORD set for a command line, the function `complete -p` names for the
# command called, COMPREPLY read back.
#  - a table of command lines and what must (and must not) be offered;
#  - every tool given as TOOL=PATH is checked against its own --help: each
#    long option it lists is offered after `--`, and each option whose values
#    it lists as {a,b,...} is offered exactly those values;
#  - every installed program (PROGRAMS, the build's list) has a completion.
# Usage: completion_check.sh COMPLETION "PROGRAM..." [TOOL=PATH...]
set -euo pipefail
completion=$1
read -ra programs <<<"$2"
shift 2

fail_count=0
fail() {
    echo "completion check: $*" >&2
    fail_count=$((fail_count + 1))
}

# Loaded here, as bash loads it when completing.
# shellcheck source=/dev/null
source "$completion"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/files/clips dir"
touch "$work/files/a.yuv" "$work/files/a.y4m" "$work/files/manifest.csv" "$work/files/clips dir/c.yuv"

# The words offered for a command line, one a line, sorted. The line is given
# as its words; the last is the one being completed (may be empty). Words
# `--option=value` are split as bash splits them by default, at the `=`.
offered() {
    local words=()
    local word
    for word in "$@"; do
        if [[ $word == --*=* ]]; then
            words+=("${word%%=*}" "=" "${word#*=}")
        else
            words+=("$word")
        fi
    done
    (
        cd "$work/files"
        COMP_WORDS=("${words[@]}")
        COMP_CWORD=$((${#words[@]} - 1))
        COMP_LINE="${words[*]}"
        COMP_POINT=${#COMP_LINE}
        registered=$(complete -p "${words[0]}") || exit 3
        [[ $registered =~ -F\ ([^ ]+) ]] || exit 3
        function=${BASH_REMATCH[1]}
        COMPREPLY=()
        set +eu # as in an interactive shell
        "$function" "${words[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
        [ "${#COMPREPLY[@]}" -eq 0 ] || printf '%s\n' "${COMPREPLY[@]}"
    ) | sort
}

# True when LINE is one of the lines of TEXT; bash alone, since the checks
# below ask it hundreds of times and a grep each took seconds in all.
has_line() { # TEXT LINE
    [[ $'\n'$1$'\n' == *$'\n'"$2"$'\n'* ]]
}

# expect WANTED UNWANTED WORD...: the line WORD... offers every word of
# WANTED (separated by "|"; "-" for none) and none of UNWANTED ("-" for none,
# "*" for nothing at all).
expect() {
    local wanted unwanted word got
    IFS='|' read -ra wanted <<<"$1"
    IFS='|' read -ra unwanted <<<"$2"
    shift 2
    got=$(offered "$@") || {
        fail "'$*': the completion failed"
        return
    }
    if [ "${unwanted[*]}" = "*" ]; then
        [ -z "$got" ] || fail "'$*' offers '${got//$'\n'/ }', expected nothing"
        return
    fi
    [ "${wanted[*]}" = "-" ] || for word in "${wanted[@]}"; do
        has_line "$got" "$word" || fail "'$*' does not offer '$word' (offers: ${got//$'\n'/ })"
    done
    [ "${unwanted[*]}" = "-" ] || for word in "${unwanted[@]}"; do
        ! has_line "$got" "$word" || fail "'$*' offers '$word'"
    done
}

# Command line (words; the last one is being completed) -> wanted, unwanted.
expect "-" "*" vqmeter ""
expect "-" "*" vqmeter 1920 ""
expect "a.yuv|a.y4m|manifest.csv|clips dir" "-" vqmeter 1920 1080 ""
expect "a.yuv|a.y4m" "manifest.csv" vqmeter 1920 1080 a.yuv a
expect "-" "*" vqmeter 1920 1080 a.yuv b.yuv out.txt ""
expect "--format|--quiet|--version|--help" "-" vqmeter-probe --
expect "text|json" "csv" vqmeter-probe --format ""
expect "json" "text" vqmeter-probe --format=j
expect "a.yuv|a.y4m" "-" vqmeter-probe 1920 1080 a
expect "clips dir/c.yuv" "-" vqmeter-probe "clips dir/"
expect "--rd-metric|--rd" "--format" vqmeter-summary --r
expect "psnr_y_global" "psnr_y|psnr_avg" vqmeter-summary --rd-metric psnr_y_
expect "y,ppe-y|y,ppe-u|y,ppe-v" "y,y|y,u" vqmeter-summary --panels y,ppe
expect "u,y,v|u,y,ppe-y" "u,y,y|u,y,u" vqmeter-summary --panels u,y,
expect "pchip|cubic" "-" vqmeter-summary --bd-method ""
expect "-" "*" vqmeter-summary --label ""
expect "manifest.csv" "-" vqmeter-batch -j 4 man
expect "manifest.csv" "-" vqmeter-batch --jobs=4 --resume man
expect "clips dir" "a.yuv|manifest.csv" vqmeter-batch manifest.csv ""
expect "clips dir" "a.yuv" vqmeter-batch --row-timeout 60 manifest.csv c
expect "-" "*" vqmeter-batch manifest.csv out ""
expect "-" "*" vqmeter-batch --jobs ""
expect "--pix-fmt|--no-content-check|--shortest|--threads" "-" vqmeter-score --
expect "yuv420p|yuv420p10le|gray16le|nv12|p010le" "yuyv422|rgb24|yuv420p10be" vqmeter-score --pix-fmt ""
expect "yuv420p10le|yuv420p12le|yuv420p16le" "yuv420p|yuv422p10le" vqmeter-score -p yuv420p1
expect "psnr,mse|psnr,ppe|psnr,ssim" "psnr,psnr" vqmeter-score -m psnr,
expect "json" "csv|report" vqmeter-score --format=j
expect "a.yuv|a.y4m" "-" vqmeter-score -s 64x48 a

# Every program the build installs has a completion.
for program in "${programs[@]}"; do
    complete -p "$program" >/dev/null 2>&1 || fail "no completion for the installed program $program"
done

# Against each tool's own --help: its long options are offered, and the
# values it lists for an option ({a,b,...}) are offered for that option.
for entry in "$@"; do
    tool=${entry%%=*} path=${entry#*=}
    help=$("$path" --help 2>&1) || fail "$tool --help failed"
    options=$(grep -oE -- '(^|[ ,])--[a-z][a-z0-9-]*' <<<"$help" | sed 's/^[ ,]//' | sort -u)
    completed=$(offered "$tool" --)
    for option in $options; do
        has_line "$completed" "$option" || fail "$tool --help lists $option, which is not offered"
    done
    while read -r option values; do
        want=$(tr ',' '\n' <<<"$values" | sort)
        got=$(offered "$tool" "$option" "")
        [ "$got" = "$want" ] ||
            fail "$tool --help gives $option the values $values; completion offers ${got//$'\n'/ }"
    done < <(sed -nE 's/^ *(-[a-z],)?(--[a-z][a-z0-9-]*) [A-Z]*:\{([^}]*)\}.*/\2 \3/p' <<<"$help")
done

# vqmeter-score's --pix-fmt values are exactly those it accepts, as it names
# them when refusing another.
for entry in "$@"; do
    [ "${entry%%=*}" = vqmeter-score ] || continue
    refusal=$("${entry#*=}" --pix-fmt no-such-format -s 16x16 "$work/files/a.yuv" "$work/files/a.yuv" 2>&1 >/dev/null || true)
    accepted=$(sed -n 's/.* is not one of \(.*\)$/\1/p' <<<"$refusal" | sed 's/, */\n/g' | sort)
    [ -n "$accepted" ] || fail "vqmeter-score did not name the formats it accepts: $refusal"
    [ "$(offered vqmeter-score --pix-fmt "")" = "$accepted" ] ||
        fail "vqmeter-score accepts --pix-fmt ${accepted//$'\n'/ }; completion offers $(offered vqmeter-score --pix-fmt "" | tr '\n' ' ')"
done

[ "$fail_count" -eq 0 ] || exit 1
echo "completion check: every case holds, for $# tools checked against --help"
