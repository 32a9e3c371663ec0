"""Image helpers shared by the case maker and the runner: PGM files, photos, bicubic warping,
homographies and the corner displacement measure."""
import os

import numpy as np
from PIL import Image

SKIMAGE_DATA = "/usr/lib/python3/dist-packages/skimage/data"
WALLPAPERS = "/usr/share/wallpapers"


def photo_path(name):
    """'skimage:NAME' or 'wallpaper:NAME' -> file path (largest 16:9/16:10 wallpaper file)."""
    kind, _, base = name.partition(":")
    if kind == "skimage":
        return os.path.join(SKIMAGE_DATA, base + ".png")
    if kind == "wallpaper":
        folder = os.path.join(WALLPAPERS, base, "contents", "images")
        if not os.path.isdir(folder):
            raise FileNotFoundError(
                f"{folder} missing: apt-get install plasma-workspace-wallpapers")
        files = [f for f in os.listdir(folder) if "x" in f]

        def pixels(f):
            w, h = f.split(".")[0].split("x")
            return int(w) * int(h)
        # 1920x1080 is enough and much faster to decode than the 5K files
        small = [f for f in files if pixels(f) <= 2560 * 1600]
        return os.path.join(folder, max(small or files, key=pixels))
    raise ValueError(f"unknown photo source {name!r}")


def load_gray(name):
    """Photo as float64 luminance in [0, 255]."""
    with Image.open(photo_path(name)) as im:
        return np.asarray(im.convert("L"), dtype=np.float64)


def write_pgm(path, img):
    img = np.clip(np.rint(img), 0, 255).astype(np.uint8)
    h, w = img.shape
    with open(path, "wb") as f:
        f.write(b"P5\n%d %d\n255\n" % (w, h))
        f.write(img.tobytes())


def read_pgm(path):
    """P5 or P2, 8-bit, no comments (what the tool reads and writes)."""
    with open(path, "rb") as f:
        data = f.read()
    magic = data[:2]
    if magic == b"P5":
        # header is exactly four tokens; the raster starts after one whitespace byte
        tokens, pos = [], 2
        while len(tokens) < 3:
            while data[pos:pos + 1].isspace():
                pos += 1
            start = pos
            while not data[pos:pos + 1].isspace():
                pos += 1
            tokens.append(int(data[start:pos]))
        w, h, _ = tokens
        raster = np.frombuffer(data, dtype=np.uint8, count=w * h, offset=pos + 1)
        return raster.reshape(h, w).copy()
    if magic == b"P2":
        values = np.array(data[2:].split(), dtype=np.int64)
        w, h = int(values[0]), int(values[1])
        return values[3:3 + w * h].astype(np.uint8).reshape(h, w)
    raise ValueError(f"{path}: not a P5/P2 file")


def _keys_weights(t):
    """Keys cubic convolution (a = -0.5) weights for offsets -1, 0, 1, 2 of fraction t."""
    a = -0.5
    t2, t3 = t * t, t * t * t
    w0 = a * (t3 - 2 * t2 + t)
    w1 = (a + 2) * t3 - (a + 3) * t2 + 1
    w2 = -(a + 2) * t3 + (2 * a + 3) * t2 - a * t
    w3 = a * (-t3 + t2)
    return w0, w1, w2, w3


def sample_bicubic(src, xs, ys):
    """src sampled at (xs, ys) (column, row; pixel centres at integers), edges clamped."""
    h, w = src.shape
    x0 = np.floor(xs)
    y0 = np.floor(ys)
    wx = _keys_weights(xs - x0)
    wy = _keys_weights(ys - y0)
    x0 = x0.astype(np.int64)
    y0 = y0.astype(np.int64)
    out = np.zeros(xs.shape, dtype=np.float64)
    for j in range(4):
        yi = np.clip(y0 + j - 1, 0, h - 1)
        row = np.zeros(xs.shape, dtype=np.float64)
        for i in range(4):
            xi = np.clip(x0 + i - 1, 0, w - 1)
            row += wx[i] * src[yi, xi]
        out += wy[j] * row
    return out


def map_points(H, xs, ys):
    d = H[2, 0] * xs + H[2, 1] * ys + H[2, 2]
    return ((H[0, 0] * xs + H[0, 1] * ys + H[0, 2]) / d,
            (H[1, 0] * xs + H[1, 1] * ys + H[1, 2]) / d)


def warp(src, M, shape, supersample=1):
    """Output pixel p takes src at M p (M maps output coordinates to source coordinates).
    supersample > 1 averages an s x s grid of samples per pixel, which keeps foreshortened
    regions from aliasing the way a point sampler would."""
    h, w = shape
    s = supersample
    offs = (np.arange(s) + 0.5) / s - 0.5
    acc = np.zeros(shape, dtype=np.float64)
    gy, gx = np.mgrid[0:h, 0:w].astype(np.float64)
    for oy in offs:
        for ox in offs:
            xs, ys = map_points(M, gx + ox, gy + oy)
            acc += sample_bicubic(src, xs, ys)
    return acc / (s * s)


def coverage(M, shape, src_shape, margin=0.0):
    """True where M p falls inside src with the given margin."""
    h, w = shape
    gy, gx = np.mgrid[0:h, 0:w].astype(np.float64)
    xs, ys = map_points(M, gx, gy)
    sh, sw = src_shape
    return ((xs >= margin) & (xs <= sw - 1 - margin) &
            (ys >= margin) & (ys <= sh - 1 - margin))


def similarity(angle_deg, zoom, tx, ty, cx, cy):
    """Rotation by angle and zoom about (cx, cy), then translation by (tx, ty)."""
    a = np.deg2rad(angle_deg)
    c, s = zoom * np.cos(a), zoom * np.sin(a)
    return np.array([[c, -s, cx - c * cx + s * cy + tx],
                     [s, c, cy - s * cx - c * cy + ty],
                     [0.0, 0.0, 1.0]])


def translation(tx, ty):
    return np.array([[1.0, 0, tx], [0, 1.0, ty], [0, 0, 1.0]])


def scaling(s):
    return np.diag([s, s, 1.0])


def normalized(H):
    return H / H[2, 2]


def probe_points(width, height):
    """The four frame corners and the centre."""
    return np.array([[0, 0], [width - 1, 0], [0, height - 1], [width - 1, height - 1],
                     [(width - 1) / 2, (height - 1) / 2]], dtype=np.float64)


def corner_error(H_est, H_true, width, height):
    """Largest distance between where H_est and H_true send the probe points."""
    p = probe_points(width, height)
    ex, ey = map_points(np.asarray(H_est, float), p[:, 0], p[:, 1])
    tx, ty = map_points(np.asarray(H_true, float), p[:, 0], p[:, 1])
    return float(np.max(np.hypot(ex - tx, ey - ty)))
