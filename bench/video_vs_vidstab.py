#!/usr/bin/python3
"""Times stabilize-video against ffmpeg's vid.stab two-pass filters on the same clips.

Renders handheld clips (a still camera with hand shake: random similarity, a few pixels and a
fraction of a degree) from a large photograph shipped by a Debian package, encodes them with
libx264, then runs on each, one after the other on the same machine:
  - stabilize-video IN OUT (default options: every processor, libx264 with its defaults);
  - ffmpeg -vf vidstabdetect, then ffmpeg -vf vidstabtransform with libx264 (defaults for both).
Prints wall time and peak memory of each, their ratio, the engine's misregistration (its log's
frame-to-reference transforms against the true ones: the largest displacement over the frame's
corners and centre, median and max, in pixels) and the mean PSNR of every output frame's centre
against its first frame's (how still the output is, for both tools).

  bench/video_vs_vidstab.py [--build DIR] [--frames N] [--sizes 640x360,1920x1080] [--photo F]

Needs python3-opencv, python3-numpy, time (GNU time), ffmpeg (with vid.stab), and
plasma-workspace-wallpapers for the default photograph. Run it on an otherwise idle machine.
"""
import argparse, json, math, os, subprocess, sys, tempfile

import cv2
import numpy as np


# A detailed photograph: registration needs texture, as any matcher does.
DEFAULT_PHOTO = "/usr/share/wallpapers/OneStandsOut/contents/images/2560x1600.jpg"


def shaky_clip(photo, out, width, height, frames, seed):
    """A still camera with hand shake; returns the true frame-to-first-frame matrices."""
    image = cv2.imread(photo, cv2.IMREAD_COLOR)
    scale = 1.1 * max(width / image.shape[1], height / image.shape[0])
    if scale > 1:
        image = cv2.resize(image, None, fx=scale, fy=scale, interpolation=cv2.INTER_CUBIC)
    rng = np.random.default_rng(seed)
    cx, cy = image.shape[1] / 2, image.shape[0] / 2
    encoder = subprocess.Popen(
        ["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "bgr24",
         "-s", f"{width}x{height}", "-framerate", "30", "-i", "-", "-c:v", "libx264", "-crf",
         "16", "-pix_fmt", "yuv420p", out], stdin=subprocess.PIPE)
    to_photo = []
    for _ in range(frames):
        dx, dy = rng.normal(0, 6, 2)
        angle = math.radians(rng.normal(0, 0.6))
        zoom = 1 + rng.normal(0, 0.003)
        c, s = zoom * math.cos(angle), zoom * math.sin(angle)
        # frame pixel -> photo pixel: rotate and zoom about the frame's centre, then place it
        m = np.array([[c, -s, cx + dx - c * width / 2 + s * height / 2],
                      [s, c, cy + dy - s * width / 2 - c * height / 2], [0, 0, 1]])
        to_photo.append(m)
        frame = cv2.warpAffine(image, m[:2], (width, height),
                               flags=cv2.INTER_CUBIC | cv2.WARP_INVERSE_MAP)
        encoder.stdin.write(frame.tobytes())
    encoder.stdin.close()
    if encoder.wait() != 0:
        sys.exit("ffmpeg could not encode the clip")
    first_inverse = np.linalg.inv(to_photo[0])
    return [first_inverse @ m for m in to_photo]


def timed(command):
    """Wall seconds and peak resident memory (MB) of a command, measured by GNU time (a child
    forked from this process would report this process's own peak)."""
    run = subprocess.run(["/usr/bin/time", "-f", "%e %M"] + command, stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE, text=True)
    if run.returncode != 0:
        sys.exit(f"{command[0]} failed: {run.stderr}")
    seconds, kilobytes = run.stderr.split()[-2:]
    return float(seconds), int(kilobytes) / 1024.0


def logged_frame_to_reference(log):
    rows = []
    with open(log) as f:
        for line in f:
            if line[:1].isdigit():  # a frame row: frames are named by number
                fields = line.split(",")
                rows.append(np.array([float(v) for v in fields[6:15]]).reshape(3, 3))
    return rows


def misregistration(logged, truth, width, height):
    points = np.array([[0, 0, 1], [width - 1, 0, 1], [0, height - 1, 1],
                       [width - 1, height - 1, 1], [width / 2, height / 2, 1]], float).T
    errors = []
    for h, t in zip(logged, truth):
        a, b = h @ points, t @ points
        errors.append(np.max(np.hypot(*(a[:2] / a[2] - b[:2] / b[2]))))
    return float(np.median(errors)), float(np.max(errors))


def mean_psnr_to_first(video):
    capture = cv2.VideoCapture(video)
    ok, first = capture.read()
    h, w = first.shape[:2]
    crop = (slice(h // 5, h - h // 5), slice(w // 5, w - w // 5))
    values = []
    while True:
        ok, frame = capture.read()
        if not ok:
            break
        values.append(cv2.PSNR(first[crop], frame[crop]))
    return float(np.mean(values))


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(root, "build"))
    ap.add_argument("--frames", type=int, default=300)
    ap.add_argument("--sizes", default="640x360,1920x1080")
    ap.add_argument("--photo", default=None)
    a = ap.parse_args()
    photo = a.photo or DEFAULT_PHOTO
    if not os.path.exists(photo):
        sys.exit(f"no {photo}: apt-get install plasma-workspace-wallpapers, or pass --photo")
    engine = os.path.join(a.build, "stabilize-video")
    with tempfile.TemporaryDirectory() as work:
        for size in a.sizes.split(","):
            width, height = map(int, size.split("x"))
            clip = os.path.join(work, f"in{size}.mp4")
            truth = shaky_clip(photo, clip, width, height, a.frames, seed=width)
            ours = os.path.join(work, f"ours{size}.mp4")
            t_ours, m_ours = timed([engine, clip, ours])
            trf = os.path.join(work, f"{size}.trf")
            theirs = os.path.join(work, f"vidstab{size}.mp4")
            t1, m1 = timed(["ffmpeg", "-nostdin", "-v", "error", "-i", clip, "-vf",
                            f"vidstabdetect=result={trf}", "-f", "null", "-"])
            t2, m2 = timed(["ffmpeg", "-nostdin", "-v", "error", "-i", clip, "-vf",
                            f"vidstabtransform=input={trf}", "-c:v", "libx264", theirs])
            median, worst = misregistration(
                logged_frame_to_reference(os.path.splitext(ours)[0] + ".log.csv"), truth,
                width, height)
            print(json.dumps({
                "size": size, "frames": a.frames, "photo": os.path.basename(photo),
                "engine_s": round(t_ours, 2), "vidstab_s": round(t1 + t2, 2),
                "engine_over_vidstab": round(t_ours / (t1 + t2), 3),
                "engine_peak_mb": round(m_ours), "vidstab_peak_mb": round(max(m1, m2)),
                "engine_misregistration_px": {"median": round(median, 3), "max": round(worst, 3)},
                "mean_psnr_to_first_db": {"engine": round(mean_psnr_to_first(ours), 2),
                                          "vidstab": round(mean_psnr_to_first(theirs), 2)},
            }), flush=True)


if __name__ == "__main__":
    main()
