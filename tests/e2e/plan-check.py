#!/usr/bin/env python3
"""Nothing the user did lost a file from the plan: every file of the scanned
inventory is the source of a clip of the synced timeline, every clip's file
(the recorder's drift-corrected copy where the sync made one, which the export
copies beside itself) is linked from both exported files (the FCPXML's media, the Premiere XML's path URLs), and
each export verified all of its media.

    plan-check.py RESULT.json EXPORT.fcpxml EXPORT.xml
"""
import json
import os
import sys
import xml.etree.ElementTree as ET
from urllib.parse import unquote, urlparse


def local_path(url):
    parsed = urlparse(url)
    return unquote(parsed.path) if parsed.scheme == "file" else None


def linked(path, attribute_tags, text_tags):
    found = set()
    for element in ET.parse(path).iter():
        for tag, attribute in attribute_tags:
            if element.tag == tag and element.get(attribute):
                found.add(local_path(element.get(attribute)))
        if element.tag in text_tags and element.text:
            found.add(local_path(element.text.strip()))
    found.discard(None)
    return found


def kept(path, links):
    """The file itself is linked, or (a copy the sync made in its own folder)
    the export's portable copy of it beside the export, named after it."""
    if path in links:
        return True
    stem = os.path.splitext(os.path.basename(path))[0] + "-"
    return any(os.path.basename(os.path.dirname(link)).endswith("_media") and
               os.path.basename(link).startswith(stem) and os.path.isfile(link) for link in links)


def main():
    result = json.load(open(sys.argv[1], encoding="utf-8"))
    inventory = {c["path"] for c in result["finals"]["scan"][-1]["inventory"]["clips"]}
    sync = result["finals"]["sync"][-1]
    clips = sync["timeline"]["clips"]
    # A drift-corrected recorder is laid on the timeline as its corrected copy:
    # the sync result names each source's own file.
    sources = json.load(open(sync["resultPath"], encoding="utf-8"))["report"]["sourcePaths"]
    timeline = {sources[c["sourceId"]] for c in clips}
    placed = {c["path"] for c in clips}
    exports = {
        "FCPXML": linked(sys.argv[2], [("media-rep", "src"), ("asset", "src")], ()),
        "Premiere XML": linked(sys.argv[3], [], ("pathurl",)),
    }
    problems = []
    if not inventory:
        problems.append("the inventory is empty")
    if inventory - timeline:
        problems.append(f"not on the timeline: {sorted(inventory - timeline)}")
    for name, paths in exports.items():
        lost = sorted(path for path in placed if not kept(path, paths))
        if lost:
            problems.append(f"not in the {name}: {lost}")
    for line in result["finals"]["export"]:
        verified = line.get("verified", {})
        if verified.get("ok") != verified.get("total") or verified.get("missing"):
            problems.append(f"{line['outPath']}: media verified {verified}")
    for problem in problems:
        print("   " + problem)
    if problems:
        return 1
    corrected = len(placed - inventory)
    print(f"   every file of the plan kept: {len(inventory)} files on the timeline and in both exports"
          f" ({corrected} as its drift-corrected copy)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
