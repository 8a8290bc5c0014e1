#!/usr/bin/env bash
# vqmeter-batch as its users run it, on real pairs that ffmpeg makes here:
# reports byte-identical to vqmeter run by hand, failed rows named with their
# reasons, summaries identical to vqmeter-summary run by hand over the good
# rows, --resume running only what failed or is no longer whole, and the
# faults of manifests, entries, outputs and runs (FIFOs, pipes, devices,
# symbolic links, names that are not UTF-8, an output that names an input,
# endless decodes, full disks, two runs at once, a killed run, Ctrl-C), none
# of which may hang, overwrite or pass as success.
#
# Usage: batch_check.sh SECTION BATCH VQMETER PROBE SUMMARY ROW SCORE [EMULATOR WORDS...]
# SCORE is vqmeter-score, or - where the build has none (the checks of rows
# it scores are then skipped).
# SECTION picks one group of checks (see the end of the file), so that ctest
# runs them side by side. The tools of a cross build (ROW is
# vqmeter-batch-row) are run under the emulator; the script and the shell and
# GNU parallel it uses are this machine's.
# Exits 77 (skipped) where ffmpeg or GNU parallel is missing, and for the
# full-disk checks where a small tmpfs cannot be mounted (not root, or no
# right to mount).
set -uo pipefail
section=$1 batch=$2 vqmeter_exe=$3 probe_exe=$4 summary_exe=$5 row_exe=$6 score_exe=$7
shift 7
emulator=("$@")

for needed in ffmpeg parallel timeout python3; do
    if ! command -v "$needed" >/dev/null; then
        echo "SKIPPED: $needed is not installed here (scripts/test.sh installs ffmpeg and parallel)"
        exit 77
    fi
done

scratch=$(mktemp -d "${TMPDIR:-/tmp}/batch_check.XXXXXX")
mounted=''
cleanup() {
    [ -z "$mounted" ] || umount "$mounted"
    rm -rf "$scratch"
}
trap cleanup EXIT
cd "$scratch" || exit 1
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# The tools under their own names, first on PATH (vqmeter-batch takes them
# from its own directory, else from PATH); wrappers start a cross build's
# binaries under the emulator.
mkdir bin home tmp
tools=("vqmeter:$vqmeter_exe" "vqmeter-probe:$probe_exe" "vqmeter-summary:$summary_exe"
    "vqmeter-batch-row:$row_exe")
[ "$score_exe" = - ] || tools+=("vqmeter-score:$score_exe")
for pair in "${tools[@]}"; do
    printf '#!/bin/sh\nexec %s "$@"\n' "$(printf '%q ' "${emulator[@]}" "${pair#*:}")" >"bin/${pair%%:*}"
    chmod +x "bin/${pair%%:*}"
done
export PATH=$scratch/bin:$PATH
# Nothing may be written to the home directory or left in TMPDIR.
export HOME=$scratch/home TMPDIR=$scratch/tmp
unset PARALLEL

# Runs vqmeter-batch with a time limit; sets $status, $out and $err.
run_batch() {
    status=0
    timeout 300 "$batch" "$@" </dev/null >"$scratch/stdout" 2>"$scratch/stderr" || status=$?
    out=$(cat "$scratch/stdout")
    err=$(cat "$scratch/stderr")
    [ "$status" -ne 124 ] || fail "vqmeter-batch $* did not finish within 300 s"
}
expect_status() {
    [ "$status" -eq "$1" ] || fail "$2: status $status, not $1; stderr: $err"
}
expect_in_err() {
    grep -qF -- "$1" <<<"$err" || fail "$2: stderr lacks '$1'; it has: $err"
}
# The report vqmeter writes by hand for the pair, compared byte for byte.
expect_report_by_hand() { # LABEL OUTDIR W H REF DIST
    "$scratch/bin/vqmeter" "$3" "$4" "$5" "$6" "$scratch/by-hand.psnr" ||
        fail "$1: vqmeter by hand failed"
    cmp -s "$scratch/by-hand.psnr" "$2/$1.psnr" || fail "$1: $2/$1.psnr differs from vqmeter run by hand"
}
# The summaries in OUTDIR against vqmeter-summary run by hand over LABEL...
expect_summaries_by_hand() { # OUTDIR LABEL...
    local dir=$1 label
    shift
    local args=()
    for label in "$@"; do args+=("--label=$label"); done
    args+=(--)
    # A row vqmeter-score scored has LABEL.json for its report.
    for label in "$@"; do
        # (summary.json is the run's, and x.meta.json row x's sidecar.)
        if [ -e "$dir/$label.json" ] && [ "$label" != summary ] && [ "${label%.meta}" = "$label" ]; then
            args+=("$label.json")
        else
            args+=("$label.psnr")
        fi
    done
    mkdir -p "$scratch/by-hand"
    (
        cd "$dir" &&
            vqmeter-summary --plot "$scratch/by-hand/plot.svg" "${args[@]}" >"$scratch/by-hand/summary.txt" &&
            vqmeter-summary --format csv "${args[@]}" >"$scratch/by-hand/summary.csv" &&
            vqmeter-summary --format json "${args[@]}" >"$scratch/by-hand/summary.json"
    ) || fail "vqmeter-summary by hand failed in $dir"
    (cd "$dir" && vqmeter-summary --frames --format csv "${args[@]}" >"$scratch/by-hand/frames.csv") ||
        fail "vqmeter-summary --frames by hand failed in $dir"
    local names=(summary.txt summary.csv summary.json plot.svg frames.csv)
    local name
    for name in "${names[@]}"; do
        cmp -s "$scratch/by-hand/$name" "$dir/$name" || fail "$dir/$name differs from vqmeter-summary by hand"
    done
    rm -rf "$scratch/by-hand"
}
# A run whose every row succeeded: status 0, nothing printed.
expect_all_good() { # WHAT
    expect_status 0 "$1"
    [ -z "$err" ] || fail "$1: stderr is not empty: $err"
    [ -z "$out" ] || fail "$1: stdout is not empty: $out"
}
# Number of joblog entries.
joblog_entries() {
    echo $(($(wc -l <"$1") - 1))
}
# ---------------------------------------------------------------------------
# Pairs: testsrc2 and mandelbrot clips, each encoded with mpeg4 at several
# quantisers and decoded back to raw 8-bit 4:2:0 (8 frames each). One ffmpeg
# writes the clip and its encodes, one more decodes them all: starting ffmpeg
# costs a fifth of a second of processor time, more than these clips.
ff() {
    ffmpeg -nostdin -loglevel error -y "$@" || fail "ffmpeg $*"
}
make_pairs() { # SIZE SOURCE Q...
    local size=$1 source=$2 q i=0
    shift 2
    mkdir -p clips
    local encodes=() decodes=()
    for q in "$@"; do
        encodes+=(-frames:v 8 -pix_fmt yuv420p -c:v mpeg4 -q:v "$q" "clips/$source-$size-q$q.nut")
        decodes+=(-i "clips/$source-$size-q$q.nut")
    done
    ff -f lavfi -i "$source=s=$size:r=25" -frames:v 8 -pix_fmt yuv420p -f rawvideo \
        "clips/$source-$size.yuv" "${encodes[@]}"
    for q in "$@"; do
        decodes+=(-map "$i:v" -f rawvideo -pix_fmt yuv420p "clips/$source-$size-q$q.yuv")
        i=$((i + 1))
    done
    ff "${decodes[@]}"
}
decode_cmd() { # NUT
    echo "|ffmpeg -nostdin -loglevel error -i $1 -f rawvideo -pix_fmt yuv420p -"
}
# The pair most checks use: $ref and its decode $dec, 176x144, 8 frames.
ref=clips/testsrc2-176x144.yuv
dec=clips/testsrc2-176x144-q12.yuv
good_row="176,144,$ref,$dec"
small_pair() {
    make_pairs 176x144 testsrc2 12
    printf 'label,width,height,reference,distorted\na,%s\n' "$good_row" >one.csv
}
# No process left running whose command line holds TEXT (after a moment to
# end in).
expect_no_process() { # TEXT WHAT
    local i
    for i in $(seq 1 50); do
        pgrep -f -- "$1" >/dev/null || return 0
        sleep 0.1
    done
    fail "$2: processes still running: $(pgrep -af -- "$1")"
}
# Waits until FILE exists (a row has started), for up to a minute.
wait_for_file() { # FILE
    local i
    for i in $(seq 1 600); do
        [ ! -e "$1" ] || return 0
        sleep 0.1
    done
    fail "$1 did not appear within a minute"
}

# ---------------------------------------------------------------------------
# A run of a dozen pairs at two sizes, one with a missing decode, one with a
# wrong width, one decoded through a pipe; then --resume.
section_dozen() {
    for size in 176x144 352x288; do
        for source in testsrc2 mandelbrot; do
            make_pairs "$size" "$source" 4 12 31
        done
    done
    cat >dozen.csv <<EOF
label,width,height,reference,distorted
ts-qcif-q4,176,144,clips/testsrc2-176x144.yuv,clips/testsrc2-176x144-q4.yuv
ts-qcif-q12,176,144,clips/testsrc2-176x144.yuv,clips/testsrc2-176x144-q12.yuv
ts-qcif-q31,176,144,clips/testsrc2-176x144.yuv,clips/testsrc2-176x144-q31.yuv
mb-qcif-q4,176,144,clips/mandelbrot-176x144.yuv,clips/mandelbrot-176x144-q4.yuv
mb-qcif-q12,176,144,clips/mandelbrot-176x144.yuv,missing/mandelbrot-176x144-q12.yuv
mb-qcif-q31,176,144,clips/mandelbrot-176x144.yuv,$(decode_cmd clips/mandelbrot-176x144-q31.nut)
ts-cif-q4,352,288,clips/testsrc2-352x288.yuv,clips/testsrc2-352x288-q4.yuv
ts-cif-q12,320,288,clips/testsrc2-352x288.yuv,clips/testsrc2-352x288-q12.yuv
ts-cif-q31,352,288,clips/testsrc2-352x288.yuv,clips/testsrc2-352x288-q31.yuv
mb-cif-q4,352,288,clips/mandelbrot-352x288.yuv,clips/mandelbrot-352x288-q4.yuv
mb-cif-q12,352,288,clips/mandelbrot-352x288.yuv,clips/mandelbrot-352x288-q12.yuv
mb-cif-q31,352,288,clips/mandelbrot-352x288.yuv,clips/mandelbrot-352x288-q31.yuv
EOF
    good_rows=(ts-qcif-q4 ts-qcif-q12 ts-qcif-q31 mb-qcif-q4 mb-qcif-q31 ts-cif-q4 ts-cif-q31 mb-cif-q4
        mb-cif-q12 mb-cif-q31)
    # The pair behind each label, for vqmeter by hand (the piped row decoded to
    # a file).
    pair_of() {
        local source=${1%%-*} size q=${1##*-}
        case $source in ts) source=testsrc2 ;; mb) source=mandelbrot ;; esac
        case $1 in *-qcif-*) size=176x144 ;; *) size=352x288 ;; esac
        echo "${size%x*} ${size#*x} clips/$source-$size.yuv clips/$source-$size-$q.yuv"
    }

    run_batch dozen.csv out
    expect_status 1 "the dozen rows"
    [ -z "$out" ] || fail "the dozen rows: stdout is not empty: $out"
    expect_in_err "vqmeter-batch: mb-qcif-q12: vqmeter-probe: missing/mandelbrot-176x144-q12.yuv: cannot be opened" \
        "the missing decode"
    expect_in_err "vqmeter-batch: ts-cif-q12: vqmeter-probe: clips/testsrc2-352x288.yuv:" "the wrong width"
    expect_in_err "vqmeter-batch: 2 of 12 rows failed; the summary covers the 10 others" "the dozen rows"
    [ "$(grep -c '^vqmeter-batch: [a-z-]*q[0-9]*: ' <<<"$err")" -eq 2 ] || fail "the dozen rows: not two failed rows: $err"
    grep -qF "320x288" out/ts-cif-q12.probe || fail "ts-cif-q12.probe does not name the size tried"
    for label in mb-qcif-q12 ts-cif-q12; do
        [ ! -e "out/$label.psnr" ] || fail "the failed row $label left a report"
        [ -s "out/$label.failed" ] || fail "the failed row $label has no $label.failed"
    done
    for label in "${good_rows[@]}"; do
        # shellcheck disable=SC2046
        expect_report_by_hand "$label" out $(pair_of "$label")
        [ ! -e "out/$label.failed" ] || fail "the good row $label has a .failed file"
    done
    grep -qx 'distorted: a command, not probed (vqmeter-probe reads files only)' out/mb-qcif-q31.probe ||
        fail "the piped row's probe file does not say the command was not probed"
    expect_summaries_by_hand out "${good_rows[@]}"
    # frames.csv: a header and a row for each of the 8 frames of the 10 good rows,
    # labelled as in the manifest, in manifest order.
    [ "$(head -n 1 out/frames.csv)" = "label,file,frame,psnr_y,psnr_u,psnr_v,ppe_y,ppe_u,ppe_v,psnr_avg" ] ||
        fail "frames.csv starts '$(head -n 1 out/frames.csv)'"
    [ "$(sed 1d out/frames.csv | cut -d, -f1 | uniq | tr '\n' ' ')" = "${good_rows[*]} " ] ||
        fail "frames.csv's labels: $(sed 1d out/frames.csv | cut -d, -f1 | uniq | tr '\n' ' ')"
    [ "$(sed 1d out/frames.csv | wc -l)" -eq 80 ] || fail "frames.csv has $(sed 1d out/frames.csv | wc -l) rows, not 80"
    grep -q '^mb-qcif-q31,mb-qcif-q31.psnr,7,' out/frames.csv || fail "frames.csv lacks the piped row's last frame"
    [ "$(joblog_entries out/joblog)" -eq 12 ] || fail "the joblog has $(joblog_entries out/joblog) entries, not 12"
    [ "$(awk -F '\t' 'NR > 1 && $7 != 0' out/joblog | wc -l)" -eq 2 ] || fail "the joblog has not two failed entries"

    # The two rows fixed: the missing decode made, the width corrected. --resume
    # runs those two and nothing else, and the summary covers all twelve.
    mkdir missing
    cp clips/mandelbrot-176x144-q12.yuv missing/
    sed -i 's/^ts-cif-q12,320,/ts-cif-q12,352,/' dozen.csv
    cp out/ts-qcif-q4.psnr ts-qcif-q4.before
    touch -d '2000-01-01' out/ts-qcif-q4.psnr
    run_batch --resume dozen.csv out
    expect_all_good "resume"
    [ "$(joblog_entries out/joblog)" -eq 14 ] || fail "resume: the joblog has $(joblog_entries out/joblog) entries, not 14"
    [ "$(tail -n 2 out/joblog | cut -f 1 | sort -n | tr '\n' ' ')" = "5 8 " ] ||
        fail "resume ran rows $(tail -n 2 out/joblog | cut -f 1 | tr '\n' ' '), not 5 and 8"
    [ "$(tail -n 2 out/joblog | cut -f 7 | tr '\n' ' ')" = "0 0 " ] || fail "resume: the rerun rows failed again"
    [ "$(stat -c %Y out/ts-qcif-q4.psnr)" -eq "$(date -d 2000-01-01 +%s)" ] || fail "resume rewrote a good row's report"
    mapfile -t all_rows < <(sed 1d dozen.csv | cut -d, -f1)
    for label in mb-qcif-q12 ts-cif-q12; do
        # shellcheck disable=SC2046
        expect_report_by_hand "$label" out $(pair_of "$label")
        [ ! -e "out/$label.failed" ] || fail "resume: $label.failed is left after the row succeeded"
    done
    expect_summaries_by_hand out "${all_rows[@]}"
    # Nothing left to do: a second --resume runs nothing.
    run_batch --resume dozen.csv out
    expect_all_good "resume with nothing to do"
    [ "$(joblog_entries out/joblog)" -eq 14 ] || fail "a resume with nothing to do ran rows"
    # A row that succeeded and has changed since cannot be resumed: its report
    # would stand for another pair.
    sed 's/^ts-qcif-q4,176,144,clips\/testsrc2/ts-qcif-q4,176,144,clips\/mandelbrot/' dozen.csv >changed.csv
    run_batch --resume changed.csv out
    expect_status 2 "resume of a changed row"
    expect_in_err "row 1 (ts-qcif-q4) succeeded in the run being resumed but differs now" "resume of a changed row"
    [ "$(joblog_entries out/joblog)" -eq 14 ] || fail "the refused resume ran rows"
    # Without --resume, every row runs again, in one or two jobs at a time, with
    # the same reports.
    for jobs in 1 2; do
        run_batch -j "$jobs" dozen.csv "out-j$jobs"
        expect_all_good "-j $jobs"
        for label in "${all_rows[@]}"; do
            cmp -s "out/$label.psnr" "out-j$jobs/$label.psnr" || fail "-j $jobs: $label.psnr differs"
        done
    done

}

# ---------------------------------------------------------------------------
# Entries: commands that fail, stop early or run long, entries that are not
# regular files, and bad sizes. Each row fails with its reason, the others
# still succeed, and nothing hangs.
section_entries() {
    small_pair
    mkfifo entry.fifo
    ln -s "$dec" entry-link.yuv
    mkdir entry-dir
    cat >entries.csv <<EOF
label,width,height,reference,distorted
fails,176,144,$ref,"|cat $dec; exit 3"
short,176,144,$ref,|head -c 50000 $dec
empty,176,144,$ref,|true
longer,176,144,$ref,"|for i in 1 2 3 4 5 6 7 8 9 10; do cat $dec; done"
one-more,176,144,$ref,"|cat $dec; head -c 38016 $dec"
both-differ,176,144,|cat $ref,|head -c 38016 $dec
no-command,176,144,$ref,|
both-piped,176,144,|cat $ref,|cat $dec
link,176,144,$ref,entry-link.yuv
fifo,176,144,$ref,entry.fifo
device,176,144,$ref,/dev/zero
stdin,176,144,$ref,/dev/stdin
directory,176,144,$ref,entry-dir
no-reference,176,144,,$dec
word-width,abc,144,$ref,$dec
zero-height,176,0,$ref,$dec
too-wide,4096,144,$ref,$dec
blank-width, 176 ,144,$ref,$dec
EOF
    run_batch entries.csv entries
    expect_status 1 "entries"
    while IFS='|' read -r label reason; do
        expect_in_err "vqmeter-batch: $label: $reason" "entry row $label"
    done <<'EOF'
fails|the distorted command exited with status 3
short|the distorted command gave 50000 bytes: 1 whole frames of 176x144 and 11984 bytes left over
empty|the distorted command wrote nothing
longer|different numbers of 176x144 frames: the reference has 8, the distorted command gave more than 8 (stopped once past 304128 bytes)
one-more|different numbers of 176x144 frames: the reference has 8, the distorted command gave more than 8 (stopped once past 304128 bytes)
both-differ|different numbers of 176x144 frames: the reference command gave more than 1, the distorted command gave 1
no-command|the distorted command is empty
fifo|vqmeter-probe: entry.fifo: cannot be probed: it is a pipe (FIFO)
device|vqmeter-probe: /dev/zero: cannot be probed: it is a character device
stdin|vqmeter-probe: /dev/stdin: cannot be probed
directory|vqmeter-probe: entry-dir: cannot be probed
no-reference|the reference entry is empty
word-width|width 'abc' is not a whole number from 1 to 2048
zero-height|height '0' is not a whole number from 1 to 2048
too-wide|width '4096' is not a whole number from 1 to 2048
EOF
    expect_in_err "vqmeter-batch: 15 of 18 rows failed; the summary covers the 3 others" "entries"
    expect_report_by_hand both-piped entries 176 144 "$ref" "$dec"
    expect_report_by_hand link entries 176 144 "$ref" "$dec"
    expect_report_by_hand blank-width entries 176 144 "$ref" "$dec"
    expect_summaries_by_hand entries both-piped link blank-width
    [ -s entries/both-piped.probe ] || fail "a row of two commands has no probe file"
    [ ! -e entries/both-piped.decode ] || fail "commands silent on standard error left a .decode file"
    grep -q '3' entries/fails.failed || fail "fails.failed lacks the command's status"

    # A decoder's standard error goes to LABEL.decode, its last line into the reason.
    cat >stderr.csv <<EOF
label,width,height,reference,distorted
noisy,176,144,$ref,"|echo first >&2; echo 'decode error at frame 3' >&2; exit 1"
EOF
    run_batch stderr.csv stderr-out
    expect_status 1 "a failing decoder"
    expect_in_err "noisy: the distorted command exited with status 1 (decode error at frame 3)" "a failing decoder"
    [ "$(cat stderr-out/noisy.decode)" = $'first\ndecode error at frame 3' ] || fail "noisy.decode: $(cat stderr-out/noisy.decode)"

}

# ---------------------------------------------------------------------------
# Labels and manifests checked before anything runs: status 2, no joblog, no
# report, no directory made; and the command line.
section_manifests() {
    small_pair
    mkdir entry-dir
    long_label=$(printf 'x%.0s' $(seq 241))
    while IFS='|' read -r name manifest message; do
        printf '%b' "$manifest" >bad.csv
        run_batch bad.csv "bad-$name"
        expect_status 2 "manifest $name"
        expect_in_err "$message" "manifest $name"
        [ ! -e "bad-$name/joblog" ] || fail "manifest $name: a joblog was written"
        [ -z "$(ls -A "bad-$name" 2>/dev/null)" ] || fail "manifest $name: files were written: $(ls -A "bad-$name")"
    done <<EOF
duplicate|label,width,height,reference,distorted\na,$good_row\nb,$good_row\na,$good_row\n|bad.csv:4: the label "a" is also on line 2
empty-label|label,width,height,reference,distorted\n,$good_row\n|bad.csv:2: an empty label
slash|label,width,height,reference,distorted\na/b,$good_row\n|bad.csv:2: the label "a/b" has a /
dot|label,width,height,reference,distorted\n.,$good_row\n|bad.csv:2: the label "." cannot name files
dotdot|label,width,height,reference,distorted\n..,$good_row\n|bad.csv:2: the label ".." cannot name files
long|label,width,height,reference,distorted\n$long_label,$good_row\n|bad.csv:2: a label of 241 bytes
line-break|label,width,height,reference,distorted\n"a\nb",$good_row\n|bad.csv:2: a quoted field is not closed on its line
no-header|a,$good_row\n|bad.csv:1: the header row lacks
missing-column|label,width,height,reference\na,176,144,$ref\n|the header row lacks distorted
twice|label,width,height,reference,distorted,label\na,$good_row,b\n|names column "label" twice
fields|label,width,height,reference,distorted\na,176,144,$ref\n|bad.csv:2: 4 fields, but the header has 5
stray-quote|label,width,height,reference,distorted\na"b,$good_row\n|a quote inside unquoted field 1
after-quote|label,width,height,reference,distorted\n"a"b,$good_row\n|text after the closing quote of field 1
header-only|label,width,height,reference,distorted\n|no rows after the header
empty|\n\n|no header row
nul|label,width,height,reference,distorted\na\0,$good_row\n|holds a NUL byte
bitrate|label,width,height,reference,distorted,bitrate\na,$good_row,fast\n|bad.csv:2: bitrate 'fast' is not a number of kbit/s
bitrate-sign|label,width,height,reference,distorted,bitrate\na,$good_row,-5\n|bad.csv:2: bitrate '-5' is not a number of kbit/s
bitrate-zero|label,width,height,reference,distorted,bitrate\na,$good_row,0\n|bad.csv:2: bitrate '0' is not a number of kbit/s
bitrate-exponent|label,width,height,reference,distorted,bitrate\na,$good_row,1e3\n|bad.csv:2: bitrate '1e3' is not a number of kbit/s
fps|label,width,height,reference,distorted,encoded,fps\na,$good_row,$dec,25/0\n|bad.csv:2: fps '25/0' is not a frame rate
fps-word|label,width,height,reference,distorted,fps\na,$good_row,pal\n|bad.csv:2: fps 'pal' is not a frame rate
encoded-without-fps|label,width,height,reference,distorted,encoded\na,$good_row,$dec\n|bad.csv:2: encoded is given without fps
encoded-empty-fps|label,width,height,reference,distorted,encoded,fps\nb,$good_row,,25\na,$good_row,$dec,\n|bad.csv:3: encoded is given without fps
both-rates|label,width,height,reference,distorted,bitrate,encoded,fps\na,$good_row,800,$dec,25\n|bad.csv:2: both bitrate and encoded are given
EOF
    run_batch missing.csv bad-missing-manifest
    expect_status 2 "a missing manifest"
    expect_in_err "cannot read the manifest missing.csv" "a missing manifest"
    run_batch entry-dir bad-dir-manifest
    expect_status 2 "a directory as the manifest"

    # Command lines.
    echo "label,width,height,reference,distorted" >one.csv
    echo "a,$good_row" >>one.csv
    touch plain-file
    while IFS='|' read -r message args; do
        # shellcheck disable=SC2086
        run_batch $args
        expect_status 2 "vqmeter-batch $args"
        expect_in_err "$message" "vqmeter-batch $args"
    done <<'EOF'
a MANIFEST and an OUTDIR are needed|one.csv
one MANIFEST and one OUTDIR, not more operands|one.csv o1 o2
unknown option '--fast'|--fast one.csv o3
-j '0' is not a number of jobs|-j 0 one.csv o4
-j 'x' is not a number of jobs|-jx one.csv o5
-j needs a number of jobs|one.csv o6 -j
--sshloginfile 'no-hosts' is not a readable file|--sshloginfile no-hosts one.csv o7
OUTDIR plain-file is not a directory|one.csv plain-file
OUTDIR /dev/null is not a directory|one.csv /dev/null
--row-timeout '0' is not a number of seconds|--row-timeout 0 one.csv o8
--row-timeout '1.5' is not a number of seconds|--row-timeout=1.5 one.csv o9
--row-timeout needs a number of seconds|one.csv o10 --row-timeout
EOF
    for o in o3 o4 o5 o6 o7 o8 o9 o10; do [ ! -e "$o" ] || fail "a refused command line made $o"; done
    run_batch "" out-empty
    expect_status 2 "an empty manifest operand"
    run_batch --help
    expect_status 0 "--help"
    grep -qF "Usage: vqmeter-batch [-j N] [--sshloginfile FILE] [--resume] [--row-timeout SECONDS]" <<<"$out" ||
        fail "--help: $out"
    grep -qF "[--no-commands] MANIFEST.csv OUTDIR" <<<"$out" || fail "--help: $out"
    run_batch --version
    [ "$out" = "vqmeter-batch $(sed -n 's/^vqmeter-probe //p' <<<"$("$scratch/bin/vqmeter-probe" --version)")" ] ||
        fail "--version: $out"

}

# ---------------------------------------------------------------------------
# An input that is one of the files the run writes is refused before
# anything runs, however it is named, and stays as it was.
section_outputs() {
    small_pair
    mkdir entry-dir
    mkdir clash
    cp "$dec" clash/summary.txt
    cp "$dec" clash/other.psnr
    ln -s clash/summary.txt clash-link.yuv
    cp "$dec" clash/joblog.keep
    ln -s joblog.keep clash/joblog
    while IFS='|' read -r name distorted message; do
        printf 'label,width,height,reference,distorted\nother,%s\nb,176,144,%s,%s\n' "$good_row" "$ref" "$distorted" >clash.csv
        before=$(md5sum clash/summary.txt clash/other.psnr clash/joblog.keep)
        run_batch clash.csv clash
        expect_status 2 "an input that is an output: $name"
        expect_in_err "$message" "an input that is an output: $name"
        [ "$(md5sum clash/summary.txt clash/other.psnr clash/joblog.keep)" = "$before" ] ||
            fail "an input that is an output: $name: an input changed"
    done <<EOF
summary|clash/summary.txt|/clash/summary.txt is an input of this run and a file it writes
report|clash/other.psnr|/clash/other.psnr is an input of this run and a file it writes
link|clash-link.yuv|/clash/summary.txt is an input of this run and a file it writes
dot-dot|entry-dir/../clash/summary.txt|/clash/summary.txt is an input of this run and a file it writes
EOF
    cp one.csv clash/frames.csv
    run_batch clash/frames.csv clash
    expect_status 2 "the manifest as an output"
    expect_in_err "/clash/frames.csv is an input of this run and a file it writes" "the manifest as an output"
    # A joblog that is a link is never appended to.
    rm -f clash/joblog
    ln -s joblog.keep clash/joblog
    printf 'label,width,height,reference,distorted\nother,%s\n' "$good_row" >clash.csv
    run_batch --resume clash.csv clash
    expect_status 2 "a joblog that is a link"
    expect_in_err "joblog is not a file of its own" "a joblog that is a link"
    cmp -s "$dec" clash/joblog.keep || fail "the file behind a linked joblog changed"
    # Outputs that are links to other files are replaced, never written through.
    mkdir linked
    cp "$dec" victim.yuv
    for name in other.psnr other.probe other.failed other.meta.json summary.txt plot.svg; do
        ln -s ../victim.yuv "linked/$name"
    done
    run_batch clash.csv linked
    expect_all_good "outputs that are links"
    cmp -s "$dec" victim.yuv || fail "a link in OUTDIR made the run write through it"
    if [ -L linked/other.psnr ] || [ -L linked/summary.txt ] || [ -L linked/other.meta.json ]; then
        fail "a link in OUTDIR was not replaced"
    fi

    # Inputs are told by what they are: a name that is not UTF-8 (café in
    # Latin-1, and in UTF-8), a second hard link, and a file not made yet,
    # named through another path to OUTDIR.
    local latin1=$'caf\xe9' utf8=$'caf\xc3\xa9' pair name distorted
    mkdir named
    # Each name, and how a message shows it.
    for pair in "$latin1/caf\\xe9" "$utf8/$utf8"; do
        name=${pair%%/*}
        cp "$dec" "named/$name.probe"
        printf 'label,width,height,reference,distorted\n%s,%s,%s\n' "$name" "176,144,$ref" \
            "named/$name.probe" >named.csv
        run_batch named.csv named
        expect_status 2 "an input named by bytes that are not all ASCII"
        expect_in_err "/named/${pair#*/}.probe is an input of this run and a file it writes" \
            "an input named by bytes that are not all ASCII"
        cmp -s "$dec" "named/$name.probe" || fail "the input named/${pair#*/}.probe was written over"
    done
    cp "$dec" hard-link.yuv
    ln hard-link.yuv named/x.psnr
    printf 'label,width,height,reference,distorted\nx,176,144,%s,hard-link.yuv\n' "$ref" >named.csv
    run_batch named.csv named
    expect_status 2 "an input that is a hard link of an output"
    expect_in_err "/named/x.psnr is an input of this run and a file it writes" "a hard link of an output"
    cmp -s "$dec" hard-link.yuv || fail "the input hard-link.yuv was written over"
    rm named/x.psnr
    for distorted in named/x.meta.json ./named/../named/summary.csv named/y.decode; do
        printf 'label,width,height,reference,distorted\nx,176,144,%s,%s\ny,%s\n' "$ref" "$distorted" \
            "$good_row" >named.csv
        run_batch named.csv named
        expect_status 2 "an input that is an output not made yet ($distorted)"
        expect_in_err "/named/${distorted##*/} is an input of this run and a file it writes" \
            "an input that is an output not made yet ($distorted)"
    done

}

# ---------------------------------------------------------------------------
# Manifests from a FIFO, a pipe and a link; CSV quoting, a BOM and CRLF line
# ends; labels, paths and commands with blanks and shell metacharacters reach
# the tools as they are and are never run; many hosts; a progress bar.
section_quoting() {
    small_pair
    # the tools as they are and are never run.
    mkdir 'odd dir'
    cp "$dec" "odd dir/\$(touch pwned) 'q' \"d\" ;x.yuv"
    odd_label="odd \$(touch pwned) \`touch pwned\` 'q' \"d\" ;&|<>*?"
    {
        printf '\357\273\277label,width,height,reference,distorted\r\n'
        # shellcheck disable=SC2016 # the $(...) is manifest text, never to run
        printf '"%s",176,144,%s,"odd dir/$(touch pwned) \x27q\x27 ""d"" ;x.yuv"\r\n' "${odd_label//\"/\"\"}" "$ref"
        printf '"-dash, comma",176,144,"%s","|cat ""%s"""\r\n' "$ref" "$dec"
        printf '\r\n'
    } >quoted.csv
    run_batch quoted.csv quoted
    expect_all_good "quoted fields"
    if [ -e pwned ] || [ -e quoted/pwned ]; then fail "manifest text was run as a command"; fi
    expect_report_by_hand "$odd_label" quoted 176 144 "$ref" "odd dir/\$(touch pwned) 'q' \"d\" ;x.yuv"
    expect_report_by_hand "-dash, comma" quoted 176 144 "$ref" "$dec"
    expect_summaries_by_hand quoted "$odd_label" "-dash, comma"
    for source in fifo pipe link; do
        case $source in
        fifo)
            mkfifo manifest.fifo
            timeout 60 sh -c 'cat quoted.csv >manifest.fifo' &
            writer=$!
            run_batch manifest.fifo "from-$source"
            wait "$writer" || fail "the manifest FIFO's writer failed"
            ;;
        pipe)
            status=0
            timeout 300 "$batch" /dev/stdin "from-$source" <quoted.csv >stdout 2>stderr || status=$?
            out=$(cat stdout) err=$(cat stderr)
            ;;
        link)
            ln -s quoted.csv manifest-link.csv
            run_batch manifest-link.csv "from-$source"
            ;;
        esac
        expect_all_good "a manifest from a $source"
        cmp -s "quoted/-dash, comma.psnr" "from-$source/-dash, comma.psnr" || fail "a manifest from a $source"
    done

    # Many hosts: an --sshloginfile of this machine (":"), and one of a host
    # reached through a stand-in for ssh that runs the command here, so the
    # command line crosses a remote shell's quoting as it would over ssh.
    echo ":" >local-hosts
    run_batch --sshloginfile local-hosts quoted.csv hosts-local
    expect_all_good "--sshloginfile with this machine"
    cat >fake-ssh <<'EOF'
#!/bin/sh
# ssh [options] HOST [--] COMMAND...: runs COMMAND here through a shell.
while [ $# -gt 0 ]; do case $1 in -*) shift ;; *) break ;; esac; done
shift
[ "${1:-}" != -- ] || shift
exec sh -c "$*"
EOF
    chmod +x fake-ssh
    echo "2/remote-host" >remote-hosts
    PARALLEL_SSH=$scratch/fake-ssh run_batch --sshloginfile remote-hosts quoted.csv hosts-remote
    expect_all_good "--sshloginfile with a remote host"
    [ "$(awk -F '\t' 'NR > 1 { print $2 }' hosts-remote/joblog | sort -u)" = remote-host ] ||
        fail "the rows did not run on the remote host"
    expect_report_by_hand "$odd_label" hosts-remote 176 144 "$ref" "odd dir/\$(touch pwned) 'q' \"d\" ;x.yuv"
    [ ! -e pwned ] || fail "manifest text was run as a command on the remote host"

    # A progress bar on a terminal only: the runs above had none on their
    # standard error; under a terminal (script(1)) the bar shows.
    if command -v script >/dev/null; then
        timeout 300 script -qec "$(printf '%q ' "$batch" one.csv tty-out)" /dev/null >tty.log 2>&1 </dev/null
        grep -q '100%' tty.log || fail "no progress bar on a terminal: $(head -c 300 tty.log)"
    fi
}

# ---------------------------------------------------------------------------
# Limits: a decode that never ends or writes without end, a row that takes
# too long, a field longer than a program's argument, and a manifest whose
# commands are refused. Each is a row failed by name (or a manifest refused
# with its line), never a run that hangs, fills the disk or stops every row.
section_limits() {
    small_pair
    # The endless commands carry this run's process id, so that the check that
    # none is left running never sees another program's `cat /dev/zero`. Two
    # endless inputs of equal length run until the time limit: they trickle a
    # frame at a time, where two `cat /dev/zero` kept both cores busy for it.
    local endless="cat /dev/zero /dev/null/$$" sleeper="sleep 120.$$"
    local trickle="while :; do head -c 38016 /dev/zero; sleep 0.2; done # trickle.$$"
    cat >limits.csv <<EOF
label,width,height,reference,distorted
zero,176,144,$ref,|$endless
zero-reference,176,144,|$endless,$dec
zeros,176,144,|$trickle,|$trickle
sleeps,176,144,$ref,|$sleeper
late,176,144,$ref,"|sleep 1; cat $dec"
good,$good_row
EOF
    # The time limit leaves a loaded machine room for the rows that end; the
    # run must still end long before the sleep of 120 s would.
    local start=$SECONDS
    run_batch --row-timeout 10 limits.csv limits
    expect_status 1 "limits"
    [ $((SECONDS - start)) -lt 100 ] || fail "limits: the run took $((SECONDS - start)) s"
    while IFS='|' read -r label reason; do
        expect_in_err "vqmeter-batch: $label: $reason" "limit row $label"
    done <<'EOF'
zero|different numbers of 176x144 frames: the reference has 8, the distorted command gave more than 8 (stopped once past 304128 bytes)
zero-reference|different numbers of 176x144 frames: the reference command gave more than 8 (stopped once past 304128 bytes), the distorted has 8
zeros|did not finish within --row-timeout 10 seconds; stopped
sleeps|did not finish within --row-timeout 10 seconds; stopped
EOF
    expect_in_err "vqmeter-batch: 4 of 6 rows failed; the summary covers the 2 others" "limits"
    expect_report_by_hand late limits 176 144 "$ref" "$dec"
    expect_report_by_hand good limits 176 144 "$ref" "$dec"
    expect_no_process "$endless" "limits"
    expect_no_process "trickle.$$" "limits"
    expect_no_process "$sleeper" "limits"
    # Without --row-timeout an endless decode against a file is still stopped.
    grep -v -e zeros -e sleeps limits.csv >no-timeout.csv
    run_batch no-timeout.csv no-timeout
    expect_status 1 "an endless decode without --row-timeout"
    expect_in_err "vqmeter-batch: zero: different numbers of 176x144 frames" "an endless decode without --row-timeout"

    # A field longer than a program takes as one argument is refused with its
    # line; one just under that runs.
    local long_comment fits too_long
    long_comment=$(head -c 131000 /dev/zero | tr '\0' x)
    fits="|cat $dec #$long_comment"
    too_long="$fits$(head -c $((131072 - ${#fits})) /dev/zero | tr '\0' y)"
    {
        echo "label,width,height,reference,distorted"
        echo "a,$good_row"
        echo "b,176,144,$ref,$fits"
        echo "c,176,144,$ref,$too_long"
    } >long.csv
    run_batch long.csv long
    expect_status 2 "a field longer than an argument"
    expect_in_err "long.csv:4: the distorted field is 131072 bytes long; at most 131071" "a long field"
    [ ! -e long/joblog ] || fail "a long field: rows ran"
    sed -i '$d' long.csv
    run_batch long.csv long
    expect_all_good "a field just short of the longest argument"
    expect_report_by_hand b long 176 144 "$ref" "$dec"

    # --no-commands: a manifest with a command is refused whole; files run.
    run_batch --no-commands limits.csv refused
    expect_status 2 "--no-commands"
    expect_in_err "limits.csv:2: the distorted entry is a command, which --no-commands refuses" "--no-commands"
    expect_in_err "limits.csv:3: the reference entry is a command, which --no-commands refuses" "--no-commands"
    [ -z "$(ls -A refused 2>/dev/null)" ] || fail "--no-commands: files were written: $(ls -A refused)"
    printf 'label,width,height,reference,distorted\na,%s\nb,176,144,%s,./|pipe-name.yuv\n' "$good_row" "$ref" >files.csv
    cp "$dec" '|pipe-name.yuv'
    run_batch --no-commands files.csv files
    expect_all_good "--no-commands with files only"
    expect_report_by_hand b files 176 144 "$ref" '|pipe-name.yuv'
    printf 'label,width,height,reference,distorted,encoded,fps\na,%s,|cat %s,25\n' "$good_row" "$dec" >encoded.csv
    run_batch encoded.csv encoded
    expect_status 2 "an encoded entry that is a command"
    expect_in_err "encoded.csv:2: encoded names a file, not a command" "an encoded entry that is a command"
}

# ---------------------------------------------------------------------------
# Runs: one run per OUTDIR at a time, also after the run's driver was killed
# with its rows still running; Ctrl-C stops the run and its decodes, ends
# with 130 and leaves nothing behind.
section_runs() {
    small_pair
    local i
    # Each row's decode waits until the file gate exists (a minute at most),
    # so that its run is still going for as long as the checks need, however
    # loaded the machine, and no longer: no fixed sleep.
    {
        echo "label,width,height,reference,distorted"
        for i in 1 2 3 4; do
            echo "slow$i,176,144,$ref,|i=0; until [ -e gate ] || [ \$i -ge 600 ]; do sleep 0.1; i=\$((i + 1)); done; cat $dec #runs-marker"
        done
    } >slow.csv
    # Two runs at once: the second is refused and the first completes.
    rm -f gate
    timeout 300 "$batch" -j 2 slow.csv two </dev/null >first.out 2>first.err &
    local first=$!
    wait_for_file two/slow1.probe
    run_batch -j 2 slow.csv two
    expect_status 2 "a second run on the same OUTDIR"
    expect_in_err "OUTDIR two is in use by another run of vqmeter-batch" "a second run on the same OUTDIR"
    touch gate
    wait "$first" || fail "the first of two runs failed: $(cat first.err)"
    [ "$(joblog_entries two/joblog)" -eq 4 ] || fail "two runs: the joblog has $(joblog_entries two/joblog) entries"

    # kill -9 of the driver: its rows run on and hold OUTDIR until they end;
    # then --resume finds every row done, once.
    rm -f gate
    timeout 300 "$batch" -j 2 slow.csv killed </dev/null >/dev/null 2>&1 &
    local driver=$!
    wait_for_file killed/slow1.probe
    kill -9 "$(pgrep -P "$driver")"
    wait "$driver"
    run_batch --resume -j 2 slow.csv killed
    expect_status 2 "a run beside the rows of a killed one"
    expect_in_err "is in use by another run of vqmeter-batch (or by rows it started" "a run beside a killed one"
    touch gate
    for i in $(seq 1 300); do
        run_batch --resume -j 2 slow.csv killed
        [ "$status" -eq 2 ] || break
        sleep 0.2
    done
    expect_all_good "--resume after the killed run's rows ended"
    [ "$(cut -f 1 killed/joblog | sed 1d | sort -n | tr '\n' ' ')" = "1 2 3 4 " ] ||
        fail "after a killed run: joblog rows $(cut -f 1 killed/joblog | sed 1d | tr '\n' ' ')"
    expect_summaries_by_hand killed slow1 slow2 slow3 slow4

    # Ctrl-C: SIGINT to the run's process group, as a terminal sends it.
    rm -f gate
    set -m
    timeout 300 "$batch" -j 2 slow.csv interrupted </dev/null >/dev/null 2>interrupted.err &
    local run=$!
    set +m
    wait_for_file interrupted/slow1.probe
    kill -INT -- "-$run"
    status=0
    wait "$run" || status=$?
    err=$(cat interrupted.err)
    expect_status 130 "Ctrl-C"
    expect_in_err "vqmeter-batch: stopped by signal 2; --resume runs the rows that did not finish" "Ctrl-C"
    expect_no_process "runs-marker" "Ctrl-C"
    touch gate
    run_batch --resume -j 2 slow.csv interrupted
    expect_all_good "--resume after Ctrl-C"
}

# ---------------------------------------------------------------------------
# Reports: a row succeeds only with a whole report. A scorer that exits 0
# with its report cut short, or a frame short, fails its row; --resume checks
# the rows that succeeded and runs again those whose report is no longer
# whole.
section_reports() {
    small_pair
    local kind
    for kind in trailer frame; do
        mkdir "lying-$kind"
        # vqmeter as it is, then the report cut: its trailer, or its last frame.
        cat >"lying-$kind/vqmeter" <<EOF
#!/bin/sh
$(printf '%q' "$scratch/bin/vqmeter") "\$@" || exit
case $kind in
trailer) truncate -s -2 "\$5" ;;
frame) head -n 7 "\$5" >"\$5.cut" && printf '\n\n' >>"\$5.cut" && mv "\$5.cut" "\$5" ;;
esac
EOF
        chmod +x "lying-$kind/vqmeter"
        PATH=$scratch/lying-$kind:$PATH run_batch one.csv "lying-$kind-out"
        expect_status 1 "a report with its $kind missing"
        [ ! -e "lying-$kind-out/a.psnr" ] || fail "a report with its $kind missing was kept"
        [ ! -e "lying-$kind-out/a.meta.json" ] || fail "a row with its $kind missing has a sidecar"
    done
    status=1
    err=$(cat lying-trailer-out/a.failed)
    expect_in_err "the report has no trailer after its 8 frames (it was cut short)" "a report cut short"
    err=$(cat lying-frame-out/a.failed)
    expect_in_err "the report has 7 frames, but the inputs hold 8" "a report a frame short"

    cat >resume.csv <<EOF
label,width,height,reference,distorted
cut,$good_row
short,$good_row
no-sidecar,$good_row
whole,$good_row
EOF
    run_batch resume.csv resumed
    expect_all_good "the run to resume"
    truncate -s -2 resumed/cut.psnr
    head -n 5 resumed/short.psnr >resumed/short.cut && printf '\n\n' >>resumed/short.cut &&
        mv resumed/short.cut resumed/short.psnr
    rm resumed/no-sidecar.meta.json
    touch -d 2000-01-01 resumed/whole.psnr
    local whole_entry
    whole_entry=$(grep -P '^4\t' resumed/joblog)
    run_batch --resume resume.csv resumed
    expect_all_good "--resume with reports that are no longer whole"
    # Their successes no longer stand: the joblog keeps row 4's entry and
    # gains one for each row run again.
    local rerun
    rerun=$(sed 1,2d resumed/joblog | cut -f 1 | sort -n | tr '\n' ' ')
    if [ "$(sed -n 2p resumed/joblog | cut -f 1)" != 4 ] || [ "$rerun" != "1 2 3 " ]; then
        fail "--resume: the joblog's rows are $(sed 1d resumed/joblog | cut -f 1 | tr '\n' ' '), not 4 then 1 2 3"
    fi
    [ "$(sed -n 2p resumed/joblog)" = "$whole_entry" ] || fail "--resume changed the entry of a whole row"
    for kind in cut short no-sidecar whole; do expect_report_by_hand "$kind" resumed 176 144 "$ref" "$dec"; done
    [ "$(stat -c %Y resumed/whole.psnr)" -eq "$(date -d 2000-01-01 +%s)" ] || fail "--resume rewrote a whole report"
    expect_summaries_by_hand resumed cut short no-sidecar whole
}

# ---------------------------------------------------------------------------
# Names: labels and entries with escape sequences, carriage returns, bytes
# that are not UTF-8 and backslashes are shown escaped wherever the batch
# prints them, and still name their files as they are.
section_names() {
    small_pair
    local escape=$'red\x1b[31m!' cr=$'over\rwritten' latin1=$'caf\xe9' backslash='back\slash'
    printf 'label,width,height,reference,distorted\n%s,176,144,%s,missing-%s.yuv\n%s,176,144,%s,missing.yuv\n%s,176,144,%s,missing.yuv\n%s,176,144,%s,missing.yuv\nok-%s,%s\n' \
        "$escape" "$ref" "$escape" "$cr" "$ref" "$latin1" "$ref" "$backslash" "$ref" "$latin1" "$good_row" >names.csv
    run_batch names.csv names
    expect_status 1 "odd names"
    if LC_ALL=C grep -q $'[\x01-\x09\x0b-\x1f\x7f\x80-\xff]' <<<"$err"; then
        fail "odd names: control characters or bytes that are not ASCII on standard error: $(od -c <<<"$err" | head)"
    fi
    expect_in_err 'vqmeter-batch: red\x1b[31m!: vqmeter-probe: ' "a label with an escape sequence"
    expect_in_err 'vqmeter-batch: over\x0dwritten: vqmeter-probe: missing.yuv: cannot be opened' "a label with a CR"
    expect_in_err 'vqmeter-batch: caf\xe9: vqmeter-probe: missing.yuv: cannot be opened' "a label that is not UTF-8"
    expect_in_err 'vqmeter-batch: back\\slash: vqmeter-probe: missing.yuv: cannot be opened' "a label with a backslash"
    local label
    for label in "$escape" "$cr" "$latin1" "$backslash"; do
        [ -e "names/$label.failed" ] || fail "an odd label did not name its file as it is: $(od -c <<<"$label")"
    done
    expect_report_by_hand "ok-$latin1" names 176 144 "$ref" "$dec"
    [ "$(wc -l <"names/$cr.failed")" -eq 1 ] || fail "a .failed file of more than one line"
}

# ---------------------------------------------------------------------------
# The sidecar beside each report: the manifest's bitrate, or one from the
# encoded file's size and fps, with config and clip, checked against the same
# figures computed here in Python; nulls where the manifest says nothing.
section_sidecar() {
    small_pair
    make_pairs 176x144 testsrc2 4
    local latin1=$'x265 \xe9'
    printf '%s\n' \
        'clip,label,fps,distorted,width,config,height,encoded,reference,bitrate' \
        "park,given,25,$dec,176,x264 medium,144,,$ref,2500" \
        "park,from-size,25,$dec,176,x264 medium,144,clips/testsrc2-176x144-q12.nut,$ref," \
        "park,ntsc,30000/1001,clips/testsrc2-176x144-q4.yuv,176,$latin1,144,clips/testsrc2-176x144-q4.nut,$ref," \
        "park,blank,,$dec,176,,144,,$ref," \
        "park,fails,25,missing.yuv,176,x,144,,$ref,100" >rates.csv
    mkdir rates
    echo stale >rates/fails.meta.json
    run_batch rates.csv rates
    expect_status 1 "bitrates"
    [ ! -e rates/fails.meta.json ] || fail "a failed row kept its stale sidecar"
    python3 - "$scratch" <<'EOF' || fail "the sidecars differ from the figures computed here"
import json, os, sys
os.chdir(sys.argv[1])
def sidecar(label):
    with open(f"rates/{label}.meta.json", "rb") as f:
        return json.loads(f.read())
frames = 8
size = {q: os.path.getsize(f"clips/testsrc2-176x144-q{q}.nut") for q in (4, 12)}
expected = {
    "given": {"label": "given", "config": "x264 medium", "clip": "park", "fps": 25,
              "bitrate_kbps": 2500, "encoded": None, "encoded_bytes": None, "frames": frames},
    "from-size": {"label": "from-size", "config": "x264 medium", "clip": "park", "fps": 25,
                  "bitrate_kbps": size[12] * 8 / 1000 / (frames / 25),
                  "encoded": "clips/testsrc2-176x144-q12.nut", "encoded_bytes": size[12],
                  "frames": frames},
    "ntsc": {"label": "ntsc", "config": "x265 \\xe9", "clip": "park", "fps": 30000 / 1001,
             "bitrate_kbps": size[4] * 8 / 1000 / (frames / (30000 / 1001)),
             "encoded": "clips/testsrc2-176x144-q4.nut", "encoded_bytes": size[4],
             "frames": frames},
    "blank": {"label": "blank", "config": None, "clip": "park", "fps": None,
              "bitrate_kbps": None, "encoded": None, "encoded_bytes": None, "frames": frames},
}
bad = 0
for label, want in expected.items():
    got = sidecar(label)
    if list(got) != list(want):
        print(f"{label}: keys {list(got)}", file=sys.stderr)
        bad += 1
    for key, value in want.items():
        if key in ("fps", "bitrate_kbps") and value is not None:
            same = isinstance(got[key], (int, float)) and abs(got[key] - value) <= 1e-9 * value
        else:
            same = got[key] == value and type(got[key]) == type(value)
        if not same:
            print(f"{label}: {key} is {got[key]!r}, not {value!r}", file=sys.stderr)
            bad += 1
sys.exit(1 if bad else 0)
EOF
    # A manifest of the five columns alone: sidecars with nulls, and the
    # frame count.
    run_batch one.csv plain
    expect_all_good "a manifest without rate columns"
    [ "$(cat plain/a.meta.json)" = '{"label":"a","config":null,"clip":null,"fps":null,"bitrate_kbps":null,"encoded":null,"encoded_bytes":null,"frames":8}' ] ||
        fail "a.meta.json: $(cat plain/a.meta.json)"
}

# ---------------------------------------------------------------------------
# A full disk: OUTDIR on a 180 KiB tmpfs. A report that does not fit fails
# its row by name, leaves no report and no sidecar, and never passes as
# good; the rows that fit succeed, and --resume runs only the row that
# failed.
section_full_disk() {
    mkdir full
    if ! mount -t tmpfs -o size=180k tmpfs full 2>/dev/null; then
        echo "SKIPPED: cannot mount a tmpfs here (it takes root and the right to mount)"
        exit 77
    fi
    mounted=$scratch/full
    mkdir clips
    ff -f lavfi -i "testsrc2=s=16x16:r=25" -frames:v 10000 -pix_fmt yuv420p -f rawvideo clips/long.yuv
    ff -f rawvideo -pix_fmt yuv420p -s 16x16 -i clips/long.yuv -vf noise=alls=20 -f rawvideo -pix_fmt yuv420p \
        clips/long-noisy.yuv
    head -c $((384 * 8)) clips/long.yuv >clips/short.yuv
    head -c $((384 * 8)) clips/long-noisy.yuv >clips/short-noisy.yuv
    # The JSON rows, scored by vqmeter-score where this build has it: a long
    # one fills the disk too, a short one fits.
    local metrics='' json_rows=''
    if [ "$score_exe" != - ]; then
        metrics=,metrics
        json_rows=$'small-json,16,16,clips/short.yuv,clips/short-noisy.yuv,psnr\nlong-json,16,16,clips/long.yuv,clips/long-noisy.yuv,psnr\n'
    fi
    {
        printf 'label,width,height,reference,distorted%s\n' "$metrics"
        printf 'small,16,16,clips/short.yuv,clips/short-noisy.yuv%s\n' "${metrics:+,}"
        printf 'long,16,16,clips/long.yuv,clips/long-noisy.yuv%s\n' "${metrics:+,}"
        printf 'piped,16,16,clips/short.yuv,|cat clips/short-noisy.yuv%s\n' "${metrics:+,}"
        printf '%s' "$json_rows"
    } >full.csv
    local rows=3 failed=1 good='1 3 '
    [ -z "$json_rows" ] || rows=5 failed=2 good='1 3 4 '
    # One row at a time: the long row's report fills the disk until the row
    # fails and it is removed, and would fail a row beside it too.
    run_batch -j 1 full.csv full/out
    expect_status 1 "a full disk"
    expect_in_err "vqmeter-batch: long: vqmeter exited with status 255: Couldn't write output file." "a full disk"
    expect_in_err "vqmeter-batch: $failed of $rows rows failed" "a full disk"
    local label
    for label in long long-json; do
        if [ -e "full/out/$label.psnr" ] || [ -e "full/out/$label.json" ]; then
            fail "a full disk: the $label row left a report"
        fi
        [ ! -e "full/out/$label.meta.json" ] || fail "a full disk: the $label row left a sidecar"
    done
    if [ -n "$json_rows" ]; then
        expect_in_err "vqmeter-batch: long-json: vqmeter-score exited with status 1: vqmeter-score: " "a full disk, JSON"
        vqmeter-score -j 1 -m psnr -s 16x16 clips/short.yuv clips/short-noisy.yuv -o by-hand.json ||
            fail "vqmeter-score by hand failed"
        cmp -s by-hand.json full/out/small-json.json || fail "a full disk: small-json.json differs from vqmeter-score by hand"
    fi
    expect_report_by_hand small full/out 16 16 clips/short.yuv clips/short-noisy.yuv
    expect_report_by_hand piped full/out 16 16 clips/short.yuv clips/short-noisy.yuv
    [ "$(awk -F '\t' 'NR > 1 && $7 == 0 { print $1 }' full/out/joblog | sort | tr '\n' ' ')" = "$good" ] ||
        fail "a full disk: the joblog's successes are rows $(awk -F '\t' 'NR > 1 && $7 == 0 { print $1 }' full/out/joblog)"
    run_batch -j 1 --resume full.csv full/out
    expect_status 1 "--resume on a full disk"
    [ "$(joblog_entries full/out/joblog)" -eq $((rows + failed)) ] || fail "--resume on a full disk ran more than the failed rows"
    [ ! -e full/out/long.psnr ] || fail "--resume on a full disk: the long row left a report"
    [ ! -e full/out/long-json.json ] || fail "--resume on a full disk: the long-json row left a report"
}

# ---------------------------------------------------------------------------
# Rows of other formats, scored by vqmeter-score into LABEL.json: Y4M files
# (whatever their names), raw 10-bit rows by pix_fmt, SSIM by metrics, beside
# a row vqmeter scores; rows that must fail, each with its reason; the
# summaries over both kinds of report; --resume on a JSON report cut short;
# a row that changes kind.
section_formats() {
    if [ "$score_exe" = - ]; then
        echo "SKIPPED: this build has no vqmeter-score"
        exit 77
    fi
    small_pair
    ff -f rawvideo -pix_fmt yuv420p -s 176x144 -i "$ref" clips/ref.y4m \
        -f rawvideo -pix_fmt yuv420p10le clips/ref10.yuv
    ff -f rawvideo -pix_fmt yuv420p -s 176x144 -i "$dec" clips/dec.y4m \
        -f rawvideo -pix_fmt yuv420p10le clips/dec10.yuv
    cp clips/dec.y4m clips/dec-y4m.yuv
    head -c 100000 clips/dec10.yuv >clips/short10.yuv
    # A 10-bit frame of 176x144 is 76032 bytes; the clips have 8.
    cat >formats.csv <<EOF
label,width,height,reference,distorted,pix_fmt,metrics
y4m,,,clips/ref.y4m,clips/dec.y4m,,
y4m-named-yuv,176,144,clips/ref.y4m,clips/dec-y4m.yuv,,
ten,176,144,clips/ref10.yuv,clips/dec10.yuv,yuv420p10le,
ten-ssim,176,144,clips/ref10.yuv,clips/dec10.yuv,yuv420p10le," psnr, SSIM "
ten-piped,176,144,clips/ref10.yuv,|cat clips/dec10.yuv,yuv420p10le,
eight-ssim,176,144,$ref,$dec,yuv420p,ssim
plain,176,144,$ref,$dec,,
mismatch,176,144,clips/ref.y4m,clips/dec10.yuv,yuv420p10le,
short,176,144,clips/ref10.yuv,clips/short10.yuv,yuv420p10le,
short-piped,176,144,clips/ref10.yuv,|head -c 100000 clips/dec10.yuv,yuv420p10le,
longer-piped,176,144,clips/ref10.yuv,|cat clips/dec10.yuv clips/dec10.yuv,yuv420p10le,
wrong-size,176,120,clips/ref.y4m,clips/dec.y4m,,
no-size,,,clips/ref10.yuv,clips/dec10.yuv,yuv420p10le,
too-wide,16385,144,clips/ref10.yuv,clips/dec10.yuv,yuv420p10le,
summary,,,clips/ref.y4m,clips/dec.y4m,,
plain.meta,176,144,$ref,$dec,,
EOF
    # plain.meta is vqmeter's row beside plain's sidecar plain.meta.json.
    local good=(y4m y4m-named-yuv ten ten-ssim ten-piped eight-ssim plain plain.meta)
    run_batch formats.csv formats
    expect_status 1 "formats"
    local label reason suffix args words
    while IFS='|' read -r label reason; do
        expect_in_err "vqmeter-batch: $label: $reason" "format row $label"
        for suffix in json psnr meta.json; do
            # summary.json is the run's own.
            [ "$label.$suffix" != summary.json ] || continue
            [ ! -e "formats/$label.$suffix" ] || fail "the failed row $label left $label.$suffix"
        done
    done <<'EOF'
mismatch|vqmeter-score exited with status 1: vqmeter-score: clips/dec10.yuv: read as 176x144 yuv420p10le (--size and --pix-fmt), but the reference clips/ref.y4m is 176x144 yuv420p
short|the distorted clips/short10.yuv holds 1 whole frames of raw yuv420p10le 176x144 and 23968 bytes left over
short-piped|vqmeter-score exited with status 1
longer-piped|different numbers of 176x144 frames: the reference has 8, the distorted command gave more than 8 (stopped once past 608256 bytes)
wrong-size|vqmeter-score exited with status 2
no-size|width and height are empty, and no input is a Y4M file that gives them
too-wide|width '16385' is not a whole number from 1 to 16384
summary|the label summary would name its report summary.json
EOF
    expect_in_err "vqmeter-batch: 8 of 16 rows failed; the summary covers the 8 others" "formats"
    # Each JSON report is vqmeter-score's by hand, byte for byte, with its
    # frame count in the sidecar; the row vqmeter scored keeps its .psnr.
    while IFS='|' read -r label args; do
        read -ra words <<<"$args"
        vqmeter-score --format json -j 1 "${words[@]}" -o by-hand.json || fail "$label: vqmeter-score by hand failed"
        cmp -s by-hand.json "formats/$label.json" || fail "$label: formats/$label.json differs from vqmeter-score by hand"
        [ ! -e "formats/$label.psnr" ] || fail "$label: a .psnr beside the JSON report"
        grep -q '"frames":8}' "formats/$label.meta.json" || fail "$label: the sidecar lacks the 8 frames"
    done <<EOF
y4m|--metrics psnr,mse,ppe clips/ref.y4m clips/dec.y4m
y4m-named-yuv|--metrics psnr,mse,ppe --size 176x144 clips/ref.y4m clips/dec-y4m.yuv
ten|--metrics psnr,mse,ppe -s 176x144 -p yuv420p10le clips/ref10.yuv clips/dec10.yuv
ten-ssim|--metrics psnr,ssim -s 176x144 -p yuv420p10le clips/ref10.yuv clips/dec10.yuv
eight-ssim|--metrics ssim -s 176x144 -p yuv420p $ref $dec
EOF
    if [ ! -e formats/plain.psnr ] || [ -e formats/plain.json ]; then
        fail "the row vqmeter scored has no .psnr, or a .json"
    fi
    python3 - formats <<'PY' || fail "the JSON reports' figures"
import json, sys
d = sys.argv[1]
def seq(label):
    return json.load(open(f"{d}/{label}.json"))["distorted"][0]
assert seq("ten-piped")["frames"] == seq("ten")["frames"], "the piped row differs from the file row"
# vqmeter's report of the same 8-bit pair, read as text: the Y4M row's PSNRs
# to its 6 decimals.
rows = [line.split() for line in open(f"{d}/plain.psnr") if line.strip()]
assert len(rows) == 8 == len(seq("y4m")["frames"])
for frame, row in zip(seq("y4m")["frames"], rows):
    for k, plane in enumerate("yuv"):
        assert abs(float(row[1 + k]) - frame["psnr_" + plane]) <= 5e-7, (frame, row)
PY
    expect_summaries_by_hand formats "${good[@]}"
    [ "$(sed 1d formats/frames.csv | cut -d, -f1 | uniq | tr '\n' ' ')" = "${good[*]} " ] ||
        fail "frames.csv's labels: $(sed 1d formats/frames.csv | cut -d, -f1 | uniq | tr '\n' ' ')"
    python3 - formats/summary.json <<'PY' || fail "summary.json lacks the SSIM of the SSIM rows"
import json, sys
reports = {r["label"]: r for r in json.load(open(sys.argv[1]))["reports"]}
for label in ("ten-ssim", "eight-ssim"):
    assert reports[label]["ssim"]["all"]["mean"] > 0.5, reports[label]["ssim"]
assert reports["ten"]["ssim"] is None
PY

    # --resume: a JSON report cut short is no result, and its row runs again
    # with the failed ones.
    cp formats/ten.json ten.before
    head -c -20 ten.before >formats/ten.json
    run_batch --resume formats.csv formats
    expect_status 1 "resume of formats"
    cmp -s ten.before formats/ten.json || fail "resume: ten.json was not scored again"
    [ "$(tail -n 9 formats/joblog | cut -f 1 | sort -n | tr '\n' ' ')" = "3 8 9 10 11 12 13 14 15 " ] ||
        fail "resume ran rows $(tail -n 9 formats/joblog | cut -f 1 | tr '\n' ' ')"
    # A row that changes kind leaves one report: plain asks for SSIM now.
    sed -i 's/^plain,\(.*\),$/plain,\1,ssim/' formats.csv
    run_batch formats.csv formats
    if [ ! -e formats/plain.json ] || [ -e formats/plain.psnr ]; then
        fail "the row scored anew by vqmeter-score left its .psnr"
    fi

    # Formats and metrics that cannot be are manifest faults: nothing runs.
    cat >bad-formats.csv <<EOF
label,width,height,reference,distorted,pix_fmt,metrics
rgb,176,144,$ref,$dec,rgb24,
vmaf,176,144,$ref,$dec,,"psnr,vmaf"
EOF
    run_batch bad-formats.csv bad-formats
    expect_status 2 "bad formats"
    expect_in_err "bad-formats.csv:2: pix_fmt 'rgb24' is not a format vqmeter-score reads" "pix_fmt rgb24"
    expect_in_err "bad-formats.csv:3: metrics 'psnr,vmaf' is not a list of psnr, mse, ppe and ssim" "metrics vmaf"
}

case $section in
dozen | entries | manifests | outputs | quoting | limits | runs | reports | names | sidecar | full_disk | formats)
    "section_$section"
    ;;
*)
    echo "batch_check: no section '$section'" >&2
    exit 2
    ;;
esac

[ -z "$(ls -A "$HOME")" ] || fail "files were written in the home directory: $(ls -A "$HOME")"
[ -z "$(ls -A "$TMPDIR")" ] || fail "temporary files were left: $(ls -A "$TMPDIR")"
leftovers=$(find . -name '.vqmeter-batch.*')
[ -z "$leftovers" ] || fail "scratch directories left in OUTDIRs: $leftovers"

if [ "$failures" -gt 0 ]; then
    echo "$failures failed checks" >&2
    exit 1
fi
echo "batch_check $section: every check passed"
