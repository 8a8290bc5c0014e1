#!/usr/bin/env python3
"""vqmeter-summary reading a ladder: one vqmeter-score output of several sequences.

Small YUV 4:2:0 clips are made here with numpy: a reference and three
distorted versions of it. The real vqmeter-score scores them twice, as one
ladder (JSON and CSV) and as three single-sequence runs; every output of the
summary from the ladder must match the one from the three separate files
(labels and figures; only the file names differ), Y's global PSNR and
psnr_avg must match numpy's from the pictures themselves, and ladders their
writer could not have written must be refused by name with status 1.

Usage: ladder_check.py VQMETER_SUMMARY VQMETER_SCORE
"""
import csv
import io
import json
import os
import subprocess
import sys
import tempfile

import numpy as np

SUMMARY, SCORE = sys.argv[1], sys.argv[2]
WIDTH, HEIGHT, FRAMES = 48, 32, 6
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)


def run(program, args, stdin=None):
    r = subprocess.run([program] + args, capture_output=True, input=stdin)
    return r.returncode, r.stdout.decode(), r.stderr.decode()


def summary(args, stdin=None):
    return run(SUMMARY, args, stdin)


def make_clips(d):
    """The reference and three distorted clips; the second has an identical Y plane in frame 3."""
    rng = np.random.default_rng(7)
    size = WIDTH * HEIGHT * 3 // 2
    ref = rng.integers(0, 256, (FRAMES, size), dtype=np.uint8)
    paths = [os.path.join(d, "ref.yuv")]
    ref.tofile(paths[0])
    clips = []
    for i, amplitude in enumerate([2, 6, 14]):
        noise = rng.integers(-amplitude, amplitude + 1, ref.shape)
        clip = np.clip(ref.astype(int) + noise, 0, 255).astype(np.uint8)
        if i == 1:
            clip[3, :WIDTH * HEIGHT] = ref[3, :WIDTH * HEIGHT]
        path = os.path.join(d, "enc", "d%d.yuv" % (i + 1))
        clip.tofile(path)
        paths.append(path)
        clips.append(clip)
    return ref, clips, paths


def numpy_figures(ref, clip):
    """Y's global PSNR and psnr_avg (4:1:1), each frame's MSE pooled over the frames."""
    y = WIDTH * HEIGHT
    diff = (ref.astype(float) - clip.astype(float)) ** 2
    mse_y = diff[:, :y].mean(axis=1)
    mse_all = diff.mean(axis=1)  # every sample once: Y weighs 4, U and V 1 each
    return 10 * np.log10(255.0 ** 2 / mse_y.mean()), 10 * np.log10(255.0 ** 2 / mse_all.mean())


def without_files(text, kind):
    """An output with every report's file name taken out, for comparing."""
    if kind == "json":
        doc = json.loads(text)
        for report in doc.get("reports", doc.get("frames", [])):
            report.pop("file", None)
        return doc
    if kind == "csv":
        rows = list(csv.reader(io.StringIO(text)))
        if not rows:
            return rows
        column = rows[0].index("file") if "file" in rows[0] else None
        return [[v for i, v in enumerate(row) if i != column] for row in rows]
    return text


def main():
    d = tempfile.mkdtemp(prefix="vqmeter-ladder-")
    os.mkdir(os.path.join(d, "enc"))
    ref, clips, paths = make_clips(d)
    common = ["-s", "%dx%d" % (WIDTH, HEIGHT), "-m", "psnr,mse,ppe,ssim"]
    out = {}
    for kind in ["json", "csv"]:
        out["ladder." + kind] = os.path.join(d, "ladder." + kind)
        status, _, err = run(SCORE, common + ["-f", kind, "-o", out["ladder." + kind]] + paths)
        check(status == 0, "vqmeter-score ladder %s: %s" % (kind, err))
        for i in range(3):
            name = "d%d.%s" % (i + 1, kind)
            out[name] = os.path.join(d, name)
            status, _, err = run(SCORE, common + ["-f", kind, "-o", out[name], paths[0], paths[i + 1]])
            check(status == 0, "vqmeter-score %s: %s" % (name, err))
    singles = {kind: [out["d%d.%s" % (i + 1, kind)] for i in range(3)] for kind in ["json", "csv"]}

    # Every output that takes reports: the ladder against the three files.
    # Labels come out the same (d1, d2, d3: the distorted files' names, the
    # directory and extension they share dropped, as for report files).
    rate = ["--bitrate", "d1=2000", "--bitrate", "d2=900", "--bitrate", "d3=400"]
    cases = [
        ("text table", [], "text"),
        ("text with details", ["--details"], "text-details"),
        ("pooled csv", ["--format", "csv"], "csv"),
        ("pooled json", ["--format", "json"], "json"),
        ("frames csv", ["--frames", "--format", "csv"], "csv"),
        ("frames json", ["--frames", "--format", "json"], "json"),
        ("frames delta", ["--frames", "--format", "csv", "--delta-from", "d2"], "csv"),
        ("plot", ["--plot", os.path.join(d, "{}.svg"), "--delta-from", "d1"], "svg"),
        ("rd", rate + ["--rd", os.path.join(d, "{}-rd.svg"), "--rd-metric", "psnr_avg"], "rd"),
    ]
    for source in ["json", "csv"]:
        ladder = out["ladder." + source]
        for what, args, kind in cases:
            where = "%s from the %s ladder" % (what, source)
            results = []
            for name, files in [("ladder", [ladder]), ("singles", singles[source])]:
                status, text, err = summary([a.replace("{}", name + source) for a in args] + files)
                check(status == 0, "%s (%s): status %d %s" % (where, name, status, err))
                if kind == "text-details":
                    # The blocks name each report's file: the ladder's as FILE, the rest alike.
                    text = text.replace(ladder, "FILE")
                    for f in files:
                        text = text.replace(f, "FILE")
                if kind in ("svg", "rd"):
                    suffix = "-rd.svg" if kind == "rd" else ".svg"
                    text = open(os.path.join(d, name + source + suffix)).read()
                    # Tooltips name the ladder's sequences FILE#N.
                    for i, f in enumerate(files if name == "singles" else [ladder] * 3):
                        text = text.replace(f + ("#%d" % (i + 1) if name == "ladder" else ""), "FILE")
                results.append(without_files(text, kind))
            check(results[0] == results[1], "%s: the ladder's output differs from the files'" % where)
            if kind == "csv" and results[0]:
                labels = sorted({row[0] for row in results[0][1:]})
                check(labels == ["d1", "d2", "d3"], "%s: labels %s" % (where, labels))

    # BD figures over two ladders, labelled LABEL#1.. by --label, against the
    # same six files labelled by hand.
    bd = ["--config", "a#1=x264", "--config", "a#2=x264", "--config", "a#3=x264",
          "--config", "b#1=x265", "--config", "b#2=x265", "--config", "b#3=x265",
          "--bitrate", "a#1=2000", "--bitrate", "a#2=900", "--bitrate", "a#3=400",
          "--bitrate", "b#1=1800", "--bitrate", "b#2=800", "--bitrate", "b#3=350",
          "--bd-rate", "x264", "--format", "json"]
    status, from_ladders, err = summary(bd + ["--label", "a", "--label", "b", out["ladder.json"], out["ladder.json"]])
    check(status == 0, "bd from ladders: %s" % err)
    hand = []
    for prefix in "ab":
        for i in range(3):
            hand += ["--label", "%s#%d" % (prefix, i + 1)]
    status, from_files, err = summary(bd + hand + singles["json"] * 2)
    check(status == 0, "bd from files: %s" % err)
    if status == 0 and from_ladders:
        a, b = json.loads(from_ladders), json.loads(from_files)
        check(a["bd_rate"] == b["bd_rate"], "bd: the ladders' figures differ from the files'")
        check(without_files(from_ladders, "json") == without_files(from_files, "json"), "bd: reports differ")

    # Against numpy, from the pictures.
    status, text, err = summary(["--format", "json", out["ladder.json"]])
    check(status == 0, "ladder json: %s" % err)
    if status == 0:
        reports = json.loads(text)["reports"]
        check([r["label"] for r in reports] == ["d1", "d2", "d3"], "labels %s" % [r["label"] for r in reports])
        for i, report in enumerate(reports):
            y_global, avg = numpy_figures(ref, clips[i])
            got = report["planes"]["y"]["psnr_global"]
            check(abs(got - y_global) < 1e-9, "d%d Y global %r, numpy %r" % (i + 1, got, y_global))
            check(abs(report["psnr_avg"] - avg) < 1e-9, "d%d psnr_avg %r, numpy %r" % (i + 1, report["psnr_avg"], avg))
            check(report["frames"] == FRAMES and report["file"] == out["ladder.json"], "d%d frames, file" % (i + 1))

    # A ladder through a pipe: one copy read again for every sequence's rows.
    ladder_bytes = open(out["ladder.json"], "rb").read()
    status, piped, err = summary(["--frames", "--format", "csv", "/dev/stdin"], stdin=ladder_bytes)
    status2, direct, _ = summary(["--frames", "--format", "csv", out["ladder.json"]])
    check(status == 0 and without_files(piped, "csv") == without_files(direct, "csv"),
          "piped ladder: status %d %s" % (status, err))

    # Labels: a file given twice in one ladder, a ladder beside a file of the
    # same name, the sidecar's label, and collisions numbered apart.
    twice = os.path.join(d, "twice.json")
    run(SCORE, common + ["-o", twice, paths[0], paths[1], paths[1], paths[2]])
    with open(os.path.join(d, "side.json"), "wb") as f:
        f.write(ladder_bytes)
    with open(os.path.join(d, "side.meta.json"), "w") as f:
        json.dump({"label": "x264", "config": "slow", "clip": None, "fps": None, "bitrate_kbps": None,
                   "encoded": None, "encoded_bytes": None, "frames": FRAMES}, f)
    label_cases = [
        ([twice], ["d1", "d1 (2)", "d2"]),
        ([out["ladder.json"], out["d2.json"]], ["d1", "d2", "d3", "d2 (2)"]),
        (["--label", "d1", out["ladder.json"], out["ladder.json"]], ["d1#1", "d1#2", "d1#3", "d1", "d2", "d3"]),
        (["--label", "d1#2", out["d1.json"], out["ladder.csv"]], ["d1#2", "d1", "d2", "d3"]),
        (["--label", "x", out["d1.json"], "--label", "x#2", out["d2.json"], out["d3.json"]], ["x", "x#2", "d3"]),
        ([os.path.join(d, "side.json")], ["x264#1", "x264#2", "x264#3"]),
        (["--label", "L", out["ladder.json"], os.path.join(d, "side.json")], ["L#1", "L#2", "L#3", "x264#1", "x264#2", "x264#3"]),
        ([out["ladder.json"], out["ladder.json"]], ["d1", "d2", "d3", "d1 (2)", "d2 (2)", "d3 (2)"]),
    ]
    for args, want in label_cases:
        status, text, err = summary(["--format", "json"] + args)
        got = [r["label"] for r in json.loads(text)["reports"]] if status == 0 else err
        check(got == want, "labels of %s: %s, expected %s" % (args, got, want))
    status, text, err = summary(["--format", "json", "--label", "a", "--label", "b", "--label", "c", out["d1.json"], out["ladder.json"]])
    check(status == 2 and "3 labels for 2 reports" in err, "labels past the files: %d %s" % (status, err))

    # Sequences of different lengths: reports of different lengths, with the
    # warning that names each.
    doc = json.loads(ladder_bytes)
    doc["distorted"][2]["frames"] = doc["distorted"][2]["frames"][:-2]
    doc["distorted"][2]["frames_scored"] = FRAMES - 2
    short = os.path.join(d, "short.json")
    with open(short, "w") as f:
        json.dump(doc, f)
    status, text, err = summary(["--format", "json", short])
    check(status == 0 and [r["frames"] for r in json.loads(text)["reports"]] == [FRAMES, FRAMES, FRAMES - 2],
          "different lengths: status %d %s" % (status, err))
    check("different lengths" in err and short + "#3 (4 frames)" in err, "different lengths warning: " + err)
    status, text, err = summary(["--expect-frames", str(FRAMES), short])
    check(status == 1 and short + "#3: 4 frames, expected 6" in err, "--expect-frames: %d %s" % (status, err))

    # A sidecar's bitrate is one encode's: not a ladder's.
    with open(os.path.join(d, "side.meta.json"), "w") as f:
        json.dump({"label": "x264", "config": "slow", "clip": None, "fps": None, "bitrate_kbps": 900,
                   "encoded": None, "encoded_bytes": None, "frames": FRAMES}, f)
    status, text, err = summary([os.path.join(d, "side.json")])
    check(status == 1 and text == "" and "side.meta.json" in err and "side.json" in err,
          "a ladder's sidecar with a bitrate: %d %s" % (status, err))

    # Ladders their writer could not have written, or cut short: refused,
    # naming the file, with nothing on standard output.
    good = json.loads(ladder_bytes)
    seq = good["distorted"]

    def changed(**sequences):
        doc = json.loads(json.dumps(good))
        for index, change in sequences.items():
            doc["distorted"][int(index[1:])] = change(doc["distorted"][int(index[1:])])
        return json.dumps(doc)

    def drop_key(key):
        return lambda s: {k: v for k, v in s.items() if k != key}

    def frames_renumbered(s):
        s["frames"][1]["frame"] = 2
        return s

    def without_ssim_y(s):
        for frame in s["frames"]:
            del frame["ssim_y"]
        return s

    text = json.dumps(good)
    csv_text = open(out["ladder.csv"]).read()
    csv_lines = csv_text.splitlines(True)
    bad = {
        "cut inside the second sequence": ("bad.json", text[:len(text) * 1 // 2]),
        "cut before the end": ("bad.json", text[:-2]),
        "second sequence names no file": ("bad.json", changed(s1=drop_key("file"))),
        "third sequence's file empty": ("bad.json", changed(s2=lambda s: dict(s, file=""))),
        "second sequence's frames renumbered": ("bad.json", changed(s1=frames_renumbered)),
        "second sequence's frames_scored": ("bad.json", changed(s1=lambda s: dict(s, frames_scored=FRAMES + 1))),
        "third sequence without a figure": ("bad.json", changed(s2=without_ssim_y)),
        "two lists of sequences": ("bad.json", text[:-1] + ', "distorted": ' + json.dumps(seq[:1]) + "}"),
        "csv rows out of order": ("bad.csv", "".join([csv_lines[0], csv_lines[2], csv_lines[1]] + csv_lines[3:])),
        "csv sequence back after it ended": ("bad.csv", "".join(csv_lines[:4] + csv_lines[5:6] + csv_lines[7:10])),
        "csv new sequence after frame 0": ("bad.csv", "".join(csv_lines[:7]) + csv_lines[1].replace("d1.yuv", "d9.yuv").replace(",0,", ",1,", 1)),
        "csv cut inside a row": ("bad.csv", csv_text[:-10]),
    }
    for what, (name, contents) in bad.items():
        path = os.path.join(d, name)
        with open(path, "w") as f:
            f.write(contents)
        for args in [[path], ["--frames", "--format", "csv", path]]:
            status, stdout, err = summary(args)
            check(status == 1 and stdout == "" and path in err, "%s: status %d, %s" % (what, status, err))

    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
