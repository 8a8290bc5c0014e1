#!/usr/bin/env bash
# vqmeter-batch as its users run it, on real pairs that ffmpeg makes here:
# reports byte-identical to vqmeter run by hand, failed rows named with their
# reasons, summaries identical to vqmeter-summary run by hand over the good
# rows, --resume running only what failed, and the faults of manifests,
# entries and outputs (FIFOs, pipes, devices, symbolic links, an output that
# names an input), none of which may hang, overwrite or pass as success.
#
# Usage: batch_check.sh BATCH VQMETER PROBE SUMMARY [EMULATOR WORDS...]
# The tools of a cross build are run under the emulator; the script and the
# shell, sed, awk and GNU parallel it uses are this machine's.
# Exits 77 (skipped) where ffmpeg or GNU parallel is missing.
set -uo pipefail
batch=$1 vqmeter_exe=$2 probe_exe=$3 summary_exe=$4
shift 4
emulator=("$@")

for needed in ffmpeg parallel timeout; do
    if ! command -v "$needed" >/dev/null; then
        echo "SKIPPED: $needed is not installed here (scripts/test.sh installs ffmpeg and parallel)"
        exit 77
    fi
done

scratch=$(mktemp -d "${TMPDIR:-/tmp}/batch_check.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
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
for pair in "vqmeter:$vqmeter_exe" "vqmeter-probe:$probe_exe" "vqmeter-summary:$summary_exe"; do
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
    for label in "$@"; do args+=("$label.psnr"); done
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
# Pairs: testsrc2 and mandelbrot clips at two sizes, each encoded with mpeg4
# at several quantisers and decoded back to raw 8-bit 4:2:0.
ff() {
    ffmpeg -nostdin -loglevel error -y "$@" || fail "ffmpeg $*"
}
mkdir clips
for size in 176x144 352x288; do
    for source in testsrc2 mandelbrot; do
        ff -f lavfi -i "$source=s=$size:r=25" -frames:v 8 -pix_fmt yuv420p -f rawvideo "clips/$source-$size.yuv"
        for q in 4 12 31; do
            ff -f rawvideo -pix_fmt yuv420p -s "$size" -i "clips/$source-$size.yuv" -c:v mpeg4 -q:v "$q" \
                "clips/$source-$size-q$q.nut"
            ff -i "clips/$source-$size-q$q.nut" -f rawvideo -pix_fmt yuv420p "clips/$source-$size-q$q.yuv"
        done
    done
done
decode_cmd() { # NUT
    echo "|ffmpeg -nostdin -loglevel error -i $1 -f rawvideo -pix_fmt yuv420p -"
}

# ---------------------------------------------------------------------------
# The run from the issue: a dozen pairs at two sizes, one with a missing
# decode, one with a wrong width, one decoded through a pipe.
cat >issue.csv <<EOF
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

run_batch issue.csv out
expect_status 1 "issue run"
[ -z "$out" ] || fail "issue run: stdout is not empty: $out"
expect_in_err "vqmeter-batch: mb-qcif-q12: vqmeter-probe: missing/mandelbrot-176x144-q12.yuv: cannot be opened" \
    "the missing decode"
expect_in_err "vqmeter-batch: ts-cif-q12: vqmeter-probe: clips/testsrc2-352x288.yuv:" "the wrong width"
expect_in_err "vqmeter-batch: 2 of 12 rows failed; the summary covers the 10 others" "issue run"
[ "$(grep -c '^vqmeter-batch: [a-z-]*q[0-9]*: ' <<<"$err")" -eq 2 ] || fail "issue run: not two failed rows: $err"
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
[ "$(head -n 1 out/frames.csv)" = "label,file,frame,psnr_y,psnr_u,psnr_v,ppe_y,ppe_u,ppe_v" ] ||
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
sed -i 's/^ts-cif-q12,320,/ts-cif-q12,352,/' issue.csv
cp out/ts-qcif-q4.psnr ts-qcif-q4.before
touch -d '2000-01-01' out/ts-qcif-q4.psnr
run_batch --resume issue.csv out
expect_all_good "resume"
[ "$(joblog_entries out/joblog)" -eq 14 ] || fail "resume: the joblog has $(joblog_entries out/joblog) entries, not 14"
[ "$(tail -n 2 out/joblog | cut -f 1 | sort -n | tr '\n' ' ')" = "5 8 " ] ||
    fail "resume ran rows $(tail -n 2 out/joblog | cut -f 1 | tr '\n' ' '), not 5 and 8"
[ "$(tail -n 2 out/joblog | cut -f 7 | tr '\n' ' ')" = "0 0 " ] || fail "resume: the rerun rows failed again"
[ "$(stat -c %Y out/ts-qcif-q4.psnr)" -eq "$(date -d 2000-01-01 +%s)" ] || fail "resume rewrote a good row's report"
mapfile -t all_rows < <(sed 1d issue.csv | cut -d, -f1)
for label in mb-qcif-q12 ts-cif-q12; do
    # shellcheck disable=SC2046
    expect_report_by_hand "$label" out $(pair_of "$label")
    [ ! -e "out/$label.failed" ] || fail "resume: $label.failed is left after the row succeeded"
done
expect_summaries_by_hand out "${all_rows[@]}"
# Nothing left to do: a second --resume runs nothing.
run_batch --resume issue.csv out
expect_all_good "resume with nothing to do"
[ "$(joblog_entries out/joblog)" -eq 14 ] || fail "a resume with nothing to do ran rows"
# A row that succeeded and has changed since cannot be resumed: its report
# would stand for another pair.
sed 's/^ts-qcif-q4,176,144,clips\/testsrc2/ts-qcif-q4,176,144,clips\/mandelbrot/' issue.csv >changed.csv
run_batch --resume changed.csv out
expect_status 2 "resume of a changed row"
expect_in_err "row 1 (ts-qcif-q4) succeeded in the run being resumed but differs now" "resume of a changed row"
[ "$(joblog_entries out/joblog)" -eq 14 ] || fail "the refused resume ran rows"
# Without --resume, every row runs again, in one or two jobs at a time, with
# the same reports.
for jobs in 1 2; do
    run_batch -j "$jobs" issue.csv "out-j$jobs"
    expect_all_good "-j $jobs"
    for label in "${all_rows[@]}"; do
        cmp -s "out/$label.psnr" "out-j$jobs/$label.psnr" || fail "-j $jobs: $label.psnr differs"
    done
done

# ---------------------------------------------------------------------------
# Entries: commands that fail, stop early or run long, entries that are not
# regular files, and bad sizes. Each row fails with its reason, the others
# still succeed, and nothing hangs.
ref=clips/testsrc2-176x144.yuv
dec=clips/testsrc2-176x144-q12.yuv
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
longer|different numbers of 176x144 frames: the reference has 8, the distorted command gave 80
one-more|different numbers of 176x144 frames: the reference has 8, the distorted command gave 9
both-differ|different numbers of 176x144 frames: the reference command gave 8, the distorted command gave 1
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

# ---------------------------------------------------------------------------
# Labels and manifests checked before anything runs: status 2, no joblog, no
# report, no directory made.
long_label=$(printf 'x%.0s' $(seq 241))
good_row="176,144,$ref,$dec"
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
EOF
for o in o3 o4 o5 o6 o7; do [ ! -e "$o" ] || fail "a refused command line made $o"; done
run_batch "" out-empty
expect_status 2 "an empty manifest operand"
run_batch --help
expect_status 0 "--help"
grep -qF "Usage: vqmeter-batch [-j N] [--sshloginfile FILE] [--resume] MANIFEST.csv OUTDIR" <<<"$out" ||
    fail "--help: $out"
run_batch --version
[ "$out" = "vqmeter-batch $(sed -n 's/^vqmeter-probe //p' <<<"$("$scratch/bin/vqmeter-probe" --version)")" ] ||
    fail "--version: $out"

# ---------------------------------------------------------------------------
# An input that is one of the files the run writes is refused before
# anything runs, however it is named, and stays as it was.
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
for name in other.psnr other.probe other.failed summary.txt plot.svg; do ln -s ../victim.yuv "linked/$name"; done
run_batch clash.csv linked
expect_all_good "outputs that are links"
cmp -s "$dec" victim.yuv || fail "a link in OUTDIR made the run write through it"
if [ -L linked/other.psnr ] || [ -L linked/summary.txt ]; then fail "a link in OUTDIR was not replaced"; fi

# ---------------------------------------------------------------------------
# Manifests from a FIFO, a pipe and a link; CSV quoting, a BOM and CRLF line
# ends; labels, paths and commands with blanks and shell metacharacters reach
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

# ---------------------------------------------------------------------------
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

# ---------------------------------------------------------------------------
# A progress bar on a terminal only: the runs above had none on their
# standard error; under a terminal (script(1)) the bar shows.
if command -v script >/dev/null; then
    timeout 300 script -qec "$(printf '%q ' "$batch" one.csv tty-out)" /dev/null >tty.log 2>&1 </dev/null
    grep -q '100%' tty.log || fail "no progress bar on a terminal: $(head -c 300 tty.log)"
fi

[ -z "$(ls -A "$HOME")" ] || fail "files were written in the home directory: $(ls -A "$HOME")"
[ -z "$(ls -A "$TMPDIR")" ] || fail "temporary files were left: $(ls -A "$TMPDIR")"
leftovers=$(find . -name '.vqmeter-batch.*')
[ -z "$leftovers" ] || fail "scratch directories left in OUTDIRs: $leftovers"

if [ "$failures" -gt 0 ]; then
    echo "$failures failed checks" >&2
    exit 1
fi
echo "batch_check: every check passed"
