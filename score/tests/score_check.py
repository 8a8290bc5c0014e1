#!/usr/bin/env python3
"""Recomputes vqmeter-score's figures with numpy, from the raw or Y4M inputs,
and compares them with its JSON output: per frame MSE (exactly), PSNR, PPE and
SSIM of every plane and ssim_all; per distorted sequence the pooled figures.

    score_check.py OUTPUT.json PIX_FMT WIDTH HEIGHT REFERENCE DISTORTED...

Exits 0 when everything agrees, 1 with the differences on standard error.
"""
import json
import math
import sys

import numpy as np

# ffmpeg's name: (bytes per sample, chroma shift x, y, bits, sample shift, layout)
FORMATS = {
    "gray": (1, 0, 0, 8, 0, "gray"), "gray10le": (2, 0, 0, 10, 0, "gray"),
    "gray12le": (2, 0, 0, 12, 0, "gray"), "gray16le": (2, 0, 0, 16, 0, "gray"),
    "yuv420p": (1, 1, 1, 8, 0, "planar"), "yuv422p": (1, 1, 0, 8, 0, "planar"),
    "yuv444p": (1, 0, 0, 8, 0, "planar"), "yuv420p10le": (2, 1, 1, 10, 0, "planar"),
    "yuv420p12le": (2, 1, 1, 12, 0, "planar"), "yuv420p16le": (2, 1, 1, 16, 0, "planar"),
    "yuv422p10le": (2, 1, 0, 10, 0, "planar"), "yuv422p12le": (2, 1, 0, 12, 0, "planar"),
    "yuv422p16le": (2, 1, 0, 16, 0, "planar"), "yuv444p10le": (2, 0, 0, 10, 0, "planar"),
    "yuv444p12le": (2, 0, 0, 12, 0, "planar"), "yuv444p16le": (2, 0, 0, 16, 0, "planar"),
    "nv12": (1, 1, 1, 8, 0, "uv"), "nv21": (1, 1, 1, 8, 0, "vu"),
    "p010le": (2, 1, 1, 10, 6, "uv"), "p016le": (2, 1, 1, 16, 0, "uv"),
}

problems = []


def differs(what, got, want, tolerance):
    if got is None or want is None or (isinstance(want, float) and math.isnan(want)):
        same = (got is None) == (want is None or math.isnan(want) or math.isinf(want))
    else:
        same = abs(got - want) <= tolerance * max(1.0, abs(want))
    if not same:
        problems.append(f"{what}: got {got}, numpy says {want}")


def frames_of(path, fmt, width, height):
    """The frames of an input as lists of planes (int64 arrays of samples)."""
    size, sx, sy, bits, shift, layout = FORMATS[fmt]
    data = open(path, "rb").read()
    cw, ch = (width + (1 << sx) - 1) >> sx, (height + (1 << sy) - 1) >> sy
    chroma = 0 if layout == "gray" else 2 * cw * ch
    frame_bytes = (width * height + chroma) * size
    chunks = []
    if data.startswith(b"YUV4MPEG2 "):
        at = data.index(b"\n") + 1
        while at < len(data):
            at = data.index(b"\n", at) + 1  # past the FRAME header
            chunks.append(data[at:at + frame_bytes])
            at += frame_bytes
    else:
        chunks = [data[at:at + frame_bytes] for at in range(0, len(data), frame_bytes)]
    frames = []
    for chunk in chunks:
        samples = np.frombuffer(chunk, dtype="<u2" if size == 2 else np.uint8).astype(np.int64)
        samples = samples >> shift
        y = samples[:width * height].reshape(height, width)
        if layout == "gray":
            frames.append([y])
            continue
        rest = samples[width * height:]
        if layout == "planar":
            u, v = rest[:cw * ch].reshape(ch, cw), rest[cw * ch:].reshape(ch, cw)
        else:
            pairs = rest.reshape(ch, 2 * cw)
            u, v = pairs[:, 0::2], pairs[:, 1::2]
            if layout == "vu":
                u, v = v, u
        frames.append([y, u, v])
    return frames, bits


def ssim(a, b, bits):
    peak = (1 << bits) - 1
    c1 = 416.0 if bits == 8 else 0.01 * 0.01 * peak * peak * 64
    c2 = 235963.0 if bits == 8 else 0.03 * 0.03 * peak * peak * 64 * 63
    h, w = a.shape[0] // 4 * 4, a.shape[1] // 4 * 4
    if h < 8 or w < 8:
        return float("nan")
    a, b = a[:h, :w].astype(np.float64), b[:h, :w].astype(np.float64)

    def blocks(x):
        return x.reshape(h // 4, 4, w // 4, 4).sum(axis=(1, 3))

    def windows(x):
        return x[:-1, :-1] + x[1:, :-1] + x[:-1, 1:] + x[1:, 1:]

    s1, s2 = windows(blocks(a)), windows(blocks(b))
    ss, s12 = windows(blocks(a * a + b * b)), windows(blocks(a * b))
    variances = 64 * ss - s1 * s1 - s2 * s2
    covariance = 64 * s12 - s1 * s2
    values = (2 * s1 * s2 + c1) * (2 * covariance + c2) / ((s1 * s1 + s2 * s2 + c1) * (variances + c2))
    return float(values.mean())


def main():
    output, fmt, width, height = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    doc = json.load(open(output))
    reference, bits = frames_of(sys.argv[5], fmt, width, height)
    peak = (1 << bits) - 1
    names = "yuv"
    if doc["reference"]["peak"] != peak or doc["reference"]["pix_fmt"] != fmt:
        problems.append(f"reference says {doc['reference']}")
    for d, path in enumerate(sys.argv[6:]):
        entry = doc["distorted"][d]
        distorted, _ = frames_of(path, fmt, width, height)
        if entry["frames_scored"] != len(reference) or len(distorted) != len(reference):
            problems.append(f"{path}: {entry['frames_scored']} frames scored")
        pooled = {}
        for k, (ref_planes, dist_planes) in enumerate(zip(reference, distorted)):
            got = entry["frames"][k]
            squared_all, samples_all, weighted_ssim = 0, 0, 0.0
            for q, (a, b) in enumerate(zip(ref_planes, dist_planes)):
                name = names[q]
                diff = a - b
                squared = int((diff * diff).sum())
                mse = squared / diff.size
                psnr = 10 * math.log10(peak * peak / mse) if squared else None
                differs(f"frame {k} mse_{name}", got[f"mse_{name}"], mse, 0)
                differs(f"frame {k} psnr_{name}", got[f"psnr_{name}"], psnr, 1e-12)
                differs(f"frame {k} ppe_{name}", got[f"ppe_{name}"], int(abs(diff).max()), 0)
                s = ssim(a, b, bits)
                differs(f"frame {k} ssim_{name}", got[f"ssim_{name}"], s, 1e-10)
                squared_all += squared
                samples_all += diff.size
                weighted_ssim += s * diff.size
                p = pooled.setdefault(name, {"psnr": [], "mse": [], "ppe": [], "ssim": []})
                p["psnr"].append(psnr)
                p["mse"].append(mse)
                p["ppe"].append(int(abs(diff).max()))
                p["ssim"].append(s)
            differs(f"frame {k} ssim_all", got["ssim_all"], weighted_ssim / samples_all, 1e-10)
            pooled.setdefault("all", {"mse": [], "ssim": []})
            pooled["all"]["mse"].append(squared_all / samples_all)
            pooled["all"]["ssim"].append(weighted_ssim / samples_all)
        pool = entry["pooled"]
        for name, p in pooled.items():
            if name == "all":
                mean_mse = sum(p["mse"]) / len(p["mse"])
                differs("psnr_avg", pool["psnr_avg"],
                        10 * math.log10(peak * peak / mean_mse) if mean_mse else None, 1e-12)
                differs("ssim_all_mean", pool["ssim_all_mean"], sum(p["ssim"]) / len(p["ssim"]), 1e-10)
                continue
            finite = [v for v in p["psnr"] if v is not None]
            differs(f"psnr_{name}_mean", pool[f"psnr_{name}_mean"],
                    sum(finite) / len(finite) if finite else None, 1e-12)
            mean_mse = sum(p["mse"]) / len(p["mse"])
            differs(f"mse_{name}_mean", pool[f"mse_{name}_mean"], mean_mse, 1e-15)
            differs(f"psnr_{name}_global", pool[f"psnr_{name}_global"],
                    10 * math.log10(peak * peak / mean_mse) if mean_mse else None, 1e-12)
            lowest = min(range(len(p["psnr"])), key=lambda i: math.inf if p["psnr"][i] is None else p["psnr"][i])
            differs(f"psnr_{name}_min_frame", pool[f"psnr_{name}_min_frame"], lowest, 0)
            highest = max(range(len(p["ppe"])), key=lambda i: (p["ppe"][i], -i))
            differs(f"ppe_{name}_max", pool[f"ppe_{name}_max"], p["ppe"][highest], 0)
            differs(f"ppe_{name}_max_frame", pool[f"ppe_{name}_max_frame"], highest, 0)
            differs(f"ssim_{name}_mean", pool[f"ssim_{name}_mean"], sum(p["ssim"]) / len(p["ssim"]), 1e-10)
    if problems:
        print("\n".join(problems[:20]), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
