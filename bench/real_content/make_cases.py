#!/usr/bin/python3
"""Makes real-content stabilization cases from photographs shipped by Debian packages.

Each case is a working directory for the tool (img_pgm/, outputs.dir/, empty img_stab/) plus
truth.json with, per frame, the 3x3 matrix sending a frame pixel onto the reference frame
(x = column, y = row, pixel centres at integers), the convention of the tool's --log.
"""
import argparse
import json
import os
import shutil
import sys

import numpy as np

import imaging as im

KINDS = ("planar-perspective", "static-people", "handheld-entering", "brightness")

# Textured photographs: scenes to look at and sources for the moving objects' texture.
PLANAR_PHOTOS = ["wallpaper:EveningGlow", "wallpaper:OneStandsOut", "wallpaper:Path",
                 "wallpaper:ColorfulCups", "skimage:astronaut"]
BACKGROUNDS = ["wallpaper:EveningGlow", "wallpaper:Path", "wallpaper:BytheWater",
               "wallpaper:Grey"]
OBJECT_TEXTURES = ["skimage:astronaut", "skimage:chelsea", "skimage:coffee", "skimage:coins",
                   "skimage:brick", "skimage:gravel", "skimage:motorcycle_left",
                   "wallpaper:OneStandsOut", "wallpaper:FallenLeaf"]

_photo_cache = {}


def photo(name):
    if name not in _photo_cache:
        _photo_cache[name] = im.load_gray(name)
    return _photo_cache[name]


def write_case(root, name, frames, truths, band, transform, meta):
    d = os.path.join(root, name)
    if os.path.exists(d):
        shutil.rmtree(d)
    for sub in ("img_pgm", "img_stab", "outputs.dir"):
        os.makedirs(os.path.join(d, sub))
    for i, f in enumerate(frames, start=1):
        im.write_pgm(os.path.join(d, "img_pgm", "image%04d.pgm" % i), f)
    with open(os.path.join(d, "outputs.dir", "stab_param.dat"), "w") as f:
        f.write("keypoint count band\n%d\ntransform (1 similarity, 0 projective)\n%d\n"
                % (band, transform))
    with open(os.path.join(d, "outputs.dir", "mask.dat"), "w") as f:
        f.write("0 0\n")
    h, w = frames[0].shape
    truth = dict(meta, case=name, width=w, height=h, band=band, transform=transform,
                 frames=[{"frame": i, "H": im.normalized(H).tolist()}
                         for i, H in enumerate(truths, start=1)])
    with open(os.path.join(d, "truth.json"), "w") as f:
        json.dump(truth, f, indent=1)
    return d


def add_noise(rng, img, sigma):
    return img + rng.normal(0.0, sigma, img.shape) if sigma > 0 else img


# ---------------------------------------------------------------- planar perspective

def _rot_axis(axis, theta):
    axis = np.asarray(axis, float) / np.linalg.norm(axis)
    k = np.array([[0, -axis[2], axis[1]], [axis[2], 0, -axis[0]], [-axis[1], axis[0], 0]])
    return np.eye(3) + np.sin(theta) * k + (1 - np.cos(theta)) * (k @ k)


def plane_to_frame(f, cx, cy, dist, tilt_deg, direction_deg, roll_deg):
    """Homography from plane coordinates (origin at the look-at point, photo-pixel units) to
    the pixels of a camera at distance dist looking at the origin from tilt_deg off the plane
    normal, tilted towards direction_deg, rolled by roll_deg about its optical axis."""
    phi = np.deg2rad(direction_deg)
    tilt = _rot_axis([-np.sin(phi), np.cos(phi), 0.0], np.deg2rad(tilt_deg))
    roll = _rot_axis([0.0, 0.0, 1.0], np.deg2rad(roll_deg))
    R = tilt @ roll                       # camera axes in world coordinates
    C = R @ np.array([0.0, 0.0, -dist])   # camera centre; the plane is z = 0
    K = np.array([[f, 0, cx], [0, f, cy], [0, 0, 1.0]])
    return K @ R.T @ np.array([[1.0, 0, -C[0]], [0, 1.0, -C[1]], [0, 0, -C[2]]])


def make_planar(rng, root, index, photo_name, size, bands):
    w, h = size
    src = photo(photo_name)
    sh, sw = src.shape
    f = 0.9 * w
    cx, cy = (w - 1) / 2, (h - 1) / 2
    n = int(rng.integers(2, 7))           # frames, reference included
    views = [(0.0, 0.0, 0.0)]
    phi0 = rng.uniform(0, 360)
    for k in range(n - 1):
        views.append((rng.uniform(25, 35), phi0 + 360.0 * k / (n - 1) + rng.uniform(-20, 20),
                      rng.uniform(-5, 5)))
    look = np.array([sw / 2 + rng.uniform(-0.05, 0.05) * sw,
                     sh / 2 + rng.uniform(-0.05, 0.05) * sh])
    to_plane = im.translation(-look[0], -look[1])

    def frame_maps(ppf):
        # ppf: photo pixels per frame pixel in the frontal reference view
        gs = [plane_to_frame(f, cx, cy, f * ppf, *v) @ to_plane for v in views]
        return gs, [np.linalg.inv(g) for g in gs]

    def fits(ppf):
        _, srcmaps = frame_maps(ppf)
        corners = im.probe_points(w, h)[:4]
        for s in srcmaps:
            x, y = im.map_points(s, corners[:, 0], corners[:, 1])
            if x.min() < 3 or y.min() < 3 or x.max() > sw - 4 or y.max() > sh - 4:
                return False
        return True

    lo, hi = 0.3, 1.6   # the widest view that keeps every frame inside the photo
    if fits(hi):
        lo = hi
    for _ in range(30):
        mid = (lo + hi) / 2
        lo, hi = (mid, hi) if fits(mid) else (lo, mid)
    gs, srcmaps = frame_maps(lo)
    frames = [add_noise(rng, im.warp(src, s, (h, w), supersample=2), 1.0) for s in srcmaps]
    truths = [gs[0] @ s for s in srcmaps]
    meta = dict(kind="planar-perspective", photo=photo_name, photo_px_per_frame_px=lo,
                views=[dict(tilt_deg=v[0], direction_deg=v[1] % 360, roll_deg=v[2])
                       for v in views])
    label = photo_name.split(":")[1].lower()
    return [write_case(root, f"planar-{index}-{label}-{w}x{h}-b{b}", frames, truths, b, 0,
                       meta) for b in bands]


# ---------------------------------------------------------------- moving textured objects

class Blob:
    """A textured object cut from a photo: an irregular star-convex outline with a hard or
    soft edge, drawn in frame coordinates under its own motion."""

    def __init__(self, rng, radius, texture_name, soft):
        self.radius = radius
        self.tex = photo(texture_name)
        th, tw = self.tex.shape
        # texture scale: photo pixels per object pixel, kept near 1 so detail stays sharp
        self.tscale = rng.uniform(0.8, 1.3)
        margin = radius * self.tscale * 1.5 + 4
        self.tc = (rng.uniform(margin, max(margin + 1, tw - margin)),
                   rng.uniform(margin, max(margin + 1, th - margin)))
        self.harm = [(k, rng.uniform(0, 0.12 / k ** 0.5), rng.uniform(0, 2 * np.pi))
                     for k in range(2, 6)]
        self.aspect = rng.uniform(0.7, 1.3)
        self.edge = rng.uniform(3, 8) if soft else 0.7
        self.texture_name = texture_name
        self.soft = soft

    def draw(self, canvas, x, y, angle_deg):
        h, w = canvas.shape
        reach = self.radius * 1.6 + self.edge + 2
        x0, x1 = int(max(0, np.floor(x - reach))), int(min(w, np.ceil(x + reach) + 1))
        y0, y1 = int(max(0, np.floor(y - reach))), int(min(h, np.ceil(y + reach) + 1))
        if x0 >= x1 or y0 >= y1:
            return
        gy, gx = np.mgrid[y0:y1, x0:x1].astype(np.float64)
        a = np.deg2rad(angle_deg)
        dx, dy = gx - x, gy - y
        u = np.cos(a) * dx + np.sin(a) * dy      # object-local coordinates
        v = -np.sin(a) * dx + np.cos(a) * dy
        r = np.hypot(u / self.aspect, v * self.aspect)
        t = np.arctan2(v, u)
        bound = self.radius * (1 + sum(amp * np.cos(k * t + ph) for k, amp, ph in self.harm))
        alpha = np.clip((bound - r) / self.edge + 0.5, 0.0, 1.0)
        if not alpha.any():
            return
        tex = im.sample_bicubic(self.tex, self.tc[0] + self.tscale * u,
                                self.tc[1] + self.tscale * v)
        patch = canvas[y0:y1, x0:x1]
        canvas[y0:y1, x0:x1] = patch + alpha * (tex - patch)


def scene_view(rng, src, size, ppf_range):
    """Frame-to-photo similarity of a view of size (w, h) at photo pixels per frame pixel
    drawn from ppf_range, centred near the photo centre with room for the camera's jitter."""
    w, h = size
    sh, sw = src.shape
    ppf = min(rng.uniform(*ppf_range), 0.8 * sw / w, 0.8 * sh / h)
    cx, cy = sw / 2 + rng.uniform(-0.05, 0.05) * sw, sh / 2 + rng.uniform(-0.05, 0.05) * sh
    return im.translation(cx, cy) @ im.scaling(ppf) @ im.translation(-(w - 1) / 2, -(h - 1) / 2)


def make_static(rng, root, index, size, nframes):
    w, h = size
    bg_name = BACKGROUNDS[index % len(BACKGROUNDS)]
    src = photo(bg_name)
    view = scene_view(rng, src, size, (1.0, 1.6))
    background = im.warp(src, view, (h, w), supersample=2)
    nobj = int(rng.integers(5, 9))
    objects = []
    for k in range(nobj):
        radius = rng.uniform(12, 75)    # a few tens to ~150 px across
        blob = Blob(rng, radius, OBJECT_TEXTURES[int(rng.integers(len(OBJECT_TEXTURES)))],
                    soft=bool(k % 2))
        # straight walk across the frame, from one side to the other, some faster than others
        y_start, y_end = rng.uniform(0.1, 0.9, 2) * h
        going_right = rng.random() < 0.5
        xa, xb = -radius * 1.5, w + radius * 1.5
        span = rng.uniform(0.6, 1.6)      # fraction of the full crossing done in the sequence
        start = rng.uniform(0, 1 - min(span, 1.0)) if span < 1 else rng.uniform(-0.3, 0)
        path = dict(x=(xa, xb) if going_right else (xb, xa), y=(y_start, y_end), start=start,
                    span=span, spin=rng.uniform(-3, 3), angle0=rng.uniform(0, 360))
        objects.append((blob, path))
    frames = []
    for i in range(nframes):
        t = i / (nframes - 1)
        canvas = background.copy()
        for blob, p in objects:
            s = p["start"] + p["span"] * t
            x = p["x"][0] + s * (p["x"][1] - p["x"][0])
            y = p["y"][0] + s * (p["y"][1] - p["y"][0])
            blob.draw(canvas, x, y, p["angle0"] + p["spin"] * i)
        frames.append(add_noise(rng, canvas, 2.0))
    truths = [np.eye(3)] * nframes
    meta = dict(kind="static-people", background=bg_name, objects=[
        dict(texture=b.texture_name, radius=b.radius, soft_edge=b.soft) for b, _ in objects])
    return [write_case(root, f"static-{index}-{w}x{h}", frames, truths, 1, 1, meta)]


def jitter_views(rng, size, nframes, view):
    """Frame-to-photo maps of a hand-held camera: each frame rotated by up to 2 degrees,
    shifted by up to 10 px and zoomed by up to 2 % about the frame centre."""
    w, h = size
    cx, cy = (w - 1) / 2, (h - 1) / 2
    maps = []
    for _ in range(nframes):
        j = im.similarity(rng.uniform(-2, 2), 1 + rng.uniform(-0.02, 0.02),
                          rng.uniform(-10, 10), rng.uniform(-10, 10), cx, cy)
        maps.append(view @ j)
    return maps


def make_handheld(rng, root, index, size, nframes, occluder):
    w, h = size
    # the two kinds look at different photos at the same size
    bg_name = BACKGROUNDS[(index + (1 if occluder else 3)) % len(BACKGROUNDS)]
    src = photo(bg_name)
    view = scene_view(rng, src, size, (1.0, 1.8))
    maps = jitter_views(rng, size, nframes, view)
    ref_inv = np.linalg.inv(maps[0])
    truths = [ref_inv @ m for m in maps]
    frames = [im.warp(src, m, (h, w), supersample=2) for m in maps]
    meta = dict(background=bg_name)
    if occluder:
        # a hand-sized object enters from one side over the last frames and stays near the
        # lens: it follows its own path, not the camera's jitter
        radius = np.sqrt(rng.uniform(0.30, 0.38) * w * h / np.pi)
        blob = Blob(rng, radius, OBJECT_TEXTURES[int(rng.integers(len(OBJECT_TEXTURES)))],
                    soft=True)
        side = int(rng.integers(4))
        enter = int(rng.integers(6, 10))   # frames from first appearance to the end
        enter = min(enter, nframes - 1)      # never over the reference frame
        stay = 3
        centre = np.array([(w - 1) / 2, (h - 1) / 2])
        out_dir = [np.array([-1, 0]), np.array([1, 0]), np.array([0, -1]), np.array([0, 1])][side]
        half = np.array([w / 2, h / 2])
        start = centre + out_dir * (half + radius * 1.2)
        end = centre + out_dir * (half - radius * 0.9) + rng.uniform(-0.1, 0.1, 2) * half
        angle0 = rng.uniform(0, 360)
        first = nframes - enter
        for i in range(first, nframes):
            s = min(1.0, (i - first + 1) / max(1, enter - stay))
            s = s * s * (3 - 2 * s)
            wobble = rng.uniform(-3, 3, 2)
            pos = start + s * (end - start) + wobble
            blob.draw(frames[i], pos[0], pos[1], angle0 + 2.0 * (i - first))
        meta.update(kind="handheld-entering", occluder_texture=blob.texture_name,
                    occluder_radius=radius, side=["left", "right", "top", "bottom"][side],
                    occluded_frames=list(range(first + 1, nframes + 1)))
        name = f"handheld-{index}-{w}x{h}"
    else:
        # smooth gain and offset drift of the whole scene
        t = np.arange(nframes) / (nframes - 1)
        g = 1 + 0.2 * np.sin(2 * np.pi * rng.uniform(0.5, 1.2) * t + rng.uniform(0, 2 * np.pi))
        o = 20 * np.sin(2 * np.pi * rng.uniform(0.5, 1.2) * t + rng.uniform(0, 2 * np.pi))
        frames = [g[i] * frames[i] + o[i] for i in range(nframes)]
        meta.update(kind="brightness", gain=g.tolist(), offset=o.tolist())
        name = f"brightness-{index}-{w}x{h}"
    frames = [add_noise(rng, f, 1.0) for f in frames]
    return [write_case(root, name, frames, truths, 1, 1, meta)]


def parse_size(s):
    w, h = s.lower().split("x")
    return int(w), int(h)


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--root", default="/tmp/realcases", help="where the case folders go")
    ap.add_argument("--seed", type=int, default=1, help="same seed, same cases")
    ap.add_argument("--cases", default=",".join(KINDS),
                    help="comma-separated kinds among " + ", ".join(KINDS))
    ap.add_argument("--planar-size", default="640x480")
    ap.add_argument("--planar-photos", type=int, default=len(PLANAR_PHOTOS),
                    help="how many photos to view in perspective (one case each per band)")
    ap.add_argument("--static-sizes", default="640x480:48,768x576:40",
                    help="SIZE:FRAMES list of static-camera cases")
    ap.add_argument("--jitter-sizes", default="320x240,640x480",
                    help="sizes of the hand-held and brightness cases")
    ap.add_argument("--jitter-frames", type=int, default=30)
    args = ap.parse_args(argv)
    kinds = [k for k in args.cases.split(",") if k]
    for k in kinds:
        if k not in KINDS:
            ap.error(f"unknown case kind {k!r}")
    os.makedirs(args.root, exist_ok=True)
    made = []
    # one generator per kind and size, so choosing fewer cases does not change the others
    for k_index, kind in enumerate(KINDS):
        if kind not in kinds:
            continue
        if kind == "planar-perspective":
            for i, name in enumerate(PLANAR_PHOTOS[:args.planar_photos]):
                rng = np.random.default_rng([args.seed, k_index, i])
                made += make_planar(rng, args.root, i + 1, name, parse_size(args.planar_size),
                                    bands=(1, 2))
        elif kind == "static-people":
            for i, entry in enumerate(s for s in args.static_sizes.split(",") if s):
                size, _, n = entry.partition(":")
                rng = np.random.default_rng([args.seed, k_index, i])
                made += make_static(rng, args.root, i + 1, parse_size(size), int(n or 48))
        else:
            for i, size in enumerate(s for s in args.jitter_sizes.split(",") if s):
                rng = np.random.default_rng([args.seed, k_index, i])
                made += make_handheld(rng, args.root, i + 1, parse_size(size),
                                      args.jitter_frames, occluder=(kind == "handheld-entering"))
        for d in made:
            print(d, flush=True)
        made = []
    return 0


if __name__ == "__main__":
    sys.exit(main())
