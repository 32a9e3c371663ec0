"""The module against the programs on the same frames, its inputs and outputs, errors and stops."""

import os
import signal
import threading
import tracemalloc

import numpy as np
import pytest
import tifffile

import stabilize
from conftest import STACK_TYPES, convert, frame_hashes, read_stack, stabilize_video

# Options of register and the same run's stabilize-video arguments.
RUNS = [
    ({}, []),
    ({"reference": "mean:4", "seed": 9}, ["--reference", "mean:4", "--seed", "9"]),
    ({"reference": "median:3", "model": "projective"},
     ["--reference", "median:3", "--projective"]),
    ({"refine": True, "band": 0, "threads": 1}, ["--refine", "--band", "0", "--threads", "1"]),
    ({"registration": "design", "refine": True}, ["--registration", "design", "--refine"]),
]


@pytest.mark.parametrize("options, arguments", RUNS)
def test_register_and_warp_give_the_programs_log_and_frames(tmp_path, stack_files, options,
                                                            arguments):
    stack = stack_files["uint16"]
    stabilize_video(stack, tmp_path / "out.tif", *arguments)
    frames = read_stack(stack)
    result = stabilize.register(frames, **options)
    stabilize.write_log(tmp_path / "py.log.csv", result)
    assert (tmp_path / "py.log.csv").read_bytes() == (tmp_path / "out.log.csv").read_bytes()
    assert np.array_equal(stabilize.warp(frames, result), read_stack(tmp_path / "out.tif"))


@pytest.mark.parametrize("dtype", STACK_TYPES)
def test_every_sample_type_is_registered_and_warped_as_the_program_does(tmp_path, stack_files,
                                                                        dtype):
    stabilize_video(stack_files[dtype], tmp_path / "out.tif", "--seed", "3", "--border", "crop")
    frames = read_stack(stack_files[dtype])
    assert frames.dtype == np.dtype(dtype)
    logged = stabilize.read_log(tmp_path / "out.log.csv")
    result = stabilize.register(list(frames), seed=3)  # a sequence of 2-D frames
    assert np.array_equal(result.transforms, logged.transforms)
    assert result.status == logged.status
    assert np.array_equal(result.inliers, logged.inliers)
    aligned = stabilize.warp(frames, result, border="crop")
    assert aligned.dtype == frames.dtype
    assert np.array_equal(aligned, read_stack(tmp_path / "out.tif"))


@pytest.mark.parametrize("registration, refine, inliers", [
    ("fast", "direct", lambda n: n == 0),  # on the pixels, no keypoint counted
    ("design", "off", lambda n: n > 10),
])
def test_the_result_says_how_each_frame_was_treated(stack16, registration, refine, inliers):
    # Frame 3 replaced by noise cannot be registered: it is left unchanged and says why.
    frames = stack16.copy()
    frames[2] = np.random.default_rng(1).integers(0, 65535, frames[2].shape, dtype=np.uint16)
    result = stabilize.register(frames, registration=registration)
    assert result.status[0] == "reference"
    assert result.status[2].startswith("unchanged-")
    assert np.array_equal(result.transforms[2], np.eye(3))
    assert list(result.warped) == [s in ("registered", "refitted") for s in result.status]
    assert result.warped.sum() == len(frames) - 2
    assert inliers(result.inliers[1]) and result.inliers[2] == 0
    assert min(result.correlation[result.warped]) > 0.99
    warped_refine = [r for r, w in zip(result.refine, result.warped) if w]
    assert warped_refine == [refine] * (len(frames) - 2)
    aligned = stabilize.warp(frames, result)
    assert np.array_equal(aligned[2], frames[2])


def test_a_memory_mapped_stack_streams_through_register_and_warp(tmp_path, stack16):
    source = np.lib.format.open_memmap(tmp_path / "in.npy", "w+", np.uint16, stack16.shape)
    source[:] = stack16
    source.flush()
    mapped = np.load(tmp_path / "in.npy", mmap_mode="r")
    tracemalloc.start()
    result = stabilize.register(mapped)
    _, peak = tracemalloc.get_traced_memory()
    tracemalloc.stop()
    assert peak < stack16.nbytes / 4, "the stack was copied"
    assert np.array_equal(result.transforms, stabilize.register(stack16).transforms)
    out = np.lib.format.open_memmap(tmp_path / "out.npy", "w+", np.uint16, stack16.shape)
    assert stabilize.warp(mapped, result, out=out) is out
    out.flush()
    assert np.array_equal(np.load(tmp_path / "out.npy"), stabilize.warp(stack16, result))


def test_a_second_channel_is_warped_as_stabilize_video_applies_the_log(tmp_path, stack_files,
                                                                       frames_pattern):
    stabilize_video(stack_files["uint16"], tmp_path / "out.tif")
    second = convert(frames_pattern, tmp_path / "second.tif", "uint16", scale="100")
    stabilize_video("--apply", tmp_path / "out.log.csv", second, tmp_path / "second_out.tif")
    logged = stabilize.read_log(tmp_path / "out.log.csv")
    channel = read_stack(second)
    assert np.array_equal(stabilize.warp(channel, logged), read_stack(tmp_path / "second_out.tif"))
    # The transforms as a bare array give the same frames: identity rows are copied.
    assert np.array_equal(stabilize.warp(channel, logged.transforms),
                          stabilize.warp(channel, logged))


def test_the_nan_border_marks_exactly_the_uncovered_pixels(stack16):
    result = stabilize.register(stack16)
    channel = stack16.astype(np.float32) + 1  # no sample is 0
    with_nan = stabilize.warp(channel, result, border="nan")
    with_black = stabilize.warp(channel, result, border="black")
    uncovered = np.isnan(with_nan)
    assert uncovered[1:].any(axis=(1, 2)).all() and not uncovered[0].any()
    assert np.array_equal(uncovered, with_black == 0)
    assert np.array_equal(with_nan[~uncovered], with_black[~uncovered])


@pytest.mark.parametrize("registration, refine", [("fast", "direct"), ("design", "accepted")])
def test_a_log_round_trips_through_read_log_and_write_log(tmp_path, stack_files, registration,
                                                          refine):
    stabilize_video(stack_files["uint8"], tmp_path / "out.tif", "--refine", "--registration",
                    registration)
    logged = stabilize.read_log(tmp_path / "out.log.csv")
    assert logged.seed == 1 and logged.frame_size == (160, 120)
    assert refine in logged.refine
    stabilize.write_log(tmp_path / "again.csv", logged)
    assert (tmp_path / "again.csv").read_bytes() == (tmp_path / "out.log.csv").read_bytes()


def test_a_mask_keeps_keypoints_off_its_pixels(tmp_path, stack16):
    height, width = stack16.shape[1:]
    mask = np.zeros((height, width), dtype=bool)
    mask[:, : width // 2] = True
    rows, columns = np.nonzero(mask)
    (tmp_path / "mask.dat").write_text(
        "".join(f"{r} {c}\n" for r, c in zip(rows, columns)))
    from_array = stabilize.register(stack16, mask=mask)
    from_file = stabilize.register(stack16, mask=str(tmp_path / "mask.dat"))
    unmasked = stabilize.register(stack16)
    assert np.array_equal(from_array.transforms, from_file.transforms)
    assert from_array.keypoints[0] < unmasked.keypoints[0]


def test_an_array_reference_registers_frame_one_too(stack16):
    result = stabilize.register(stack16[1:], reference=stack16[0])
    assert result.status[0] != "reference"
    assert np.allclose(result.transforms, stabilize.register(stack16).transforms[1:], atol=0.05)


BAD_CALLS = [
    (lambda s: stabilize.register(s[np.newaxis]), ValueError, "4 dimensions"),
    (lambda s: stabilize.register([s[0], s[1, :-1]]), ValueError,
     "frame 2: the frame is 160 x 119 16-bit, the first frame is 160 x 120 16-bit"),
    (lambda s: stabilize.register(s.astype(np.int32)), TypeError, "int32 samples"),
    (lambda s: stabilize.register([s[0], s[1].astype(np.float32)]), ValueError,
     "the first frame is 160 x 120 16-bit"),
    (lambda s: stabilize.register([]), ValueError, "no frame"),
    (lambda s: stabilize.register(s[:, :0]), ValueError,
     "frame 1: width and height must be positive (found 160 x 0)"),
    (lambda s: stabilize.register(s, band=3), ValueError,
     "--band takes a whole number from 0 to 2"),
    (lambda s: stabilize.register(s, reference="mean:11"), ValueError, "needs as many frames"),
    (lambda s: stabilize.register(s, reference=s[0, :10]), ValueError, "the reference is 160 x 10"),
    (lambda s: stabilize.register(s, model="affine"), ValueError, "similarity or projective"),
    (lambda s: stabilize.warp(s, np.full((10, 3, 3), np.nan)), ValueError,
     "the transform of frame 1 is not finite"),
    (lambda s: stabilize.warp(s, np.zeros((10, 3, 3))), ValueError,
     "the transform of frame 1 is not invertible"),
    (lambda s: stabilize.warp(s, np.zeros((9, 3, 3))), ValueError, "not (10, 3, 3)"),
    (lambda s: stabilize.warp(s[:, :100], stabilize.register(s[:3])), ValueError,
     "they are for frames of 160 x 120, these are 160 x 100"),
    (lambda s: stabilize.warp(s, np.tile(np.eye(3), (10, 1, 1)), border="nan"), ValueError,
     "border nan needs float32 frames"),
    (lambda s: stabilize.warp(s, np.tile(np.eye(3), (10, 1, 1)), out=np.empty_like(s[:2])),
     ValueError, "ERROR : out"),
    (lambda s: stabilize.stabilize_video("a.mp4", "b.mp4", wobble=3), ValueError,
     "unknown option --wobble"),
]


@pytest.mark.parametrize("call, error, message", BAD_CALLS)
def test_bad_input_is_refused_with_the_programs_message(stack16, call, error, message):
    with pytest.raises(error, match=None) as raised:
        call(stack16)
    assert message in str(raised.value)


@pytest.mark.parametrize("broken, message", [
    (",refitted,", "line 15: keypoints is"),  # a count, which only the module reads
    (",,,,1,", "line 14:"),  # the reference's matrix, which the log reader checks
])
def test_a_broken_log_is_refused_naming_file_and_line(tmp_path, stack_files, broken, message):
    stabilize_video(stack_files["uint8"], tmp_path / "out.tif", "--registration", "design")
    text = (tmp_path / "out.log.csv").read_text()
    assert broken in text
    (tmp_path / "bad.csv").write_text(text.replace(broken, broken + "x", 1))
    with pytest.raises(ValueError, match="bad.csv " + message):
        stabilize.read_log(tmp_path / "bad.csv")


@pytest.fixture(scope="module")
def long_stack(stack16):
    return np.concatenate([stack16] * 6)


def interrupting_on_first_progress(calls):
    """A progress callback that sends this process SIGINT (Ctrl-C) at its first call and
    records the frames done at each call."""

    def interrupt_once(done, total):
        if not calls:
            threading.Timer(0.01, os.kill, (os.getpid(), signal.SIGINT)).start()
        calls.append(done)

    return interrupt_once


def test_ctrl_c_stops_register_with_keyboard_interrupt(long_stack):
    calls = []
    interrupt_once = interrupting_on_first_progress(calls)

    with pytest.raises(KeyboardInterrupt):
        stabilize.register(long_stack, threads=1, progress=interrupt_once)
    assert calls[-1] < len(long_stack)


def test_an_exception_in_progress_stops_warp(long_stack):
    result = stabilize.register(long_stack[:3])
    transforms = np.tile(result.transforms[1], (len(long_stack), 1, 1))
    seen = []

    def give_up(done, total):
        seen.append((done, total))
        raise RuntimeError("enough")

    with pytest.raises(RuntimeError, match="enough"):
        stabilize.warp(long_stack, transforms, threads=1, progress=give_up)
    assert len(seen) == 1 and seen[0][1] == len(long_stack)


def test_stabilize_video_runs_the_program_with_its_options(tmp_path, clip):
    stabilize_video(clip, tmp_path / "program.mkv", "--mode", "lock", "--codec", "ffv1",
                    "--threads", "2")
    counts = []
    stabilize.stabilize_video(clip, tmp_path / "module.mkv", mode="lock", codec="ffv1",
                              threads=2, progress=lambda done, total: counts.append((done, total)))
    assert (tmp_path / "module.log.csv").read_bytes() == (tmp_path / "program.log.csv").read_bytes()
    assert frame_hashes(tmp_path / "module.mkv") == frame_hashes(tmp_path / "program.mkv")
    assert counts[-1][0] == 10 and counts[-1][1] in (0, 10)  # 0: a total not known ahead
    assert counts == sorted(counts)


def test_ctrl_c_stops_stabilize_video_leaving_nothing(tmp_path, long_stack):
    source = tmp_path / "long.tif"
    tifffile.imwrite(source, long_stack)
    calls = []
    interrupt_once = interrupting_on_first_progress(calls)

    with pytest.raises(KeyboardInterrupt):
        # Keypoints for every frame: a run long enough to be interrupted.
        stabilize.stabilize_video(source, tmp_path / "out.tif", threads=1, registration="design",
                                  progress=interrupt_once)
    assert calls[-1] < len(long_stack)
    assert sorted(p.name for p in tmp_path.iterdir()) == ["long.tif"]


def test_other_python_threads_run_while_frames_are_registered(long_stack):
    ticks = []
    finished = threading.Event()

    def tick():
        while not finished.is_set():
            ticks.append(None)
            finished.wait(0.001)

    ticker = threading.Thread(target=tick)
    ticker.start()
    try:
        stabilize.register(long_stack, threads=1)
    finally:
        finished.set()
        ticker.join()
    assert len(ticks) > 20, "the interpreter was held while frames were registered"
