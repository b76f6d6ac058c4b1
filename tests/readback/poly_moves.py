#!/usr/bin/env python3
"""Makes the poly-moves shoot from the formats shoot: its six-track poly
recorder with the speaker moving from one track to another, and the files
that share its sound.

    poly_moves.py FORMATS_SHOOT OUT
    poly_moves.py --pieces SHOOT EXPORT RESULT_JSON

With --pieces: every camera clip the poly file overlaps has its piece of it
in the export, and the export's own check checked every pair, none bad.

The poly file keeps its length, chunks and sample times (so the formats truth
holds for it): up to MOVE_SEC into the file only the low-frequency track
(index 3, left out of a stereo downmix) carries the take, after it only the
last track (index 5); every other track is silent. Its camera clips lie on
both sides of the move. The other files are hard links to the formats shoot's
(media are only ever read); a float recorder over the whole span stays beside
it so that every clip shares sound with two recorders.
"""
import json
import os
import shutil
import struct
import sys

import numpy as np

POLY = "Poly/240518_003.WAV"
KEEP = [POLY, "Float/ZOOM0001.WAV", "Camcorder/PRIVATE/AVCHD/BDMV/STREAM/00000.MTS",
        "Camcorder/PRIVATE/AVCHD/BDMV/STREAM/00001.MTS", "Cinema/A001_C001.mov",
        "Phone/DCIM/100APPLE/IMG_0202.MOV"]
MOVE_SEC = 24.0
FIRST, SECOND = 3, 5


def data_chunk(path):
    """(channels, bytes per sample, rate, data offset, data bytes) of a PCM WAV."""
    with open(path, "rb") as f:
        head = f.read(12)
        assert head[:4] == b"RIFF" and head[8:12] == b"WAVE", path
        fmt = None
        while True:
            h = f.read(8)
            if len(h) < 8:
                raise ValueError("%s: no data chunk" % path)
            tag, size = h[:4], struct.unpack("<I", h[4:])[0]
            if tag == b"fmt ":
                _, channels, rate, _, align, bits = struct.unpack("<HHIIHH", f.read(16))
                f.seek(size - 16 + size % 2, 1)
                fmt = (channels, bits // 8, rate)
            elif tag == b"data":
                return fmt + (f.tell(), size)
            else:
                f.seek(size + size % 2, 1)


def move_speaker(src, dest):
    channels, width, rate, offset, size = data_chunk(src)
    assert channels == 6 and width == 3, (channels, width)
    with open(src, "rb") as f:
        head = f.read(offset)
        data = np.frombuffer(f.read(size), dtype=np.uint8).reshape(-1, channels, width)
        tail = f.read()
    moved = np.zeros_like(data)
    cut = int(MOVE_SEC * rate)
    moved[:cut, FIRST, :] = data[:cut, 0, :]
    moved[cut:, SECOND, :] = data[cut:, 0, :]
    tmp = dest + ".part"
    with open(tmp, "wb") as f:
        f.write(head)
        f.write(moved.tobytes())
        f.write(tail)
    os.replace(tmp, dest)


def every_piece_made(shoot, export, result_path):
    with open(os.path.join(shoot, "truth.json")) as f:
        truth = json.load(f)
    files = {t["path"]: t for t in truth["files"]}
    poly = files[POLY]
    under = [t["path"] for t in truth["files"] if t["kind"] == "camera"
             and t["startSec"] < poly["startSec"] + poly["durationSec"]
             and poly["startSec"] < t["startSec"] + t["durationSec"]]
    with open(export, encoding="utf-8") as f:
        text = f.read()
    with open(result_path) as f:
        check = json.load(f)["syncCheck"]
    failures = []
    for cam in under:
        name = "%s \u00b7 %s" % (os.path.basename(POLY), os.path.basename(cam))
        found = name in text
        print("%-50s %s" % (name, "made" if found else "MISSING"))
        if not found:
            failures.append("no piece " + name)
    print("check: checked %d, unchecked %d, bad %d, maxErrMs %s" % (
        check.get("checked", 0), check.get("unchecked", 0), len(check.get("bad", [])), check.get("maxErrMs")))
    if check.get("unchecked", 0) or check.get("bad"):
        failures.append("the export's check left pairs unchecked or bad")
    if len(under) < 4:
        failures.append("the shoot has %d camera clips under the poly file, expected 4" % len(under))
    for f in failures:
        print("FAIL " + f)
    return 1 if failures else 0


def main():
    if sys.argv[1] == "--pieces":
        return every_piece_made(*sys.argv[2:5])
    src, out = sys.argv[1], sys.argv[2]
    with open(os.path.join(src, "truth.json")) as f:
        truth = json.load(f)
    stamp = os.path.join(out, "truth.json")
    if os.path.exists(stamp):
        with open(stamp) as f:
            if json.load(f).get("polyMoves") == {"moveSec": MOVE_SEC, "from": FIRST, "to": SECOND,
                                                 "generatorVersion": truth.get("generatorVersion")}:
                return 0
    shutil.rmtree(out, ignore_errors=True)
    for rel in KEEP:
        dest = os.path.join(out, rel)
        os.makedirs(os.path.dirname(dest), exist_ok=True)
        if rel == POLY:
            move_speaker(os.path.join(src, rel), dest)
        else:
            os.link(os.path.join(src, rel), dest)
    kept = set(KEEP)
    truth["files"] = [dict(t, sharesSoundWith=[p for p in t.get("sharesSoundWith", []) if p in kept])
                      for t in truth["files"] if t["path"] in kept]
    truth["pairs"] = [p for p in truth.get("pairs", []) if p["a"] in kept and p["b"] in kept]
    for t in truth["files"]:
        if t["path"] == POLY:
            t["silentChannels"] = [c + 1 for c in range(6) if c not in (FIRST, SECOND)]
    truth["polyMoves"] = {"moveSec": MOVE_SEC, "from": FIRST, "to": SECOND,
                          "generatorVersion": truth.get("generatorVersion")}
    with open(stamp + ".part", "w") as f:
        json.dump(truth, f, indent=1)
    os.replace(stamp + ".part", stamp)
    return 0


if __name__ == "__main__":
    sys.exit(main())
