#!/usr/bin/env python3
"""Many short phone clips cut from one recorder, with noise, synced against it.

Each clip is `--seconds` long, cut at a random place from the recorder's sound,
mixed with white noise (anoisesrc a=0.01) at volume 0.6, under a small
picture, as a phone MOV. The engine scans and syncs the folder; the bench prints
how many clips locked, how many landed more than a frame (1/30 s) from where
they were cut, and the worst error. Prints figures; asserts nothing.

  bench/short-clips.py [--count 40] [--seconds 5] [--seed 1] [--engine build/bin/engine]
                       [--recorder build/test-media/sample-shoot/Zoom/ZOOM0001.WAV] [--out DIR]
"""
import argparse
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(REPO, "tests", "readback"))
from export_shoot import run as run_engine  # noqa: E402  (the shell's scan and sync jobs)


def duration(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", path],
                         capture_output=True, text=True, check=True).stdout
    return float(out.strip())


def make_clip(recorder, start, seconds, path):
    subprocess.run(
        ["ffmpeg", "-v", "error", "-y", "-ss", "%.6f" % start, "-t", "%.6f" % seconds, "-i", recorder,
         "-f", "lavfi", "-t", "%.6f" % seconds, "-i", "anoisesrc=a=0.01:r=48000",
         "-f", "lavfi", "-t", "%.6f" % seconds, "-i", "color=c=gray:s=160x90:r=30",
         "-filter_complex", "[0:a]aformat=channel_layouts=mono[s];[s][1:a]amix=inputs=2:normalize=0,volume=0.6[a]",
         "-map", "2:v", "-map", "[a]", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
         "-c:a", "aac", "-b:a", "128k", "-ar", "48000", "-shortest", path], check=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--count", type=int, default=40)
    ap.add_argument("--seconds", type=float, default=5.0)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--engine", default="build/bin/engine")
    ap.add_argument("--recorder", default="build/test-media/sample-shoot/Zoom/ZOOM0001.WAV")
    ap.add_argument("--out", default=None, help="keep the shoot and the sync here (default: a scratch folder)")
    args = ap.parse_args()
    engine = os.path.abspath(args.engine)
    recorder = os.path.abspath(args.recorder)
    work = os.path.abspath(args.out) if args.out else tempfile.mkdtemp(prefix="short-clips-")
    shoot = os.path.join(work, "shoot")
    shutil.rmtree(shoot, ignore_errors=True)
    os.makedirs(os.path.join(shoot, "Zoom"))
    os.makedirs(os.path.join(shoot, "Phone"))
    rec_copy = os.path.join(shoot, "Zoom", os.path.basename(recorder))
    shutil.copyfile(recorder, rec_copy)
    rng = random.Random(args.seed)
    length = duration(recorder)
    starts = {}
    jobs = []
    for i in range(args.count):
        start = round(rng.uniform(0.5, length - args.seconds - 0.5), 3)
        path = os.path.join(shoot, "Phone", "IMG_%04d.MOV" % (i + 1))
        starts[os.path.realpath(path)] = start
        jobs.append((start, path))
    with ThreadPoolExecutor(max_workers=4) as pool:
        list(pool.map(lambda j: make_clip(recorder, j[0], args.seconds, j[1]), jobs))

    common = {"runtimesRoot": os.path.join(work, "rt")}
    scan = run_engine(engine, "scan", dict(common, roots=[shoot]), work)
    done = run_engine(engine, "sync", dict(common, reportPath=scan["reportPath"]), work)
    with open(done["resultPath"], encoding="utf-8") as f:
        result = json.load(f)
    paths = result["report"]["sourcePaths"]
    placed = {}
    for row in result["plan"]["placements"]:
        path = paths.get(row.get("syncSourceId") or "")
        if path and row.get("matchState") == "matched":
            placed[os.path.realpath(path)] = (row["syncGroupId"], row["atSec"] - row.get("inSec", 0))
    rec = placed.get(os.path.realpath(rec_copy))
    locked, misplaced, worst = 0, [], 0.0
    for path, start in starts.items():
        if rec is None or path not in placed or placed[path][0] != rec[0]:
            continue
        locked += 1
        err = (placed[path][1] - rec[1]) - start
        worst = max(worst, abs(err))
        if abs(err) > 1.0 / 30:
            misplaced.append("%s %+.1f ms" % (os.path.basename(path), err * 1000))
    print("short clips: %d of %s s against %s, seed %d: %d locked, %d misplaced, worst %.2f ms%s"
          % (args.count, args.seconds, os.path.basename(recorder), args.seed, locked, len(misplaced),
             worst * 1000, ("; " + ", ".join(misplaced)) if misplaced else ""))
    if not args.out:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
