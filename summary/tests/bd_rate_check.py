#!/usr/bin/env python3
"""vqmeter-summary's BD figures against scipy and numpy.

Random rate-distortion curves become real reports (per-frame PSNRs printed as
vqmeter prints them) with sidecars beside them; the summary's BD-rate and
BD-PSNR, per clip and on average, must match what scipy's
PchipInterpolator (Fritsch-Carlson slopes, three-point ends) and numpy's
polyfit give from the same reports, and every curve that cannot give a
figure must be named in a warning while the run still succeeds.

Usage: bd_rate_check.py VQMETER_SUMMARY
"""
import json
import math
import os
import subprocess
import sys
import tempfile

import numpy as np
from scipy.interpolate import PchipInterpolator

SUMMARY = sys.argv[1]
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)


def write_report(path, y_psnrs):
    """A report whose frames have these Y PSNRs (U and V 1 and 2 dB above)."""
    with open(path, "w") as f:
        for i, y in enumerate(y_psnrs):
            f.write("%3d: %9.6f %9.6f %9.6f  %d %d %d\n" % (i, y, y + 1, y + 2, 40, 40, 40))
        f.write("\n\n")


def printed_values(y_psnrs):
    return [float("%.6f" % y) for y in y_psnrs]


def mean_psnr(y_psnrs):
    return sum(printed_values(y_psnrs)) / len(y_psnrs)


def global_psnr(y_psnrs):
    mse = [65025.0 / 10 ** (y / 10) for y in printed_values(y_psnrs)]
    return 10 * math.log10(65025.0 / (sum(mse) / len(mse)))


def bd(anchor, test, method, by_quality):
    """Mean of test minus anchor over the shared range, as the summary defines it."""
    def curve(points):
        xy = sorted((q, math.log10(r)) if by_quality else (math.log10(r), q) for r, q in points)
        return np.array([p[0] for p in xy]), np.array([p[1] for p in xy])

    ax, ay = curve(anchor)
    tx, ty = curve(test)
    lo, hi = max(ax[0], tx[0]), min(ax[-1], tx[-1])
    if not hi > lo or hi - lo < 0.5 * (ax[-1] - ax[0]) or hi - lo < 0.5 * (tx[-1] - tx[0]):
        return None

    def integral(x, y):
        if method == "pchip":
            return PchipInterpolator(x, y).integrate(lo, hi)
        p = np.polyint(np.polyfit(x, y, 3))
        return np.polyval(p, hi) - np.polyval(p, lo)

    d = (integral(tx, ty) - integral(ax, ay)) / (hi - lo)
    return (10 ** d - 1) * 100 if by_quality else d


def run(args):
    r = subprocess.run([SUMMARY] + args, capture_output=True)
    return r.returncode, r.stdout.decode(), r.stderr.decode()


def expected(curves_points, anchor, method, metric):
    quality = {"psnr_y": mean_psnr, "psnr_y_global": global_psnr}[metric]
    out = {}
    for (clip, config), points in curves_points.items():
        if config == anchor:
            continue
        a = [(r, quality(y)) for r, y in curves_points[(clip, anchor)]]
        t = [(r, quality(y)) for r, y in points]
        out[(clip, config)] = (bd(a, t, method, True), bd(a, t, method, False))
    return out


def close(a, b, tolerance):
    if a is None or b is None:
        return a is None and b is None
    # Relative past 1: a cubic fit can swing to absurd rates on a bent curve.
    return abs(a - b) <= tolerance * max(1.0, abs(b))


def main():
    rng = np.random.default_rng(20261213)
    directory = tempfile.mkdtemp(prefix="vqmeter-bd-")
    points = {}
    files = []
    for trial in range(3):
        sub = os.path.join(directory, "t%d" % trial)
        os.mkdir(sub)
        points.clear()
        files.clear()
        for clip in ["crowd", "park", "talk"]:
            base_q = rng.uniform(30, 36)
            for config, gain, count in [("x264", 0.0, 5), ("x265", 0.9, 4), ("vp9", 0.4, 6),
                                        ("av1", 1.3, 4)]:
                rates = np.sort(rng.uniform(300, 20000, count))
                for k, rate in enumerate(rates):
                    q = (base_q + gain + 5.5 * math.log10(rate / 300)
                         - 0.35 * math.log10(rate / 300) ** 2 + rng.normal(0, 0.15))
                    frames = int(rng.integers(3, 9))
                    y = [q + rng.normal(0, 0.8) for _ in range(frames)]
                    name = "%s_%s_%d" % (clip, config, k)
                    path = os.path.join(sub, name + ".psnr")
                    write_report(path, y)
                    sidecar = {"label": name, "config": config, "clip": clip, "fps": None,
                               "bitrate_kbps": float(rate), "encoded": None,
                               "encoded_bytes": None, "frames": frames}
                    if k % 2 == 1:
                        fps = [25, 30, 50, 60000 / 1001][k % 4]
                        size = int(round(rate * 1000 / 8 * frames / fps))
                        sidecar.update(bitrate_kbps=None, fps=fps, encoded="e.mkv",
                                       encoded_bytes=size)
                        rate = size * 8 / 1000 / (frames / fps)
                    with open(os.path.join(sub, name + ".meta.json"), "w") as f:
                        json.dump(sidecar, f)
                    points.setdefault((clip, config), []).append((rate, y))
                    files.append(path)
        for method in ["pchip", "cubic"]:
            for metric in ["psnr_y", "psnr_y_global"]:
                where = "trial %d, %s, %s" % (trial, method, metric)
                status, out, err = run(["--bd-rate", "x264", "--bd-method", method,
                                        "--rd-metric", metric, "--format", "json"] + files)
                check(status == 0, where + ": status %d: %s" % (status, err))
                if status != 0:
                    continue
                doc = json.loads(out)["bd_rate"]
                check(doc["metric"] == metric and doc["method"] == method, where + ": labels")
                want = expected(points, "x264", method, metric)
                got = {(row["clip"], row["config"]): (row["bd_rate"], row["bd_psnr"])
                       for row in doc["clips"]}
                check(set(got) == set(want), where + ": rows %s" % sorted(got))
                sums = {}
                for key, (rate, psnr) in want.items():
                    g = got.get(key, (None, None))
                    check(close(g[0], rate, 1e-7), "%s %s: BD-rate %s, scipy %s" % (where, key, g[0], rate))
                    check(close(g[1], psnr, 1e-9), "%s %s: BD-PSNR %s, scipy %s" % (where, key, g[1], psnr))
                    s = sums.setdefault(key[1], [[], []])
                    if rate is not None:
                        s[0].append(rate)
                    if psnr is not None:
                        s[1].append(psnr)
                for avg in doc["averages"]:
                    s = sums[avg["config"]]
                    check(close(avg["bd_rate"], sum(s[0]) / len(s[0]) if s[0] else None, 1e-7),
                          where + ": average BD-rate of " + avg["config"])
                    check(close(avg["bd_psnr"], sum(s[1]) / len(s[1]) if s[1] else None, 1e-9),
                          where + ": average BD-PSNR of " + avg["config"])
                    check(avg["bd_rate_clips"] == len(s[0]), where + ": clips averaged")
                # Every missing figure is named on standard error and in the JSON.
                for key, (rate, psnr) in want.items():
                    if rate is None:
                        named = "clip '%s', config '%s'" % key
                        check(named in err, where + ": no warning for " + named + ": " + err)
                        check(any(named in w for w in doc["warnings"]), where + ": JSON warning")
                # CSV and text carry the same figures.
                status, csv, _ = run(["--bd-rate", "x264", "--bd-method", method,
                                      "--rd-metric", metric, "--format", "csv"] + files)
                rows = [line.split(",") for line in csv.splitlines()[1:]]
                for row in rows:
                    if row[0] == "clip":
                        g = got[(row[1], row[2])]
                        check((row[9] == "") == (g[0] is None) and
                              (row[9] == "" or float(row[9]) == g[0]), where + ": CSV " + str(row))
                status, text, _ = run(["--bd-rate", "x264", "--bd-method", method,
                                       "--rd-metric", metric] + files)
                for (clip, config), (rate, psnr) in got.items():
                    if rate is not None:
                        check(("%.4f" % rate) in text, where + ": text lacks %.4f" % rate)

    # Curves that give no figure: too few points, no overlap, too little.
    sub = os.path.join(directory, "degenerate")
    os.mkdir(sub)
    files = []
    def curve(clip, config, pts):
        for k, (rate, q) in enumerate(pts):
            name = "%s_%s_%d" % (clip, config, k)
            write_report(os.path.join(sub, name + ".psnr"), [q, q])
            with open(os.path.join(sub, name + ".meta.json"), "w") as f:
                json.dump({"label": name, "config": config, "clip": clip, "fps": None,
                           "bitrate_kbps": rate, "encoded": None, "encoded_bytes": None,
                           "frames": 2}, f)
            files.append(os.path.join(sub, name + ".psnr"))
    anchor = [(1000, 33.0), (2000, 35.5), (4000, 37.6), (8000, 39.4)]
    curve("c", "anchor", anchor)
    curve("c", "three", [(900, 33.1), (1800, 35.8), (3600, 38.0)])
    curve("c", "apart", [(1000, 45.0), (2000, 46.0), (4000, 47.0), (8000, 48.0)])
    curve("c", "sliver", [(6000, 38.9), (9000, 40.0), (12000, 41.0), (16000, 42.0)])
    status, out, err = run(["--bd-rate", "anchor", "--format", "json"] + files)
    check(status == 0, "degenerate curves: status %d %s" % (status, err))
    doc = json.loads(out)["bd_rate"] if status == 0 else {"clips": [], "warnings": []}
    reasons = {row["config"]: row["bd_rate_warning"] for row in doc["clips"]}
    check("fewer than 4 points" in (reasons.get("three") or ""), "three points: %s" % reasons)
    check("no overlap" in (reasons.get("apart") or ""), "no overlap: %s" % reasons)
    check("under half" in (reasons.get("sliver") or ""), "sliver: %s" % reasons)
    for config in ["three", "apart", "sliver"]:
        check("config '%s'" % config in err, "stderr names " + config + ": " + err)
        row = [r for r in doc["clips"] if r["config"] == config]
        check(row and row[0]["bd_rate"] is None, config + " has no figure")
    # The anchor must exist.
    status, out, err = run(["--bd-rate", "nosuch"] + files)
    check(status == 2 and out == "" and "nosuch" in err, "unknown anchor: %d %s" % (status, err))

    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
