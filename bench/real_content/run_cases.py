#!/usr/bin/python3
"""Runs the stabilizer repeatedly on the cases made by make_cases.py and measures, per frame,
how far the applied transform is from the truth.

Measure: the largest distance, over the four frame corners and the centre, between the points
that the applied frame-to-reference matrix and the true one send them to (reference pixels).
The applied matrix is read from --log when the binary has it ("log" measure), otherwise it is
recovered from the output image by Gauss-Newton intensity registration against the frame
resampled by the true matrix ("image" measure, see register.py).
"""
import argparse
import csv
import io
import json
import os
import shutil
import subprocess
import sys
import time

import numpy as np

import imaging as im
import register

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def default_binary():
    return os.environ.get("STAB_BIN") or os.path.join(REPO, "build", "stabilize")


def supports_log(binary):
    try:
        out = subprocess.run([binary, "--help"], capture_output=True, text=True, timeout=30)
    except OSError:
        return False
    return "--log" in out.stdout + out.stderr


def parse_log(text):
    rows = [line for line in text.splitlines() if line and not line.startswith("#")]
    table = {}
    for r in csv.DictReader(io.StringIO("\n".join(rows))):
        H = np.array([float(r[f"h{i}{j}"]) for i in range(3) for j in range(3)]).reshape(3, 3)
        table[r["frame"]] = dict(status=r["status"], H=H, inliers=r["inliers"])
    return table


def load_case(d):
    with open(os.path.join(d, "truth.json")) as f:
        truth = json.load(f)
    truth["dir"] = d
    truth["tolerance"] = 0.25 if truth["kind"] == "static-people" else 1.0
    return truth


class ImageMeasure:
    """Per-case cache of the true-aligned frames used by the image measure."""

    def __init__(self):
        self.cache = {}

    def frames(self, case):
        key = case["dir"]
        if key not in self.cache:
            items = []
            for fr in case["frames"]:
                name = "image%04d.pgm" % fr["frame"]
                frame = im.read_pgm(os.path.join(case["dir"], "img_pgm", name))
                T = np.array(fr["H"])
                aligned, valid = register.aligned_frame(frame, T)
                items.append((name, frame, T, register.Template(aligned, valid)))
            self.cache = {key: items}   # one case at a time: runs of a case are consecutive
        return self.cache[key]

    def measure(self, case):
        out = {}
        for name, frame, T, tpl in self.frames(case):
            stab = os.path.join(case["dir"], "img_stab", name.replace(".pgm", "_stab.pgm"))
            o = im.read_pgm(stab)
            if name == "image%04d.pgm" % case["frames"][0]["frame"]:
                out[name] = dict(status="reference", H=np.eye(3))
            elif np.array_equal(o[2:-2, 2:-2], frame[2:-2, 2:-2]):
                # written as it came in: the identity, whatever the truth
                out[name] = dict(status="unchanged", H=np.eye(3))
            else:
                h, rms = register.estimate_h(tpl, o, T)
                out[name] = dict(status="registered", H=h, rms=rms)
        return out


def run_once(binary, case, use_log, seed, keep_dir, imgm):
    d = case["dir"]
    stab = os.path.join(d, "img_stab")
    shutil.rmtree(stab, ignore_errors=True)
    os.makedirs(stab)
    cmd = [binary]
    if seed is not None:
        cmd += ["--seed", str(seed)]
    log = os.path.join(d, "run.log.csv")
    if use_log:
        cmd += ["--log", log]
    t0 = time.monotonic()
    p = subprocess.run(cmd, cwd=d, capture_output=True, text=True)
    wall = time.monotonic() - t0
    if p.returncode != 0:
        raise RuntimeError(f"{' '.join(cmd)} in {d} failed ({p.returncode}): {p.stderr}")
    if use_log:
        with open(log) as f:
            text = f.read()
        table = parse_log(text)
    else:
        text = None
        table = imgm.measure(case)
    w, h = case["width"], case["height"]
    frames = []
    for fr in case["frames"]:
        name = "image%04d.pgm" % fr["frame"]
        got = table[name]
        frames.append(dict(frame=fr["frame"], status=got["status"],
                           error=im.corner_error(got["H"], fr["H"], w, h)))
    return frames, wall, text, p.stderr


def summarize(case, runs):
    errs = np.array([f["error"] for frames, _ in runs for f in frames[1:]])
    statuses = [f["status"] for frames, _ in runs for f in frames[1:]]
    return dict(case=os.path.basename(case["dir"]), runs=len(runs),
                frames=len(case["frames"]) - 1,
                median=float(np.median(errs)), p95=float(np.percentile(errs, 95)),
                max=float(errs.max()), tol=case["tolerance"],
                over=int((errs > case["tolerance"]).sum()), measured=len(errs),
                unchanged=sum(s.startswith("unchanged") for s in statuses),
                wall=sum(w for _, w in runs))


def fmt_row(s, measure):
    return (f"{s['case']:<34} {s['runs']:>4} {s['frames']:>4} {s['median']:>7.3f} "
            f"{s['p95']:>7.3f} {s['max']:>8.3f} {s['over']:>5}/{s['measured']:<5} "
            f">{s['tol']:<4} {s['unchanged']:>5} {s['wall']:>7.1f}  {measure}")


HEADER = (f"{'case':<34} {'runs':>4} {'frms':>4} {'median':>7} {'p95':>7} {'max':>8} "
          f"{'over tol':>11} {'tol':<5} {'unch':>5} {'wall s':>7}  measure")


def bench_binary(binary, cases, runs, seeded, measure, keep_root, label):
    use_log = measure == "log" or (measure == "auto" and supports_log(binary))
    mname = "log" if use_log else "image"
    imgm = ImageMeasure()
    summaries, failures = [], []
    print(f"\n== {label}: {binary}  (measure: {mname}: "
          + ("transform read from --log" if use_log else
             "transform recovered from the output by intensity registration") + ")", flush=True)
    print(HEADER, flush=True)
    for case in cases:
        done = []
        for r in range(runs):
            seed = r + 1 if seeded else None
            frames, wall, text, stderr = run_once(binary, case, use_log, seed, keep_root, imgm)
            done.append((frames, wall))
            bad = [f for f in frames[1:]
                   if f["error"] > case["tolerance"] or f["status"].startswith("unchanged")]
            if bad:
                cname = os.path.basename(case["dir"])
                keep = os.path.join(keep_root, label, cname)
                os.makedirs(keep, exist_ok=True)
                if text is not None:
                    with open(os.path.join(keep, f"run{r + 1:02d}.csv"), "w") as f:
                        f.write(text)
                for f in bad:
                    failures.append(dict(case=cname, run=r + 1, seed=seed, frame=f["frame"],
                                         status=f["status"], error=round(f["error"], 3)))
        s = summarize(case, done)
        s["measure"] = mname
        summaries.append(s)
        print(fmt_row(s, mname), flush=True)
    total = sum(s["wall"] for s in summaries)
    print(f"total tool wall time {total:.1f} s", flush=True)
    return summaries, failures


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--root", default="/tmp/realcases", help="folder of make_cases.py")
    ap.add_argument("--binary", default=default_binary(),
                    help="stabilize binary (default $STAB_BIN, else build/stabilize)")
    ap.add_argument("--compare", metavar="BIN", help="second binary, reported beside")
    ap.add_argument("--runs", type=int, default=20)
    ap.add_argument("--compare-runs", type=int, help="runs of the second binary (default --runs)")
    ap.add_argument("--cases", default="", help="comma-separated substrings of case names")
    ap.add_argument("--seeded", action="store_true",
                    help="pass --seed RUN (1..R) instead of the default clock seeding, so that "
                         "a bad frame can be reproduced")
    ap.add_argument("--measure", choices=("auto", "log", "image"), default="auto",
                    help="auto: the log when the binary has --log, else the image measure")
    ap.add_argument("--json", help="write summaries and bad frames here")
    args = ap.parse_args(argv)

    dirs = sorted(os.path.dirname(p) for p in
                  (os.path.join(args.root, d, "truth.json") for d in os.listdir(args.root))
                  if os.path.exists(p))
    wanted = [w for w in args.cases.split(",") if w]
    if wanted:
        dirs = [d for d in dirs if any(w in os.path.basename(d) for w in wanted)]
    if not dirs:
        ap.error(f"no case under {args.root}: run make_cases.py first")
    cases = [load_case(d) for d in dirs]
    keep_root = os.path.join(args.root, "bad-runs")
    report = {}
    t0 = time.monotonic()
    report["current"] = bench_binary(args.binary, cases, args.runs, args.seeded, args.measure,
                                     keep_root, "current")
    if args.compare:
        report["compare"] = bench_binary(args.compare, cases, args.compare_runs or args.runs,
                                         args.seeded, args.measure, keep_root, "compare")
        print("\n== side by side: median / p95 / max error (px), frames over tolerance, "
              "unchanged frames")
        print(f"{'case':<34} {'current':>34}   {'compare':>34}")
        for a, b in zip(report["current"][0], report["compare"][0]):
            cell = ("{median:6.3f} {p95:6.3f} {max:8.3f} {over:4d} {unchanged:3d}")
            print(f"{a['case']:<34} {cell.format(**a):>34}   {cell.format(**b):>34}")
    for label, (_, failures) in report.items():
        if failures:
            print(f"\n== {label}: frames over tolerance or unchanged "
                  f"(logs kept under {keep_root}/{label}/)")
            for f in failures[:60]:
                print("  " + ", ".join(f"{k}={v}" for k, v in f.items()))
            if len(failures) > 60:
                print(f"  ... {len(failures) - 60} more")
    print(f"\nelapsed {time.monotonic() - t0:.1f} s")
    if args.json:
        with open(args.json, "w") as f:
            json.dump({k: dict(summaries=s, bad=b) for k, (s, b) in report.items()}, f,
                      indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main())
