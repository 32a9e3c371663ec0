#!/usr/bin/python3
"""Measurement stacks: frames per second, peak memory and misregistration of stabilize-video.

Makes 16-bit stacks (512 x 512 by default) from real images shipped with scikit-image
(python3-skimage): a micrograph and a deep sky field, with Poisson noise, known sub-pixel shifts
of up to 6 px and rotations of up to 1 degree about the centre. Runs stabilize-video on each with
--threads 2 on two processors, with and without --refine, for each --registration given, the runs
interleaved, and prints for each the medians over the runs of: frames per second by processor time
(user + system) and by wall time, the peak resident memory, and the median misregistration
against the known motion (RMS over a grid of inner pixels of the distance between where the logged
and the true frame-to-reference maps send them).

    /usr/bin/python3 bench/stack_throughput.py [--build build] [--frames 200] [--runs 3]
        [--registrations fast,design] [--memory-frames 10000]

--memory-frames N also writes an N-frame stack (the rendered frames repeated) and reports the peak
memory of one run on it, beside that of the short stacks. A benchmark, not a test: it prints figures.
"""

import argparse
import csv
import os
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np
import tifffile
from scipy import ndimage
from skimage import color, data

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
# The stacks' geometry and measure, shared with the comparison bench.
from stack_vs_phase_correlation import misregistration, rigid  # noqa: E402


def base_images():
    return {
        "cell (micrograph)": data.cell().astype(np.float64) / 255,
        "hubble deep field (sky)": color.rgb2gray(data.hubble_deep_field()),
    }


def random_motion(size, frames, rng):
    """Frame 1 the identity; later ones shifted by up to 6 px and turned by up to 1 degree."""
    c = (size - 1) / 2
    return [np.eye(3)] + [rigid(rng.uniform(-1, 1), rng.uniform(-6, 6), rng.uniform(-6, 6), (c, c))
                          for _ in range(frames - 1)]


def render(base, size, h, rng):
    """The frame whose pixel p shows the base image at h p (from the window centred in the base
    image), as 16-bit photon counts with Poisson noise."""
    height, width = base.shape
    ys, xs = np.mgrid[0:size, 0:size].astype(np.float64)
    bx = h[0, 0] * xs + h[0, 1] * ys + h[0, 2] + (width - size) / 2
    by = h[1, 0] * xs + h[1, 1] * ys + h[1, 2] + (height - size) / 2
    clean = ndimage.map_coordinates(base, [by, bx], order=3, mode="reflect")
    photons = 100 + 20000 * np.clip(clean, 0, None)
    return np.clip(rng.poisson(photons), 0, 65535).astype(np.uint16)


def read_log(path):
    """Frame-to-reference matrices of a format-2 log, and how many frames were warped."""
    with open(path) as f:
        rows = list(csv.DictReader(line for line in f if not line.startswith("#")))
    matrices = [np.array([float(row["h%d%d" % (i, j)]) for i in range(3) for j in range(3)])
                .reshape(3, 3) for row in rows]
    return matrices, sum(row["status"] in ("registered", "refitted") for row in rows)


def pinned():
    """Two processors, the ones this process may use first."""
    return sorted(os.sched_getaffinity(0))[:2]


def run_measured(command):
    """Processor seconds (user + system), wall seconds and peak resident MB of one run."""
    cpus = pinned()
    start = time.perf_counter()
    process = subprocess.Popen(command, stderr=subprocess.DEVNULL,
                               preexec_fn=lambda: os.sched_setaffinity(0, cpus))
    _, status, usage = os.wait4(process.pid, 0)
    wall = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        raise RuntimeError("failed: " + " ".join(command))
    return usage.ru_utime + usage.ru_stime, wall, usage.ru_maxrss / 1024


def write_stack(path, base, size, truth, rng, repeat_to=None):
    """The stack of `truth`'s frames, written page by page; with repeat_to, those frames again
    and again up to that many pages."""
    frames = [render(base, size, h, rng) for h in truth]
    count = repeat_to or len(frames)
    with tifffile.TiffWriter(path, bigtiff=count * size * size * 2 > 2**31) as tif:
        for k in range(count):
            tif.write(frames[k % len(frames)], contiguous=True)


def command_for(tool, stack, out, registration, refine):
    command = [tool, stack, out, "--threads", "2", "--overwrite", "--seed", "1"]
    if registration:
        command += ["--registration", registration]
    return command + (["--refine"] if refine else [])


def median_of(values):
    return statistics.median(values)


def bench(tool, work, stacks, registrations, runs):
    """{(stack, registration, refine): [(cpu, wall, rss, misregistration, warped)]}"""
    results = {}
    for _ in range(runs):  # interleaved: each run of every configuration before the next
        for name, (path, truth, size) in stacks.items():
            for registration in registrations:
                for refine in (False, True):
                    out = os.path.join(work, "out.tif")
                    cpu, wall, rss = run_measured(command_for(tool, path, out, registration,
                                                              refine))
                    matrices, warped = read_log(os.path.join(work, "out.log.csv"))
                    error = median_of([misregistration(m, t, size)
                                       for m, t in zip(matrices[1:], truth[1:])])
                    results.setdefault((name, registration, refine), []).append(
                        (cpu, wall, rss, error, warped))
    return results


def print_results(results, frames):
    print("| stack | registration | --refine | frames/s (processor) | frames/s (wall) |"
          " peak MB | median misregistration px | frames warped |")
    print("| --- | --- | --- | --- | --- | --- | --- | --- |")
    for (name, registration, refine), rows in results.items():
        cpu, wall, rss, error, warped = (median_of(column) for column in zip(*rows))
        print("| %s | %s | %s | %.1f | %.1f | %.0f | %.4f | %d/%d |"
              % (name, registration or "default", "yes" if refine else "no", frames / cpu,
                 frames / wall, rss, error, warped, frames))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    here = os.path.dirname(os.path.abspath(__file__))
    parser.add_argument("--build", default=os.path.join(here, "..", "build"))
    parser.add_argument("--frames", type=int, default=200)
    parser.add_argument("--size", type=int, default=512)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--registrations", default="fast,design",
                        help="comma-separated --registration values; 'default' gives none")
    parser.add_argument("--memory-frames", type=int, default=0)
    args = parser.parse_args()
    tool = os.path.join(args.build, "stabilize-video")
    registrations = [r if r != "default" else None for r in args.registrations.split(",")]
    rng = np.random.default_rng(1)
    with tempfile.TemporaryDirectory() as work:
        stacks = {}
        for k, (name, base) in enumerate(base_images().items()):
            truth = random_motion(args.size, args.frames, rng)
            path = os.path.join(work, "in%d.tif" % k)
            write_stack(path, base, args.size, truth, rng)
            stacks[name] = (path, truth, args.size)
        print("%d frames of %d x %d, 16-bit, on processors %s, %d runs each (medians)\n"
              % (args.frames, args.size, args.size, pinned(), args.runs))
        print_results(bench(tool, work, stacks, registrations, args.runs), args.frames)
        if args.memory_frames:
            name, base = next(iter(base_images().items()))
            truth = random_motion(args.size, 100, rng)
            path = os.path.join(work, "long.tif")
            write_stack(path, base, args.size, truth, rng, repeat_to=args.memory_frames)
            os.remove(stacks[name][0])
            print("\n%d frames of %s:" % (args.memory_frames, name))
            for refine in (False, True):
                cpu, wall, rss = run_measured(command_for(tool, path, os.path.join(
                    work, "long-out.tif"), registrations[0], refine))
                print("  --refine %s: peak %.0f MB, %.1f frames/s (processor), %.1f (wall)"
                      % ("yes" if refine else "no", rss, args.memory_frames / cpu,
                         args.memory_frames / wall))


if __name__ == "__main__":
    main()
