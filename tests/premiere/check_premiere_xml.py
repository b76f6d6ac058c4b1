#!/usr/bin/env python3
"""Re-reads a Premiere (FCP 7 XML) document and checks its structure.

Checks: well-formed; one full `file` definition per id and per path, at the
first use in document order (video tracks first, then audio tracks), every
later use a bare reference; every `link` names a real clip at its track and
position; out - in == end - start for every clip; no two clips of a track
overlap; every `pathurl` decodes to an existing file; and, with --expect, the
start frame of every clip named in that JSON map. Standard library only.
Exit status 0 when every check holds, 1 otherwise (each fault on a line).
"""
import argparse
import json
import os
import sys
import urllib.parse
import xml.etree.ElementTree as ET


def url_to_path(url):
    if url.startswith("file://localhost/"):
        path = url[len("file://localhost"):]
    elif url.startswith("file://"):
        path = "//" + url[len("file://"):]
    else:
        return None
    return urllib.parse.unquote(path, errors="strict")


def number(clip, name, faults):
    try:
        return int(clip.findtext(name))
    except (TypeError, ValueError):
        faults.append(f"{clip.get('id')}: <{name}> is not a whole number")
        return 0


def check(path, expected):
    faults = []
    try:
        root = ET.parse(path).getroot()
    except ET.ParseError as err:
        return [f"not well-formed: {err}"]
    if root.tag != "xmeml" or root.get("version") != "4":
        faults.append("root is not xmeml version 4")
    media = root.find("sequence/media")
    if media is None:
        return faults + ["no sequence media"]

    tracks = {"video": [], "audio": []}
    defined_ids, defined_paths, seen = set(), set(), 0
    for kind in ("video", "audio"):
        for track in media.findall(f"{kind}/track"):
            clips = track.findall("clipitem")
            tracks[kind].append([c.get("id") for c in clips])
            spans = []
            for clip in clips:
                seen += 1
                cid = clip.get("id")
                start, end = number(clip, "start", faults), number(clip, "end", faults)
                cin, cout = number(clip, "in", faults), number(clip, "out", faults)
                if cout - cin != end - start:
                    faults.append(f"{cid}: out - in ({cout - cin}) != end - start ({end - start})")
                if cin < 0 or cout > number(clip, "duration", faults):
                    faults.append(f"{cid}: source range {cin}..{cout} outside its duration")
                if cid in expected and expected[cid] != start:
                    faults.append(f"{cid}: starts at {start}, synced position {expected[cid]}")
                spans.append((start, end, cid))
                f = clip.find("file")
                if f is None:
                    faults.append(f"{cid}: no file element")
                    continue
                fid = f.get("id")
                full = len(list(f)) > 0
                if full and fid in defined_ids:
                    faults.append(f"{cid}: second full definition of {fid}")
                if not full and fid not in defined_ids:
                    faults.append(f"{cid}: reference to {fid} before its definition")
                if full:
                    defined_ids.add(fid)
                    url = f.findtext("pathurl") or ""
                    if url in defined_paths:
                        faults.append(f"{fid}: path defined twice: {url}")
                    defined_paths.add(url)
                    local = url_to_path(url)
                    if local is None or not os.path.isfile(local):
                        faults.append(f"{fid}: pathurl does not name an existing file: {url}")
            spans.sort()
            for (s0, e0, a), (s1, e1, b) in zip(spans, spans[1:]):
                if s1 < e0:
                    faults.append(f"{kind} track {len(tracks[kind])}: {b} starts at {s1} before {a} ends at {e0}")

    for clip in root.iter("clipitem"):
        for link in clip.findall("link"):
            ref = link.findtext("linkclipref")
            kind = link.findtext("mediatype")
            try:
                t, c = int(link.findtext("trackindex")) - 1, int(link.findtext("clipindex")) - 1
                target = tracks[kind][t][c] if t >= 0 and c >= 0 else None
            except (KeyError, IndexError, TypeError, ValueError):
                target = None
            if target != ref:
                faults.append(f"{clip.get('id')}: link to {ref} points at {target}")
    missing = [cid for cid in expected if not any(cid in t for ts in tracks.values() for t in ts)]
    for cid in missing:
        faults.append(f"{cid}: expected clip not in the document")
    if seen == 0:
        faults.append("no clips")
    return faults


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("document")
    parser.add_argument("--expect", help="JSON map of clip id to its synced start frame")
    args = parser.parse_args()
    expected = {}
    if args.expect:
        with open(args.expect, encoding="utf-8") as f:
            expected = json.load(f)
    faults = check(args.document, expected)
    for fault in faults:
        print(fault)
    print(f"{args.document}: {'ok' if not faults else f'{len(faults)} fault(s)'}")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
