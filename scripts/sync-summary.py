"""Prints a short account of a sync against the sample shoot's truth."""
import json
import os
import sys

truth_path, sync_out, result_path = sys.argv[1:4]
truth = json.load(open(truth_path))
with open(sync_out) as lines:
    final = json.loads(lines.read().strip().splitlines()[-1])
timeline = final["timeline"]
report = json.load(open(result_path))["report"]

stats = timeline["stats"]
groups = [g for g in report["groups"] if len(g) >= 2]
print(f"   files: {stats['files']}, locked: {stats['locked']}, to review: {stats['review']}, "
      f"on the shelf: {stats['tail']}, placed by timecode: {stats['tc']}")
print(f"   sync groups: {len(groups)} ({', '.join(str(len(g)) for g in groups)} files)")
for clip in timeline["clips"]:
    if clip["status"] != "locked":
        print(f"   {clip['status']:6s} {clip['name']}: {clip['reason']}")
for c in report["corrections"]:
    print(f"   corrected {c['name']}: {c['ppm']:.1f} ppm, delay {c['phaseDelaySec'] * 1000:.2f} ms, {c['passes']} pass(es)")

by_name = {os.path.basename(f["path"]): f for f in truth["files"] if f["kind"] != "duplicate"}
names = report["sourceNames"]
worst = 0.0
worst_fine = 0.0
for link in report["links"]:
    a, b = by_name.get(names[link["i"]]), by_name.get(names[link["j"]])
    if not a or not b or a["startSec"] is None or b["startSec"] is None:
        continue
    if a.get("driftPpm") or b.get("driftPpm"):
        continue  # a drifting clock has no single true lag
    truth_lag = b["startSec"] - a["startSec"]
    worst = max(worst, abs(link["lagSec"] - truth_lag))
    witnesses = link.get("semanticWitnesses") or []
    if len(witnesses) == 3 and all("waveformLagSec" in w for w in witnesses):
        fine = sorted(w["waveformLagSec"] for w in witnesses)[1]
        worst_fine = max(worst_fine, abs(link["lagSec"] + fine - truth_lag))
print(f"   worst link error against the truth (steady clocks): envelope lag {worst * 1000:.2f} ms, "
      f"fine-timed {worst_fine * 1000:.2f} ms")
