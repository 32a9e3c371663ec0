"""docs/python.md's example runs as written: its sh blocks, then its python blocks, in order."""

import os
import re
import subprocess
import sys

import numpy as np
import tifffile

import stabilize
from conftest import BUILD, SOURCE


def blocks(text, language):
    return re.findall(rf"^```{language}\n(.*?)^```", text, flags=re.S | re.M)


def test_the_python_page_example_runs_as_written(tmp_path):
    page = (SOURCE / "docs" / "python.md").read_text()
    (tmp_path / "build").symlink_to(BUILD)
    for script in blocks(page, "sh"):
        subprocess.run(["bash", "-euo", "pipefail", "-c", script], cwd=tmp_path, check=True)
    program = "\n".join(blocks(page, "python"))
    environment = dict(os.environ, MPLBACKEND="Agg")
    done = subprocess.run([sys.executable, "-c", program], cwd=tmp_path, env=environment,
                          capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    assert re.fullmatch(r"20 of 20 frames registered; lowest correlation 0\.9\d+\n", done.stdout)
    first = tifffile.imread(tmp_path / "cells_aligned.tif")
    second = tifffile.imread(tmp_path / "cells_ch2_aligned.tif")
    assert first.shape == second.shape == (20, 240, 320) and first.dtype == np.uint16
    uncovered = np.isnan(second)
    assert uncovered.any() and np.array_equal(uncovered[first > 0], np.zeros((first > 0).sum()))
    assert (tmp_path / "cells_motion.png").read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
    stack = tifffile.imread(tmp_path / "cells.tif")
    assert np.array_equal(tifffile.imread(tmp_path / "recording_aligned.tif"),
                          stabilize.warp(stack, stabilize.register(stack)))
