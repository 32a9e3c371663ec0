#!/usr/bin/python3
"""Processor time, wall time and peak memory of stabilize-video against its peers, whole runs.

Renders clips from a photograph shipped by a Debian package (bench/moving_camera_vs_vidstab.py's
camera paths with hand shake: a still camera and a slow pan), at 640x360 (300 frames) and
1920x1080 (120 frames) unless told otherwise, then runs on each, in interleaved rounds (every
command once per round, the order rotated from round to round):
  transcode   ffmpeg decoding IN and encoding it with libx264's defaults, nothing else: the floor
              of any tool that decodes and encodes;
  vidstab     vid.stab's two passes with their defaults (vidstabdetect, then vidstabtransform
              with libx264);
  tripod      the same with tripod=1 on both passes: vid.stab's counterpart of the lock mode;
  default     stabilize-video IN OUT;
  lock        stabilize-video --mode lock IN OUT.
Every command runs pinned to --cores (default the first two processors, the machine the figures
are asked for) under GNU time. Prints one JSON line per clip: for each command the medians of
processor time (user + system seconds), wall time and peak resident memory (MB), and the ratios
the engine is held to: default against vid.stab (processor and wall time) and against the
transcode (processor time), the lock mode against tripod vid.stab, and the default mode's peak
memory above the transcode's.

  bench/speed_vs_peers.py [--build DIR] [--rounds N] [--cores LIST] [--clips still640,...]
                          [--photo F]
Needs python3-opencv, python3-numpy, time, util-linux's taskset, ffmpeg (with vid.stab) and
plasma-workspace-wallpapers. Run it on an otherwise idle machine: processor time moves far less
with other load than wall time does, but both move.
"""
import argparse, json, os, statistics, subprocess, sys, tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from moving_camera_vs_vidstab import render  # noqa: E402  (the bench's own camera paths)

DEFAULT_PHOTO = "/usr/share/wallpapers/OneStandsOut/contents/images/2560x1600.jpg"
CLIPS = {  # name: (camera path, width, height, frames)
    "still640": ("still", 640, 360, 300),
    "pan640": ("pan", 640, 360, 300),
    "still1080": ("still", 1920, 1080, 120),
    "pan1080": ("pan", 1920, 1080, 120),
}


def commands(engine, clip, work):
    """What each peer runs on `clip`: a list of command lines, run one after the other."""
    ffmpeg = ["ffmpeg", "-nostdin", "-v", "error", "-y", "-i", clip]
    trf = os.path.join(work, "transforms.trf")

    def vidstab(extra):
        return [ffmpeg + ["-vf", f"vidstabdetect=result={trf}{extra}", "-f", "null", "-"],
                ffmpeg + ["-vf", f"vidstabtransform=input={trf}{extra}", "-c:v", "libx264",
                          os.path.join(work, "vidstab.mp4")]]

    out = os.path.join(work, "out.mp4")
    return {
        "transcode": [ffmpeg + ["-c:v", "libx264", os.path.join(work, "transcode.mp4")]],
        "vidstab": vidstab(""),
        "tripod": vidstab(":tripod=1"),
        "default": [[engine, clip, out, "--overwrite"]],
        "lock": [[engine, "--mode", "lock", clip, out, "--overwrite"]],
    }


def measured(steps, cores):
    """Processor seconds, wall seconds and the largest peak resident memory (MB) of the steps."""
    processor = wall = peak = 0.0
    for command in steps:
        run = subprocess.run(["taskset", "-c", cores, "/usr/bin/time", "-f", "%U %S %e %M"] +
                             command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                             text=True)
        if run.returncode != 0:
            sys.exit(f"{command[0]} failed: {run.stderr}")
        user, system, seconds, kilobytes = run.stderr.split()[-4:]
        processor += float(user) + float(system)
        wall += float(seconds)
        peak = max(peak, int(kilobytes) / 1024.0)
    return processor, wall, peak


def medians(runs):
    return {key: round(statistics.median(r[i] for r in runs), 2)
            for i, key in enumerate(("processor_s", "wall_s", "peak_mb"))}


def ratios(m):
    return {
        "default_over_vidstab_processor": round(m["default"]["processor_s"] /
                                                m["vidstab"]["processor_s"], 3),
        "default_over_vidstab_wall": round(m["default"]["wall_s"] / m["vidstab"]["wall_s"], 3),
        "default_over_transcode_processor": round(m["default"]["processor_s"] /
                                                  m["transcode"]["processor_s"], 3),
        "lock_over_tripod_processor": round(m["lock"]["processor_s"] /
                                            m["tripod"]["processor_s"], 3),
        "default_peak_over_transcode_mb": round(m["default"]["peak_mb"] -
                                                m["transcode"]["peak_mb"]),
    }


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(root, "build"))
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--cores", default="0,1")
    ap.add_argument("--clips", default=",".join(CLIPS))
    ap.add_argument("--photo", default=DEFAULT_PHOTO)
    a = ap.parse_args()
    if not os.path.exists(a.photo):
        sys.exit(f"no {a.photo}: apt-get install plasma-workspace-wallpapers, or pass --photo")
    engine = os.path.join(a.build, "stabilize-video")
    with tempfile.TemporaryDirectory() as work:
        for name in a.clips.split(","):
            kind, width, height, frames = CLIPS[name]
            clip = os.path.join(work, f"{name}.mp4")
            render(a.photo, clip, kind, width, height, frames, seed=width)
            peers = commands(engine, clip, work)
            runs = {peer: [] for peer in peers}
            order = list(peers)
            for round_ in range(a.rounds):
                rotated = order[round_ % len(order):] + order[:round_ % len(order)]
                for peer in rotated:
                    runs[peer].append(measured(peers[peer], a.cores))
            m = {peer: medians(r) for peer, r in runs.items()}
            print(json.dumps({"clip": name, "size": f"{width}x{height}", "frames": frames,
                              "cores": a.cores, "rounds": a.rounds, "medians": m,
                              "ratios": ratios(m)}), flush=True)


if __name__ == "__main__":
    main()
