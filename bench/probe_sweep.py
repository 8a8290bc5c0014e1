#!/usr/bin/env python3
"""Whether vqmeter-probe ever passes a file that is not what vqmeter reads.

A wider sweep than probe_formats_eval.py: more ffmpeg sources (cellauto,
life, gradients and noise among them), sizes no test uses (odd ones too, and
3840x2160 with few frames), every pixel format the probe names; each clip
probed with its size and without. Prints per format and per source:

  false passes  status 0 ("no problems") for a clip that is not 8-bit yuv420p
                at the size it is taken for: any other format, with its size
                or without; a yuv420p clip without its size whose first
                candidate is another size. Must be 0.
  with size     the right pix_fmt is the first candidate
  without size  the right size and pix_fmt are the first candidate
  yuv420p kept  yuv420p clips at their size that pass (status 0)

Clips are made per source and size in --clips and deleted once probed (the
3840x2160 ones in all formats take gigabytes) unless --keep.

    python3 bench/probe_sweep.py --probe build/probe/vqmeter-probe
"""
import argparse
import concurrent.futures
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from probe_formats_eval import probe, right_format  # noqa: E402

FORMATS = [
    "yuv420p", "yuv422p", "yuv444p", "gray", "yuv420p10le", "yuv420p12le", "yuv420p16le",
    "yuv422p10le", "yuv422p12le", "yuv422p16le", "yuv444p10le", "yuv444p12le", "yuv444p16le",
    "gray10le", "gray12le", "gray16le", "yuv420p10be", "nv12", "nv21", "p010le", "p016le",
    "yuyv422", "yvyu422", "uyvy422", "rgb24", "bgr24",
]
# (size, frames): sizes the tests do not use; odd ones are made at the even
# size above and scaled.
SIZES = [("352x288", 3), ("854x480", 3), ("1366x768", 3), ("200x200", 3), ("96x64", 3),
         ("3840x2160", 2), ("333x185", 3), ("201x151", 3)]
SOURCES = {
    "testsrc2": "testsrc2=s={s}:r=25",
    "mandelbrot": "mandelbrot=s={s}:r=25",
    "smptebars": "smptebars=s={s}:r=25",
    "cellauto": "cellauto=s={s}:r=25:rule=110:random_fill_ratio=0.5",
    "life": "life=s={s}:r=25:mold=10:ratio=0.3:death_color=#202020:life_color=#e0c040",
    "gradients": "gradients=s={s}:r=25:speed=0.02",
    "noisy": "mandelbrot=s={s}:r=25,noise=alls=25:allf=t+u",
}


def even(size):
    w, h = (int(v) for v in size.split("x"))
    return f"{w + w % 2}x{h + h % 2}"


def make_clips(directory, source, size, frames, formats):
    """Every format of one source at one size; returns {format: path}."""
    paths = {f: os.path.join(directory, f"{source}_{size}_{frames}_{f}.raw") for f in formats}
    if all(os.path.exists(p) for p in paths.values()):
        return paths
    w, h = size.split("x")
    graph = SOURCES[source].format(s=even(size)) + f",scale={w}:{h}"
    outputs = " ".join(f"-frames:v {frames} -f rawvideo -pix_fmt {f} '{p}'"
                       for f, p in paths.items())
    command = f"ffmpeg -nostdin -v error -y -f lavfi -i '{graph}' {outputs}"
    if subprocess.run(command, shell=True).returncode != 0:
        sys.exit(f"ffmpeg could not make the {source} clips at {size}")
    return paths


def judge(exe, path, fmt, size):
    """(false passes, right format with size, right size and format without)."""
    w, h = (int(v) for v in size.split("x"))
    status_given, given = probe(exe, [size, path])
    status_open, open_ = probe(exe, [path])
    first = given["candidates"][0] if given and given["candidates"] else {}
    with_size = right_format(first.get("pix_fmt"), fmt)
    first = open_["candidates"][0] if open_ and open_["candidates"] else {}
    found = (first.get("width"), first.get("height")) == (w, h)
    without = right_format(first.get("pix_fmt"), fmt) and found
    false_passes = []
    if fmt != "yuv420p" and status_given == 0:
        false_passes.append("with its size")
    if status_open == 0 and (fmt != "yuv420p" or not found or first.get("pix_fmt") != fmt):
        false_passes.append(f"without a size (taken for {first.get('width')}x"
                            f"{first.get('height')} {first.get('pix_fmt')})")
    kept = fmt != "yuv420p" or status_given == 0
    describe = (f"given -> {best(given)}{'' if with_size else ' MISS'}; open -> {best(open_)}"
                f"{'' if without else ' MISS'}")
    return false_passes, with_size, without, kept, describe


def best(doc):
    c = doc["candidates"][0] if doc and doc["candidates"] else {}
    return f"{c.get('width')}x{c.get('height')} {c.get('pix_fmt')}"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--probe", default="build/probe/vqmeter-probe")
    parser.add_argument("--clips", default=os.path.join(os.environ.get("TMPDIR", "/tmp"),
                                                        "vqmeter-probe-sweep"))
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
    parser.add_argument("--sources", default=",".join(SOURCES))
    parser.add_argument("--sizes", default=",".join(s for s, _ in SIZES),
                        help="WxH[:frames],... (frames default 3)")
    parser.add_argument("--formats", default=",".join(FORMATS))
    parser.add_argument("--keep", action="store_true", help="keep the clips")
    parser.add_argument("--misses", action="store_true", help="list every miss")
    args = parser.parse_args()
    frames_of = dict(SIZES)
    sizes = []
    for item in args.sizes.split(","):
        size, _, frames = item.partition(":")
        sizes.append((size, int(frames) if frames else frames_of.get(size, 3)))
    formats = args.formats.split(",")
    os.makedirs(args.clips, exist_ok=True)
    # per key: clips, false passes, with size, without, yuv420p kept, yuv420p clips
    tallies = {}
    lines = []
    for source in args.sources.split(","):
        for size, frames in sizes:
            paths = make_clips(args.clips, source, size, frames, formats)
            with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
                results = list(pool.map(lambda f: (f, judge(args.probe, paths[f], f, size)),
                                        formats))
            for fmt, (false_passes, with_size, without, kept, describe) in results:
                even_size = size == even(size)
                for key in (("format", fmt), ("source", source), ("size", size),
                            ("all", "all"), ("all", "even sizes" if even_size else "odd sizes")):
                    t = tallies.setdefault(key, [0] * 6)
                    t[0] += 1
                    t[1] += bool(false_passes)
                    t[2] += with_size
                    t[3] += without
                    t[4] += fmt == "yuv420p" and kept
                    t[5] += fmt == "yuv420p"
                name = f"{source} {size} {fmt}"
                for what in false_passes:
                    lines.append(f"FALSE PASS {name}: {what}")
                if args.misses and not (with_size and without and kept):
                    lines.append(f"miss {name}: {describe}{'' if kept else ' REFUSED'}")
            if not args.keep:
                for p in paths.values():
                    os.remove(p)
    if not args.keep:
        shutil.rmtree(args.clips, ignore_errors=True)
    print(f"{'':<24} {'clips':>5} {'false passes':>12} {'with size':>10} {'without':>8}"
          f" {'yuv420p kept':>12}")
    for kind in ("format", "source", "size", "all"):
        for (k, name), t in tallies.items():
            if k != kind:
                continue
            kept = f"{t[4]} of {t[5]}" if t[5] else "-"
            print(f"{name:<24} {t[0]:>5} {t[1]:>12} {100 * t[2] / t[0]:>9.1f}%"
                  f" {100 * t[3] / t[0]:>7.1f}% {kept:>12}")
    print("\n".join(lines))


if __name__ == "__main__":
    main()
