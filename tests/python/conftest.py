"""Shared fixtures: the programs of the build and small shaky stacks made with them."""

import os
import pathlib
import subprocess

import numpy as np
import pytest
import tifffile

SOURCE = pathlib.Path(os.environ.get("STABILIZE_SOURCE_DIR", pathlib.Path(__file__).parents[2]))
BUILD = pathlib.Path(os.environ.get("STABILIZE_BUILD_DIR", SOURCE / "build"))

# Each sample type's stack: stack_convert's --type and the scale from 8-bit levels.
STACK_TYPES = {"uint8": ("8", "1"), "uint16": ("16", "257"), "float32": ("float", "0.003921568")}


def run(*arguments, **kwargs):
    """Runs a program of the build; fails the test with its message when it fails."""
    done = subprocess.run([str(a) for a in arguments], capture_output=True, text=True, **kwargs)
    assert done.returncode == 0, f"{arguments[0]} failed: {done.stderr}"
    return done


def stabilize_video(*arguments):
    return run(BUILD / "stabilize-video", *arguments)


def make_frames(folder, frames=10, width=160, height=120, seed=3):
    """A shaky sequence of PGM frames from make_sequence; returns their pattern."""
    run(BUILD / "tools" / "make_sequence", "--out", folder, "--width", width, "--height", height,
        "--frames", frames, "--seed", seed, "--motion", "shake", "--shift", 6, "--angle", 1,
        "--zoom", 0.01, "--band", 0, "--transform", 1)
    return folder / "img_pgm" / "image%04d.pgm"


def convert(source, target, dtype, scale=None):
    kind, default_scale = STACK_TYPES[dtype]
    run(BUILD / "tools" / "stack_convert", source, target, "--type", kind, "--scale",
        scale or default_scale)
    return target


@pytest.fixture(scope="session")
def frames_pattern(tmp_path_factory):
    return make_frames(tmp_path_factory.mktemp("sequence"))


@pytest.fixture(scope="session")
def stack_files(tmp_path_factory, frames_pattern):
    """A .tif stack of the sequence in each sample type, by dtype name."""
    folder = tmp_path_factory.mktemp("stacks")
    return {dtype: convert(frames_pattern, folder / f"{dtype}.tif", dtype) for dtype in STACK_TYPES}


@pytest.fixture(scope="session")
def stack16(stack_files):
    return tifffile.imread(stack_files["uint16"])


def read_stack(path):
    return np.asarray(tifffile.imread(path))


@pytest.fixture(scope="session")
def clip(tmp_path_factory, frames_pattern):
    """The shaky sequence as a lossless grey video."""
    path = tmp_path_factory.mktemp("clip") / "shaky.mkv"
    run("ffmpeg", "-v", "error", "-framerate", "25", "-i", frames_pattern, "-c:v", "ffv1", path)
    return path


def frame_hashes(video):
    """The MD5 of every decoded frame (a container's own bytes hold a random segment id)."""
    hashes = run("ffmpeg", "-v", "error", "-i", video, "-f", "framemd5", "-").stdout
    return [line for line in hashes.splitlines() if not line.startswith("#")]
