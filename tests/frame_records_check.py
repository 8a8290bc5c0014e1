#!/usr/bin/env python3
"""The library's per-frame records against numpy and against vqmeter's report.

Small sequences of random samples (even and odd sizes, planes identical in
some frames, a second input cut inside a frame, read from a file and from a
pipe) go through frame_records (walk_sequences' records, PSNR bit for bit)
and through vqmeter. Every record's sum of squared differences, sample count
and peak error must be numpy's exactly, its PSNR numpy's 10 log10(255^2 / MSE)
to within rounding, and vqmeter's report must be those records printed as
"%3d: %9.6f %9.6f %9.6f  %d %d %d", then the two-newline trailer.

Usage: frame_records_check.py FRAME_RECORDS VQMETER
"""
import os
import subprocess
import sys
import tempfile

try:
    import numpy as np
except ImportError:
    print("numpy is not installed (scripts/deps.sh python3-numpy)")
    sys.exit(77)

FRAME_RECORDS, VQMETER = sys.argv[1], sys.argv[2]


def planes_of(data, width, height, frame):
    """The compared samples of each plane of `frame`: chroma planes take
    width*height//4 bytes but compare only (width//2) x (height//2) of them."""
    luma = width * height
    chroma = luma // 4
    start = frame * (luma + 2 * chroma)
    compared = (width // 2) * (height // 2)
    return [data[start:start + luma],
            data[start + luma:start + luma + compared],
            data[start + luma + chroma:start + luma + chroma + compared]]


def expected_records(first, second, width, height):
    luma = width * height
    frame_bytes = luma + 2 * (luma // 4)
    frames = min(len(first), len(second)) // frame_bytes
    records = []
    for f in range(frames):
        record = [f]
        for a, b in zip(planes_of(first, width, height, f), planes_of(second, width, height, f)):
            diff = a.astype(np.int64) - b.astype(np.int64)
            sse = int(np.sum(diff * diff))
            samples = diff.size
            ppe = int(np.max(np.abs(diff))) if samples else 0
            psnr = float("inf") if sse == 0 else float(10 * np.log10(65025 / (sse / samples)))
            record += [sse, samples, psnr, ppe]
        records.append(record)
    return records


def parse_records(text):
    records = []
    for line in text.splitlines():
        cells = line.split()
        record = [int(cells[0])]
        for p in range(3):
            sse, samples, psnr, ppe = cells[1 + 4 * p:5 + 4 * p]
            record += [int(sse), int(samples), float.fromhex(psnr), int(ppe)]
        records.append(record)
    return records


def report_of(records):
    lines = []
    for r in records:
        lines.append("%3d: %9.6f %9.6f %9.6f  %d %d %d\n"
                     % (r[0], r[3], r[7], r[11], r[4], r[8], r[12]))
    return "".join(lines) + "\n\n"


def check(name, width, height, frames, cut, rng, directory, failures):
    luma = width * height
    frame_bytes = luma + 2 * (luma // 4)
    first = rng.integers(0, 256, frames * frame_bytes, dtype=np.uint8)
    second = first.copy()
    noisy = rng.random(second.size) < 0.3
    second[noisy] = rng.integers(0, 256, int(noisy.sum()), dtype=np.uint8)
    second[:luma] = first[:luma]  # frame 0: an identical Y plane
    second = second[:len(second) - cut]
    paths = [os.path.join(directory, name + suffix) for suffix in (".a.yuv", ".b.yuv")]
    for path, data in zip(paths, (first, second)):
        data.tofile(path)
    want = expected_records(first, second, width, height)

    for how in ("file", "pipe"):
        if how == "file":
            run = subprocess.run([FRAME_RECORDS, str(width), str(height), *paths],
                                 capture_output=True, text=True)
        else:
            with open(paths[1], "rb") as feed:
                run = subprocess.run([FRAME_RECORDS, str(width), str(height), paths[0],
                                      "/dev/stdin"], stdin=feed, capture_output=True, text=True)
        if run.returncode != 0:
            failures.append("%s, %s: frame_records exited %d" % (name, how, run.returncode))
            continue
        got = parse_records(run.stdout)
        if len(got) != len(want):
            failures.append("%s, %s: %d records, numpy has %d frames"
                            % (name, how, len(got), len(want)))
            continue
        for g, w in zip(got, want):
            exact = [g[i] for i in range(len(g)) if i % 4 != 3]
            if exact != [w[i] for i in range(len(w)) if i % 4 != 3]:
                failures.append("%s, %s: frame %d: %s, numpy %s" % (name, how, w[0], g, w))
            for i in (3, 7, 11):
                if not (g[i] == w[i] or abs(g[i] - w[i]) <= 1e-12 * abs(w[i])):
                    failures.append("%s, %s: frame %d: PSNR %r, numpy %r"
                                    % (name, how, w[0], g[i], w[i]))

    report = os.path.join(directory, name + ".report")
    subprocess.run([VQMETER, str(width), str(height), *paths, report], check=True)
    with open(report) as f:
        text = f.read()
    records = parse_records(subprocess.run([FRAME_RECORDS, str(width), str(height), *paths],
                                           capture_output=True, text=True).stdout)
    if text != report_of(records):
        failures.append("%s: vqmeter's report is not the records printed:\n%s" % (name, text))


def main():
    rng = np.random.default_rng(26)
    failures = []
    with tempfile.TemporaryDirectory(prefix="vqmeter-records-") as directory:
        # name, width, height, frames, bytes cut off the second input's end
        for case in (("even", 16, 8, 7, 0), ("odd", 7, 5, 9, 5), ("cut", 12, 6, 5, 100),
                     ("wide", 64, 2, 4, 1)):
            check(*case, rng, directory, failures)
    for failure in failures:
        print(failure)
    sys.exit(1 if failures else 0)


main()
