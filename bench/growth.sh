#!/usr/bin/env bash
# How the engine's cost grows with the footage: bench/sync-bench.sh over shoots
# of growing length, then one table of the floor, the cold sync and the export
# in processor seconds (the engine and every child it waited for: far steadier
# than the wall time on a shared machine) and per hour of footage, and one of
# the processor seconds per hour of footage stage by stage. A row whose
# seconds per hour climb with the footage grows faster than the footage.
# Prints figures; asserts nothing.
#   bench/growth.sh [--table] [build folder] [profile...]
# --table: the tables of the figures kept by an earlier run, nothing run.
# Profiles: day long-day event long-take-20 unless named; long-take (three
# hours, about 19 GB) only when named and 60 GB are free. Each shoot's whole
# sync-bench output and figures are kept in <build>/bench-growth/. The export
# timed is Premiere's (CORVANITE_BENCH_TARGETS names others, the first is tabled).
set -euo pipefail
cd "$(dirname "$0")/.."
table_only=false
[ "${1:-}" != --table ] || { table_only=true; shift; }
build=${1:-build}
shift || true
profiles=("$@")
[ ${#profiles[@]} -gt 0 ] || profiles=(day long-day event long-take-20)
out="$build/bench-growth"
mkdir -p "$out"
export CORVANITE_BENCH_TARGETS=${CORVANITE_BENCH_TARGETS-premiere}

figures=()
for profile in "${profiles[@]}"; do
  if $table_only; then
    [ ! -f "$out/$profile.jsonl" ] || figures+=("$out/$profile.jsonl")
    continue
  fi
  case "$profile" in
    long-take*)  # The take, its corrected copy and an export's sound: about a third of a GB a minute.
      minutes=${profile#long-take}; minutes=${minutes#-}
      need=$(( (${minutes:-180} + 2) / 3 ))
      free=$(df -BG --output=avail / | tail -n 1 | tr -dc 0-9)
      if [ "$free" -le "$need" ]; then
        echo "$profile: skipped, $free GB free on / and it needs about $need GB" >&2
        continue
      fi ;;
  esac
  rm -f "$out/$profile.jsonl"
  echo "$profile: running (load $(cut -d' ' -f1 /proc/loadavg)), output in $out/$profile.txt" >&2
  CORVANITE_BENCH_JSON="$out/$profile.jsonl" bench/sync-bench.sh "$profile" "$build" >"$out/$profile.txt" 2>&1
  grep '^summary:' "$out/$profile.txt" | sed "s/^/$profile: /" >&2
  figures+=("$out/$profile.jsonl")
done
[ ${#figures[@]} -gt 0 ] || exit 0

/usr/bin/python3 - "${figures[@]}" <<'PY'
import json, sys

shoots = []
for path in sys.argv[1:]:
    rows = [json.loads(l) for l in open(path)]
    kind = lambda k: [r for r in rows if r["kind"] == k]
    shoot = kind("shoot")[0]
    sync = {r["run"]: r for r in kind("sync")}
    exports = kind("export")
    shoots.append({"name": shoot["profile"], "files": shoot["files"], "hours": shoot["footageSec"] / 3600,
                   "floor": kind("floor")[0], "cold": sync["cold"], "cached": sync["cached"],
                   "export": exports[0] if exports else None,
                   "load": (shoot["loadStart"], kind("floor")[0]["loadEnd"]),
                   "stages": [r for r in kind("stage")
                              if r["run"] == "cold sync" or (exports and r["run"] == "export " + exports[0]["target"])]})
    # A stage met again later in the run (the recall after the corrections) is its own row.
    seen = {}
    for r in shoots[-1]["stages"]:
        seen[(r["run"], r["stage"])] = n = seen.get((r["run"], r["stage"]), 0) + 1
        if n > 1:
            r["stage"] += " %d" % n

target = next((s["export"]["target"] for s in shoots if s["export"]), "none")
print("Growth with the footage (CPU: user + system seconds of the engine and its children; /h: per hour of footage)")
head = ("shoot", "hours", "files", "floor CPU", "cold CPU", "cold wall", "cached CPU", "%s CPU" % target,
        "%s wall" % target, "peak sync/exp MB", "floor CPU/h", "cold CPU/h", "export CPU/h", "cold/floor CPU",
        "export/floor CPU", "load")
print(" | ".join(head))
print(" | ".join("---" for _ in head))
dash = "-"
for s in shoots:
    e, f, c, h = s["export"], s["floor"]["cpuSec"], s["cold"]["cpuSec"], s["hours"]
    print(" | ".join(str(x) for x in (
        s["name"], "%.2f" % h, s["files"], "%.1f" % f, "%.1f" % c, "%.1f" % s["cold"]["wallSec"],
        "%.1f" % s["cached"]["cpuSec"], "%.1f" % e["cpuSec"] if e else dash, "%.1f" % e["wallSec"] if e else dash,
        "%d / %s" % (s["cold"]["peakMb"], e["peakMb"] if e else dash),
        "%.1f" % (f / h), "%.1f" % (c / h), "%.1f" % (e["cpuSec"] / h) if e else dash,
        "%.1f x" % (c / f) if f else dash, "%.1f x" % (e["cpuSec"] / f) if e and f else dash,
        "%.0f-%.0f" % s["load"])))

print()
print("CPU seconds per hour of footage (and in all), stage by stage: the cold sync's stages, then the %s"
      " export's bands; stages under 0.5 s in every shoot together as the last row" % target)
order = []
for s in shoots:
    for r in s["stages"]:
        key = (r["run"], r["stage"])
        if key not in order:
            order.append(key)
cpu_of = lambda s, keys: sum(r["cpuSec"] for r in s["stages"] if (r["run"], r["stage"]) in keys)
small = {k for k in order if all(cpu_of(s, {k}) < 0.5 for s in shoots)}
print(" | ".join(["run", "stage"] + [s["name"] for s in shoots]))
print(" | ".join("---" for _ in range(2 + len(shoots))))
for key in [k for k in order if k not in small] + ([("", "other stages")] if small else []):
    keys = small if key == ("", "other stages") else {key}
    cells = []
    for s in shoots:
        cpu = cpu_of(s, keys)
        hit = any((r["run"], r["stage"]) in keys for r in s["stages"])
        cells.append("%.1f (%.1f s)" % (cpu / s["hours"], cpu) if hit else dash)
    print(" | ".join(list(key) + cells))
PY
