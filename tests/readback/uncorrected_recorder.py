#!/usr/bin/env python3
"""The read-back must see a recorder left un-corrected in a finished file.

    uncorrected_recorder.py EXPORT_FILE SHOOT_FOLDER

Copies an FCPXML export of the sample shoot with the drifting recorder's corrected copy swapped for
its original file (the mic pieces stay), reads the copy back with a 1 ppm limit and expects the
read-back to fail on that recorder: corrected +0 ppm against its true clock.
"""
import os
import re
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

import readback


def main():
    export, shoot = sys.argv[1], sys.argv[2]
    truth = readback.Truth(shoot)
    drifting = [(p, f) for p, f in truth.recorders if abs(f.get("driftPpm", 0)) >= 10]
    if not drifting:
        sys.exit("no drifting recorder in " + shoot)
    original, rf = drifting[0]
    stem = os.path.splitext(os.path.basename(original))[0] + "-sync-"
    tree = ET.parse(export)
    swapped = 0
    for rep in tree.getroot().iter("media-rep"):
        name = os.path.basename(readback.url_to_path(rep.get("src")))
        if name.startswith(stem) and "-cam-" not in name:
            rep.set("src", "file://" + original)
            swapped += 1
    if swapped == 0:
        sys.exit("no corrected copy of %s in %s" % (os.path.basename(original), export))
    with tempfile.TemporaryDirectory() as work:
        doctored = os.path.join(work, "uncorrected.fcpxml")
        tree.write(doctored, encoding="UTF-8", xml_declaration=True)
        run = subprocess.run([sys.executable, os.path.join(os.path.dirname(__file__), "readback.py"), doctored,
                              shoot, "--limit-ms", "1.0", "--ppm-limit", "1.0"], capture_output=True, text=True)
    print(run.stdout)
    want = r"FAIL %s: corrected [+-]0\.0\d\d ppm, its clock runs %s ppm" % (
        re.escape(os.path.basename(original)), re.escape("%+.3f" % rf["driftPpm"]))
    if run.returncode != 1 or not re.search(want, run.stdout):
        print("expected exit 1 and %r, got exit %d" % (want, run.returncode))
        return 1
    print("the read-back refuses the un-corrected %s" % os.path.basename(original))
    return 0


if __name__ == "__main__":
    sys.exit(main())
