#!/usr/bin/python3
"""Moving-camera clips through stabilize-video (smooth and lock modes) and vid.stab.

Renders clips from a photograph shipped by a Debian package, each a camera path with hand shake:
  still  a still camera;
  pan    a slow pan across two frame widths, easing in and out;
  walk   a 30% zoom-in with sway and a 3 degree roll;
and, with --real, takes real handheld clips as they are (python3-imageio's cockatoo.mp4, a bird's
head filling the view, and realshort.mp4, a phone turning across a windowsill, when given no file;
a folder of numbered .pgm frames, such as visp-images-data's ViSP-images/cube, is first made into
an H.264 clip at CRF 16 and 25 frames/s, its size padded to even);
with --shaken, takes real still-camera clips (opencv-doc's vtest.avi, a street, when given no file)
and gives them a known slow pan (a window of 90% of the frame travelling PAN px, eased in and out)
plus hand shake, so that the output's travel can be set against the intended one.
Runs on each, one after the other: stabilize-video (smooth mode, the default), stabilize-video
--mode lock, and vid.stab's two passes with their defaults. Every output is judged by its own
frames alone, with an independent matcher (OpenCV's SIFT, ratio 0.7, RANSAC similarity between
consecutive frames, chained into the output's camera path):
  roughness_px  mean length of the path's second difference (residual shake; lower is better)
  stability     share of frequencies 1 to 5 in the spectrum of the path's shift and rotation,
                mean of the two (Liu et al. 2013; higher is steadier)
  black         mean share of pixels darker than 6 in all channels (uncovered borders; compare
                with the input's own)
  jumps         consecutive frames the matcher could not relate, or related by more than 40 px
                or 5 degrees
  travel_px     how far the path's end is from its start (for --shaken: compare with the pan's)
Prints one JSON line per clip with the three results and each run's wall time.

  bench/moving_camera_vs_vidstab.py [--build DIR] [--frames N] [--size WxH] [--photo F]
                                    [--kinds K,...] [--real [CLIP ...]]
                                    [--shaken [CLIP ...]] [--pan PX] [--tools T,...]
vid.stab is given 8-bit 4:2:0 frames (it takes no other layout).
Needs python3-opencv, python3-numpy, time, ffmpeg (with vid.stab) and
plasma-workspace-wallpapers (and python3-imageio for --real's default clip). Run it on an otherwise
idle machine.
"""
import argparse, json, math, os, subprocess, sys, tempfile

import cv2
import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from video_vs_vidstab import timed  # noqa: E402

DEFAULT_PHOTO = "/usr/share/wallpapers/OneStandsOut/contents/images/2560x1600.jpg"
IMAGEIO_CLIPS = "/usr/lib/python3/dist-packages/imageio/resources/images/"
DEFAULT_REAL_CLIPS = [IMAGEIO_CLIPS + "cockatoo.mp4", IMAGEIO_CLIPS + "realshort.mp4"]
DEFAULT_STILL_CLIPS = ["/usr/share/doc/opencv-doc/examples/data/vtest.avi"]


def camera(kind, t, width, height):
    """The intended camera at time t in [0, 1]: centre offset (px), roll (degrees), zoom."""
    if kind == "pan":
        return 2.0 * width * (0.5 - 0.5 * math.cos(math.pi * t)) - width, 0.0, 0.0, 1.0
    if kind == "walk":
        return (0.25 * width * math.sin(2 * math.pi * t), 0.08 * height * math.sin(4 * math.pi * t),
                3.0 * math.sin(2 * math.pi * t), 1.0 + 0.3 * t)
    return 0.0, 0.0, 0.0, 1.0


def hand_shake(frames, rng, sigma):
    noise = rng.normal(0, 1, frames + 8)
    smooth = np.convolve(noise, np.array([1, 2, 3, 2, 1]) / 9.0, mode="same")[4:4 + frames]
    return sigma * smooth / max(smooth.std(), 1e-9)


def render(photo, out, kind, width, height, frames, seed):
    image = cv2.imread(photo, cv2.IMREAD_COLOR)
    rng = np.random.default_rng(seed)
    shake = [hand_shake(frames, rng, s) for s in (6.0, 6.0, 0.6)]
    cx, cy = image.shape[1] / 2, image.shape[0] / 2
    encoder = subprocess.Popen(
        ["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "bgr24", "-s",
         f"{width}x{height}", "-framerate", "30", "-i", "-", "-c:v", "libx264", "-crf", "16",
         "-pix_fmt", "yuv420p", out], stdin=subprocess.PIPE)
    for i in range(frames):
        dx, dy, roll, zoom = camera(kind, i / max(frames - 1, 1), width, height)
        angle = math.radians(roll + shake[2][i])
        c, s = math.cos(angle) / zoom, math.sin(angle) / zoom
        px, py = cx + dx + shake[0][i], cy + dy + shake[1][i]
        # frame pixel -> photo pixel: about the frame's centre, then placed at (px, py)
        m = np.array([[c, -s, px - c * width / 2 + s * height / 2],
                      [s, c, py - s * width / 2 - c * height / 2]])
        encoder.stdin.write(cv2.warpAffine(image, m, (width, height),
                                           flags=cv2.INTER_CUBIC | cv2.WARP_INVERSE_MAP).tobytes())
    encoder.stdin.close()
    if encoder.wait() != 0:
        sys.exit("ffmpeg could not encode the clip")


def shaken(still, out, pan, seed):
    """A still clip seen through a window of 90% of its size that pans `pan` px to the right,
    eased in and out, with 4 px of hand shake; the window is scaled back to the clip's size."""
    capture = cv2.VideoCapture(still)
    frames = []
    while True:
        ok, frame = capture.read()
        if not ok:
            break
        frames.append(frame)
    if not frames:
        sys.exit(f"{still}: no frame")
    height, width = frames[0].shape[:2]
    rng = np.random.default_rng(seed)
    shake = [hand_shake(len(frames), rng, 4.0) for _ in range(2)]
    scale = 0.9
    encoder = subprocess.Popen(
        ["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "bgr24", "-s",
         f"{width}x{height}", "-framerate", str(capture.get(cv2.CAP_PROP_FPS) or 25), "-i", "-",
         "-c:v", "libx264", "-crf", "16", "-pix_fmt", "yuv420p", out], stdin=subprocess.PIPE)
    for i, frame in enumerate(frames):
        t = i / max(len(frames) - 1, 1)
        dx = pan * (0.5 - 0.5 * math.cos(math.pi * t)) - pan / 2 + shake[0][i]
        # output pixel -> clip pixel: the window's centre at the clip's centre moved by (dx, dy)
        m = np.array([[scale, 0, (1 - scale) * width / 2 + dx],
                      [0, scale, (1 - scale) * height / 2 + shake[1][i]]])
        encoder.stdin.write(cv2.warpAffine(frame, m, (width, height),
                                           flags=cv2.INTER_CUBIC | cv2.WARP_INVERSE_MAP).tobytes())
    encoder.stdin.close()
    if encoder.wait() != 0:
        sys.exit("ffmpeg could not encode the clip")


def encoded_frames(folder, out):
    """The folder's .pgm frames, in name order, as an H.264 clip."""
    names = sorted(n for n in os.listdir(folder) if n.endswith(".pgm"))
    if not names:
        sys.exit(f"{folder}: no .pgm frame")
    listing = out + ".txt"
    with open(listing, "w") as f:
        f.writelines(f"file '{os.path.join(os.path.abspath(folder), n)}'\nduration 0.04\n"
                     for n in names)
    if subprocess.call(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "concat", "-safe", "0",
                        "-i", listing, "-vf", "pad=ceil(iw/2)*2:ceil(ih/2)*2", "-r", "25",
                        "-c:v", "libx264", "-crf", "16", "-pix_fmt", "yuv420p", out]) != 0:
        sys.exit(f"ffmpeg could not encode {folder}")
    return out


def step(sift, a, b):
    ka, da = sift.detectAndCompute(cv2.cvtColor(a, cv2.COLOR_BGR2GRAY), None)
    kb, db = sift.detectAndCompute(cv2.cvtColor(b, cv2.COLOR_BGR2GRAY), None)
    if da is None or db is None or len(ka) < 10 or len(kb) < 10:
        return None
    pairs = cv2.BFMatcher().knnMatch(da, db, k=2)
    good = [p[0] for p in pairs if len(p) == 2 and p[0].distance < 0.7 * p[1].distance]
    if len(good) < 10:
        return None
    pa = np.float32([ka[g.queryIdx].pt for g in good])
    pb = np.float32([kb[g.trainIdx].pt for g in good])
    m, inliers = cv2.estimateAffinePartial2D(pa, pb, method=cv2.RANSAC, ransacReprojThreshold=3.0)
    return None if m is None or inliers.sum() < 8 else np.vstack([m, [0, 0, 1]])


def low_frequency_share(series):
    series = np.asarray(series, float)
    energy = np.abs(np.fft.fft(series)) ** 2
    energy = energy[1:len(series) // 2 + 1]
    return float(energy[:5].sum() / max(energy.sum(), 1e-12))


def judge(video):
    capture = cv2.VideoCapture(video)
    sift = cv2.SIFT_create(nfeatures=1500)
    previous, path = None, np.eye(3)
    xs, ys, angles, black, jumps = [0.0], [0.0], [0.0], [], 0
    while True:
        ok, frame = capture.read()
        if not ok:
            break
        black.append(float((frame.max(axis=2) < 6).mean()))
        if previous is not None:
            m = step(sift, previous, frame)
            if m is None or math.hypot(m[0, 2], m[1, 2]) > 40 or \
                    abs(math.degrees(math.atan2(m[1, 0], m[0, 0]))) > 5:
                jumps += 1
                m = np.eye(3) if m is None else m
            path = path @ m
            xs.append(path[0, 2])
            ys.append(path[1, 2])
            angles.append(math.degrees(math.atan2(path[1, 0], path[0, 0])))
        previous = frame
    shifts = np.array([xs, ys]).T
    second = np.diff(shifts, n=2, axis=0)
    return {"frames": len(black), "roughness_px": round(float(np.linalg.norm(second, axis=1).mean()), 3),
            "stability": round((low_frequency_share(np.hypot(shifts[:, 0], shifts[:, 1])) +
                                low_frequency_share(angles)) / 2, 3),
            "black": round(float(np.mean(black)), 4), "jumps": jumps,
            "travel_px": round(float(np.hypot(*(shifts[-1] - shifts[0]))), 1)}


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(root, "build"))
    ap.add_argument("--frames", type=int, default=150)
    ap.add_argument("--size", default="640x360")
    ap.add_argument("--photo", default=DEFAULT_PHOTO)
    ap.add_argument("--kinds", default="still,pan,walk")
    ap.add_argument("--real", nargs="*", metavar="CLIP",
                    help="real handheld clips too (default: " + ", ".join(DEFAULT_REAL_CLIPS) + ")")
    ap.add_argument("--shaken", nargs="*", metavar="CLIP",
                    help="still-camera clips given a known pan and shake (default: " +
                    ", ".join(DEFAULT_STILL_CLIPS) + ")")
    ap.add_argument("--pan", type=float, default=75, help="the shaken clips' pan, px")
    ap.add_argument("--tools", default="smooth,lock,vidstab")
    a = ap.parse_args()
    width, height = map(int, a.size.split("x"))
    engine = os.path.join(a.build, "stabilize-video")
    real = [] if a.real is None else (a.real or DEFAULT_REAL_CLIPS)
    still = [] if a.shaken is None else (a.shaken or DEFAULT_STILL_CLIPS)
    tools = a.tools.split(",")
    with tempfile.TemporaryDirectory() as work:
        clips = []  # (name, clip, size, stem of the work files)
        for seed, kind in enumerate([k for k in a.kinds.split(",") if k], start=1):
            clip = os.path.join(work, f"{kind}.mp4")
            render(a.photo, clip, kind, width, height, a.frames, seed)
            clips.append((kind, clip, a.size, kind))
        # Work files of real clips are named by number: a name goes into ffmpeg's filter string.
        clips += [(c, encoded_frames(c, os.path.join(work, f"real{i}.mp4")) if os.path.isdir(c)
                   else c, "as recorded", f"real{i}") for i, c in enumerate(real, start=1)]
        for i, c in enumerate(still, start=1):
            clip = os.path.join(work, f"shaken{i}.mp4")
            shaken(c, clip, a.pan, i)
            clips.append((c + f" panned {a.pan:g} px", clip, "as recorded", f"shaken{i}"))
        for name, clip, size, stem in clips:
            result = {"clip": name, "size": size, "input": judge(clip)}
            seconds = {}
            for tool in tools:
                out = os.path.join(work, f"{stem}_{tool}.mp4")
                if tool == "vidstab":
                    trf = os.path.join(work, f"{stem}.trf")
                    t1, _ = timed(["ffmpeg", "-nostdin", "-v", "error", "-i", clip, "-vf",
                                   f"format=yuv420p,vidstabdetect=result={trf}", "-f", "null", "-"])
                    t2, _ = timed(["ffmpeg", "-nostdin", "-v", "error", "-i", clip, "-vf",
                                   f"format=yuv420p,vidstabtransform=input={trf}", "-c:v", "libx264", out])
                    seconds[tool] = round(t1 + t2, 2)
                else:
                    report = os.path.join(work, f"{stem}_{tool}.json")
                    seconds[tool] = round(timed([engine, clip, out, "--mode", tool, "--report",
                                                 report])[0], 2)
                    with open(report) as f:
                        result[tool + "_report"] = json.load(f)
                result[tool] = judge(out)
            result["seconds"] = seconds
            print(json.dumps(result), flush=True)


if __name__ == "__main__":
    main()
