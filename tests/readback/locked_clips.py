#!/usr/bin/env python3
"""Checks a sync of a generated shoot against its truth: which clips it locked, and where.

    locked_clips.py SYNCED_JSON SHOOT_FOLDER [--tolerance-ms 50]

SYNCED_JSON is export_shoot.py's record of the scan and sync. Every file that
shares sound with another (truth "sharesSoundWith") must be placed in one sync
group with the others; a clip that hears only a stretch of the scene heard
twice (truth kind "repeat") must not be placed with anything. A placed file
is placed wrongly when its start against the group's other files is further
from the truth than the tolerance (from the line through the group's files,
Theil-Sen, so one wrong file does not move the others, and the slope carries
the timeline's clock when the cameras run off true time). Prints the figures; exits 1 on any failure.
"""
import argparse
import json
import os
import statistics
import sys


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("synced")
    ap.add_argument("shoot")
    ap.add_argument("--tolerance-ms", type=float, default=50.0)
    a = ap.parse_args()
    with open(a.synced) as f:
        _, sync = json.load(f)
    with open(sync["resultPath"]) as f:
        result = json.load(f)
    with open(os.path.join(a.shoot, "truth.json")) as f:
        truth = json.load(f)
    shoot = os.path.realpath(a.shoot)
    by_path = {os.path.realpath(os.path.join(shoot, t["path"])): t for t in truth["files"]}

    # One row per source file (a corrected copy stands for its original).
    report = result["report"]
    placed = {}
    for row in result["plan"]["placements"]:
        sid = row.get("syncSourceId")
        path = report["sourcePaths"].get(sid) if sid else None
        if not path or row.get("matchState") != "matched":
            continue
        t = by_path.get(os.path.realpath(path))
        if t is None or path in placed:
            continue
        # Timeline time of the file's first sample.
        placed[t["path"]] = (row["syncGroupId"], row["atSec"] - row.get("inSec", 0), t)

    failures = []
    # A byte copy of another file is left out by the scan, not by the sync.
    sharing = [t for t in truth["files"] if t.get("sharesSoundWith") and t["kind"] != "duplicate"]
    groups = {}
    for path, (group, at, t) in placed.items():
        groups.setdefault(group, []).append((at, t))
    locked = 0
    for t in sharing:
        entry = placed.get(t["path"])
        partners = [placed.get(p) for p in t["sharesSoundWith"]]
        if entry and any(p and p[0] == entry[0] for p in partners):
            locked += 1
        else:
            failures.append("%s shares sound but is not locked" % t["path"])
    wrong = 0
    for group, members in groups.items():
        if len(members) < 2:
            continue
        known = [(t["startSec"], at) for at, t in members if t.get("startSec") is not None]
        slopes = [(b1 - a1) / (b0 - a0) for n, (a0, a1) in enumerate(known) for b0, b1 in known[n + 1:]
                  if abs(b0 - a0) > 1.0]
        # Three files at least, and no clock further off than a camera's can be.
        slope = statistics.median(slopes) if len(known) >= 3 and slopes else 1.0
        slope = slope if abs(slope - 1) <= 1e-3 else 1.0
        origin = statistics.median(at - slope * start for start, at in known)
        for at, t in members:
            if t.get("startSec") is None:
                continue
            err = (at - slope * t["startSec"] - origin) * 1000
            if abs(err) > a.tolerance_ms:
                wrong += 1
                failures.append("%s placed %.1f ms from its true place" % (t["path"], err))
    for t in truth["files"]:
        if t["kind"] == "repeat":
            entry = placed.get(t["path"])
            if entry and len(groups.get(entry[0], [])) > 1:
                failures.append("%s hears only a repeated stretch and was placed" % t["path"])
            else:
                print("%s (hears only the repeat): not placed" % t["path"])
    print("clips locked: %d of %d that share sound; placed wrongly: %d" % (locked, len(sharing), wrong))
    for f in failures:
        print("FAIL " + f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
