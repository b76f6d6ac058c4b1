#!/usr/bin/env python3
"""Fails when an engine file includes a header of a higher layer.

Layers, lowest first: base, media, core, timeline, then worker and export side
by side (neither includes the other), then cli on top. Inside export, the three
targets may share each other's pieces. core decides only: it includes nothing
of media, though media is below it (the records it reads are base's).
    check_layers.py ENGINE_FOLDER
"""
import pathlib
import re
import sys

RANK = {"base": 0, "media": 1, "core": 2, "timeline": 3, "worker": 4, "export": 4, "cli": 5}
# Lower layers a layer still may not include.
SKIPS = {"core": {"media"}}
INCLUDE = re.compile(r'^\s*#\s*include\s+"engine/([a-z-]+)/', re.M)


def layer_of(path: pathlib.Path, root: pathlib.Path) -> str:
    return path.relative_to(root).parts[0]


def main() -> int:
    root = pathlib.Path(sys.argv[1])
    faults = []
    for path in sorted(root.rglob("*")):
        if path.suffix not in (".h", ".cpp") or len(path.relative_to(root).parts) < 2:
            continue
        own = layer_of(path, root)
        if own not in RANK:
            faults.append(f"{path}: folder {own!r} is not a known layer")
            continue
        for used in INCLUDE.findall(path.read_text(encoding="utf-8")):
            if used == own:
                continue
            if used not in RANK or RANK[used] >= RANK[own] or used in SKIPS.get(own, ()):
                faults.append(f"{path.relative_to(root)}: {own} includes engine/{used}/")
    for fault in faults:
        print(fault)
    print(f"{len(faults)} include(s) against the layers")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
