#!/usr/bin/env python3
"""A poly recorder with one speaking track, that track moved through all six.

    bench/poly-recorder.py ENGINE SHOOT WORK [--tracks 1,2,3,4,5,6]

SHOOT is the generated sample shoot (build/test-media/sample-shoot). For each
track, its cameras (linked, not copied) and its Zoom files rewritten to six
tracks (5.1 order) holding the recorder's sound on that track alone, the
others silent, are scanned, synced and exported for Premiere; prints per
track the cameras locked to the recorder and misplaced (against the shoot's
truth) and the export's mic pieces and sync check. Each track's shoot is
removed once measured.
"""
import argparse
import json
import os
import shutil
import subprocess
import sys

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(REPO, "tests", "family"))
sys.path.insert(0, os.path.join(REPO, "tests", "readback"))
from export_shoot import run as run_engine  # noqa: E402
from family_sweep import judge  # noqa: E402


def make_shoot(source, folder, track):
    os.makedirs(folder)
    for cam in ("CamA", "CamB"):
        shutil.copytree(os.path.join(source, cam), os.path.join(folder, cam), copy_function=os.link)
    os.makedirs(os.path.join(folder, "Zoom"))
    for name in sorted(os.listdir(os.path.join(source, "Zoom"))):
        subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-i", os.path.join(source, "Zoom", name),
                        "-af", "pan=5.1|c%d=c0" % (track - 1), "-c:a", "pcm_s24le",
                        os.path.join(folder, "Zoom", name)], check=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("engine")
    ap.add_argument("shoot")
    ap.add_argument("work")
    ap.add_argument("--tracks", default="1,2,3,4,5,6")
    a = ap.parse_args()
    with open(os.path.join(a.shoot, "truth.json")) as f:
        truth = json.load(f)
    rows = []
    for track in [int(t) for t in a.tracks.split(",")]:
        folder = os.path.join(os.path.abspath(a.work), "track%d" % track)
        shutil.rmtree(folder, ignore_errors=True)
        shoot, out = os.path.join(folder, "shoot"), os.path.join(folder, "out")
        make_shoot(a.shoot, shoot, track)
        os.makedirs(out)
        common = {"runtimesRoot": os.path.join(out, "rt")}
        scan = run_engine(a.engine, "scan", dict(common, roots=[shoot]), out)
        sync = run_engine(a.engine, "sync", dict(common, reportPath=scan["reportPath"]), out)
        export = run_engine(a.engine, "export", dict(common, reportPath=scan["reportPath"], resultPath=sync["resultPath"],
                                                     target="premiere", outPath=os.path.join(out, "Day.xml")), out)
        with open(sync["resultPath"]) as f:
            result = json.load(f)
        present = dict(truth, files=[t for t in truth["files"] if os.path.exists(os.path.join(shoot, t["path"]))])
        j = judge(result, present, shoot)
        mic, check = export.get("micSplit") or {}, export.get("syncCheck") or {}
        rows.append("| %d | %d of %d | %d | %s | %d | %d | %d | %d | %s |" % (
            track, j["locked"], j["clips"], j["misplaced"], export.get("result"), mic.get("pieces", 0),
            len(mic.get("skipped", [])), check.get("checked", 0), check.get("unchecked", 0),
            len(check.get("bad", []))))
        print(rows[-1], flush=True)
        shutil.rmtree(folder)
    print("\n| track with sound | cameras locked | misplaced | export result | pieces | skipped | checked | unchecked | bad |")
    print("|---|---|---|---|---|---|---|---|---|")
    print("\n".join(rows))


if __name__ == "__main__":
    main()
