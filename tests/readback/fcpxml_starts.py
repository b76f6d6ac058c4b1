#!/usr/bin/env python3
"""Structural read of an FCPXML export (Resolve 1.10 or Final Cut 1.11): media time lines.

    fcpxml_starts.py EXPORT_FILE

Every asset's `start` must be its media's own start timecode as ffprobe reads it (a frame count
at the media's own rate, drop-frame counted right); a Broadcast-WAV file's start is the sequence
frame its bext time reference falls in (whole frames of the sequence's frame duration before its
first sample); media without either start at 0. Every clip
(`asset-clip`, `video`, `audio`, timeline, lanes and multicam angles alike) must have its start
and its end inside its asset's [start, start + duration], its start on the asset's frame grid for
a picture. Prints the count of timecoded assets and exits 1 on any fault.
"""
import json
import subprocess
import sys
import urllib.parse
import xml.etree.ElementTree as ET
from fractions import Fraction


def fcp_time(text):
    if not text:
        return Fraction(0)
    t = text[:-1] if text.endswith("s") else text
    if "/" in t:
        a, b = t.split("/")
        return Fraction(int(a), int(b))
    return Fraction(int(t))


def url_to_path(url):
    p = urllib.parse.unquote(url)
    for prefix in ("file://localhost", "file://"):
        if p.startswith(prefix):
            return p[len(prefix):]
    return p


def probe(path):
    """(timecode text or None, frame duration or None, time reference in seconds or None) of a
    media file."""
    out = json.loads(subprocess.run(
        ["ffprobe", "-v", "error", "-show_entries", "stream=codec_type,r_frame_rate,sample_rate:stream_tags=timecode"
         ":format_tags=timecode,time_reference", "-of", "json", "file:" + path],
        capture_output=True, check=True).stdout)
    tags = out.get("format", {}).get("tags") or {}
    tc, frame, rate = tags.get("timecode"), None, None
    for s in out.get("streams", []):
        tc = tc or (s.get("tags") or {}).get("timecode")
        if s.get("codec_type") == "video" and frame is None and s.get("r_frame_rate", "0/0") != "0/0":
            n, d = (int(x) for x in s["r_frame_rate"].split("/"))
            frame = Fraction(d, n)
        if s.get("codec_type") == "audio" and rate is None and s.get("sample_rate"):
            rate = int(s["sample_rate"])
    reference = tags.get("time_reference")
    bwf = Fraction(int(reference), rate) if reference not in (None, "") and rate else None
    return tc, frame, bwf


def timecode_frames(tc, frame):
    """Frames since midnight of a timecode text at the rate of `frame` (SMPTE drop-frame for ';')."""
    hh, mm, ss, ff = (int(x) for x in tc.replace(";", ":").split(":"))
    nominal = round(1 / frame)
    frames = ((hh * 60 + mm) * 60 + ss) * nominal + ff
    if ";" in tc:
        drop = nominal // 15
        minutes = hh * 60 + mm
        frames -= drop * (minutes - minutes // 10)
    return frames


def main():
    root = ET.parse(sys.argv[1]).getroot()
    sequence_frame = fcp_time(root.find("./resources/format[@id='r1']").get("frameDuration"))
    faults, assets, timecoded, referenced = [], {}, 0, 0
    for a in root.iter("asset"):
        path = url_to_path(a.find("media-rep").get("src"))
        start, duration = fcp_time(a.get("start")), fcp_time(a.get("duration"))
        tc, frame, bwf = probe(path)
        if tc and frame:
            expected, said = Fraction(timecode_frames(tc, frame)) * frame, "timecode %s" % tc
            timecoded += 1
        elif bwf:
            expected = (bwf // sequence_frame) * sequence_frame
            said = "time reference %s s (%.6f)" % (bwf, float(bwf))
            referenced += 1
        else:
            expected, said = Fraction(0), None
        if start != expected:
            faults.append("asset %s starts at %s, its media at %s (%s)" % (a.get("name"), start, expected, said))
        elif said:
            print("asset %-28s start %-16s = %s" % (a.get("name"), a.get("start"), said))
        assets[a.get("id")] = (start, duration, frame if a.get("hasVideo") == "1" else None, a.get("name"))
    clips = 0
    for el in root.iter():
        if el.tag not in ("asset-clip", "video", "audio") or el.get("ref") not in assets:
            continue
        clips += 1
        a_start, a_dur, frame, name = assets[el.get("ref")]
        start, dur = fcp_time(el.get("start")), fcp_time(el.get("duration"))
        where = "%s %s (asset %s)" % (el.tag, el.get("name"), name)
        if start < a_start or start + dur > a_start + a_dur:
            faults.append("%s: [%s, %s] outside [%s, %s]" % (where, start, start + dur, a_start, a_start + a_dur))
        if frame and (start - a_start) % frame != 0:
            faults.append("%s: start %s off the frame grid of %s" % (where, start, frame))
    print("assets: %d, with timecode: %d, with a time reference: %d (all starts right: %s), clips: %d" %
          (len(assets), timecoded, referenced, "yes" if not any(f.startswith("asset") for f in faults) else "no",
           clips))
    for f in faults:
        print("FAIL " + f)
    return 1 if faults or clips == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
