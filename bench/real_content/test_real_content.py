#!/usr/bin/python3
"""Checks of the benchmark's own ground truth: the warper, the case maker's matrices and the
image measure. A wrong sign or direction here would blame the stabilizer for our mistake."""
import os
import sys
import json
import tempfile
import unittest

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import imaging as im  # noqa: E402
import make_cases  # noqa: E402
import register  # noqa: E402


def textured(h, w, seed=0):
    """Smooth random texture: detail at several scales, like a photo, without a file."""
    rng = np.random.default_rng(seed)
    img = np.zeros((h, w))
    for cell in (4, 9, 23):
        coarse = rng.uniform(0, 255, (h // cell + 3, w // cell + 3))
        gy, gx = np.mgrid[0:h, 0:w] / cell
        img += im.sample_bicubic(coarse, gx + 1, gy + 1)
    return img / 3


class WarperTest(unittest.TestCase):
    def test_integer_shift_copies_pixels(self):
        src = textured(40, 50)
        out = im.warp(src, im.translation(3, -2), (30, 40))
        np.testing.assert_allclose(out[2:, :], src[0:28, 3:43], atol=1e-9)

    def test_cubic_reproduces_quadratic_surfaces_at_any_position(self):
        gy, gx = np.mgrid[0:30, 0:30].astype(float)
        f = lambda x, y: 0.3 * x * x - 0.2 * x * y + 0.1 * y * y + 2 * x - y + 5  # noqa: E731
        src = f(gx, gy)
        H = im.similarity(17, 0.9, 0.3, -0.7, 15, 15)
        out = im.warp(src, H, (30, 30))
        xs, ys = im.map_points(H, gx, gy)
        inner = (xs > 2) & (xs < 27) & (ys > 2) & (ys < 27)
        np.testing.assert_allclose(out[inner], f(xs, ys)[inner], atol=1e-8)

    def test_corner_error_cases(self):
        w, h = 101, 51
        shear = np.array([[1, 0.01, 0], [0, 1, 0], [0, 0, 1.0]])
        persp = np.array([[1, 0, 0], [0, 1, 0], [1e-4, 0, 1.0]])
        cases = [(np.eye(3), 0.0), (im.translation(3, 4), 5.0),
                 (shear, 0.5),   # bottom rows move by 0.01 * 50
                 # (100, 50) goes to (100, 50) / 1.01: the far corner moves the most
                 (persp, np.hypot(100, 50) * (1 - 1 / 1.01))]
        for H, want in cases:
            self.assertAlmostEqual(im.corner_error(H, np.eye(3), w, h), want, places=9)


class TruthTest(unittest.TestCase):
    """A frame resampled onto the reference by its true matrix must line up with the
    reference; intensity registration finds any leftover misalignment."""

    def leftover(self, case_dir, frames):
        with open(os.path.join(case_dir, "truth.json")) as f:
            truth = json.load(f)
        ref = im.read_pgm(os.path.join(case_dir, "img_pgm", "image0001.pgm")).astype(float)
        h, w = ref.shape
        worst = 0.0
        for fr in truth["frames"][1:frames + 1]:
            frame = im.read_pgm(os.path.join(case_dir, "img_pgm", "image%04d.pgm" % fr["frame"]))
            aligned, valid = register.aligned_frame(frame, np.array(fr["H"]))
            D, _ = register.Template(aligned, valid).register(ref)
            worst = max(worst, im.corner_error(D, np.eye(3), w, h))
        return worst

    def test_perspective_views_line_up(self):
        # a packaged skimage photo, so the check needs no optional package
        with tempfile.TemporaryDirectory() as root:
            case = make_cases.make_planar(np.random.default_rng(3), root, 1,
                                          "skimage:astronaut", (320, 240), bands=(1,))[0]
            self.assertLess(self.leftover(case, 5), 0.1)

    def test_jittered_views_line_up(self):
        saved = list(make_cases.BACKGROUNDS)
        self.addCleanup(lambda: make_cases.BACKGROUNDS.__setitem__(slice(None), saved))
        make_cases._photo_cache["skimage:test"] = textured(400, 500, seed=5)
        make_cases.BACKGROUNDS[:] = ["skimage:test"]
        with tempfile.TemporaryDirectory() as root:
            case = make_cases.make_handheld(np.random.default_rng(6), root, 1, (320, 240), 12,
                                            occluder=True)[0]
            # frames before the occluder enters (it takes at most the last nine)
            self.assertLess(self.leftover(case, 2), 0.1)


class ImageMeasureTest(unittest.TestCase):
    def test_recovers_the_transform_an_output_was_warped_by(self):
        h, w = 240, 320
        frame = np.clip(textured(h, w, seed=8), 0, 255).astype(np.uint8)
        truth = im.similarity(1.2, 1.01, 4.0, -3.0, (w - 1) / 2, (h - 1) / 2)
        aligned, valid = register.aligned_frame(frame, truth)
        tpl = register.Template(aligned, valid)
        cx, cy = (w - 1) / 2, (h - 1) / 2
        offsets = [im.translation(0.4, -0.3),
                   im.similarity(0.3, 1.004, -1.5, 2.0, cx, cy),
                   np.array([[1, 0, 0], [0, 1, 0], [2e-5, -3e-5, 1.0]])]
        for off in offsets:
            applied = off @ truth
            out = im.warp(frame.astype(float), np.linalg.inv(applied), (h, w))
            out = np.clip(np.rint(out), 0, 255).astype(np.uint8)
            out[:2, :] = out[-2:, :] = 0     # the tool blacks out the outer rows and columns
            out[:, :2] = out[:, -2:] = 0
            est, _ = register.estimate_h(tpl, out, truth)
            with self.subTest(offset=off.tolist()):
                self.assertLess(im.corner_error(est, applied, w, h), 0.05)
                self.assertGreater(im.corner_error(est, truth, w, h), 0.3)


if __name__ == "__main__":
    unittest.main()
