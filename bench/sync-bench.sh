#!/usr/bin/env bash
# Sync of a generated shoot, cold and cached, and its export: wall time, time
# per worker stage and peak memory, against the floor of decoding every file's
# sound once with plain ffmpeg (8 kHz mono, 8 files at a time) measured in the
# same run; then the sync's results against the shoot's truth. Prints figures;
# asserts nothing.
#   bench/sync-bench.sh [sample|day|long-day|hour|event|long-take[-MINUTES]] [build folder]
# long-take: one recorder take of three hours (long-take-20: twenty minutes) at
# 96 kHz on six channels (RF64, past 4 GiB) with camera clips inside it
# (tests/media/generate_long_take.py); about 19 GB, 10-20 minutes to generate.
# CORVANITE_BENCH_CFG: a configuration record for the sync jobs (JSON), to set
# one setting against the defaults, e.g. '{"maxParallelDecodes": 4}'.
# CORVANITE_BENCH_TARGETS: the export targets timed (default "premiere resolve
# fcp"; empty: the sync alone).
# CORVANITE_BENCH_TREE_LOG: a path prefix; each export's memory samples, every
# process of the tree with its PSS (bench/tree-peak.py), are kept at
# <prefix>-<target>.txt.
# CORVANITE_BENCH_JSON: a file the figures are appended to as JSON lines too
# (the shoot, the floor, each sync and export, each stage), for bench/growth.sh.
# Processor time (user and system seconds of the engine and every child it
# waited for, GNU time's) is printed beside the wall time: on a busy machine
# the wall time moves with the load, the processor time far less.
# The day and the event are the shoots the tests use (<build>/test-media/day-shoot and
# event-shoot, made by `ctest -R generate-test-media-day|event`); the other profiles go
# to <build>/bench-media.
# A folder without a CMake cache is taken as programs already built (bin/engine).
set -euo pipefail
cd "$(dirname "$0")/.."
profile=${1:-sample}
build=${2:-build}
# The engine and its worker, built if they are missing or stale (no benchmark
# program is needed: the configure may leave CORVANITE_BENCH off).
if [ -f "$build/CMakeCache.txt" ]; then
  cmake --build "$build" --target engine engine-worker >/dev/null
fi
build=$(cd "$build" && pwd)
engine="$build/bin/engine"
case "$profile" in
  day) shoot="$build/test-media/day-shoot" ;;
  event) shoot="$build/test-media/event-shoot" ;;
  *) shoot="$build/bench-media/$profile" ;;
esac
case "$profile" in
  long-take*) minutes=${profile#long-take}; minutes=${minutes#-}
    /usr/bin/python3 tests/media/generate_long_take.py --out "$shoot" --take-minutes "${minutes:-180}" >/dev/null ;;
  *) /usr/bin/python3 tests/media/generate_media.py --out "$shoot" --profile "$profile" >/dev/null ;;
esac
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

seconds() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", b - a }'; }
peak_mb() { awk '/Maximum resident/ { printf "%.0f", $NF / 1024 }' "$1"; }
# The engine and every process under it together (bench/tree-peak.py, sampled
# every 50 ms): proportional set sizes summed, and resident sizes summed (each
# process's shared libraries counted in full: an upper bound).
tree_mb() { cut -d' ' -f1 "$1"; }
tree_rss_mb() { cut -d' ' -f2 "$1"; }
cpu_sec() { awk '/User time/ { u = $NF } /System time/ { s = $NF } END { printf "%.1f", u + s }' "$1"; }
load() { cut -d' ' -f1 /proc/loadavg; }
record() { [ -z "${CORVANITE_BENCH_JSON:-}" ] || jq -cn "$@" >>"$CORVANITE_BENCH_JSON"; }

jq -n --arg r "$work/rt" --arg s "$shoot" '{runtimesRoot: $r, roots: [$s]}' >"$work/scan.json"
"$engine" scan "$work/scan.json" | tail -n 1 >"$work/scan.out"
report=$(jq -r .reportPath "$work/scan.out")
echo "shoot: $profile, $(jq .inventory.files "$work/scan.out") files, $(jq '.inventory.footageSec | floor' "$work/scan.out") s of footage, $(nproc) processors, load $(load)"
record --arg p "$profile" --argjson f "$(jq .inventory.files "$work/scan.out")" \
  --argjson s "$(jq .inventory.footageSec "$work/scan.out")" --argjson l "$(load)" \
  '{kind: "shoot", profile: $p, files: $f, footageSec: $s, loadStart: $l}'

run_sync() {  # label; sets sync_sec, sync_cpu and sync_mb
  jq -n --arg r "$work/rt" --arg p "$report" --argjson c "${CORVANITE_BENCH_CFG:-{\}}" \
    '{runtimesRoot: $r, reportPath: $p} + (if $c == {} then {} else {cfg: $c} end)' >"$work/sync.json"
  local start end
  start=$(date +%s.%N)
  TREE_PEAK_LOG="$work/tree-log.txt" /usr/bin/python3 bench/tree-peak.py "$work/tree.txt" \
    /usr/bin/time -v -o "$work/time.txt" "$engine" sync "$work/sync.json" >"$work/sync.out"
  end=$(date +%s.%N)
  sync_sec=$(seconds "$start" "$end")
  sync_cpu=$(cpu_sec "$work/time.txt")
  sync_mb=$(tree_mb "$work/tree.txt")
  printf '%s sync: %s s wall, %s s CPU, peak %s MB (engine, worker and ffmpeg children together, PSS; RSS summed %s MB;' \
    "$1" "$sync_sec" "$sync_cpu" "$sync_mb" "$(tree_rss_mb "$work/tree.txt")"
  printf ' largest single process %s MB)\n' "$(peak_mb "$work/time.txt")"
  record --arg r "$1" --argjson w "$sync_sec" --argjson c "$sync_cpu" --argjson m "$sync_mb" \
    '{kind: "sync", run: $r, wallSec: $w, cpuSec: $c, peakMb: $m}'
  # Time per worker stage: from the first line of a stage to the first line of the next.
  jq -r 'select(.stage) | "\(.raw) \(.tMs // empty)"' "$work/sync.out" | awk '
    NF == 2 { if ($1 != stage) { printf "%s\t%s\n", $1, $2; stage = $1 } last = $2 }
    END { if (stage != "") printf "end\t%s\n", last }' |
    /usr/bin/python3 bench/stage-cpu.py "$work/tree-log.txt" "$1 sync" "$sync_cpu"
  # Each corrected copy: from its first `correcting` line to its second.
  jq -r 'select(.raw == "correcting") | [.tMs, .done, .file] | @tsv' "$work/sync.out" | awk -F '\t' '
    !($3 in t0) || $2 == d0[$3] { t0[$3] = $1; d0[$3] = $2; next }
    { printf "     copy %-18s %8.0f ms\n", $3, $1 - t0[$3]; delete t0[$3] }'
}
run_sync cold
cold_sec=$sync_sec cold_cpu=$sync_cpu cold_mb=$sync_mb
cold_result=$(tail -n 1 "$work/sync.out" | jq -r '.resultPath // empty')
# The clips the sync locked, and where, against the truth.
jq -s '[.[0], .[1]]' "$work/scan.out" <(tail -n 1 "$work/sync.out") >"$work/synced.json"
/usr/bin/python3 tests/readback/locked_clips.py "$work/synced.json" "$shoot" | sed 's/^/   /' || true
run_sync cached
cached_sec=$sync_sec cached_cpu=$sync_cpu cached_mb=$sync_mb

# Against the truth: each recorder's tempo correction beside its true clock.
if [ -n "$cold_result" ]; then
  # A recorder is re-timed to the timeline's clock, the reference camera's: its
  # true rate is its clock against that camera's (the scene's when no camera drifts).
  echo "recorder clocks (true ppm against the reference camera, corrected ppm +- standard error of the fit):"
  jq -r --slurpfile truth "$shoot/truth.json" '
    (.report.corrections // []) as $c
    | (.report.deviceClocks.referenceDevice // null) as $device
    | ([.plan.placements[] | select($device != null and .deviceId == $device) | .syncSourceId] | first) as $id
    | (if $id then .report.sourcePaths[$id] // "" else "" end) as $path
    | ([$truth[0].files[] | select(.path as $p | $path | endswith("/" + $p)) | .driftPpm // 0] | first // 0) as $base
    | $truth[0].files[] | select(.kind == "recorder")
    | (.path | split("/") | last) as $name
    | ((.driftPpm // 0) - $base) as $true
    | ([$c[] | select(.name == $name)] | first) as $r
    | if $r then "   \($name): true \($true) ppm, corrected \($r.ppm * 1000 | round / 1000) ppm +- \(($r.standardErrorPpm // 0) * 1000 | round / 1000), error \((($r.ppm - $true) * 1000 | round) / 1000) ppm"
      else "   \($name): true \($true) ppm, not corrected" end' "$cold_result"
fi

# Every device's clock as the sync modelled it, against the truth (the
# reference camera device's clock is 0), and the clips it locked.
if [ -n "$cold_result" ]; then
  /usr/bin/python3 - "$cold_result" "$shoot/truth.json" <<'PY'
import json, os, sys
result, truth = (json.load(open(p)) for p in sys.argv[1:3])
report = result["report"]
by_path = {f["path"]: f for f in truth["files"]}
device_of_file = lambda path: next((f for p, f in by_path.items() if path.endswith("/" + p)), None)
true_dev = {}
for row in result["plan"]["placements"]:
    f = device_of_file(report["sourcePaths"].get(row.get("syncSourceId"), ""))
    if f:
        true_dev[row.get("deviceId")] = f
clocks = report.get("deviceClocks")
if clocks:
    ppm = {d["name"]: d.get("driftPpm", 0) for d in truth["devices"]}
    ref = true_dev.get(clocks["referenceDevice"], {}).get("device")
    base = ppm.get(ref, 0)
    print("device clocks against the reference camera %s (%+.1f ppm against the scene):" % (ref, base))
    print("   %-22s %10s %14s %10s" % ("device", "true ppm", "fitted ppm", "error"))
    fitted = {ref: (0.0, 0.0)}
    for c in clocks["cameras"]:
        fitted[true_dev.get(c["device"], {}).get("device", c["device"])] = (c["ppm"], c["standardErrorPpm"])
    for c in clocks["recorders"]:
        f = device_of_file(report["sourcePaths"].get(c["sourceId"], ""))
        fitted[f["path"] if f else c["sourceId"]] = (c["ppm"], c["standardErrorPpm"])
    for corr in report.get("corrections", []):
        f = device_of_file(report["sourcePaths"].get(corr.get("sourceId"), ""))
        if f:
            fitted[f["path"]] = (corr["ppm"], corr.get("standardErrorPpm", 0))
    for name, (value, se) in fitted.items():
        true_name = by_path[name]["device"] if name in by_path else name
        true = ppm.get(true_name, 0) - base
        print("   %-22s %+10.3f %+8.3f +-%.3f %+10.3f" % (name.split("/")[-1] if "/" in name else name, true, value, se,
                                                      value - true))
PY
fi

# The export of the cached sync to every target: wall time, peak memory and
# the worst error of a camera against its own mic piece (head or tail) as the
# export's check measures it; then the finished file read back against the
# shoot's truth by the independent reader: the worst camera/own-piece error and
# each recorder's correction as the file carries it.
result=$(tail -n 1 "$work/sync.out" | jq -r .resultPath)
export_sec=""
for target in ${CORVANITE_BENCH_TARGETS-premiere resolve fcp}; do
  jq -n --arg r "$work/rt" --arg p "$report" --arg s "$result" --arg t "$target" --arg o "$work/out/Day-$target.xml" \
    '{runtimesRoot: $r, reportPath: $p, resultPath: $s, target: $t, outPath: $o}' >"$work/export.json"
  # The child processes the export starts, counted by strace when it is
  # installed (stopping only at execve, so the export runs at its own speed).
  tracer=()
  if command -v strace >/dev/null; then
    tracer=(strace -f -qq --seccomp-bpf -e trace=execve -e signal=none -s 1024 -v -o "$work/execve.txt")
  fi
  start=$(date +%s.%N)
  # Each line stamped with the ms since the start, for the time per band of the bar.
  # GNU time under strace, so the tracer's own time is not the engine's.
  TREE_PEAK_LOG="$work/tree-log.txt" /usr/bin/python3 bench/tree-peak.py "$work/tree.txt" "${tracer[@]}" \
    /usr/bin/time -v -o "$work/time.txt" "$engine" export "$work/export.json" |
    /usr/bin/python3 -uc 'import sys, time
t0 = time.monotonic()
for line in sys.stdin: sys.stdout.write("%.0f\t%s" % ((time.monotonic() - t0) * 1000, line))' >"$work/export.lines"
  end=$(date +%s.%N)
  tail -n 1 "$work/export.lines" | cut -f2- >"$work/export.out"
  sec=$(seconds "$start" "$end")
  cpu=$(cpu_sec "$work/time.txt")
  [ -n "$export_sec" ] || { export_sec=$sec; export_cpu=$cpu; export_target=$target; }
  record --arg t "$target" --argjson w "$sec" --argjson c "$cpu" --argjson m "$(tree_mb "$work/tree.txt")" \
    '{kind: "export", target: $t, wallSec: $w, cpuSec: $c, peakMb: $m}'
  printf 'export %s: %s s wall, %s s CPU, peak %s MB together (PSS; RSS summed %s MB; largest single process %s MB), %s pieces made, %s\n' \
    "$target" "$sec" "$cpu" "$(tree_mb "$work/tree.txt")" "$(tree_rss_mb "$work/tree.txt")" "$(peak_mb "$work/time.txt")" \
    "$(jq -r '.micSplit.pieces // "no"' "$work/export.out")" "$(jq -r '.syncCheck | [.pairs[]? | select(.own) | (.headErrMs, .tailErrMs) | select(. != null) | fabs] as $e |
      "\($e | length / 2 | floor) camera/own-piece pairs, worst \($e | max // "n/a") ms, \(.bad | length) bad (engine check)"' "$work/export.out")"
  # The bar's bands: up to the pass's first step in order (the portable copies, the layout and the
  # pass's measurements made ahead), the pass in order, its pieces, the check (ahead and in order),
  # writing. The copies alone: when the last one was written (its modification time).
  # What holds the peak: the engine against its children, and the most
  # children at once over the run.
  /usr/bin/python3 - "$work/tree-log.txt" <<'PY'
import sys
rows = []
for line in open(sys.argv[1]):
    t, total, cpu, *procs = line.split()
    procs = [p.rsplit(":", 3) for p in procs]
    rows.append((float(total), int(t), procs))
if rows:
    total, t, procs = max(rows, key=lambda r: r[0])
    kids = [float(p[2]) for p in procs if p[0] == "ffmpeg"]
    engine = sum(float(p[2]) for p in procs if p[0] != "ffmpeg")
    most = max(sum(1 for p in r[2] if p[0] == "ffmpeg") for r in rows)
    kid_peak = max(sum(float(p[2]) for p in r[2] if p[0] == "ffmpeg") for r in rows)
    kid_anon = sum(float(p[3]) for p in procs if p[0] == "ffmpeg")
    print("   at the peak (%d ms): engine %.0f MB, %d ffmpeg %.0f MB (%.1f each, %.1f of it their own heap);"
          " most ffmpeg at once %d, their most %.0f MB"
          % (t, engine, len(kids), sum(kids), sum(kids) / max(1, len(kids)), kid_anon / max(1, len(kids)), most, kid_peak))
PY
  [ -z "${CORVANITE_BENCH_TREE_LOG:-}" ] || cp "$work/tree-log.txt" "$CORVANITE_BENCH_TREE_LOG-$target.txt"
  media="$work/out/Day-${target}_media"
  if [ -d "$media" ]; then
    printf '   portable copies: %s files, %s MB, the last written %s s after the start\n' "$(find "$media" -type f | wc -l)" \
      "$(du -sm "$media" | cut -f1)" "$(seconds "$start" "$(find "$media" -type f -printf '%T@\n' | sort -n | tail -n 1)")"
  fi
  awk -F '\t' '
    BEGIN { split("0.03 0.40 0.70 0.98", edge, " ")
            split("copies+pass-ahead pass-in-order pieces check writing", name, " ")
            b = 1; printf "%s\t0\n", name[1] }
    { p = ($2 ~ /"progress"/) ? $2 : ""; sub(/.*"progress":/, "", p); sub(/[,}].*/, "", p)
      while (p != "" && b <= 4 && p + 0 >= edge[b] - 1e-9) { b++; printf "%s\t%s\n", name[b], $1 }
      last = $1 }
    END { printf "end\t%s\n", last }' "$work/export.lines" |
    /usr/bin/python3 bench/stage-cpu.py "$work/tree-log.txt" "export $target" "$cpu"
  if [ ${#tracer[@]} -gt 0 ]; then
    started() { grep -E "execve\(\"[^\"]*/$1\"" "$work/execve.txt" | grep -E ' = 0$' | grep -cE "$2" || true; }
    printf '   children: %s ffmpeg (%s sound decodes, %s piece cuts), %s ffprobe\n' "$(started ffmpeg .)" \
      "$(started ffmpeg '"f32le"')" "$(started ffmpeg '"pcm_s24le"')" "$(started ffprobe .)"
    # The sound decodes by kind, a start that strace split over two lines
    # included, and the files decoded whole more than once.
    /usr/bin/python3 - "$work/execve.txt" <<'PY'
import collections, re, sys
asked, kinds, wholes = {}, collections.Counter(), collections.Counter()
for line in open(sys.argv[1], errors="replace"):
    pid = line.split(None, 1)[0]
    m = re.search(r'execve\("[^"]*/ffmpeg", (\[.*?\]), \[', line)
    if m:
        asked[pid] = m.group(1)
    if not (line.rstrip().endswith("= 0") and pid in asked):
        continue
    argv = asked.pop(pid)
    if '"f32le"' not in argv:
        continue
    path = re.search(r'"file:([^"]*)"', argv).group(1)
    name = path.rsplit("/", 1)[-1]
    kind = "piece" if "-cam-" in name else "recorder" if name.lower().endswith(".wav") else "camera"
    seek = '"-ss"' in argv
    kinds[(kind, "seek" if seek else "whole")] += 1
    if not seek:
        wholes[path] += 1
print("   sound decodes: " + ", ".join("%s %s %d" % (k, w, n) for (k, w), n in sorted(kinds.items())) +
      "; decoded whole again: %d files" % sum(1 for n in wholes.values() if n > 1))
PY
  fi
  /usr/bin/python3 tests/readback/readback.py "$work/out/Day-$target.xml" "$shoot" --limit-ms 1.0 --ppm-limit 1.0 \
    >"$work/readback.txt" 2>&1 || true
  awk '/^pairs:/ { print "   against the truth: " $0 }
       /^recorder on the timeline/ { rec = 1; print "   " $0; next }
       rec && /^recorder against/ { rec = 0 }
       rec || /^recorder against|^camera against|^FAIL/ { print "   " $0 }' "$work/readback.txt"
done

# The floor: every included file's sound decoded once by plain ffmpeg at the
# analysis rate, 8 files at a time (and one after another, for scale).
jq -r '.inventory.clips[].path' "$work/scan.out" >"$work/files.txt"
start=$(date +%s.%N)
/usr/bin/time -f '%U %S' -o "$work/floor-time.txt" \
  xargs -d '\n' -P 8 -I{} ffmpeg -v error -nostdin -threads 1 -i "file:{}" -vn -ac 1 -ar 8000 -f null - <"$work/files.txt"
end=$(date +%s.%N)
floor_sec=$(seconds "$start" "$end")
floor_cpu=$(awk '{ printf "%.1f", $1 + $2 }' "$work/floor-time.txt")
start=$(date +%s.%N); xargs -d '\n' -P 1 -I{} ffmpeg -v error -nostdin -threads 1 -i "file:{}" -vn -ac 1 -ar 8000 -f null - \
  <"$work/files.txt"; end=$(date +%s.%N)
serial_sec=$(seconds "$start" "$end")
printf 'floor (plain ffmpeg, every file once at 8 kHz mono): %s s 8 at a time (%s s CPU), %s s one after another\n' \
  "$floor_sec" "$floor_cpu" "$serial_sec"
record --argjson w "$floor_sec" --argjson c "$floor_cpu" --argjson s "$serial_sec" --argjson l "$(load)" \
  '{kind: "floor", wallSec: $w, cpuSec: $c, serialWallSec: $s, loadEnd: $l}'

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.1f", a / b; else print "n/a" }'; }
# Each beside the floor twice: wall against wall, processor time against processor time.
versus() { echo "$1 s wall ($(ratio "$1" "$floor_sec") x floor), $2 s CPU ($(ratio "$2" "$floor_cpu") x floor)"; }
echo "summary: cold $(versus "$cold_sec" "$cold_cpu"); cached $(versus "$cached_sec" "$cached_cpu");" \
  "${export_sec:+export ${export_target} $(versus "$export_sec" "$export_cpu"); }floor ${floor_sec} s wall, ${floor_cpu} s CPU;" \
  "peak (engine and children together) ${cold_mb} MB cold, ${cached_mb} MB cached; load at the end $(load)"
