"""Sub-pixel measure of a stabilized frame whose transform was not logged.

The tool's output O is the frame resampled by its estimate h: O(p) = F(h^-1 p). The frame
resampled by the true matrix T is A(q) = F(T^-1 q). Then O(D q) = A(q) with D = h T^-1, so an
8-parameter homography D found by intensity registration of O onto A gives h = D T. Both
images come from the same frame, so moving objects, noise and brightness changes agree and
only the two resamplers differ. Inverse-compositional Gauss-Newton, coarse to fine, on the
pixels that both images cover.
"""
import numpy as np

import imaging as im


def _down(img):
    h, w = img.shape
    h2, w2 = h // 2, w // 2
    return img[:2 * h2, :2 * w2].reshape(h2, 2, w2, 2).mean(axis=(1, 3))


def _down_mask(mask):
    h, w = mask.shape
    h2, w2 = h // 2, w // 2
    return mask[:2 * h2, :2 * w2].reshape(h2, 2, w2, 2).all(axis=(1, 3))


def _bilinear(img, xs, ys):
    h, w = img.shape
    x0 = np.clip(np.floor(xs), 0, w - 2).astype(np.int64)
    y0 = np.clip(np.floor(ys), 0, h - 2).astype(np.int64)
    fx, fy = xs - x0, ys - y0
    a = img[y0, x0] * (1 - fx) + img[y0, x0 + 1] * fx
    b = img[y0 + 1, x0] * (1 - fx) + img[y0 + 1, x0 + 1] * fx
    return a * (1 - fy) + b * fy


class Template:
    """The true-aligned frame A with its pyramid, gradients and Gauss-Newton Hessians,
    prepared once and reused for every run of the same case."""

    def __init__(self, aligned, valid, levels=3):
        self.shape = aligned.shape
        h, w = aligned.shape
        self.centre = np.array([(w - 1) / 2, (h - 1) / 2])
        self.scale = max(w, h) / 2
        self.levels = []
        img, mask = aligned.astype(np.float64), valid
        for lv in range(levels):
            self.levels.append(self._prepare(img, mask, lv))
            img, mask = _down(img), _down_mask(mask)
        self.levels.reverse()   # coarse first

    def _prepare(self, img, mask, lv):
        gy, gx = np.gradient(img)
        inner = mask.copy()
        inner[:1, :] = inner[-1:, :] = False
        inner[:, :1] = inner[:, -1:] = False
        ys, xs = np.nonzero(inner)
        if lv == 0:
            # a checkerboard half of the full-resolution pixels carries the same information
            keep = (xs + ys) % 2 == 0
            ys, xs = ys[keep], xs[keep]
        # full-resolution pixel coordinates of the level's pixel centres, then normalized
        f = 2 ** lv
        fx = f * xs + (f - 1) / 2
        fy = f * ys + (f - 1) / 2
        nx = (fx - self.centre[0]) / self.scale
        ny = (fy - self.centre[1]) / self.scale
        gxs = gx[ys, xs] * f * self.scale   # gradient per normalized unit
        gys = gy[ys, xs] * f * self.scale
        r = gxs * nx + gys * ny
        sd = np.stack([gxs * nx, gxs * ny, gxs, gys * nx, gys * ny, gys, -nx * r, -ny * r],
                      axis=1)
        hess = sd.T @ sd
        return dict(factor=f, xs=xs, ys=ys, nx=nx, ny=ny, values=img[ys, xs], sd=sd,
                    hess=hess)

    def _norm(self):
        c, s = self.centre, self.scale
        return np.array([[1 / s, 0, -c[0] / s], [0, 1 / s, -c[1] / s], [0, 0, 1.0]])

    def register(self, output, iterations=(12, 8, 6)):
        """D (full-resolution pixels) with output(D q) ~ aligned(q), and the RMS residual."""
        pyr = [output.astype(np.float64)]
        for _ in range(len(self.levels) - 1):
            pyr.append(_down(pyr[-1]))
        pyr.reverse()
        N = self._norm()
        Ninv = np.linalg.inv(N)
        Dn = np.eye(3)     # D in normalized coordinates
        rms = np.inf
        for lvl, img, iters in zip(self.levels, pyr, iterations):
            f = lvl["factor"]
            for _ in range(iters):
                # position in the output level image of each template pixel
                x, y = im.map_points(Dn, lvl["nx"], lvl["ny"])
                px = (x * self.scale + self.centre[0] - (f - 1) / 2) / f
                py = (y * self.scale + self.centre[1] - (f - 1) / 2) / f
                h, w = img.shape
                inside = (px >= 0) & (px <= w - 1) & (py >= 0) & (py <= h - 1)
                err = _bilinear(img, px, py) - lvl["values"]
                err[~inside] = 0.0
                rms = float(np.sqrt(np.mean(err[inside] ** 2))) if inside.any() else np.inf
                dp = np.linalg.solve(lvl["hess"], lvl["sd"].T @ err)
                delta = np.array([[1 + dp[0], dp[1], dp[2]],
                                  [dp[3], 1 + dp[4], dp[5]],
                                  [dp[6], dp[7], 1.0]])
                Dn = Dn @ np.linalg.inv(delta)
                Dn /= Dn[2, 2]
                if np.max(np.abs(dp)) < 1e-6:
                    break
        return Ninv @ Dn @ N, rms


def aligned_frame(frame, truth, margin=6):
    """The frame resampled onto the reference by the true matrix, and where that is valid:
    covered by the frame with a margin and away from the outer rows and columns the tool
    blacks out."""
    h, w = frame.shape
    inv = np.linalg.inv(truth)
    aligned = im.warp(frame.astype(np.float64), inv, (h, w))
    valid = im.coverage(inv, (h, w), (h, w), margin)
    valid[:margin, :] = valid[-margin:, :] = False
    valid[:, :margin] = valid[:, -margin:] = False
    return aligned, valid


def estimate_h(template, output, truth):
    D, rms = template.register(output)
    h = D @ truth
    return h / h[2, 2], rms
