"""Registration and warping of image stacks held in numpy arrays.

`register` finds each frame's transform onto a reference, `warp` applies transforms to any
channel of the same size, `read_log` and `write_log` share them with the programs through the
transform log, and `stabilize_video` runs the video engine. Every call uses the libraries that
`stabilize` and `stabilize-video` use, so the same frames, options and seed give the same
transforms, bit for bit. See docs/python.md.
"""

from dataclasses import dataclass
import warnings as _warnings

import numpy as np

from . import _stabilize

__all__ = ["Registration", "register", "warp", "read_log", "write_log", "stabilize_video"]

# The columns of a log row before h00, and the row's fixed part; refine is last (it may hold
# commas), a format-2 log has the correlation before it.
_COUNT_COLUMNS = ("keypoints", "matches", "kept", "inliers")


@dataclass
class Registration:
    """Each frame's registration onto the reference, frame k at index k - 1.

    transforms: (N, 3, 3) float64, frame to reference in pixel coordinates (x the column, y the
        row, (0, 0) the centre of the top-left pixel), as the log's h00 ... h22; the identity for
        frames left unchanged.
    status: "reference", "registered", "refitted", or "unchanged-few-matches",
        "unchanged-no-sound-transform", "unchanged-fit-failed" (why a frame was left as it is).
    refine: "off", "none", "accepted" or "rejected: " and why (the refinement on the pixels), or
        "direct" for a frame registered on the pixels alone (its keypoint counts are 0).
    keypoints, matches, kept, inliers: (N,) int64 counts, as in the log.
    rms: (N,) float64, RMS transfer error of the inliers in pixels (0 for frames not warped).
    correlation: (N,) float64, Pearson correlation of the aligned frame with the reference over
        the pixels it covers (NaN where a log has none).
    seed: the seed of the random draws, or None.
    frame_size: (width, height) of the frames the transforms apply to.
    """

    transforms: np.ndarray
    status: list
    refine: list
    keypoints: np.ndarray
    matches: np.ndarray
    kept: np.ndarray
    inliers: np.ndarray
    rms: np.ndarray
    correlation: np.ndarray
    seed: object
    frame_size: tuple

    @property
    def warped(self):
        """(N,) bool: whether each frame is resampled (registered or refitted), not copied."""
        return np.array([s in ("registered", "refitted") for s in self.status], dtype=bool)

    def __len__(self):
        return len(self.status)


def _frame_list(frames, name="frames"):
    """2-D views of the frames, in order, without copying an array's samples."""
    if isinstance(frames, np.ndarray):
        if frames.ndim != 3:
            raise ValueError(f"ERROR : {name}: an array of {frames.ndim} dimensions; frames are "
                             "an (N, rows, columns) array or a sequence of 2-D frames")
        return [frames[k] for k in range(frames.shape[0])]
    return [np.asarray(frame) for frame in frames]


def _engine_arguments(**options):
    """stabilize-video's arguments for `options` (IN and OUT first, then each option): a value
    of True is a flag, False leaves it out, a list repeats the option."""
    arguments = []
    for key, value in options.items():
        option = "--" + key.replace("_", "-")
        if value is True:
            arguments.append(option)
        elif value is False or value is None:
            continue
        elif isinstance(value, (list, tuple)):
            for item in value:
                arguments += [option, str(item)]
        else:
            arguments += [option, str(value)]
    return arguments


def register(frames, reference="first", model="similarity", band=1, mask=None, refine=False,
             seed=1, threads=0, progress=None, registration="fast"):
    """Registers every frame onto the reference; returns a Registration.

    frames: an (N, rows, columns) array (a memory-mapped one is read frame by frame) or a
        sequence of 2-D arrays, all uint8, uint16 or all float32, of one size.
    reference: "first", "mean:N" or "median:N" (of the first N frames aligned to the first), or
        a 2-D array of the frames' size.
    model: "similarity" or "projective".
    band: 0, 1 or 2: about 300-500, 1000-2000 or 3000-5000 keypoints on the reference.
    mask: None, a mask file ("row column" pairs) or a 2-D bool array, True where no keypoint
        may be taken.
    refine: refine each transform on the pixels.
    seed: seed of every random draw (a whole number), or "random".
    threads: threads registering frames (0: every processor).
    progress: None or a callable(done, total), called about ten times a second.
    registration: "fast" (each frame on the pixels, keypoints only where that fails) or
        "design" (keypoints for every frame), as stabilize-video's --registration.
    """
    views = _frame_list(frames)
    if model not in ("similarity", "projective"):
        raise ValueError(f'ERROR : model takes similarity or projective, not "{model}"')
    reference_image = None
    reference_option = reference
    if not isinstance(reference, str):
        reference_image = np.asarray(reference)
        reference_option = "first"
    mask_path, mask_image = None, None
    if isinstance(mask, str):
        mask_path = mask
    elif mask is not None:
        mask_image = np.where(np.asarray(mask, dtype=bool), 0, 127).astype(np.uint8)
    arguments = _engine_arguments(
        projective=model == "projective", band=band, mask=mask_path, refine=bool(refine),
        no_refine=not refine, seed=seed, threads=threads or None, reference=reference_option,
        registration=registration)
    found = _stabilize.register_frames(views, ["in.tif", "out.tif"] + arguments,
                                       reference_image, mask_image, progress)
    for warning in found.pop("warnings"):
        _warnings.warn(warning, stacklevel=2)
    height, width = views[0].shape
    return Registration(frame_size=(width, height), **found)


def _transforms_of(transforms, frames):
    """The (N, 3, 3) matrices and whether each frame is warped, from a Registration or an array
    (where a frame whose matrix is exactly the identity is copied, as a log's unchanged rows)."""
    count = len(frames)
    if isinstance(transforms, Registration):
        height, width = frames[0].shape[:2]
        if tuple(transforms.frame_size) not in ((width, height), (0, 0)):
            found = "{} x {}".format(*transforms.frame_size)
            raise ValueError(f"ERROR : transforms: they are for frames of {found}, these are "
                             f"{width} x {height}")
        matrices, warped = transforms.transforms, transforms.warped
    else:
        matrices = np.asarray(transforms, dtype=np.float64)
        if matrices.shape != (count, 3, 3):
            raise ValueError(f"ERROR : transforms: shape {matrices.shape}, not ({count}, 3, 3) "
                             "for the frames given")
        warped = ~np.all(matrices == np.eye(3), axis=(1, 2))
    if len(warped) != count:
        raise ValueError(f"ERROR : transforms: {len(warped)} of them for {count} frames")
    return np.ascontiguousarray(matrices, dtype=np.float64), [bool(w) for w in warped]


def warp(frames, transforms, border="black", out=None, threads=0, progress=None):
    """Warps each frame onto the reference; returns the aligned frames (`out` when given).

    frames: as for register, any channel of the frames the transforms were found on.
    transforms: a Registration (from register or read_log) or an (N, 3, 3) array, frame to
        reference; a frame not warped (an identity matrix in an array) is copied unchanged.
    border: "black" (0), "nan" (float32 frames) or "crop" (every frame cut to the largest
        rectangle all of them cover) where a frame gives no sample.
    out: None, or an (N, rows, columns) array of the frames' dtype and the output's size, such
        as a memory-mapped file, written frame by frame.
    """
    views = _frame_list(frames)
    matrices, warped = _transforms_of(transforms, views)
    rows, columns = _stabilize.warp_shape(views, matrices, warped, border)
    shape = (len(views), rows, columns)
    if out is None:
        out = np.empty(shape, dtype=views[0].dtype)
    elif not isinstance(out, np.ndarray) or out.shape != shape or out.dtype != views[0].dtype:
        described = (out.shape, out.dtype) if isinstance(out, np.ndarray) else type(out)
        raise ValueError(f"ERROR : out: {described}, the warp gives {shape} {views[0].dtype}")
    elif not out.flags.writeable:
        raise ValueError("ERROR : out: the array is read-only")
    _stabilize.warp_frames(views, matrices, warped, border, _frame_list(out, "out"), threads,
                           progress)
    return out


def _seed_of(header):
    for line in header.splitlines():
        if line.startswith("# seed: "):
            return int(line[len("# seed: "):])
    return None


def read_log(path):
    """The Registration a transform log (of either program, or write_log) records."""
    log = _stabilize.read_log(str(path))
    columns = 16 + (log["format"] == 2)
    rows = [row.split(",", columns) for row in log["rows"]]

    def column(index, kind, name):
        values = []
        for row, line in zip(rows, log["lines"]):
            try:
                values.append(kind(row[index] or 0))
            except ValueError:
                raise ValueError(f'ERROR : {path} line {line}: {name} is "{row[index]}", not a '
                                 "number") from None
        return np.array(values)

    counts = {name: column(2 + k, int, name).astype(np.int64)
              for k, name in enumerate(_COUNT_COLUMNS)}
    correlation = [np.nan if c is None else c for c in log["correlation"]]
    return Registration(
        transforms=log["transforms"], status=[row[1] for row in rows],
        refine=[row[-1] for row in rows], rms=column(15, float, "rms_px").astype(np.float64),
        correlation=np.array(correlation, dtype=np.float64), seed=_seed_of(log["header"]),
        frame_size=tuple(log["frame_size"]), **counts)


def write_log(path, result):
    """Writes a Registration as a transform log (format 2, as stabilize-video's for a stack),
    which `stabilize-video --apply` and read_log take. The file appears only when complete."""
    counts = np.stack([getattr(result, name) for name in _COUNT_COLUMNS], axis=1)
    correlation = [None if np.isnan(c) else float(c) for c in result.correlation]
    _stabilize.write_log(str(path), tuple(result.frame_size), result.seed, list(result.status),
                         list(result.refine), counts.tolist(), [float(r) for r in result.rms],
                         np.ascontiguousarray(result.transforms, dtype=np.float64), correlation)


def stabilize_video(src, dst, progress=None, **options):
    """Runs stabilize-video on src, writing dst and its log, with the program's options by
    their names: stabilize_video("in.mp4", "out.mp4", mode="lock", threads=2,
    encoder_option=["crf=18"], overwrite=True) runs
    `stabilize-video in.mp4 out.mp4 --mode lock --threads 2 --encoder-option crf=18 --overwrite`.
    progress: None or a callable(done, total) (total 0 while unknown). Ctrl-C or an exception
    from progress stops the run; nothing is left at dst or the log then."""
    _stabilize.run_video([str(src), str(dst)] + _engine_arguments(**options), progress)
