#!/usr/bin/python3
"""Plots the motion a transform log records: per frame, the horizontal and vertical shift of the
frame's centre and the rotation, as the tool removed them. For the camera log of
stabilize-video's smooth mode, plots the camera's path and the smoothed path instead.

    tools/plot_log.py LOG.csv [OUT.png]      (Debian: python3-matplotlib)

Each row's h maps a frame pixel onto the reference; the centre's shift is h(centre) - centre, the
rotation the angle of h's image of the frame's x axis at the centre. Frames written unchanged
(identity) are marked. In a camera log, c maps a frame pixel onto the first frame and w onto the
output frame: the camera's path is where c puts the frame's centre, the smoothed path where
c w^-1 puts the output's centre, both in the first frame's pixels; interpolated frames are marked.
"""
import csv
import math
import os
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402


def read_log(path):
    with open(path, newline="") as f:
        lines = f.readlines()
    camera = bool(lines) and lines[0].startswith("# stabilize-video camera log")
    size = next((line.split(":")[1].split("x") for line in lines
                 if line.startswith("# frame size:")), None)
    rows = list(csv.DictReader(line for line in lines if not line.startswith("#")))
    return camera, rows, size and tuple(int(v) for v in size)


def matrix(row, name):
    return [float(row["%s%d%d" % (name, i, j)]) for i in range(3) for j in range(3)]


def inverse(m):
    a, b, c, d, e, f, g, h, i = m
    co = [e * i - f * h, c * h - b * i, b * f - c * e, f * g - d * i, a * i - c * g,
          c * d - a * f, d * h - e * g, b * g - a * h, a * e - b * d]
    det = a * co[0] + b * co[3] + c * co[6]
    return [v / det for v in co]


def product(a, b):
    return [sum(a[3 * i + k] * b[3 * k + j] for k in range(3)) for i in range(3) for j in range(3)]


def pose(h, cx, cy):
    """Where h puts the centre, and the angle of its image of the x axis there (degrees)."""
    x0, y0 = apply(h, cx, cy)
    x1, y1 = apply(h, cx + 1.0, cy)
    return x0, y0, math.degrees(math.atan2(y1 - y0, x1 - x0))


def apply(h, x, y):
    w = h[6] * x + h[7] * y + h[8]
    return (h[0] * x + h[1] * y + h[2]) / w, (h[3] * x + h[4] * y + h[5]) / w


def motion(row, cx, cy):
    x, y, angle = pose(matrix(row, "h"), cx, cy)
    return x - cx, y - cy, angle


def plot_camera_paths(rows, cx, cy, title, out):
    frames = list(range(1, len(rows) + 1))
    camera = [pose(matrix(r, "c"), cx, cy) for r in rows]
    smooth = [pose(product(matrix(r, "c"), inverse(matrix(r, "w"))), cx, cy) for r in rows]
    interpolated = [i for i, r in zip(frames, rows) if r["status"] in ("interpolated", "held")]
    fig, axes = plt.subplots(3, 1, sharex=True, figsize=(8, 7))
    for k, (ax, label) in enumerate(zip(axes, ("x (px)", "y (px)", "rotation (deg)"))):
        ax.plot(frames, [p[k] for p in camera], ".-", ms=3, label="camera")
        ax.plot(frames, [p[k] for p in smooth], "-", lw=2, label="smoothed")
        ax.set_ylabel(label)
        ax.grid(alpha=0.3)
        for i in interpolated:
            ax.axvline(i, color="tab:red", alpha=0.4)
    axes[0].legend()
    axes[-1].set_xlabel("frame")
    fig.suptitle(title + (" (red: interpolated or held)" if interpolated else ""))
    fig.tight_layout()
    fig.savefig(out, dpi=100)


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    camera_log, rows, size = read_log(sys.argv[1])
    out = sys.argv[2] if len(sys.argv) == 3 else sys.argv[1].rsplit(".", 1)[0] + ".png"
    # The shift is taken at the frame's centre: of the size the log records, else (stabilize's own
    # logs record none) of STAB_FRAME_SIZE=WxH, by default 640 x 480.
    default = os.environ.get("STAB_FRAME_SIZE", "640x480")
    width, height = size or (int(v) for v in default.split("x"))
    cx, cy = (width - 1) / 2.0, (height - 1) / 2.0
    if camera_log:
        plot_camera_paths(rows, cx, cy, os.path.basename(sys.argv[1]), out)
        print(out)
        return
    frames = list(range(1, len(rows) + 1))
    dx, dy, angle = zip(*(motion(r, cx, cy) for r in rows))
    unchanged = [i for i, r in zip(frames, rows) if r["status"].startswith("unchanged")]

    fig, (shift, turn) = plt.subplots(2, 1, sharex=True, figsize=(8, 5))
    shift.plot(frames, dx, "o-", ms=3, label="horizontal")
    shift.plot(frames, dy, "s-", ms=3, label="vertical")
    shift.set_ylabel("shift removed (px)")
    shift.legend()
    turn.plot(frames, angle, "o-", ms=3, color="tab:green")
    turn.set_ylabel("rotation removed (deg)")
    turn.set_xlabel("frame")
    for ax in (shift, turn):
        ax.grid(alpha=0.3)
        for i in unchanged:
            ax.axvline(i, color="tab:red", alpha=0.4)
    fig.suptitle(os.path.basename(sys.argv[1]) + (" (red: written unchanged)" if unchanged else ""))
    fig.tight_layout()
    fig.savefig(out, dpi=100)
    print(out)


if __name__ == "__main__":
    main()
