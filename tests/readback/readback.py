#!/usr/bin/env python3
"""Reads a finished export back against a generated shoot's truth, independently of the engine.

    readback.py EXPORT_FILE SHOOT_FOLDER [--limit-ms 1.0]

For every camera clip of the file (Premiere FCP 7 XML, Resolve FCPXML 1.10 or Final Cut
FCPXML 1.11) and every mic piece that is its own (a sound clip named "<recorder> · <camera>"
inside the camera's span), it finds which moment of the scene the sound plays at the head and at
the tail of the camera's picture, and prints that against the moment the picture shows (from
truth.json), in ms: positive when the sound comes early. A file the truth knows is read through
its known start and clock; any other (a piece, a corrected copy) is located sample-exactly in the
shoot's own recorder files. Exits 1 when an own pair is off by more than the limit at either end,
or when a camera clip over a recorder has no piece of its own.
"""
import argparse
import json
import os
import subprocess
import sys
import urllib.parse
import xml.etree.ElementTree as ET

import numpy as np

RATE = 48000
SEGMENT_SEC = 0.5  # sound read at each end
SEARCH_SEC = 0.1   # how far from the truth's position the sound is looked for
JOIN = " · "


def url_to_path(url):
    p = urllib.parse.unquote(url)
    for prefix in ("file://localhost", "file://"):
        if p.startswith(prefix):
            return p[len(prefix):]
    return p


def fcp_time(text):
    """'a/bs' or 'ns' -> seconds."""
    if not text:
        return 0.0
    t = text[:-1] if text.endswith("s") else text
    if "/" in t:
        a, b = t.split("/")
        return int(a) / int(b)
    return float(t)


class Clip:
    def __init__(self, name, path, at, length, source):
        self.name, self.path, self.at, self.length, self.source = name, path, at, length, source

    @property
    def end(self):
        return self.at + self.length

    def source_at(self, t):
        return self.source + (t - self.at)


def read_premiere(root):
    seq = root.find("sequence")
    rate = seq.find("rate")
    fps = int(rate.findtext("timebase"))
    if rate.findtext("ntsc", "FALSE").strip() == "TRUE":
        fps = fps * 1000 / 1001
    files = {}
    for f in root.iter("file"):
        if f.get("id") not in files and f.find("pathurl") is not None:
            files[f.get("id")] = (url_to_path(f.findtext("pathurl")), f.find("media/video") is not None)
    cams, recs = [], []
    for kind, out in (("video", cams), ("audio", recs)):
        for track in seq.findall("media/%s/track" % kind):
            for c in track.findall("clipitem"):
                f = c.find("file")
                if f is None or f.get("id") not in files:
                    continue
                path, has_video = files[f.get("id")]
                if (kind == "video") != has_video:
                    continue
                start, end, cin = (int(c.findtext(k)) for k in ("start", "end", "in"))
                out.append(Clip(c.findtext("name"), path, start / fps, (end - start) / fps, cin / fps))
    return cams, recs


def read_fcpxml(root):
    assets = {}
    for a in root.iter("asset"):
        rep = a.find("media-rep")
        assets[a.get("id")] = dict(path=url_to_path(rep.get("src")), start=fcp_time(a.get("start")),
                                   video=a.get("hasVideo") == "1", audio=a.get("hasAudio") == "1")
    cams, recs = [], []
    sequence = root.find(".//sequence")

    def walk(node, origin, parent_start):
        # origin: timeline time of the parent's local time parent_start
        for el in node:
            offset = fcp_time(el.get("offset"))
            at = origin + offset - parent_start
            if el.tag in ("asset-clip", "video", "audio") and el.get("ref") in assets:
                a = assets[el.get("ref")]
                clip = Clip(el.get("name"), a["path"], at, fcp_time(el.get("duration")),
                            fcp_time(el.get("start")) - a["start"])
                if a["video"] and a["audio"] and (el.tag == "video" or
                                                  (el.tag == "asset-clip" and el.get("srcEnable") != "audio")):
                    cams.append(clip)
                elif a["audio"] and not a["video"] and el.tag != "video":
                    recs.append(clip)
            if len(el):
                walk(el, at, fcp_time(el.get("start")))

    spine = sequence.find("spine")
    walk(spine, 0.0, 0.0)
    return cams, recs


def decode(path, start, dur):
    start = max(0.0, start)
    out = subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-ss", "%.6f" % start, "-i", "file:" + path,
                          "-t", "%.6f" % dur, "-map", "0:a:0", "-af", "pan=mono|c0=c0", "-ar", str(RATE),
                          "-f", "f32le", "-"], capture_output=True, check=True).stdout
    return np.frombuffer(out, dtype=np.float32).astype(np.float64), start


def locate(a, b):
    """Offset (samples, sub-sample) of a inside b, and the normalised peak."""
    a = a - a.mean()
    n = 1 << int(np.ceil(np.log2(len(a) + len(b))))
    r = np.fft.irfft(np.fft.rfft(b, n) * np.conj(np.fft.rfft(a, n)), n)[: len(b) - len(a) + 1]
    c2 = np.concatenate([[0.0], np.cumsum(b * b)])
    c1 = np.concatenate([[0.0], np.cumsum(b)])
    m = len(a)
    var = (c2[m:] - c2[:-m]) - (c1[m:] - c1[:-m]) ** 2 / m
    norm = r / np.sqrt(np.maximum(var, 1e-20) * np.dot(a, a))
    k = int(np.argmax(np.abs(norm)))
    frac = 0.0
    if 0 < k < len(norm) - 1:
        y0, y1, y2 = abs(norm[k - 1]), abs(norm[k]), abs(norm[k + 1])
        d = y0 - 2 * y1 + y2
        if d != 0:
            frac = max(-0.5, min(0.5, 0.5 * (y0 - y2) / d))
    return k + frac, abs(norm[k])


class Truth:
    def __init__(self, shoot):
        self.shoot = os.path.realpath(shoot)
        with open(os.path.join(shoot, "truth.json")) as f:
            t = json.load(f)
        self.files = {}
        for f in t["files"]:
            if f.get("startSec") is not None:
                self.files[os.path.realpath(os.path.join(self.shoot, f["path"]))] = f
        self.recorders = [(p, f) for p, f in self.files.items() if f.get("deviceKind") == "recorder"]

    def known(self, path):
        return self.files.get(os.path.realpath(path))

    @staticmethod
    def scene(f, file_sec):
        return f["startSec"] + file_sec / (1 + f.get("driftPpm", 0) / 1e6)

    @staticmethod
    def file_time(f, scene_sec):
        return (scene_sec - f["startSec"]) * (1 + f.get("driftPpm", 0) / 1e6)

    def sound_scene(self, path, source_sec, expected_scene, at_head):
        """Scene time of the sound a file plays at its time source_sec."""
        f = self.known(path)
        if f:
            return self.scene(f, source_sec)
        seg_start = source_sec if at_head else source_sec - SEGMENT_SEC
        seg, seg_start = decode(path, seg_start, SEGMENT_SEC)
        best = None
        for rpath, rf in self.recorders:
            pos = self.file_time(rf, expected_scene + (seg_start - source_sec))
            if pos < 0 or pos > rf["durationSec"]:
                continue
            win, win_start = decode(rpath, pos - SEARCH_SEC, SEGMENT_SEC + 2 * SEARCH_SEC)
            if len(win) <= len(seg) or len(seg) < RATE // 10:
                continue
            off, peak = locate(seg, win)
            if best is None or peak > best[0]:
                best = (peak, self.scene(rf, win_start + off / RATE))
        if best is None or best[0] < 0.5:
            return None
        return best[1] + (source_sec - seg_start)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("export")
    ap.add_argument("shoot")
    ap.add_argument("--limit-ms", type=float, default=1.0)
    a = ap.parse_args()
    root = ET.parse(a.export).getroot()
    cams, recs = read_premiere(root) if root.tag == "xmeml" else read_fcpxml(root)
    truth = Truth(a.shoot)
    worst, failures, pairs = 0.0, [], 0
    print("%-24s %-40s %9s %9s" % ("camera", "own piece", "head ms", "tail ms"))
    for cam in cams:
        cf = truth.known(cam.path)
        if not cf:
            continue
        own = [r for r in recs if r.name.endswith(JOIN + cam.name)
               and r.at >= cam.at - 1e-3 and r.end <= cam.end + 1e-3]
        under = [r for r in recs if min(r.end, cam.end) - max(r.at, cam.at) >= 1.0]
        if under and not own:
            failures.append("%s: no piece of its own" % cam.name)
            print("%-24s %-40s" % (cam.name, "(none)"))
        for piece in own:
            errs = []
            for at_head in (True, False):
                t = max(cam.at, piece.at) if at_head else min(cam.end, piece.end)
                picture = truth.scene(cf, cam.source_at(t))
                sound = truth.sound_scene(piece.path, piece.source_at(t), picture, at_head)
                errs.append(None if sound is None else (sound - picture) * 1000)
            pairs += 1
            text = ["%9s" % ("unheard" if e is None else "%.2f" % e) for e in errs]
            print("%-24s %-40s %s %s" % (cam.name, piece.name[:40], text[0], text[1]))
            for e, end in zip(errs, ("head", "tail")):
                if e is None:
                    failures.append("%s / %s: %s not located" % (cam.name, piece.name, end))
                    continue
                worst = max(worst, abs(e))
                if abs(e) > a.limit_ms:
                    failures.append("%s / %s: %s %.2f ms" % (cam.name, piece.name, end, e))
    print("pairs: %d, worst camera/own-piece error: %.2f ms (limit %.2f ms)" % (pairs, worst, a.limit_ms))
    if pairs == 0:
        failures.append("no camera/own-piece pair found")
    for f in failures:
        print("FAIL " + f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
