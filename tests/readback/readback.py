#!/usr/bin/env python3
"""Reads a finished export back against a generated shoot's truth, independently of the engine.

    readback.py EXPORT_FILE SHOOT_FOLDER [--limit-ms 1.0] [--ppm-limit 1.0]

For every camera clip of the file (Premiere FCP 7 XML, Resolve FCPXML 1.10 or Final Cut
FCPXML 1.11) and every mic piece that is its own (a sound clip named "<recorder> · <camera>"
inside the camera's span), it finds which moment of the scene the sound plays at the head and at
the tail of the camera's picture, and prints that against the moment the picture shows (from
truth.json), in ms: positive when the sound comes early. A file the truth knows is read through
its known start and clock; any other (a piece, a corrected copy) is located sample-exactly in the
shoot's own recorder files. Exits 1 when an own pair is off by more than the limit at either end,
or when a camera clip over a recorder has no piece of its own.

It also reads how each recorder lies on the timeline between the pictures: at every end of a
recorder clip that is not a piece (a second or two further in where the end is quiet), the sound
against the picture of each camera clip whose span (0.5 s either side) holds that moment, and, over
all the ends of one recorder file, the rate its sound plays the scene at against the timeline (the
cameras' clock). From that rate follows the tempo correction the file really carries, printed beside
the recorder's true clock. An end whose sound cannot be located fails; with --ppm-limit, so does a
correction further off than the limit, or a drifting recorder no correction was read for. Camera
against camera: where two pictures overlap, what scene moments they show at the overlap's head.
"""
import argparse
import json
import os
import subprocess
import struct
import sys
import threading
import urllib.parse
from concurrent.futures import ThreadPoolExecutor
import xml.etree.ElementTree as ET

import numpy as np

RATE = 48000
SEGMENT_SEC = 0.5  # sound read at each end
SEARCH_SEC = 0.1   # how far from the truth's position the sound is looked for
JOIN = " · "
# Each located end is one FFmpeg start per file looked in; they run side by side
# (READBACK_JOBS, default every core), the figures printed in the file's order.
JOBS = max(1, int(os.environ.get("READBACK_JOBS") or os.cpu_count() or 1))


def in_parallel(fn, items):
    """fn over items on JOBS threads, results in the items' order."""
    with ThreadPoolExecutor(max_workers=JOBS) as pool:
        return list(pool.map(fn, items))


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


def read_fcpxml(root, container=None):
    """Camera and sound clips of the project's spine, or of `container` (a multicam's angles)."""
    assets = {}
    for a in root.iter("asset"):
        rep = a.find("media-rep")
        assets[a.get("id")] = dict(path=url_to_path(rep.get("src")), start=fcp_time(a.get("start")),
                                   video=a.get("hasVideo") == "1", audio=a.get("hasAudio") == "1")
    cams, recs = [], []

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

    if container is None:
        walk(root.find(".//sequence").find("spine"), 0.0, 0.0)
    else:
        # Every angle runs on the multicam's own time, which the writer makes the project's.
        for angle in container.findall("mc-angle"):
            walk(angle, 0.0, 0.0)
    return cams, recs


def own_pairs(cams, recs, truth, limit_ms, where=""):
    """Each camera clip against the mic pieces that are its own; (worst ms, pairs, failures)."""
    worst, failures, pairs = 0.0, [], 0
    def ends_of(cam_piece):
        cam, cf, piece = cam_piece
        errs = []
        for at_head in (True, False):
            t = max(cam.at, piece.at) if at_head else min(cam.end, piece.end)
            picture = truth.scene(cf, cam.source_at(t))
            # A piece plays on its camera's clock.
            sound = truth.sound_scene(piece.path, piece.source_at(t), picture, at_head, cf.get("driftPpm", 0))
            errs.append(None if sound is None else (sound - picture) * 1000)
        return errs

    rows = []  # (camera, its truth, its own pieces)
    for cam in cams:
        cf = truth.known(cam.path)
        if cf:
            rows.append((cam, cf, [r for r in recs if r.name.endswith(JOIN + cam.name)
                                   and r.at >= cam.at - 1e-3 and r.end <= cam.end + 1e-3]))
    found = iter(in_parallel(ends_of, [(cam, cf, piece) for cam, cf, own in rows for piece in own]))
    for cam, cf, own in rows:
        under = [r for r in recs if min(r.end, cam.end) - max(r.at, cam.at) >= 1.0]
        if under and not own:
            failures.append("%s%s: no piece of its own" % (where, cam.name))
            print("%-24s %-40s" % (cam.name, "(none)"))
        for piece in own:
            errs = next(found)
            pairs += 1
            text = ["%9s" % ("unheard" if e is None else "%.2f" % e) for e in errs]
            print("%-24s %-40s %s %s" % (cam.name, piece.name[:40], text[0], text[1]))
            for e, end in zip(errs, ("head", "tail")):
                if e is None:
                    failures.append("%s%s / %s: %s not located" % (where, cam.name, piece.name, end))
                    continue
                worst = max(worst, abs(e))
                if abs(e) > limit_ms:
                    failures.append("%s%s / %s: %s %.2f ms" % (where, cam.name, piece.name, end, e))
    return worst, pairs, failures


def wav_layout(path):
    """(data offset, frames, channels, bytes per sample) of a 48 kHz integer PCM WAV, or None.
    Read by hand because the standard library's wave refuses WAVE_FORMAT_EXTENSIBLE before
    Python 3.12, and the mic pieces are written in it."""
    try:
        with open(path, "rb") as f:
            riff = f.read(12)
            if len(riff) < 12 or riff[:4] != b"RIFF" or riff[8:12] != b"WAVE":
                return None
            fmt = None
            while True:
                head = f.read(8)
                if len(head) < 8:
                    return None
                cid, size = head[:4], struct.unpack("<I", head[4:])[0]
                if cid == b"fmt ":
                    body = f.read(size)
                    tag, channels, rate, _, align, bits = struct.unpack("<HHIIHH", body[:16])
                    if tag == 0xFFFE and len(body) >= 26:
                        tag = struct.unpack("<H", body[24:26])[0]
                    fmt = (tag, channels, rate, align, bits)
                    f.seek(size % 2, 1)
                elif cid == b"data":
                    if not fmt:
                        return None
                    tag, channels, rate, align, bits = fmt
                    width = bits // 8
                    if tag != 1 or rate != RATE or width not in (2, 3, 4) or align != width * channels:
                        return None
                    return f.tell(), size // align, channels, width
                else:
                    f.seek(size + size % 2, 1)
    except OSError:
        return None


def read_wav(path, start, dur):
    """(one channel, true start) of a 48 kHz integer PCM WAV from start for dur, or None: the
    first channel, unless it is near silent there beside another (a poly file's speaker on
    another track); then the loudest."""
    layout = wav_layout(path)
    if layout is None:
        return None
    offset, frames, channels, width = layout
    first = min(int(round(start * RATE)), frames)
    count = min(int(round(dur * RATE)), frames - first)
    with open(path, "rb") as f:
        f.seek(offset + first * channels * width)
        raw = np.frombuffer(f.read(count * channels * width), dtype=np.uint8).reshape(-1, channels, width)
    # Little-endian integers of `width` bytes, placed in the top of an int32 so the sign holds.
    wide = np.zeros((len(raw), channels, 4), dtype=np.uint8)
    wide[:, :, 4 - width:] = raw
    every = wide.view("<i4")[:, :, 0].astype(np.float64) / 2147483648.0
    energy = (every * every).sum(axis=0) if len(every) else np.zeros(channels)
    heard = 0 if energy[0] >= 0.01 * energy.max() else int(np.argmax(energy))
    return every[:, heard].copy(), first / RATE


def decode(path, start, dur):
    start = max(0.0, start)
    wav = read_wav(path, start, dur)
    if wav is not None:
        return wav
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


def stretched(x, ratio):
    """x read at every ratio-th sample (band-limited: four times upsampled, then linear)."""
    n = int((len(x) - 1) / ratio)
    fine = np.fft.irfft(np.fft.rfft(x), 4 * len(x)) * 4
    return np.interp(np.arange(n) * ratio * 4, np.arange(len(fine)), fine)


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
        # The clock the copies are put on (the reference camera's; a piece, its camera's): a far
        # recorder's own file runs hundreds of ppm against them, samples apart over one segment.
        self.reference_ppm = 0.0
        self._located = {}  # a multicam asks again for what the project's clips asked
        self._lock = threading.Lock()

    def known(self, path):
        return self.files.get(os.path.realpath(path))

    @staticmethod
    def scene(f, file_sec):
        return f["startSec"] + file_sec / (1 + f.get("driftPpm", 0) / 1e6)

    @staticmethod
    def file_time(f, scene_sec):
        return (scene_sec - f["startSec"]) * (1 + f.get("driftPpm", 0) / 1e6)

    def sound_scene(self, path, source_sec, expected_scene, at_head, clock_ppm=None):
        """Scene time of the sound a file plays at its time source_sec."""
        found = self.sound_source(path, source_sec, expected_scene, at_head, clock_ppm)
        return None if found is None else found[0]

    def sound_source(self, path, source_sec, expected_scene, at_head, clock_ppm=None):
        """(scene time, truth entry of the recorder heard) of the sound a file plays at source_sec;
        a copy or piece not in the truth runs on clock_ppm (default the timeline's)."""
        key = (path, source_sec, expected_scene, at_head, clock_ppm)
        with self._lock:
            if key in self._located:
                return self._located[key]
        found = self._locate(path, source_sec, expected_scene, at_head,
                             self.reference_ppm if clock_ppm is None else clock_ppm)
        with self._lock:
            self._located[key] = found
        return found

    def _locate(self, path, source_sec, expected_scene, at_head, clock_ppm):
        f = self.known(path)
        if f:
            return self.scene(f, source_sec), f
        seg_start = source_sec if at_head else source_sec - SEGMENT_SEC
        seg, seg_start = decode(path, seg_start, SEGMENT_SEC)
        best = None
        for rpath, rf in self.recorders:
            pos = self.file_time(rf, expected_scene + (seg_start - source_sec))
            if pos < 0 or pos > rf["durationSec"]:
                continue
            # Seconds of the recorder's file per second of the copy: the window is put on the
            # copy's clock first, else the noise of a quiet moment smears apart.
            ratio = (1 + rf.get("driftPpm", 0) / 1e6) / (1 + clock_ppm / 1e6)
            win, win_start = decode(rpath, pos - SEARCH_SEC, SEGMENT_SEC * ratio + 2 * SEARCH_SEC)
            if abs(ratio - 1) * SEGMENT_SEC * RATE > 0.25:
                win = stretched(win, ratio)
            if len(win) <= len(seg) or len(seg) < RATE // 10:
                continue
            off, peak = locate(seg, win)
            if best is None or peak > best[0]:
                best = (peak, self.scene(rf, win_start + off * ratio / RATE), rf)
        if best is None or best[0] < 0.5:
            return None
        return best[1] + (source_sec - seg_start), best[2]


def timeline_origin(cams, truth):
    """Scene time of timeline 0 as the camera pictures put it (each picture sits on a whole frame)."""
    offsets = sorted(truth.scene(cf, cam.source_at(cam.at)) - cam.at
                     for cam in cams for cf in [truth.known(cam.path)] if cf)
    return offsets[len(offsets) // 2] if offsets else None


def reference_clock_ppm(cams, truth):
    """The clock the timeline keeps: that of the camera device with the most picture in the file."""
    footage = {}
    for cam in cams:
        cf = truth.known(cam.path)
        if cf:
            footage.setdefault(cf["device"], [0.0, cf.get("driftPpm", 0)])[0] += cam.length
    return max(footage.values(), key=lambda v: v[0])[1] if footage else 0.0


def recorders_on_timeline(cams, recs, truth, ppm_limit):
    """Prints each recorder file's sound against the pictures and its correction; returns failures."""
    origin = timeline_origin(cams, truth)
    reference_ppm = reference_clock_ppm(cams, truth)
    if reference_ppm:
        print("timeline clock: the reference camera's, %+.3f ppm against the scene" % reference_ppm)
    whole = [r for r in recs if JOIN not in (r.name or "") and r.length >= 2 * SEGMENT_SEC]
    if origin is None or not whole:
        return []
    ends = {}  # path -> [(timeline time, scene time of the sound, recorder heard)]
    failures = []
    def locate_end(r_end):
        r, end, inward = r_end
        # A quiet moment locates nothing: then a second or two further in.
        for step in range(3):
            t = end + inward * step
            found = (t - r.at) * (r.end - t) >= 0 and truth.sound_source(r.path, r.source_at(t), t + origin,
                                                                        inward > 0)
            if found:
                return t, found
        return None

    asked = [(r, end, inward) for r in whole for end, inward in ((r.at, 1.0), (r.end, -1.0))]
    for (r, end, _), located in zip(asked, in_parallel(locate_end, asked)):
        if located:
            t, found = located
            ends.setdefault(r.path, []).append((t, found[0], found[1]))
        else:
            failures.append("%s: its sound near %.3f s on the timeline not located" % (r.name, end))
    rated = set()
    vs_camera = []
    print("%-24s %9s %11s %9s %5s %22s" % ("recorder on the timeline", "true ppm", "applied ppm",
                                           "error", "ends", "vs camera (max, median)"))
    for path, points in ends.items():
        heard = max({id(p[2]): p[2] for p in points}.values(), key=lambda f: sum(p[2] is f for p in points))
        name = os.path.basename(heard["path"])
        errs = []
        for t, sound, _ in points:
            for cam in cams:
                cf = truth.known(cam.path)
                if cf and cam.at - SEGMENT_SEC <= t <= cam.end + SEGMENT_SEC:
                    errs.append((sound - truth.scene(cf, cam.source_at(t))) * 1000)
        vs_camera += errs
        near = "%.2f, %.2f ms" % (max(errs, key=abs), float(np.median(np.abs(errs)))) if errs else "none"
        ts = np.array([p[0] for p in points])
        if len(points) < 3 or ts.max() - ts.min() < 30:
            print("%-24s %9.3f %11s %9s %5d %22s" % (name, heard.get("driftPpm", 0) - reference_ppm, "n/a", "",
                                                     len(points), near))
            continue
        # The sound walks the scene at `slope` scene seconds per timeline second; a copy re-timed by
        # c ppm plays a clock of d ppm at (1 + c) / (1 + d).
        slope = np.polyfit(ts, np.array([p[1] for p in points]), 1)[0]
        # Put on the reference camera's clock, a d ppm recorder needs (1 + d) / (1 + ref) - 1.
        true_ppm = ((1 + heard.get("driftPpm", 0) / 1e6) / (1 + reference_ppm / 1e6) - 1) * 1e6
        # The slope is against the recorder's own clock against the scene, not against the reference.
        applied = (slope * (1 + heard.get("driftPpm", 0) / 1e6) - 1) * 1e6
        print("%-24s %+9.3f %+11.3f %+9.3f %5d %22s" % (name, true_ppm, applied, applied - true_ppm, len(points), near))
        rated.add(heard["path"])
        if ppm_limit is not None and abs(applied - true_ppm) > ppm_limit:
            failures.append("%s: corrected %+.3f ppm, its clock runs %+.3f ppm" % (name, applied, true_ppm))
    if ppm_limit is not None:
        for _, rf in truth.recorders:
            relative = rf.get("driftPpm", 0) - reference_ppm
            if abs(relative) > ppm_limit and rf["path"] not in rated:
                failures.append("%s: its clock runs %+.3f ppm against the timeline's and no correction was read "
                                "from the file" % (os.path.basename(rf["path"]), relative))
    if vs_camera:
        a = np.abs(vs_camera)
        print("recorder against camera at the recorder clips' ends: %d pairs, median %.2f ms, worst %.2f ms"
              % (len(a), float(np.median(a)), float(a.max())))
    return failures


def cameras_against_each_other(cams, truth):
    diffs = []
    known = [(c, truth.known(c.path)) for c in cams if truth.known(c.path)]
    for n, (a, af) in enumerate(known):
        for b, bf in known[n + 1:]:
            t = max(a.at, b.at)
            if min(a.end, b.end) - t >= 1.0:
                diffs.append(abs(truth.scene(af, a.source_at(t)) - truth.scene(bf, b.source_at(t))) * 1000)
    if diffs:
        print("camera against camera where two pictures overlap: %d pairs, median %.2f ms, worst %.2f ms"
              % (len(diffs), float(np.median(diffs)), max(diffs)))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("export")
    ap.add_argument("shoot")
    ap.add_argument("--limit-ms", type=float, default=1.0)
    ap.add_argument("--ppm-limit", type=float, default=None,
                    help="fail when a recorder's correction in the file is further than this from its clock")
    a = ap.parse_args()
    root = ET.parse(a.export).getroot()
    cams, recs = read_premiere(root) if root.tag == "xmeml" else read_fcpxml(root)
    truth = Truth(a.shoot)
    truth.reference_ppm = reference_clock_ppm(cams, truth)
    print("%-24s %-40s %9s %9s" % ("camera", "own piece", "head ms", "tail ms"))
    worst, pairs, failures = own_pairs(cams, recs, truth, a.limit_ms)
    print("pairs: %d, worst camera/own-piece error: %.2f ms (limit %.2f ms)" % (pairs, worst, a.limit_ms))
    if pairs == 0:
        failures.append("no camera/own-piece pair found")
    multicam = root.find(".//multicam") if root.tag == "fcpxml" else None
    if multicam is not None:
        # The multicam must hold every camera clip of the project with each of its own pieces.
        mc_cams, mc_recs = read_fcpxml(root, multicam)
        print("-- in the multicam (%d angles)" % len(multicam.findall("mc-angle")))
        mc_worst, mc_pairs, mc_failures = own_pairs(mc_cams, mc_recs, truth, a.limit_ms, "multicam: ")
        print("multicam pairs: %d of the project's %d, worst camera/own-piece error: %.2f ms (limit %.2f ms)"
              % (mc_pairs, pairs, mc_worst, a.limit_ms))
        failures += mc_failures
        if mc_pairs < pairs:
            failures.append("multicam: %d camera/own-piece pairs, the project has %d" % (mc_pairs, pairs))
    failures += recorders_on_timeline(cams, recs, truth, a.ppm_limit)
    cameras_against_each_other(cams, truth)
    for f in failures:
        print("FAIL " + f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
