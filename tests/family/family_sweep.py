#!/usr/bin/env python3
"""Runs the engine over the family of generated shoots and judges its recall.

For each member (tests/family/members/<name>.json): generates the shoot
(cached), scans and syncs it with the engine, and counts its camera clips:
findable (truth), locked (placed in a sync group that holds a recorder),
misplaced (locked more than one frame of its own rate from its true place
against the group) and whether the clip that hears only the repeated music
stayed off. Prints a table; with a kept table (results.json) beside it, a
member that locks fewer clips than kept, any misplaced clip or the repeat
clip locked is a REGRESSION (exit 1).

    family_sweep.py [--engine PATH] [--members small|all|late|NAME[,NAME]] [--jobs N]
                    [--against LABEL] [--keep LABEL]
"""
import argparse
import concurrent.futures
import json
import os
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(REPO, "tests", "readback"))
from export_shoot import run as run_engine  # noqa: E402  (the shell's scan and sync jobs)

GENERATOR = os.path.join(REPO, "tests", "media", "generate_media.py")
MEMBERS = os.path.join(HERE, "members")
KEPT = os.path.join(HERE, "results.json")


def members(selection):
    specs = {}
    for name in sorted(os.listdir(MEMBERS)):
        if name.endswith(".json"):
            with open(os.path.join(MEMBERS, name), encoding="utf-8") as f:
                spec = json.load(f)
            specs[spec["name"]] = (os.path.join(MEMBERS, name), spec)
    if selection == "all":
        return [v for v in specs.values() if not v[1].get("late")]
    if selection == "late":
        return [v for v in specs.values() if v[1].get("late")]
    if selection == "small":
        return [v for v in specs.values() if v[1].get("small")]
    chosen = []
    for name in selection.split(","):
        if name not in specs:
            sys.exit("no member %r (have %s)" % (name, ", ".join(specs)))
        chosen.append(specs[name])
    return chosen


def generate(spec_path, shoot, jobs):
    started = time.monotonic()
    proc = subprocess.run([sys.executable, GENERATOR, "--out", shoot, "--profile", "family", "--member", spec_path,
                           "--jobs", str(jobs)], stdin=subprocess.DEVNULL, capture_output=True, text=True)
    if proc.returncode != 0:
        raise RuntimeError("generating %s failed: %s" % (shoot, proc.stderr[-2000:]))
    return None if proc.stdout.startswith("up to date") else time.monotonic() - started


def sync(engine, shoot, work):
    """Scans and syncs the shoot as the shell does; returns the sync result."""
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    common = {"runtimesRoot": os.path.join(work, "rt")}
    scan = run_engine(engine, "scan", dict(common, roots=[shoot]), work)
    done = run_engine(engine, "sync", dict(common, reportPath=scan["reportPath"]), work)
    with open(done["resultPath"], encoding="utf-8") as f:
        return json.load(f)


def theil_sen(points):
    """Line through (truth, timeline) pairs that a few wrong ones do not move."""
    slopes = [(b[1] - a[1]) / (b[0] - a[0]) for i, a in enumerate(points) for b in points[i + 1:]
              if abs(b[0] - a[0]) > 1.0]
    slope = statistics.median(slopes) if slopes else 1.0
    return slope, statistics.median(y - slope * x for x, y in points)


def judge(result, truth, shoot):
    """The member's figures from a sync result and the shoot's truth."""
    by_path = {os.path.realpath(os.path.join(shoot, t["path"])): t for t in truth["files"]}
    report = result["report"]
    placed = {}
    for row in result["plan"]["placements"]:
        sid = row.get("syncSourceId")
        path = report["sourcePaths"].get(sid) if sid else None
        t = by_path.get(os.path.realpath(path)) if path else None
        if t is None or row.get("matchState") != "matched" or t["path"] in placed:
            continue
        # Timeline time of the file's first sample (a corrected copy stands for its original).
        placed[t["path"]] = (row["syncGroupId"], row["atSec"] - row.get("inSec", 0), t)
    groups = {}
    for group, at, t in placed.values():
        groups.setdefault(group, []).append((at, t))
    with_recorder = {g for g, rows in groups.items() if any(t["deviceKind"] == "recorder" for _, t in rows)}
    clips = [t for t in truth["files"] if t["kind"] == "camera"]
    locked = [t for t in clips if t["path"] in placed and placed[t["path"]][0] in with_recorder]
    # Placements fall on whole frames of the timeline: a coarser timeline frame is the limit then.
    timeline_fps = (result["plan"].get("outputContract") or {}).get("frameOffsetFps")
    timeline_frame = 1.0 / timeline_fps if timeline_fps else 0.0
    misplaced = []
    worst = 0.0
    for group, rows in groups.items():
        if len(rows) < 2:
            continue
        slope, origin = theil_sen([(t["startSec"], at) for at, t in rows])
        for at, t in rows:
            err = at - (origin + slope * t["startSec"])
            if t["deviceKind"] == "camera":
                worst = max(worst, abs(err))
            if t["deviceKind"] == "camera" and abs(err) > max(1.0 / t["fps"], timeline_frame):
                misplaced.append("%s %+.1f ms" % (t["path"], err * 1000))
    repeat = [t for t in truth["files"] if t["kind"] == "repeat"]
    repeat_on = [t["path"] for t in repeat if t["path"] in placed and len(groups[placed[t["path"]][0]]) > 1]
    return {"clips": len(clips), "findable": sum(1 for t in clips if t.get("findable")), "locked": len(locked),
            "lockedFindable": sum(1 for t in locked if t.get("findable")), "misplaced": len(misplaced),
            "misplacedClips": misplaced, "repeatOff": (not repeat_on) if repeat else None,
            "worstErrMs": round(worst * 1000, 2), "groups": len([g for g in groups.values() if len(g) > 1]),
            "notLocked": sorted(t["path"] for t in clips if t.get("findable") and t not in locked)}


def sweep_one(args, spec_path, spec):
    name = spec["name"]
    shoot = os.path.join(args.media, name)
    gen_sec = generate(spec_path, shoot, args.gen_jobs)
    with open(os.path.join(shoot, "truth.json"), encoding="utf-8") as f:
        truth = json.load(f)
    started = time.monotonic()
    result = sync(args.engine, shoot, os.path.join(args.work, name))
    figures = judge(result, truth, shoot)
    figures["syncSec"] = round(time.monotonic() - started, 1)
    figures["generateSec"] = None if gen_sec is None else round(gen_sec, 1)
    return name, figures


def repeat_text(value):
    return "-" if value is None else ("yes" if value else "NO")


def table(rows, kept_rows=None, kept_label=None):
    head = "| member | clips | findable | locked | misplaced | repeat off |"
    if kept_rows is not None:
        head += " kept locked (%s) |" % kept_label
    lines = [head, "|" + "---|" * (head.count("|") - 1)]
    for name, r in rows:
        line = "| %s | %d | %d | %d | %d | %s |" % (name, r["clips"], r["findable"], r["locked"], r["misplaced"],
                                                   repeat_text(r["repeatOff"]))
        if kept_rows is not None:
            k = kept_rows.get(name)
            line += " %s |" % (k["locked"] if k else "-")
        lines.append(line)
    return "\n".join(lines)


def regressions(rows, kept_rows):
    out = []
    for name, r in rows:
        k = (kept_rows or {}).get(name)
        if k and r["locked"] < k["locked"]:
            out.append("%s: %d clips locked, %d kept" % (name, r["locked"], k["locked"]))
        for clip in r["misplacedClips"]:
            out.append("%s: misplaced %s" % (name, clip))
        if r["repeatOff"] is False:
            out.append("%s: the clip that hears only the repeated music was locked" % name)
    return out


def load_kept():
    if not os.path.exists(KEPT):
        return {"baseline": None, "columns": {}}
    with open(KEPT, encoding="utf-8") as f:
        return json.load(f)


def write_kept(kept):
    with open(KEPT + ".part", "w", encoding="utf-8") as f:
        json.dump(kept, f, indent=1, sort_keys=True)
        f.write("\n")
    os.replace(KEPT + ".part", KEPT)
    labels = sorted(kept["columns"], key=lambda l: l != kept.get("baseline"))
    names = sorted({n for col in kept["columns"].values() for n in col})
    head = "| member | clips | findable |" + "".join(" locked / misplaced / repeat off (%s) |" % l for l in labels)
    lines = ["# Family sweep: kept results", "",
             "Written by `tests/family/family_sweep.py --keep LABEL`; the sweep compares a run",
             "against the column `%s`. Members are described in README.md." % kept.get("baseline"), "",
             head, "|" + "---|" * (head.count("|") - 1)]
    for n in names:
        any_col = next(col[n] for col in kept["columns"].values() if n in col)
        cells = ""
        for l in labels:
            r = kept["columns"][l].get(n)
            cells += " %s |" % ("%d / %d / %s" % (r["locked"], r["misplaced"], repeat_text(r["repeatOff"]))
                                if r else "-")
        lines.append("| %s | %d | %d |%s" % (n, any_col["clips"], any_col["findable"], cells))
    with open(os.path.join(HERE, "results.md"), "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--engine", default=os.path.join(REPO, "build", "bin", "engine"))
    ap.add_argument("--members", default="small", help="small, all, late, or names separated by commas")
    ap.add_argument("--jobs", type=int, default=1, help="members at a time")
    ap.add_argument("--gen-jobs", type=int, default=2, help="encoders at a time per generated member")
    ap.add_argument("--media", default=os.path.join(REPO, "build", "test-media", "family"))
    ap.add_argument("--work", default=None, help="engine work folders (default beside the media, per engine)")
    ap.add_argument("--against", default=None, help="kept column to compare with (default the kept baseline)")
    ap.add_argument("--keep", metavar="LABEL", help="write this run into the kept table as column LABEL")
    ap.add_argument("--out", help="also write this run's figures as JSON here")
    args = ap.parse_args()
    args.engine = os.path.abspath(args.engine)
    args.media = os.path.abspath(args.media)
    if args.work is None:
        tag = os.path.dirname(os.path.dirname(args.engine)).strip("/").replace("/", "_") or "engine"
        args.work = os.path.join(os.path.dirname(args.media), "family-runs", tag)
    if not os.access(args.engine, os.X_OK):
        sys.exit("no engine at %s" % args.engine)
    chosen = members(args.members)
    rows = {}
    failed = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        futures = {pool.submit(sweep_one, args, path, spec): spec["name"] for path, spec in chosen}
        for fut in concurrent.futures.as_completed(futures):
            try:
                name, figures = fut.result()
                rows[name] = figures
                print("%s: locked %d of %d findable (%d clips), misplaced %d (worst %.2f ms), repeat off %s; "
                      "generated in %s s, synced in %.1f s" % (
                          name, figures["locked"], figures["findable"], figures["clips"], figures["misplaced"],
                          figures["worstErrMs"], repeat_text(figures["repeatOff"]),
                                           figures["generateSec"] if figures["generateSec"] is not None else "(cached)",
                                           figures["syncSec"]), flush=True)
                for path in figures["notLocked"]:
                    print("   findable, not locked: " + path)
            except (RuntimeError, SystemExit, OSError, KeyError, ValueError) as e:
                failed.append("%s: %s" % (futures[fut], e))
    ordered = sorted(rows.items())
    kept = load_kept()
    label = args.against or kept.get("baseline")
    kept_rows = kept["columns"].get(label) if label else None
    print()
    print(table(ordered, kept_rows, label))
    if args.out:
        with open(args.out, "w", encoding="utf-8") as f:
            json.dump(dict(ordered), f, indent=1, sort_keys=True)
    if args.keep:
        column = kept["columns"].setdefault(args.keep, {})
        column.update({n: {k: r[k] for k in ("clips", "findable", "locked", "misplaced", "repeatOff")}
                       for n, r in ordered})
        kept["baseline"] = kept.get("baseline") or args.keep
        write_kept(kept)
    problems = ["%s: failed: %s" % tuple(f.split(": ", 1)) for f in failed] + regressions(ordered, kept_rows)
    for p in problems:
        print("REGRESSION " + p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
