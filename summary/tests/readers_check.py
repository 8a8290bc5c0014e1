#!/usr/bin/env python3
"""vqmeter-summary reading vqmeter-score's JSON and CSV and ffmpeg's stats files.

Fixtures are written here by hand in each documented format from random
per-frame figures (numpy); the summary's pooled figures from each must match
numpy's computation from the same printed values, and files that their
writer could not have written must be refused by name with status 1.

Usage: readers_check.py VQMETER_SUMMARY
"""
import json
import os
import subprocess
import sys
import tempfile

import numpy as np

SUMMARY = sys.argv[1]
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)


def close(a, b, tolerance=1e-9):
    if a is None or b is None:
        return a is None and b is None
    return abs(a - b) <= tolerance * max(1.0, abs(b))


def run(args):
    r = subprocess.run([SUMMARY] + args, capture_output=True)
    return r.returncode, r.stdout.decode(), r.stderr.decode()


def score_frames(rng, frames, planes, peak):
    """Per-frame figures as vqmeter-score would give them."""
    mse = rng.uniform(0.5, 40, (frames, planes)) * (peak / 255.0) ** 2
    mse[rng.random((frames, planes)) < 0.1] = 0.0  # identical planes
    psnr = np.where(mse == 0, np.inf, 10 * np.log10(peak * peak / np.where(mse == 0, 1, mse)))
    ppe = np.where(mse == 0, 0, rng.integers(1, 60, (frames, planes)))
    ssim = rng.uniform(0.8, 1.0, (frames, planes))
    return mse, psnr, ppe, ssim


def expected_figures(psnr, weights):
    """The summary's pooled figures of each plane, and psnr_avg, with numpy."""
    out = []
    for p in range(psnr.shape[1]):
        column = psnr[:, p]
        finite = column[np.isfinite(column)]
        relative = np.where(np.isinf(column), 0.0, 10 ** (-column / 10))
        out.append({
            "psnr_mean": finite.mean() if finite.size else None,
            "psnr_global": -10 * np.log10(relative.mean()) if relative.any() else None,
            "psnr_max": column.max() if np.isfinite(column.max()) else None,
            "psnr_hmean": finite.size / np.sum(1 / (finite + 1)) - 1 if finite.size else None,
        })
    avg = None
    if weights is not None:
        w = np.array(weights[:psnr.shape[1]], dtype=float)
        relative = np.where(np.isinf(psnr), 0.0, 10 ** (-psnr / 10))
        avg = -10 * np.log10(((relative * w).sum(axis=1) / w.sum()).mean())
    return out, avg


def g17(x):
    return float("%.17g" % x)


def write_score(directory, name, pix_fmt, frames, planes, peak, rng, metrics):
    mse, psnr, ppe, ssim = score_frames(rng, frames, planes, peak)
    keys = "yuv"[:planes]
    rows = []
    for i in range(frames):
        row = {"frame": i}
        if "psnr" in metrics:
            for p, k in enumerate(keys):
                row["psnr_" + k] = None if np.isinf(psnr[i, p]) else g17(psnr[i, p])
        if "mse" in metrics:
            for p, k in enumerate(keys):
                row["mse_" + k] = g17(mse[i, p])
        if "ppe" in metrics:
            for p, k in enumerate(keys):
                row["ppe_" + k] = int(ppe[i, p])
        if "ssim" in metrics:
            for p, k in enumerate(keys):
                row["ssim_" + k] = g17(ssim[i, p])
            row["ssim_all"] = g17(ssim[i].mean())
        rows.append(row)
    doc = {"tool": "vqmeter-score", "version": "1.0", "metrics": metrics,
           "reference": {"file": "ref.y4m", "width": 64, "height": 48, "pix_fmt": pix_fmt,
                         "bit_depth": 10 if peak == 1023 else 8, "peak": peak, "frames": frames},
           "distorted": [{"file": name + ".y4m", "frames_scored": frames, "frames": rows,
                          "pooled": {}}]}
    path_json = os.path.join(directory, name + ".json")
    with open(path_json, "w") as f:
        json.dump(doc, f, indent=1)
    columns = [c for c in rows[0] if c != "frame"]
    path_csv = os.path.join(directory, name + ".csv")
    with open(path_csv, "w") as f:
        f.write(",".join(["file", "frame"] + columns) + "\n")
        for row in rows:
            cells = []
            for c in columns:
                v = row[c]
                cells.append("inf" if v is None else ("%d" % v if isinstance(v, int) else "%.17g" % v))
            f.write(",".join([name + ".y4m", str(row["frame"])] + cells) + "\n")
    psnr_printed = np.array([[np.inf if row.get("psnr_" + k) is None else row["psnr_" + k]
                              for k in keys] for row in rows]) if "psnr" in metrics else None
    ssim_all = np.array([row["ssim_all"] for row in rows]) if "ssim" in metrics else None
    return path_json, path_csv, psnr_printed, ssim_all


def compare_report(where, report, psnr, weights, ssim_all):
    planes, avg = expected_figures(psnr, weights)
    for p, k in enumerate("yuv"[:psnr.shape[1]]):
        for name, value in planes[p].items():
            got = report["planes"][k][name]
            check(close(got, value), "%s plane %s %s: %s, numpy %s" % (where, k, name, got, value))
    check(close(report["psnr_avg"], avg), "%s psnr_avg: %s, numpy %s" % (where, report["psnr_avg"], avg))
    if ssim_all is not None:
        check(close(report["ssim"]["all"]["mean"], ssim_all.mean()), where + ": ssim_all mean")
        check(close(report["ssim"]["all"]["min"], ssim_all.min()), where + ": ssim_all min")
        check(report["ssim"]["all"]["min_frame"] == int(np.argmin(ssim_all)), where + ": ssim min frame")


def main():
    rng = np.random.default_rng(23)
    d = tempfile.mkdtemp(prefix="vqmeter-readers-")
    cases = [("yuv420", "yuv420p", 3, 255, [4, 1, 1]), ("yuv444x10", "yuv444p10le", 3, 1023, [1, 1, 1]),
             ("yuv422", "yuv422p", 3, 255, [2, 1, 1]), ("gray", "gray", 1, 255, [1])]
    for name, pix_fmt, planes, peak, weights in cases:
        metrics = ["psnr", "mse", "ppe", "ssim"]
        pj, pc, psnr, ssim_all = write_score(d, name, pix_fmt, int(rng.integers(5, 60)), planes,
                                             peak, rng, metrics)
        for path, kind in [(pj, "json"), (pc, "csv")]:
            where = "%s %s" % (name, kind)
            status, out, err = run(["--format", "json", path])
            check(status == 0, where + ": status %d %s" % (status, err))
            if status != 0:
                continue
            report = json.loads(out)["reports"][0]
            check(report["source"] == "vqmeter-score " + kind, where + ": source " + report["source"])
            check(report["psnr_decimals"] is None, where + ": full precision")
            # The CSV names no pixel format: psnr_avg only without chroma planes.
            w = weights if kind == "json" or planes == 1 else None
            compare_report(where, report, psnr, w, ssim_all)
            # --frames: each PSNR reads back as the same double.
            status, out, err = run(["--frames", "--format", "json", path])
            rows = json.loads(out)["frames"] if status == 0 else []
            check(len(rows) == psnr.shape[0], where + ": frame rows")
            for i, row in enumerate(rows):
                for p, k in enumerate("yuv"[:planes]):
                    want = None if np.isinf(psnr[i, p]) else psnr[i, p]
                    check(row["psnr_" + k] == want, "%s frame %d psnr_%s %s != %s" % (where, i, k, row["psnr_" + k], want))

    # Only MSE: the PSNR from the reference's peak (JSON only).
    pj, _, psnr, _ = write_score(d, "mseonly", "yuv420p10le", 9, 3, 1023, rng, ["mse", "ppe"])
    doc = json.load(open(pj))
    mse = np.array([[row["mse_" + k] for k in "yuv"] for row in doc["distorted"][0]["frames"]])
    from_mse = np.where(mse == 0, np.inf, 10 * np.log10(1023.0 ** 2 / np.where(mse == 0, 1, mse)))
    status, out, err = run(["--format", "json", pj])
    check(status == 0, "mse only: %s" % err)
    if status == 0:
        compare_report("mse only", json.loads(out)["reports"][0], from_mse, [4, 1, 1], None)

    # ffmpeg's stats files, as its psnr and ssim filters print them.
    frames = 7
    psnr = np.round(rng.uniform(30, 45, (frames, 3)), 2)
    psnr[2, 1] = np.inf
    avg_rel = (10 ** (-np.where(np.isinf(psnr), np.inf, psnr) / 10) * [4, 1, 1]).sum(axis=1) / 6
    avg = np.round(-10 * np.log10(avg_rel), 2)
    log = os.path.join(d, "ff_psnr.log")
    with open(log, "w") as f:
        for i in range(frames):
            mse = [0.0 if np.isinf(x) else 65025 / 10 ** (x / 10) for x in psnr[i]]
            cells = ["n:%d" % (i + 1), "mse_avg:%0.2f" % (sum(m * w for m, w in zip(mse, [4, 1, 1])) / 6)]
            cells += ["mse_%s:%0.2f" % (k, m) for k, m in zip("yuv", mse)]
            cells += ["psnr_avg:%0.2f" % avg[i]]
            cells += ["psnr_%s:%s" % (k, "inf" if np.isinf(x) else "%0.2f" % x) for k, x in zip("yuv", psnr[i])]
            f.write(" ".join(cells) + " \n")
    status, out, err = run(["--format", "json", log])
    check(status == 0, "ffmpeg psnr log: %s" % err)
    if status == 0:
        report = json.loads(out)["reports"][0]
        check(report["source"] == "ffmpeg psnr log" and report["psnr_decimals"] == 2, "log source")
        planes, _ = expected_figures(psnr, None)
        for p, k in enumerate("yuv"):
            for name, value in planes[p].items():
                check(close(report["planes"][k][name], value), "log %s %s: %s, numpy %s" % (k, name, report["planes"][k][name], value))
        want_avg = -10 * np.log10((10 ** (-avg / 10)).mean())
        check(close(report["psnr_avg"], want_avg), "log psnr_avg %s, numpy %s" % (report["psnr_avg"], want_avg))
    ssim = np.round(rng.uniform(0.9, 1, (frames, 4)), 6)
    log = os.path.join(d, "ff_ssim.log")
    with open(log, "w") as f:
        for i in range(frames):
            f.write("n:%d Y:%f U:%f V:%f All:%f (%f)\n" % (i + 1, *ssim[i], -10 * np.log10(1 - ssim[i, 3])))
    status, out, err = run(["--format", "json", log])
    check(status == 0, "ffmpeg ssim log: %s" % err)
    if status == 0:
        report = json.loads(out)["reports"][0]
        for p, k in enumerate(["y", "u", "v", "all"]):
            check(close(report["ssim"][k]["mean"], ssim[:, p].mean()), "ssim log mean " + k)
            check(close(report["ssim"][k]["min"], ssim[:, p].min()), "ssim log min " + k)

    # Files their writers could not have written: refused by name.
    good = json.load(open(os.path.join(d, "yuv420.json")))
    bad_docs = {
        # Two sequences are a ladder (ladder_check.py): each is held to the same.
        "two sequences, one short of its frames_scored": dict(
            good, distorted=[good["distorted"][0],
                             dict(good["distorted"][0], frames_scored=999)]),
        "another tool": dict(good, tool="vmaf"),
        "frame gap": json.loads(json.dumps(good).replace('"frame": 1,', '"frame": 2,', 1)),
        "psnr null with mse": None,
        "frames_scored": dict(good, distorted=[dict(good["distorted"][0], frames_scored=999)]),
        "ssim past 1": None,
        "cut short": None,
    }
    frame0 = good["distorted"][0]["frames"][0]
    broken = json.loads(json.dumps(good))
    broken["distorted"][0]["frames"][0] = dict(frame0, psnr_y=None, mse_y=3.5)
    bad_docs["psnr null with mse"] = broken
    broken = json.loads(json.dumps(good))
    broken["distorted"][0]["frames"][0] = dict(frame0, ssim_y=1.5)
    bad_docs["ssim past 1"] = broken
    for what, doc in bad_docs.items():
        path = os.path.join(d, "bad.json")
        text = json.dumps(good)[:200] if doc is None else json.dumps(doc)
        with open(path, "w") as f:
            f.write(text)
        status, out, err = run([path])
        check(status == 1 and out == "" and "bad.json" in err, "%s: status %d, %s" % (what, status, err))
    bad_lines = {
        "csv unknown column": ("bad.csv", "file,frame,psnr_y,vmaf\na,0,30,90\n"),
        "csv second sequence": ("bad.csv", "file,frame,psnr_y\na,0,30\nb,1,30\n"),
        "csv frame gap": ("bad.csv", "file,frame,psnr_y\na,0,30\na,2,30\n"),
        "csv bad number": ("bad.csv", "file,frame,psnr_y\na,0,3x0\n"),
        "log rgb": ("bad.log", "n:1 mse_avg:3.80 mse_r:4.06 mse_g:3.75 mse_b:3.61 psnr_avg:42.33 psnr_r:42.04 psnr_g:42.39 psnr_b:42.56 \n"),
        "log three decimals": ("bad.log", "n:1 mse_avg:0.50 mse_y:0.50 psnr_avg:51.131 psnr_y:51.13 \n"),
        "log ssim not 6 decimals": ("bad.log", "n:1 Y:0.9 All:0.9 (10.0)\n"),
        "log frame gap": ("bad.log", "n:1 Y:0.900000 All:0.900000 (10.0)\nn:3 Y:0.900000 All:0.900000 (10.0)\n"),
        "log inf with error": ("bad.log", "n:1 mse_avg:0.50 mse_y:0.50 psnr_avg:inf psnr_y:inf \n"),
    }
    for what, (name, text) in bad_lines.items():
        path = os.path.join(d, name)
        with open(path, "w") as f:
            f.write(text)
        status, out, err = run([path])
        check(status == 1 and out == "" and name in err, "%s: status %d, %s" % (what, status, err))

    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
