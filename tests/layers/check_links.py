#!/usr/bin/env python3
"""Fails when a relative link of the README or of docs/ points at nothing.

A link is a Markdown [text](target) outside code; web and mail addresses are
not followed. A target's #anchor must name a heading of the file it points at
(headings as GitHub makes anchors of them).
    check_links.py SOURCE_FOLDER
"""
import pathlib
import re
import sys

FENCE = re.compile(r"^```.*?^```", re.M | re.S)
INDENTED = re.compile(r"^(?: {4}|\t).*$", re.M)
CODE = re.compile(r"`[^`\n]*`")
LINK = re.compile(r"\[[^\]]*\]\(([^)\s]+)\)")
HEADING = re.compile(r"^#+\s+(.*?)\s*#*$", re.M)


def prose(text: str) -> str:
    return CODE.sub("", INDENTED.sub("", FENCE.sub("", text)))


def anchors(path: pathlib.Path) -> set:
    out = set()
    for title in HEADING.findall(FENCE.sub("", path.read_text(encoding="utf-8"))):
        slug = re.sub(r"[^\w\- ]", "", title.replace("`", "").strip().lower()).replace(" ", "-")
        out.add(slug)
    return out


def main() -> int:
    root = pathlib.Path(sys.argv[1]).resolve()
    files = [root / "README.md"] + sorted((root / "docs").rglob("*.md"))
    faults = []
    checked = 0
    for doc in files:
        if not doc.is_file():
            faults.append(f"{doc.relative_to(root)}: missing")
            continue
        for target in LINK.findall(prose(doc.read_text(encoding="utf-8"))):
            if re.match(r"^[a-z][a-z0-9+.-]*:", target, re.I):
                continue
            checked += 1
            path, _, anchor = target.partition("#")
            dest = (doc.parent / path).resolve() if path else doc
            where = f"{doc.relative_to(root)}: {target}"
            if not dest.exists():
                faults.append(f"{where}: no such file")
            elif anchor and (dest.suffix != ".md" or anchor.lower() not in anchors(dest)):
                faults.append(f"{where}: no heading #{anchor}")
    for fault in faults:
        print(fault)
    print(f"{checked} relative links in {len(files)} documents, {len(faults)} broken")
    return 1 if faults or checked == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
