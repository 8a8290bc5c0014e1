#!/usr/bin/env python3
"""How often vqmeter-probe names the right pixel format and size.

Makes clips with ffmpeg (each content source at each size, decoded to every
pixel format the probe recognises), runs the probe on each with its size given
and without, and prints the hit rates per format:

  with size     the right pix_fmt is the first candidate
  without size  the right size and pix_fmt are the first candidate
  flagged       a clip that is not 8-bit yuv420p gets a problem (status 1)

Clips are kept in --clips (made once, reused); the probe runs --jobs at a time.

    python3 bench/probe_formats_eval.py --probe build/vqmeter-probe
"""
import argparse
import concurrent.futures
import json
import os
import subprocess
import sys

FORMATS = [
    "yuv420p", "yuv422p", "yuv444p", "gray", "nv12", "nv21", "yuyv422", "uyvy422", "rgb24",
    "yuv420p10le", "yuv420p10be", "yuv420p12le", "yuv422p10le", "yuv444p10le", "p010le",
    "p016le", "gray10le",
]
SIZES = ["176x144", "352x288", "640x360", "854x480", "1000x562", "1280x720", "1920x1080",
         "96x64", "320x240"]
# Content: ffmpeg's test sources with motion and a little noise, one with heavy
# noise, and a real encode (x264, decoded) of a picture with fine detail.
SOURCES = {
    "testsrc2": "testsrc2=s={s}:r=25",
    "smptebars": "smptebars=s={s}:r=25",
    "mandelbrot": "mandelbrot=s={s}:r=25",
    "noisy": "testsrc2=s={s}:r=25,noise=alls=30:allf=t+u",
    "x264": None,
}
# Formats that the content cannot tell from the right one count as right: the
# order of U and V, or of R and B, and p010le's words read as p016le. The probe
# names both of a pair (the first of the table leads).
PAIRS = [("nv12", "nv21"), ("p010le", "p016le"), ("yuyv422", "yvyu422"), ("rgb24", "bgr24")]
TWINS = {a: b for pair in PAIRS for a, b in (pair, pair[::-1])}


def run(command):
    return subprocess.run(command, shell=True, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode == 0


def make_clips(directory, source, size, frames):
    """Every format of one source at one size; returns {format: path}."""
    paths = {f: os.path.join(directory, f"{source}_{size}_{frames}_{f}.raw") for f in FORMATS}
    if all(os.path.exists(p) for p in paths.values()):
        return paths
    graph = SOURCES[source]
    if graph is None:
        # A real encode: mandelbrot and testsrc2 side by side, x264 at a low
        # rate, decoded back.
        encoded = os.path.join(directory, f"{source}_{size}_{frames}.mp4")
        if not run(f"ffmpeg -nostdin -v error -y -f lavfi -i 'mandelbrot=s={size}:r=25,"
                   f"scroll=h=0.01' -frames:v {frames} -c:v libx264 -preset ultrafast -crf 32 "
                   f"-pix_fmt yuv420p '{encoded}'"):
            sys.exit(f"ffmpeg could not encode {encoded}")
        inputs = f"-i '{encoded}'"
    else:
        inputs = "-f lavfi -i '" + graph.format(s=size) + "'"
    outputs = " ".join(f"-frames:v {frames} -f rawvideo -pix_fmt {f} '{p}'"
                       for f, p in paths.items())
    if not run(f"ffmpeg -nostdin -v error -y {inputs} {outputs}"):
        sys.exit(f"ffmpeg could not make the {source} clips at {size}")
    return paths


def probe(exe, args):
    result = subprocess.run([exe, "--format", "json"] + args, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL)
    try:
        doc = json.loads(result.stdout)
    except ValueError:
        return result.returncode, None
    return result.returncode, doc["files"][0]


def right_format(found, truth):
    return found == truth or TWINS.get(truth) == found


def judge(exe, path, fmt, size):
    w, h = size.split("x")
    status_given, given = probe(exe, [size, path])
    status_open, open_ = probe(exe, [path])
    first = given["candidates"][0] if given and given["candidates"] else {}
    with_size = right_format(first.get("pix_fmt"), fmt)
    first = open_["candidates"][0] if open_ and open_["candidates"] else {}
    without = right_format(first.get("pix_fmt"), fmt) and \
        (first.get("width"), first.get("height")) == (int(w), int(h))
    # Not what vqmeter reads: it must never pass.
    flagged = fmt == "yuv420p" or (status_given == 1 and status_open == 1)
    passes = fmt != "yuv420p" or status_given == 0
    return with_size, without, flagged, passes, given, open_


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--probe", default="build/vqmeter-probe")
    parser.add_argument("--clips", default=os.path.join(os.environ.get("TMPDIR", "/tmp"),
                                                        "vqmeter-probe-eval"))
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
    parser.add_argument("--sources", default=",".join(SOURCES))
    parser.add_argument("--sizes", default=",".join(SIZES))
    parser.add_argument("--formats", default=",".join(FORMATS))
    parser.add_argument("--frames", type=int, default=3, help="frames per clip")
    parser.add_argument("--misses", action="store_true", help="list every miss")
    args = parser.parse_args()
    os.makedirs(args.clips, exist_ok=True)
    formats = args.formats.split(",")
    jobs = []
    for source in args.sources.split(","):
        for size in args.sizes.split(","):
            paths = make_clips(args.clips, source, size, args.frames)
            jobs += [(source, size, f, paths[f]) for f in formats]
    per_format = {f: [0, 0, 0, 0, 0] for f in formats}  # clips, with, without, flagged, passes
    misses = []
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        results = pool.map(lambda j: (j, judge(args.probe, j[3], j[2], j[1])), jobs)
        for (source, size, fmt, path), (with_size, without, flagged, passes, given, open_) \
                in results:
            tally = per_format[fmt]
            tally[0] += 1
            tally[1] += with_size
            tally[2] += without
            tally[3] += flagged
            tally[4] += passes
            if not (with_size and without and flagged and passes):
                def best(doc):
                    c = doc["candidates"][0] if doc and doc["candidates"] else {}
                    return f"{c.get('width')}x{c.get('height')} {c.get('pix_fmt')}"
                misses.append(f"{source} {size} {fmt}: given -> {best(given)}"
                              f"{'' if with_size else ' MISS'}; open -> {best(open_)}"
                              f"{'' if without else ' MISS'}"
                              f"{'' if flagged else ' UNFLAGGED'}{'' if passes else ' FAILED'}")
    total = [0, 0, 0, 0, 0]
    print(f"{'pix_fmt':<12} {'clips':>5} {'with size':>10} {'without':>9} {'flagged':>8}")
    for fmt in formats:
        t = per_format[fmt]
        total = [a + b for a, b in zip(total, t)]
        print(f"{fmt:<12} {t[0]:>5} {100 * t[1] / t[0]:>9.0f}% {100 * t[2] / t[0]:>8.0f}%"
              f" {100 * t[3] / t[0]:>7.0f}%")
    print(f"{'all':<12} {total[0]:>5} {100 * total[1] / total[0]:>9.1f}%"
          f" {100 * total[2] / total[0]:>8.1f}% {100 * total[3] / total[0]:>7.1f}%"
          f"  (yuv420p at its size passing: {per_format.get('yuv420p', [0] * 5)[4]}"
          f" of {per_format.get('yuv420p', [0] * 5)[0]})")
    if args.misses:
        print("\n".join(sorted(misses)))


if __name__ == "__main__":
    main()
