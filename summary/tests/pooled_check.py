#!/usr/bin/env python3
"""vqmeter-summary's pooled figures against numpy, on random reports.

Each report's per-frame PSNRs are printed as vqmeter prints them, with some
identical frames among them; every plane's mean, global PSNR, lowest and
highest PSNR with their frames, and harmonic mean (libvmaf's:
n / sum(1 / (x + 1)) - 1 over the finite PSNRs), and the report's psnr_avg,
must match numpy's computation from the same printed values.

Usage: pooled_check.py VQMETER_SUMMARY
"""
import json
import os
import subprocess
import sys
import tempfile

import numpy as np

SUMMARY = sys.argv[1]


def write_report(path, psnr, identical):
    """A report as vqmeter writes it: `psnr` per frame and plane, `inf` (PPE 0)
    where `identical`, PPE 200 elsewhere (which fits any PSNR from 3 to 62 dB)."""
    with open(path, "w") as f:
        for i in range(psnr.shape[0]):
            cells = ["inf" if identical[i, p] else "%.6f" % psnr[i, p] for p in range(3)]
            ppe = [0 if identical[i, p] else 200 for p in range(3)]
            f.write("%3d: %9s %9s %9s  %d %d %d\n" % (i, *cells, *ppe))
        f.write("\n\n")


def main():
    rng = np.random.default_rng(7)
    directory = tempfile.mkdtemp(prefix="vqmeter-pooled-")
    failures = []
    files, planes_of = [], []
    for r in range(6):
        frames = int(rng.integers(1, 400))
        psnr = np.round(rng.uniform(20, 60, (frames, 3)), 6)
        identical = rng.random((frames, 3)) < [0.05, 0.1, 0.3][r % 3]
        path = os.path.join(directory, "r%d.psnr" % r)
        write_report(path, psnr, identical)
        files.append(path)
        planes_of.append(np.where(identical, np.inf, psnr))
    status = subprocess.run([SUMMARY, "--format", "json"] + files, capture_output=True)
    if status.returncode != 0:
        print("FAIL: status", status.returncode, status.stderr.decode())
        return 1
    reports = json.loads(status.stdout)["reports"]
    for r, values in enumerate(planes_of):
        mse = np.where(np.isinf(values), 0.0, 65025.0 / 10 ** (values / 10))
        for p, key in enumerate("yuv"):
            got = reports[r]["planes"][key]
            column = values[:, p]
            finite = column[np.isfinite(column)]
            want = {
                "psnr_mean": finite.mean() if finite.size else None,
                "psnr_global": 10 * np.log10(65025 / mse[:, p].mean()) if mse[:, p].any() else None,
                "psnr_min": column.min() if np.isfinite(column.min()) else None,
                "psnr_min_frame": int(np.argmin(column)),
                "psnr_max": column.max() if np.isfinite(column.max()) else None,
                "psnr_max_frame": int(np.argmax(column)),
                "psnr_hmean": finite.size / np.sum(1 / (finite + 1)) - 1 if finite.size else None,
            }
            for name, value in want.items():
                g = got[name]
                ok = (g is None and value is None) or (
                    g is not None and value is not None and abs(g - value) <= 1e-9 * max(1, abs(value)))
                if not ok:
                    failures.append("report %d plane %s %s: %s, numpy %s" % (r, key, name, g, value))
        weights = np.array([4.0, 1.0, 1.0])
        frame_mse = (mse * weights).sum(axis=1) / weights.sum()
        avg = 10 * np.log10(65025 / frame_mse.mean()) if frame_mse.any() else None
        g = reports[r]["psnr_avg"]
        if not ((g is None and avg is None) or abs(g - avg) <= 1e-9 * abs(avg)):
            failures.append("report %d psnr_avg: %s, numpy %s" % (r, g, avg))
    check_deltas(rng, directory, failures)
    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


def check_deltas(rng, directory, failures):
    """--delta-from: each report's per-frame PSNR minus the reference's, exact
    to the reports' millionths, with numpy; past the reference's end empty."""
    texts, values = [], []
    for r, frames in enumerate([40, 40, 25]):
        psnr = np.round(rng.uniform(20, 60, (frames, 3)), 6)
        identical = rng.random((frames, 3)) < 0.15
        path = os.path.join(directory, "d%d.psnr" % r)
        write_report(path, psnr, identical)
        texts.append(path)
        values.append(np.where(identical, np.inf, np.round(psnr * 1e6).astype(np.int64)))
    for reference in (1, 2):
        r = subprocess.run([SUMMARY, "--frames", "--format", "csv", "--delta-from", "d%d" % reference]
                           + texts, capture_output=True)
        if r.returncode != 0:
            failures.append("--delta-from: %s" % r.stderr.decode())
            continue
        rows = r.stdout.decode().splitlines()
        if not rows[0].endswith(",delta_psnr_y,delta_psnr_u,delta_psnr_v,psnr_avg"):
            failures.append("--delta-from header: " + rows[0])
        row = 1
        for k, mine in enumerate(values):
            ref = values[reference]
            for i in range(mine.shape[0]):
                cells = rows[row].split(",")[-4:]
                row += 1
                # psnr_avg, appended last: the planes' MSEs weighted 4:1:1.
                mse = np.where(np.isinf(mine[i]), 0.0,
                               65025.0 / 10 ** (np.where(np.isinf(mine[i]), 0, mine[i]) / 1e7))
                pooled = (4 * mse[0] + mse[1] + mse[2]) / 6
                want_avg = "inf" if pooled == 0 else "%.6f" % (10 * np.log10(65025.0 / pooled))
                if cells[3] != want_avg:
                    failures.append("psnr_avg, report %d frame %d: %s, want %s" % (k, i, cells[3], want_avg))
                for p in range(3):
                    if i >= ref.shape[0]:
                        want = ""
                    elif np.isinf(mine[i, p]) and np.isinf(ref[i, p]):
                        want = "0.000000"
                    elif np.isinf(mine[i, p]):
                        want = "inf"
                    elif np.isinf(ref[i, p]):
                        want = "-inf"
                    else:
                        d = int(mine[i, p]) - int(ref[i, p])
                        want = "%s%d.%06d" % ("-" if d < 0 else "", abs(d) // 1000000, abs(d) % 1000000)
                    if cells[p] != want:
                        failures.append("delta from d%d, report %d frame %d plane %d: %s, want %s"
                                        % (reference, k, i, p, cells[p], want))


if __name__ == "__main__":
    sys.exit(main())
