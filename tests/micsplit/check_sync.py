#!/usr/bin/python3
"""Independent check of a finished Premiere (FCP 7 XML) document.

For every camera clip and every recorder clip under it (overlap of at least
1 s), decodes both at the positions the document states and finds the
recorder's lag against the camera with a whitened (phase-transform) cross
correlation at 48 kHz. Fails when a pair is off by more than the tolerance or
when no pair could be measured. Written apart from the engine on purpose: it
shares no code, no rate and no search with it.

usage: check_sync.py DOCUMENT [--tolerance-ms 1.0]
"""
import argparse
import subprocess
import sys
import urllib.parse
import xml.etree.ElementTree as ET

import numpy as np

RATE = 48000


def url_to_path(url):
    p = url
    if p.startswith("file://localhost/"):
        p = p[len("file://localhost"):]
    elif p.startswith("file://"):
        p = p[len("file://"):]
    return urllib.parse.unquote(p)


def decode(path, start, seconds):
    # First channel only: a camera pair in opposite phase would cancel in a mix.
    if start < 0:
        raise ValueError("negative start")
    out = subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-ss", "%.6f" % start, "-i",
                          "file:" + path, "-t", "%.6f" % seconds, "-vn", "-af", "pan=mono|c0=c0", "-ar",
                          str(RATE), "-f", "f32le", "-"], capture_output=True, check=True).stdout
    x = np.frombuffer(out, dtype="<f4").astype(np.float64)
    return x - x.mean() if len(x) else x


def lag_of(excerpt, window):
    """Offset (samples, fractional) of excerpt inside window, and peak ratio."""
    n = 1
    while n < len(excerpt) + len(window):
        n *= 2
    a = np.fft.rfft(excerpt, n)
    b = np.fft.rfft(window, n)
    cross = b * np.conj(a)
    cross /= np.maximum(np.abs(cross), 1e-12)
    c = np.fft.irfft(cross, n)[: len(window) - len(excerpt) + 1]
    k = int(np.argmax(c))
    frac = 0.0
    if 0 < k < len(c) - 1:
        y0, y1, y2 = c[k - 1], c[k], c[k + 1]
        d = y0 - 2 * y1 + y2
        if d != 0:
            frac = max(-0.5, min(0.5, 0.5 * (y0 - y2) / d))
    rivals = np.abs(np.delete(c, range(max(0, k - 48), min(len(c), k + 49))))
    ratio = c[k] / (rivals.max() if len(rivals) else 1e-12)
    return k + frac, ratio


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("document")
    ap.add_argument("--tolerance-ms", type=float, default=1.0)
    args = ap.parse_args()
    root = ET.parse(args.document).getroot()
    seq = root.find("sequence")
    tb = float(seq.find("rate/timebase").text)
    fps = tb * 1000 / 1001 if seq.find("rate/ntsc").text.strip() == "TRUE" else tb

    files = {}
    for f in root.iter("file"):
        if f.find("pathurl") is not None:
            files.setdefault(f.get("id"), {"path": url_to_path(f.find("pathurl").text.strip()),
                                           "picture": f.find("media/video") is not None})

    def clips(kind):
        out = []
        for track in seq.findall("media/%s/track" % kind):
            for c in track.findall("clipitem"):
                fid = c.find("file").get("id")
                if fid not in files:
                    continue
                out.append({"name": c.findtext("name"), "file": files[fid],
                            "start": int(c.findtext("start")), "end": int(c.findtext("end")),
                            "in": int(c.findtext("in"))})
        return out

    cameras = [c for c in clips("video") if c["file"]["picture"]]
    recorders = [c for c in clips("audio") if not c["file"]["picture"]]
    checked, failures = 0, []
    for cam in cameras:
        for rec in recorders:
            a, b = max(cam["start"], rec["start"]), min(cam["end"], rec["end"])
            if (b - a) / fps < 1.0:
                continue
            length = min(10.0, max(1.0, (b - a) / fps - 2.2))
            mid = (a + b) / 2 / fps
            t0 = mid - length / 2  # timeline seconds
            cam_t = cam["in"] / fps + t0 - cam["start"] / fps
            rec_t = rec["in"] / fps + t0 - rec["start"] / fps
            margin = 0.1
            w = max(0.0, rec_t - margin)
            excerpt = decode(cam["file"]["path"], cam_t, length)
            window = decode(rec["file"]["path"], w, length + 2 * margin)
            if len(excerpt) < RATE or len(window) <= len(excerpt):
                failures.append("%s / %s: too short to measure" % (cam["name"], rec["name"]))
                continue
            lag, ratio = lag_of(excerpt, window)
            err_ms = (rec_t - (w + lag / RATE)) * 1000
            checked += 1
            print("%s / %s: error %.3f ms (peak ratio %.1f)" % (cam["name"], rec["name"], err_ms, ratio))
            if ratio < 2 or abs(err_ms) > args.tolerance_ms:
                failures.append("%s / %s: %.3f ms" % (cam["name"], rec["name"], err_ms))
    if checked == 0:
        failures.append("no pair measured")
    for f in failures:
        print("FAIL", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
