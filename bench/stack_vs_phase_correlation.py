#!/usr/bin/python3
"""Measurement stacks: stabilize-video against scikit-image's phase correlation.

Makes 16-bit stacks from real micrographs and sky images shipped with scikit-image (python3-skimage),
with Poisson noise and known sub-pixel shifts, with and without rotations up to 1 degree, then
aligns each with stabilize-video and with phase_cross_correlation (upsampling 100) and reports:
the misregistration of each against the known motion, the time per frame, whether the output keeps
the type, the frame count and the dynamic range, whether --border crop gives exactly the common
area and --border nan NaN exactly on uncovered pixels, and whether --apply gives a second channel
the first channel's alignment exactly.

    /usr/bin/python3 bench/stack_vs_phase_correlation.py [--build build] [--frames 20] [--size 384]

Needs python3-skimage and python3-tifffile (Debian). A benchmark, not a test: it prints figures.
"""

import argparse
import csv
import os
import subprocess
import sys
import tempfile
import time

import numpy as np
import tifffile
from scipy import ndimage
from skimage import color, data
from skimage.registration import phase_cross_correlation


def base_images():
    return {
        "cell (micrograph)": data.cell().astype(np.float64) / 255,
        "moon (sky)": data.moon().astype(np.float64) / 255,
        "hubble deep field (sky)": color.rgb2gray(data.hubble_deep_field()),
    }


def rigid(degrees, dx, dy, c):
    """Frame pixel (x, y) onto the reference: a rotation about the centre c, then a shift."""
    a = np.radians(degrees)
    r = np.array([[np.cos(a), -np.sin(a)], [np.sin(a), np.cos(a)]])
    h = np.eye(3)
    h[:2, :2] = r
    h[:2, 2] = np.array(c) - r @ np.array(c) + [dx, dy]
    return h


def random_motion(size, frames, rotate, rng):
    """Frame-to-reference maps: frame 1 the identity, later ones shifted by up to 6 px and, with
    `rotate`, turned by up to 1 degree about the centre."""
    c = (size - 1) / 2
    truth = [np.eye(3)]
    for _ in range(frames - 1):
        angle = rng.uniform(-1, 1) if rotate else 0.0
        truth.append(rigid(angle, rng.uniform(-6, 6), rng.uniform(-6, 6), (c, c)))
    return truth


def make_stack(base, size, truth, rng):
    """Frames whose pixel p shows the base image at truth[k] p (from the window centred in the
    base image), as 16-bit photon counts with Poisson noise. Frame 1 is the window itself."""
    height, width = base.shape
    corner = np.array([(width - size) / 2, (height - size) / 2])
    ys, xs = np.mgrid[0:size, 0:size].astype(np.float64)
    frames = []
    for h in truth:
        bx = h[0, 0] * xs + h[0, 1] * ys + h[0, 2] + corner[0]
        by = h[1, 0] * xs + h[1, 1] * ys + h[1, 2] + corner[1]
        clean = ndimage.map_coordinates(base, [by, bx], order=5, mode="reflect")
        photons = 100 + 20000 * np.clip(clean, 0, None)
        frames.append(np.clip(rng.poisson(photons), 0, 65535).astype(np.uint16))
    return np.stack(frames)


def misregistration(found, truth, size):
    """RMS distance between where two frame-to-reference maps send a grid of inner pixels."""
    g = np.linspace(0.1 * size, 0.9 * size, 9)
    xs, ys = np.meshgrid(g, g)
    p = np.stack([xs.ravel(), ys.ravel(), np.ones(xs.size)])
    a = found @ p
    b = truth @ p
    d = a[:2] / a[2] - b[:2] / b[2]
    return float(np.sqrt(np.mean(np.sum(d * d, axis=0))))


def read_log(path):
    """Frame-to-reference matrices, warped flags and the frame size of a format-2 log."""
    matrices, warped = [], []
    with open(path) as f:
        rows = [line for line in f if not line.startswith("#")]
    for row in csv.DictReader(rows):
        matrices.append(np.array([float(row["h%d%d" % (i, j)]) for i in range(3)
                                  for j in range(3)]).reshape(3, 3))
        warped.append(row["status"] in ("registered", "refitted"))
    return matrices, warped


def run_tool(tool, args):
    start = time.perf_counter()
    subprocess.run([tool] + args, check=True, stderr=subprocess.DEVNULL)
    return time.perf_counter() - start


def covered(matrix, size):
    """Output pixels the warp samples: the frame position strictly inside 1 .. size - 2."""
    inv = np.linalg.inv(matrix)
    ys, xs = np.mgrid[0:size, 0:size].astype(np.float64)
    w = inv[2, 0] * xs + inv[2, 1] * ys + inv[2, 2]
    fx = (inv[0, 0] * xs + inv[0, 1] * ys + inv[0, 2]) / w
    fy = (inv[1, 0] * xs + inv[1, 1] * ys + inv[1, 2]) / w
    return (fx > 1) & (fx < size - 2) & (fy > 1) & (fy < size - 2)


def largest_rectangle(mask):
    """(left, top, width, height) of the largest all-true rectangle (histogram method)."""
    height, width = mask.shape
    heights = np.zeros(width + 1, dtype=int)
    best = (0, 0, 0, 0)
    for y in range(height):
        heights[:width] = np.where(mask[y], heights[:width] + 1, 0)
        stack = []
        for x in range(width + 1):
            while stack and heights[stack[-1]] >= heights[x]:
                h = heights[stack.pop()]
                left = stack[-1] + 1 if stack else 0
                if h * (x - left) > best[2] * best[3]:
                    best = (left, y - h + 1, x - left, h)
            stack.append(x)
    return best


def phase_correlation(stack):
    """Frame-to-reference matrices (translations), seconds per frame to register and shift, and
    the largest value of the shifted frames (the reference included)."""
    ref = stack[0].astype(np.float64)
    matrices = [np.eye(3)]
    largest = ref.max()
    start = time.perf_counter()
    for frame in stack[1:]:
        moving = frame.astype(np.float64)
        shift, _, _ = phase_cross_correlation(ref, moving, upsample_factor=100)
        largest = max(largest, ndimage.shift(moving, shift, order=3).max())
        h = np.eye(3)
        h[0, 2], h[1, 2] = shift[1], shift[0]  # moving pixel q lands on q + shift
        matrices.append(h)
    return matrices, (time.perf_counter() - start) / (len(stack) - 1), largest


def median_error(matrices, truth, size):
    return float(np.median([misregistration(m, t, size) for m, t in zip(matrices[1:], truth[1:])]))


def bench_stack(tool, work, name, stack, truth, size, other):
    """One stack: every measure the issue asks for, as a dict."""
    frames = len(stack)
    tifffile.imwrite(os.path.join(work, "in.tif"), stack)
    r = {"stack": name}
    seconds = run_tool(tool, [os.path.join(work, "in.tif"), os.path.join(work, "plain.tif"),
                              "--threads", "1", "--overwrite"])
    r["tool px"] = median_error(read_log(os.path.join(work, "plain.log.csv"))[0], truth, size)
    r["tool ms/frame"] = 1000 * seconds / frames
    seconds = run_tool(tool, [os.path.join(work, "in.tif"), os.path.join(work, "out.tif"),
                              "--threads", "1", "--refine", "--overwrite"])
    matrices, warped = read_log(os.path.join(work, "out.log.csv"))
    r["refine px"] = median_error(matrices, truth, size)
    r["refine ms/frame"] = 1000 * seconds / frames
    pc, pc_seconds, pc_max = phase_correlation(stack)
    r["phase corr px"] = median_error(pc, truth, size)
    r["phase corr ms/frame"] = 1000 * pc_seconds

    out = tifffile.imread(os.path.join(work, "out.tif"))
    r["type kept"] = out.dtype == stack.dtype
    r["frames kept"] = out.shape[0] == frames
    r["max in/out"] = "%d/%d" % (stack.max(), out.max())
    r["phase corr shifted max"] = "%d" % round(pc_max)
    r["range kept"] = abs(float(out.max()) - float(stack.max())) <= 0.01 * float(stack.max())
    # Frame by frame, against the input's maximum over the pixels that land in the output (what a
    # frame brings from beyond the reference's view cannot be in it): a one-pixel peak sampled
    # between pixels loses height in any resampling, so this shows interpolation, not clipping.
    worst = 0.0
    for k in range(frames):
        lands = covered(np.linalg.inv(matrices[k]), size) if warped[k] else np.ones_like(
            out[k], dtype=bool)
        seen = covered(matrices[k], size) if warped[k] else lands
        frame_max = float(stack[k][lands].max())
        worst = max(worst, abs(float(out[k][seen].max()) - frame_max) / frame_max)
    r["frame peak loss %, worst"] = 100 * worst

    # crop: the largest rectangle every warped frame covers, and the black output cut to it.
    run_tool(tool, [os.path.join(work, "in.tif"), os.path.join(work, "crop.tif"), "--threads",
                    "2", "--refine", "--border", "crop", "--overwrite",
                    "--log", os.path.join(work, "crop.log.csv")])
    common = np.ones((size, size), dtype=bool)
    for m, w in zip(matrices, warped):
        if w:
            common &= covered(m, size)
    left, top, width, height = largest_rectangle(common)
    crop = tifffile.imread(os.path.join(work, "crop.tif"))
    r["crop = common area"] = (crop.shape[1:] == (height, width) and
                               np.array_equal(crop, out[:, top:top + height, left:left + width]))
    r["crop size"] = "%dx%d" % (width, height)

    # nan: on the float stack, NaN exactly where the warp gives no sample.
    tifffile.imwrite(os.path.join(work, "float.tif"), stack.astype(np.float32))
    run_tool(tool, [os.path.join(work, "float.tif"), os.path.join(work, "nan.tif"), "--threads",
                    "2", "--border", "nan", "--overwrite"])
    nan = tifffile.imread(os.path.join(work, "nan.tif"))
    fm, fw = read_log(os.path.join(work, "nan.log.csv"))
    r["nan = uncovered"] = nan.dtype == np.float32 and all(
        np.array_equal(np.isnan(nan[k]), ~covered(fm[k], size) if fw[k] else
                       np.zeros((size, size), bool)) for k in range(frames))

    # --apply: the log on the same channel gives the run's bytes; on a second channel (another
    # image with the same motion) it gives that channel the same transforms.
    log = os.path.join(work, "out.log.csv")
    run_tool(tool, ["--apply", log, os.path.join(work, "in.tif"),
                    os.path.join(work, "again.tif"), "--overwrite"])
    with open(os.path.join(work, "out.tif"), "rb") as a, \
            open(os.path.join(work, "again.tif"), "rb") as b:
        same = a.read() == b.read()
    tifffile.imwrite(os.path.join(work, "c2.tif"), other)
    run_tool(tool, ["--apply", log, os.path.join(work, "c2.tif"), os.path.join(work, "c2o.tif"),
                    "--overwrite"])
    c2 = tifffile.imread(os.path.join(work, "c2o.tif"))
    # Where channel 1 is warped, channel 2 is the same warp of its own frame: its residual shift
    # against its first frame, by phase correlation on the centre, is as small as channel 1's.
    centre = slice(size // 4, 3 * size // 4)
    residual = [np.hypot(*phase_correlation(np.stack([c2[0][centre, centre],
                                                      c2[k][centre, centre]]))[0][1][:2, 2])
                for k in range(1, frames)]
    r["apply: same bytes"] = same
    r["apply: channel 2 residual px"] = float(np.median(residual))
    return r


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    here = os.path.dirname(os.path.abspath(__file__))
    parser.add_argument("--build", default=os.path.join(here, "..", "build"))
    parser.add_argument("--frames", type=int, default=20)
    parser.add_argument("--size", type=int, default=384)
    args = parser.parse_args()
    tool = os.path.join(args.build, "stabilize-video")
    rng = np.random.default_rng(1)
    images = base_images()
    results = []
    with tempfile.TemporaryDirectory() as work:
        for name, base in images.items():
            other = next(b for n, b in images.items() if n != name)
            for rotate in (False, True):
                truth = random_motion(args.size, args.frames, rotate, rng)
                stack = make_stack(base, args.size, truth, rng)
                second = make_stack(other, args.size, truth, rng)  # another channel, same motion
                label = "%s, %s" % (name, "shift + rotation" if rotate else "shift")
                results.append(bench_stack(tool, work, label, stack, truth, args.size, second))
                print_result(results[-1])
    print_summary(results)


def print_result(r):
    print(r["stack"])
    for key, value in r.items():
        if key != "stack":
            print("  %-30s %s" % (key, "%.4f" % value if isinstance(value, float) else value))
    sys.stdout.flush()


def print_summary(results):
    print("\n| stack | tool px | --refine px | phase corr px | tool ms/frame | --refine ms/frame |"
          " phase corr ms/frame | type, count | max in/out (phase corr out) | crop | nan | apply |")
    print("| --- | --- | --- | --- | --- | --- | --- | --- | --- | --- | --- | --- |")
    for r in results:
        print("| %s | %.4f | %.4f | %.4f | %.1f | %.1f | %.1f | %s | %s %s (%s) | %s | %s |"
              " %s (ch. 2 %.3f px) |"
              % (r["stack"], r["tool px"], r["refine px"], r["phase corr px"], r["tool ms/frame"],
                 r["refine ms/frame"], r["phase corr ms/frame"],
                 r["type kept"] and r["frames kept"], r["range kept"], r["max in/out"], r["phase corr shifted max"],
                 r["crop = common area"], r["nan = uncovered"], r["apply: same bytes"],
                 r["apply: channel 2 residual px"]))


if __name__ == "__main__":
    main()
