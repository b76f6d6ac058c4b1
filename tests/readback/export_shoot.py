#!/usr/bin/env python3
"""Scans, syncs and exports a generated shoot to every target, as the shell runs the engine.

    export_shoot.py ENGINE SHOOT OUT [--targets premiere,resolve,fcp]

Writes OUT/Day-<target>.xml (.fcpxml for the FCPXML targets) and OUT/Day-<target>.result.json
(the export's result line). The scan and the sync run once: their answers are kept in
OUT/synced.json and reused by later calls (--targets "" only scans and syncs). Exits non-zero
when a command fails.
"""
import argparse
import json
import os
import subprocess
import sys

SUFFIX = {"premiere": ".xml", "resolve": ".fcpxml", "fcp": ".fcpxml"}


def run(engine, command, job, folder):
    path = os.path.join(folder, command + ".json")
    with open(path, "w") as f:
        json.dump(job, f)
    proc = subprocess.run([engine, command, path], capture_output=True, text=True, timeout=1200)
    lines = [l for l in proc.stdout.splitlines() if l.strip()]
    if proc.returncode != 0 or not lines:
        sys.exit("%s failed (%d): %s %s" % (command, proc.returncode, lines[-1:] , proc.stderr[-2000:]))
    sys.stderr.write(proc.stderr)  # the engine's diagnostic lines, for the tests that read them
    return json.loads(lines[-1])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("engine")
    ap.add_argument("shoot")
    ap.add_argument("out")
    ap.add_argument("--targets", default="premiere,resolve,fcp")
    a = ap.parse_args()
    out = os.path.abspath(a.out)
    os.makedirs(out, exist_ok=True)
    common = {"runtimesRoot": os.path.join(out, "rt")}
    synced = os.path.join(out, "synced.json")
    if os.path.exists(synced):
        with open(synced) as f:
            scan, sync = json.load(f)
    else:
        scan = run(a.engine, "scan", dict(common, roots=[os.path.abspath(a.shoot)]), out)
        sync = run(a.engine, "sync", dict(common, reportPath=scan["reportPath"]), out)
        with open(synced + ".part", "w") as f:
            json.dump([scan, sync], f)
        os.replace(synced + ".part", synced)
    for target in filter(None, a.targets.split(",")):
        path = os.path.join(out, "Day-" + target + SUFFIX[target])
        folder = os.path.join(out, "job-" + target)
        os.makedirs(folder, exist_ok=True)
        result = run(a.engine, "export", dict(common, reportPath=scan["reportPath"],
                                              resultPath=sync["resultPath"], target=target,
                                              outPath=path), folder)
        with open(os.path.join(out, "Day-" + target + ".result.json"), "w") as f:
            json.dump(result, f, indent=1)
        print(path)


if __name__ == "__main__":
    main()
