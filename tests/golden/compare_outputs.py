#!/usr/bin/env python3
"""Compares the engine's outputs for the sample shoot with their golden copies.

    compare_outputs.py --build BUILD [--work DIR] [--media DIR] [--source DIR] [--golden DIR] [--update]

Reads what the export read-back chain leaves in its work folder (tests/readback: the scan and
sync answers in synced.json, the scan report and the sync result file they name, and per target
the export file, its result line, its mic pieces and its portable copies), normalises away what
legitimately differs between runs and machines, and compares the text with the golden copies
(default: sample-shoot/ beside this script). Exits 1 on any difference and prints a short
unified diff of the first differing file.

Refreshing the golden copies on purpose, after a change that is meant to alter the outputs:

    ctest --test-dir build -R sample-outputs-unchanged      # runs the read-back chain first
    python3 tests/golden/compare_outputs.py --build build --update
    git diff tests/golden/sample-shoot                      # read what changed before committing

What is normalised (everything else is kept and compared exactly, numbers as the engine wrote
them):
- absolute paths of the work folder, the generated shoot, the build folder and the clone become
  {WORK}, {MEDIA}, {BUILD} and {SOURCE} (also in their percent-encoded URL form);
- names and keys the engine derives from run facts or absolute paths become numbered
  placeholders, numbered in order of first appearance over all files, so that one key stays
  one placeholder everywhere (see TOKENS); FCPXML asset uids are first checked against the
  files they name (see ASSET);
- a few JSON values measured while running or taken from the host (see RUN_FACTS);
- the sync result's fingerprint of its scan report (it hashes absolute paths), once checked
  against the report of the run (see REPORT_FINGERPRINT).
Mic pieces and portable copies are listed by name with their format, frame count and the
SHA-256 of their sample data (the header is left out: it names the encoder's version).
"""
import argparse
import difflib
import hashlib
import json
import os
import re
import struct
import sys
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
TARGETS = (("premiere", ".xml"), ("resolve", ".fcpxml"), ("fcp", ".fcpxml"))

# Tokens rewritten in every file: (pattern, kind, group of the value). With a group the value
# becomes {kind-n}, n counting the distinct values met; without one, the text after group 1
# becomes {kind}.
TOKENS = [
    # Job files of scan and sync: the job id is the wall-clock time, the process id and a random
    # suffix.
    (re.compile(r"\b((?:inventory|sync)-)\d{13}-\d+-[0-9a-f]{6}\b"), "job", None),
    # Clip ids of the Premiere document carry the export's wall-clock time in milliseconds.
    (re.compile(r"\b(clip-export-)\d{13}\b"), "time", None),
    # Corrected copy of a drifting recorder: the key hashes the source's absolute path.
    (re.compile(r"(-sync-)([0-9a-f]{24})\b"), "correction", 2),
    # Portable copy beside the export: the key hashes the corrected copy's path and the time it
    # was written.
    (re.compile(r"(-sync-\{correction-\d+\}-)([0-9a-f]{16})\b"), "copy", 2),
    # Mic piece, in its file name and its Premiere file id: the key hashes the recorder's
    # absolute path and modification time.
    (re.compile(r"(-cam-|\bfile-mic-)([0-9a-f]{16})\b"), "piece", 2),
    # Probe and report cache files of the scan: named by a hash of the folder's absolute path.
    (re.compile(r"(inventory-cache/(?:reports/)?)([0-9a-f]{32})\b"), "cache", 2),
    # ffprobe's message names the address of its demuxer, which moves from run to run.
    (re.compile(r"( @ 0x)([0-9a-f]+)\b"), "addr", None),
]

# FCPXML asset uid: SHA-1 of the media's path, size and modification time in whole
# milliseconds. It is checked against the file its asset names, then replaced.
ASSET = re.compile(r'(<asset\b[^>]*\buid=")([0-9A-F]{32})'
                   r'("[^>]*>\s*<media-rep\b[^>]*\bsrc="file://)([^"]+)')


def check_uid(m):
    path = urllib.parse.unquote(m.group(4))
    try:
        st = os.stat(path)
        key = "%s|%d|%d" % (path, st.st_size, st.st_mtime_ns // 1000000)
    except OSError:
        return m.group(0)
    if hashlib.sha1(key.encode()).hexdigest().upper()[:32] != m.group(2):
        return m.group(0)
    return m.group(1) + "{uid:checked}" + m.group(3) + m.group(4)


# The sync result's fingerprint of its scan report hashes the report's absolute paths, so it is
# checked against the report the run wrote, then replaced: keys sorted at every depth, the scan's
# metrics left out, compact, numbers as the engine wrote them (see engine/base/inventory-report.h).
REPORT_FINGERPRINT = "reportFingerprint"


def canonical_json(value):
    if isinstance(value, dict):
        return "{" + ",".join(json.dumps(k, ensure_ascii=False) + ":" + canonical_json(value[k])
                              for k in sorted(value)) + "}"
    if isinstance(value, list):
        return "[" + ",".join(canonical_json(v) for v in value) + "]"
    if isinstance(value, Raw):
        return str(value)
    return json.dumps(value, ensure_ascii=False)


def report_fingerprint(report):
    content = {k: v for k, v in report.items() if k != "metrics"}
    return "sha256:" + hashlib.sha256(canonical_json(content).encode("utf-8")).hexdigest()


def check_report_fingerprint(result, report):
    """The result with its fingerprint replaced by {report-fingerprint:checked} when it is the
    report's; left as written otherwise, so that the comparison shows it."""
    if result.get(REPORT_FINGERPRINT) == report_fingerprint(report):
        result[REPORT_FINGERPRINT] = "{report-fingerprint:checked}"
    return result


# JSON values that are facts of the run or the host, by the key path's last names.
RUN_FACTS = {
    # The scan's measurements of itself: wall and processor times, peak memory, and the size of
    # its probe cache file (which holds absolute paths). Cache hits and writes are kept: a fresh
    # runtimes folder makes them fixed.
    ("metrics", "scanMs"), ("metrics", "probeMs"), ("metrics", "fingerprintMs"),
    ("metrics", "cpuMs"), ("metrics", "peakRssBytes"), ("metrics", "cacheBytes"),
    # Fine-timing measurements run in parallel; how many follows the processor count.
    ("precisionRefinement", "concurrency"),
    # The sync's own time taken, on the result line.
    ("elapsedMs",),
}
# truth.json is written by the media generator when it runs, so its modification time (and
# the signature made of it) is a fact of that run, unlike every media file's, which is set.
GENERATED_AT_RUN = "truth.json"


class Raw(str):
    """A JSON number kept as the engine wrote it."""


def fmt_json(value, indent=""):
    """Pretty JSON, one key per line, keys in their order, numbers as written."""
    inner = indent + " "
    if isinstance(value, dict):
        if not value:
            return "{}"
        items = ["%s%s: %s" % (inner, json.dumps(k, ensure_ascii=False), fmt_json(v, inner))
                 for k, v in value.items()]
        return "{\n" + ",\n".join(items) + "\n" + indent + "}"
    if isinstance(value, list):
        if not any(isinstance(v, (dict, list)) for v in value):
            return "[" + ", ".join(fmt_json(v) for v in value) + "]"
        return "[\n" + ",\n".join(inner + fmt_json(v, inner) for v in value) + "\n" + indent + "]"
    if isinstance(value, Raw):
        return str(value)
    return json.dumps(value, ensure_ascii=False)


def drop_run_facts(value, path=()):
    if isinstance(value, dict):
        generated = value.get("relativePath") == GENERATED_AT_RUN
        for key, v in value.items():
            here = path + (key,)
            if here[-2:] in RUN_FACTS or (generated and key in ("mtimeMs", "signature")):
                value[key] = "{run}"
            else:
                drop_run_facts(v, here)
    elif isinstance(value, list):
        for v in value:
            drop_run_facts(v, path)
    return value


class Normaliser:
    def __init__(self, roots):
        # Each folder as given, resolved and percent-encoded; longest first, so that a folder
        # inside another takes its own name.
        forms = {}
        for name, path in roots.items():
            for p in (os.path.abspath(path).rstrip("/"), os.path.realpath(path).rstrip("/")):
                forms.setdefault(p, name)
                forms.setdefault(urllib.parse.quote(p), name)
        self.roots = [(re.compile(re.escape(form) + r'(?=[/"<\s]|$)'), "{%s}" % name)
                      for form, name in sorted(forms.items(), key=lambda f: (-len(f[0]), f[0]))]
        self.numbers = {}

    def _number(self, kind, value):
        seen = self.numbers.setdefault(kind, {})
        return seen.setdefault(value, len(seen) + 1)

    def text(self, text):
        text = ASSET.sub(check_uid, text)
        for pattern, placeholder in self.roots:
            text = pattern.sub(placeholder, text)
        for pattern, kind, group in TOKENS:
            if group is None:
                text = pattern.sub(lambda m, k=kind: m.group(1) + "{%s}" % k, text)
            else:
                text = pattern.sub(lambda m, k=kind, g=group: m.group(1) + "{%s-%d}" % (
                    k, self._number(k, m.group(g))) + m.string[m.end(g):m.end()], text)
        return text

    def json_value(self, value):
        return self.text(fmt_json(drop_run_facts(value))) + "\n"

    def json_file(self, path):
        with open(path, encoding="utf-8") as f:
            return self.json_value(json.loads(f.read(), parse_float=Raw, parse_int=Raw))


def wav_facts(path):
    """'fmt' facts, frame count and SHA-256 of the sample data of a RIFF/RF64 WAV file."""
    with open(path, "rb") as f:
        head = f.read(12)
        if len(head) < 12 or head[:4] not in (b"RIFF", b"RF64") or head[8:12] != b"WAVE":
            return "not a WAV file"
        fmt, ds64_data, digest, data_bytes = None, None, None, None
        while True:
            chunk = f.read(8)
            if len(chunk) < 8:
                break
            cid, size = struct.unpack("<4sI", chunk)
            if cid == b"ds64":
                body = f.read(size)
                ds64_data = struct.unpack("<Q", body[8:16])[0]
            elif cid == b"fmt ":
                body = f.read(size)
                fmt = struct.unpack("<HHIIHH", body[:16])
            elif cid == b"data":
                if size == 0xFFFFFFFF and ds64_data is not None:
                    size = ds64_data
                digest, data_bytes, left = hashlib.sha256(), 0, size
                while left > 0:
                    block = f.read(min(left, 1 << 20))
                    if not block:
                        break
                    digest.update(block)
                    data_bytes += len(block)
                    left -= len(block)
                break
            else:
                f.seek(size, os.SEEK_CUR)
            if size & 1:
                f.seek(1, os.SEEK_CUR)
    if fmt is None or digest is None:
        return "no fmt or data chunk"
    _, channels, rate, _, align, bits = fmt
    frames = data_bytes // align if align else 0
    return "%dch %dHz %dbit frames=%d sha256=%s" % (channels, rate, bits, frames, digest.hexdigest())


def natural(row):
    return [int(t) if t.isdigit() else t for t in re.split(r"(\d+)", row[0])]


def read_json(path):
    with open(path, encoding="utf-8") as f:
        return json.loads(f.read(), parse_float=Raw, parse_int=Raw)


def collect(work, norm):
    """Normalised outputs of one run: {golden file name: text}."""
    out = {}
    with open(os.path.join(work, "synced.json"), encoding="utf-8") as f:
        scan, sync = json.loads(f.read(), parse_float=Raw, parse_int=Raw)
    report, result = str(scan["reportPath"]), str(sync["resultPath"])
    out["scan-line.json"] = norm.json_value(scan)
    out["scan-report.json"] = norm.json_file(report)
    out["sync-line.json"] = norm.json_value(sync)
    out["sync-result.json"] = norm.json_value(check_report_fingerprint(read_json(result), read_json(report)))
    for target, suffix in TARGETS:
        base = os.path.join(work, "Day-" + target)
        with open(base + suffix, encoding="utf-8") as f:
            out[target + suffix] = norm.text(f.read())
        out[target + "-line.json"] = norm.json_file(base + ".result.json")
        lines = []
        for folder in ("_mic", "_media"):
            names = sorted(os.listdir(base + folder)) if os.path.isdir(base + folder) else []
            lines.append("%s: %d files" % (folder, len(names)))
            # Listed by their normalised names: the keys in the real ones vary with the clone.
            rows = [(norm.text(n), wav_facts(os.path.join(base + folder, n))) for n in names]
            lines += ["%s/%s %s" % (folder, n, facts) for n, facts in sorted(rows, key=natural)]
        out[target + "-files.txt"] = "\n".join(lines) + "\n"
    return out


def read_golden(folder):
    if not os.path.isdir(folder):
        return {}
    golden = {}
    for name in sorted(os.listdir(folder)):
        with open(os.path.join(folder, name), encoding="utf-8") as f:
            golden[name] = f.read()
    return golden


def write_golden(folder, outputs):
    os.makedirs(folder, exist_ok=True)
    for name in os.listdir(folder):
        if name not in outputs:
            os.remove(os.path.join(folder, name))
    for name, text in outputs.items():
        with open(os.path.join(folder, name), "w", encoding="utf-8") as f:
            f.write(text)


def compare(golden, current, max_lines=60):
    """Messages for every difference; the first differing file gets a unified diff."""
    messages = []
    # In the order the run wrote them, so that the first difference is the earliest cause.
    for name in list(current) + sorted(set(golden) - set(current)):
        if name not in current:
            messages.append("missing from this run: %s" % name)
        elif name not in golden:
            messages.append("not in the golden copies: %s" % name)
        elif golden[name] != current[name]:
            if not any(m.startswith("---") for m in messages):
                diff = list(difflib.unified_diff(golden[name].splitlines(), current[name].splitlines(),
                                                 "golden/" + name, "current/" + name, n=2, lineterm=""))
                cut = diff[:max_lines]
                if len(diff) > max_lines:
                    cut.append("... %d more diff lines" % (len(diff) - max_lines))
                messages.append("\n".join(cut))
            else:
                messages.append("differs too: %s" % name)
    return messages


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--build", required=True, help="the build folder")
    ap.add_argument("--work", help="the read-back work folder (default BUILD/tests/readback/sample)")
    ap.add_argument("--media", help="the generated shoot (default BUILD/test-media/sample-shoot)")
    ap.add_argument("--source", default=os.path.dirname(os.path.dirname(HERE)), help="the clone")
    ap.add_argument("--golden", default=os.path.join(HERE, "sample-shoot"))
    ap.add_argument("--update", action="store_true", help="write this run's outputs as the golden copies")
    a = ap.parse_args()
    work = a.work or os.path.join(a.build, "tests", "readback", "sample")
    media = a.media or os.path.join(a.build, "test-media", "sample-shoot")
    if not os.path.isfile(os.path.join(work, "synced.json")):
        sys.exit("no read-back outputs in %s: run the export-readback-sample tests first" % work)
    norm = Normaliser({"WORK": work, "MEDIA": media, "BUILD": a.build, "SOURCE": a.source})
    current = collect(work, norm)
    if a.update:
        write_golden(a.golden, current)
        print("wrote %d golden files to %s" % (len(current), a.golden))
        return 0
    messages = compare(read_golden(a.golden), current)
    if not messages:
        print("sample-shoot outputs match the %d golden files" % len(current))
        return 0
    print("sample-shoot outputs differ from the golden copies in %s" % a.golden)
    print("\n".join(messages))
    golden = "" if a.golden == ap.get_default("golden") else " --golden " + os.path.abspath(a.golden)
    print("if the change is meant, refresh them: python3 %s --build %s%s --update" % (
        os.path.abspath(__file__), os.path.abspath(a.build), golden))
    return 1


if __name__ == "__main__":
    sys.exit(main())
