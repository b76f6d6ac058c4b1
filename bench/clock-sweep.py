#!/usr/bin/env python3
"""Clocks far off true time: the sample shoot with recorders or cameras re-clocked, synced and read back.

    clock-sweep.py ENGINE SHOOT WORK [--cases CASES] [--jobs 2] [--check PPM] [--check-pieces MS] [--sync-only]
                   [--locked] [--only DEVICES] [--keep]
    e.g. /usr/bin/python3 bench/clock-sweep.py build/bin/engine build/test-media/sample-shoot build/clock-sweep

A case is one or more DEVICE=PPM (joined by "+"), e.g. "Zoom=-300" or "Zoom=300+Tascam=-300":
every file of that recorder is resampled so that its clock runs PPM against true time (the
generator's own rate, e.g. the Tascam's, is undone first; the rate made lies on a 2.08 ppm grid),
and its truth carries the rate made. A camera's sound and picture run on one clock: its sound is
resampled the same way and kept at the picture's length, its picture (which carries no scene)
copied; a duplicate of a clip becomes a link to the clip's new file. A file already at that clock
(a take generated so) is left a link. The reader needs numpy (Debian's python3).
The other files are hard links to the shoot's. Each case is scanned, synced and exported to
Premiere, and the export read back against the truth (tests/readback/readback.py): the sync's
answer, each re-clocked recorder's correction against its true rate on the cameras' clock, and
the worst camera/own-piece error. With --sync-only there is no export: the sync's own corrections
against the truth, and a file walking more than half a frame must have one. With --locked, every
clip that shares sound must be locked at its true place (tests/readback/locked_clips.py). Prints
the table; with --check, exits 1 when a case does not sync, a correction is further than PPM from the truth, or the
read-back fails. With --check-pieces, exits 1 only when a case does not sync or a camera's own
piece is further than MS from its picture (a recorder left uncorrected by the half-frame rule must
still have pieces that follow its clock).
--only keeps the named devices' files alone in each case (e.g. a long camera clip with no shorter
clip beside it). The cases' media and work folders are removed unless --keep.
"""
import argparse
import json
import os
import re
import shutil
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

HERE = os.path.dirname(os.path.abspath(__file__))
READBACK = os.path.join(HERE, "..", "tests", "readback")
UPSAMPLE = 10
DEFAULT_CASES = ",".join(["Zoom=%d" % p for p in range(-300, 301, 50)] + ["Zoom=300+Tascam=-300"])


def parse_case(text):
    out = {}
    for part in text.split("+"):
        device, ppm = part.split("=")
        out[device] = float(ppm)
    return out


def reclock(shoot, dest, clocks, only=None):
    """The shoot at dest, the named recorders' files re-clocked (and only the devices in `only`, when
    given); returns the new truth."""
    with open(os.path.join(shoot, "truth.json")) as f:
        truth = json.load(f)
    shutil.rmtree(dest, ignore_errors=True)
    shutil.copytree(shoot, dest, copy_function=os.link)
    os.remove(os.path.join(dest, "truth.json"))
    if only:
        for entry in truth["files"]:
            if entry.get("device") not in only:
                os.remove(os.path.join(dest, entry["path"]))
        truth["files"] = [e for e in truth["files"] if e.get("device") in only]
    made_files = {}
    for entry in truth["files"]:
        camera = entry.get("deviceKind") == "camera" and entry.get("kind") == "camera"
        if entry.get("device") not in clocks or not (entry.get("deviceKind") == "recorder" or camera):
            continue
        # The new rate in whole hertz at ten times the file's rate: a 2.08 ppm grid
        # at 48 kHz, every multiple of 50 ppm exactly; the truth takes the rate made.
        rate = entry.get("sampleRate", 48000)
        high = rate * UPSAMPLE
        made = round(high * (1 + clocks[entry["device"]] / 1e6) / (1 + entry.get("driftPpm", 0) / 1e6))
        if made == high:
            continue  # already runs at that clock (e.g. a take generated so): left a hard link
        target = ((1 + entry.get("driftPpm", 0) / 1e6) * made / high - 1) * 1e6
        src = os.path.join(shoot, entry["path"])
        out = os.path.join(dest, entry["path"])
        os.remove(out)
        clock = "aresample=%d:resampler=soxr,asetrate=%d,aresample=%d:resampler=soxr" % (made, high, rate)
        run = ["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-i", src, "-map_metadata", "0"]
        if camera:
            # The picture's length in samples: the sound ends where the picture does.
            clock += ",apad,atrim=end_sample=%d" % round(entry["durationSec"] * rate)
            subprocess.run(run + ["-map", "0:v", "-map", "0:a", "-c:v", "copy", "-af", clock, "-c:a", "aac",
                                  "-b:a", "96k", out], check=True)
            made_files[(entry["device"], os.path.basename(entry["path"]))] = out
        else:
            codec = "pcm_s24le" if entry.get("bitsPerSample") == 24 else "pcm_s16le"
            subprocess.run(run + ["-write_bext", "1", "-af", clock, "-c:a", codec, out], check=True)
            entry["durationSec"] = entry["sceneDurationSec"] * (1 + target / 1e6)
        entry["driftPpm"] = target
        entry["sizeBytes"] = os.path.getsize(out)
    for entry in truth["files"]:
        made = made_files.get((entry.get("device"), os.path.basename(entry["path"])))
        if entry.get("kind") == "duplicate" and made:
            out = os.path.join(dest, entry["path"])
            os.remove(out)
            os.link(made, out)
            entry["driftPpm"] = truth_of(truth, made, dest)["driftPpm"]
            entry["sizeBytes"] = os.path.getsize(out)
    with open(os.path.join(dest, "truth.json"), "w") as f:
        json.dump(truth, f, indent=1)
    return truth


def truth_of(truth, path, dest):
    return next(e for e in truth["files"] if os.path.join(dest, e["path"]) == path)


def sync_answer(work):
    path = os.path.join(work, "sync.stdout")
    if os.path.exists(os.path.join(work, "synced.json")):
        return "ok"
    try:
        text = open(path).read()
    except OSError:
        return "failed"
    codes = re.findall(r'"code":\s*"([A-Z_]+)"', text)
    return codes[-1] if codes else "failed"


def sync_corrections(work, truth):
    """{recorder file: (true ppm, ppm of the sync's correction or None)}, and the timeline's rate."""
    with open(os.path.join(work, "synced.json")) as f:
        sync = json.load(f)[1]
    with open(sync["resultPath"]) as f:
        report = json.load(f)["report"]
    made = {c["name"]: c["ppm"] for c in report.get("corrections", [])}
    # Corrections put a recorder on the cameras' clock: that of the camera with the most picture.
    footage = {}
    for entry in truth["files"]:
        if entry.get("kind") == "camera":
            footage.setdefault(entry["device"], [0.0, entry.get("driftPpm", 0)])[0] += entry["durationSec"]
    reference = max(footage.values())[1] if footage else 0.0
    out = {}
    for entry in truth["files"]:
        if entry.get("deviceKind") == "recorder" and entry.get("startSec") is not None:
            name = os.path.basename(entry["path"])
            true = ((1 + entry.get("driftPpm", 0) / 1e6) / (1 + reference / 1e6) - 1) * 1e6
            out[name] = (true, made.get(name), entry["durationSec"])
    return out, sync["timeline"]["fps"]


def run_case(engine, shoot, root, name, keep, sync_only=False, locked=False, only=None):
    clocks = parse_case(name)
    slug = re.sub(r"[^A-Za-z0-9]+", "_", name.replace("-", "m"))
    dest = os.path.join(root, slug + "-shoot")
    work = os.path.join(root, slug + "-work")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    row = {"case": name, "sync": "failed", "corrections": {}, "worstMs": None, "readback": "n/a", "locked": "-"}
    try:
        truth = reclock(shoot, dest, clocks, only)
        proc = subprocess.run([sys.executable, os.path.join(READBACK, "export_shoot.py"), engine, dest, work,
                               "--targets", "" if sync_only else "premiere"], capture_output=True, text=True)
        with open(os.path.join(work, "sync.stdout"), "w") as f:
            f.write(proc.stdout + proc.stderr)
        row["sync"] = sync_answer(work)
        if proc.returncode == 0 and locked:
            lc = subprocess.run([sys.executable, os.path.join(READBACK, "locked_clips.py"),
                                 os.path.join(work, "synced.json"), dest], capture_output=True, text=True)
            m = re.search(r"clips locked: (\d+ of \d+)", lc.stdout)
            row["locked"] = (m.group(1) if m else "?") + ("" if lc.returncode == 0 else " FAIL")
            row.setdefault("failures", []).extend(l for l in lc.stdout.splitlines() if l.startswith("FAIL"))
        if proc.returncode == 0 and sync_only:
            row["readback"] = "-"
            found, fps = sync_corrections(work, truth)
            half_frame_ms = 500 / fps
            for file, (true, made, duration) in found.items():
                if made is not None:
                    row["corrections"][file] = (true, made)
                elif abs(true) * duration / 1000 > half_frame_ms:
                    row["corrections"][file] = (true, 0.0)  # walks over half a frame, left uncorrected
        elif proc.returncode == 0:
            rb = subprocess.run([sys.executable, os.path.join(READBACK, "readback.py"),
                                 os.path.join(work, "Day-premiere.xml"), dest, "--limit-ms", "1.0",
                                 "--ppm-limit", "1.0"], capture_output=True, text=True)
            row["readback"] = "pass" if rb.returncode == 0 else "FAIL"
            m = re.search(r"worst camera/own-piece error: ([0-9.]+) ms", rb.stdout)
            row["worstMs"] = float(m.group(1)) if m else None
            # "<recorder>  true ppm  applied ppm  error ..."
            for line in rb.stdout.splitlines():
                m = re.match(r"(\S+)\s+([-+][0-9.]+)\s+([-+][0-9.]+)\s+([-+][0-9.]+)\s+\d+", line)
                if m:
                    row["corrections"][m.group(1)] = (float(m.group(2)), float(m.group(3)))
            row.setdefault("failures", []).extend(l for l in rb.stdout.splitlines() if l.startswith("FAIL"))
            with open(os.path.join(root, slug + ".readback.txt"), "w") as f:
                f.write(rb.stdout + rb.stderr)
        else:
            row["detail"] = [l[:300] for l in (proc.stdout + proc.stderr).strip().splitlines()[-1:]]
            shutil.copy(os.path.join(work, "sync.stdout"), os.path.join(root, slug + ".sync.txt"))
    finally:
        if not keep:
            shutil.rmtree(dest, ignore_errors=True)
            shutil.rmtree(work, ignore_errors=True)
    return row


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("engine")
    ap.add_argument("shoot")
    ap.add_argument("work")
    ap.add_argument("--cases", default=DEFAULT_CASES)
    ap.add_argument("--jobs", type=int, default=2)
    ap.add_argument("--check", type=float, default=None, help="fail beyond this many ppm of correction error")
    ap.add_argument("--check-pieces", type=float, default=None,
                    help="fail only when a case does not sync or a camera's own piece is further off than this (ms)")
    ap.add_argument("--keep", action="store_true")
    ap.add_argument("--sync-only", action="store_true",
                    help="no export: the sync's corrections against the truth (a file walking over half a frame "
                         "must be corrected)")
    ap.add_argument("--locked", action="store_true", help="every clip that shares sound must be locked")
    ap.add_argument("--only", default="", help="these devices' files alone (comma-separated), the others left out")
    a = ap.parse_args()
    engine, shoot, root = (os.path.abspath(p) for p in (a.engine, a.shoot, a.work))
    os.makedirs(root, exist_ok=True)
    cases = [c for c in a.cases.split(",") if c]
    with ThreadPoolExecutor(a.jobs) as pool:
        only = set(d for d in a.only.split(",") if d) or None
        rows = list(pool.map(lambda c: run_case(engine, shoot, root, c, a.keep, a.sync_only, a.locked, only), cases))
    print("%-22s %-34s %-44s %9s %8s %s" % ("case", "sync", "recorder: true -> corrected ppm (error)",
                                            "worst ms", "readback", "locked" if a.locked else ""))
    bad = []
    for row in rows:
        corr = "; ".join("%s %+.1f -> %+.2f (%+.2f)" % (os.path.basename(k), t, c, c - t)
                         for k, (t, c) in sorted(row["corrections"].items()))
        worst = "%.3f" % row["worstMs"] if row["worstMs"] is not None else "-"
        print("%-22s %-34s %-44s %9s %8s %s" % (row["case"], row["sync"], corr or "-", worst, row["readback"],
                                                row["locked"] if a.locked else ""))
        for f in row.get("failures", []) + row.get("detail", []):
            print("    " + f)
        errors = [abs(c - t) for t, c in row["corrections"].values()]
        if a.check_pieces is not None:
            if row["sync"] != "ok" or row["worstMs"] is None or row["worstMs"] > a.check_pieces:
                bad.append(row["case"])
            continue
        if row["sync"] != "ok" or row["readback"] not in ("pass", "-") or row["locked"].endswith("FAIL") or (
                a.check is not None and errors and max(errors) > a.check):
            bad.append(row["case"])
    if (a.check is not None or a.check_pieces is not None) and bad:
        print("FAILED: " + ", ".join(bad))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
