#!/usr/bin/env bash
# Sync of a generated shoot, cold and cached: wall time, time per worker stage,
# peak memory of engine and worker, against the floor of decoding every file's
# sound once with plain ffmpeg; then the sync's results against the shoot's
# truth. Prints figures; asserts nothing.
#   bench/sync-bench.sh [sample|day|hour] [build folder]
set -euo pipefail
cd "$(dirname "$0")/.."
profile=${1:-sample}
build=${2:-build}
# The engine and its worker, built if they are missing or stale (no benchmark
# program is needed: the configure may leave CORVANITE_BENCH off).
cmake --build "$build" --target engine engine-worker >/dev/null
engine="$PWD/$build/bin/engine"
shoot="$PWD/$build/bench-media/$profile"
/usr/bin/python3 tests/media/generate_media.py --out "$shoot" --profile "$profile" >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

jq -n --arg r "$work/rt" --arg s "$shoot" '{runtimesRoot: $r, roots: [$s]}' >"$work/scan.json"
"$engine" scan "$work/scan.json" | tail -n 1 >"$work/scan.out"
report=$(jq -r .reportPath "$work/scan.out")
echo "shoot: $profile, $(jq .inventory.files "$work/scan.out") files, $(jq '.inventory.footageSec | floor' "$work/scan.out") s of footage"

run_sync() {  # label
  jq -n --arg r "$work/rt" --arg p "$report" '{runtimesRoot: $r, reportPath: $p}' >"$work/sync.json"
  local start end
  start=$(date +%s.%N)
  /usr/bin/time -v -o "$work/time.txt" "$engine" sync "$work/sync.json" >"$work/sync.out"
  end=$(date +%s.%N)
  printf '%s sync: %.1f s wall, engine + worker peak RSS %s kB (largest single process)\n' "$1" \
    "$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')" "$(grep 'Maximum resident' "$work/time.txt" | awk '{print $NF}')"
  # Time per worker stage: from the first line of a stage to the first line of the next.
  jq -r 'select(.stage) | "\(.raw) \(.tMs // empty)"' "$work/sync.out" | awk '
    NF == 2 { if ($1 != stage) { if (stage != "") printf "   %-22s %8.0f ms\n", stage, $2 - t0; stage = $1; t0 = $2 } last = $2 }
    END { if (stage != "") printf "   %-22s %8.0f ms\n", stage, last - t0 }'
}
run_sync cold
cold_result=$(tail -n 1 "$work/sync.out" | jq -r '.resultPath // empty')
run_sync cached

# Against the truth: each recorder's tempo correction beside its true clock.
if [ -n "$cold_result" ]; then
  echo "recorder clocks (true ppm, corrected ppm +- standard error of the fit):"
  jq -r --slurpfile truth "$shoot/truth.json" '
    (.report.corrections // []) as $c
    | $truth[0].files[] | select(.kind == "recorder")
    | (.path | split("/") | last) as $name
    | ([$c[] | select(.name == $name)] | first) as $r
    | if $r then "   \($name): true \(.driftPpm) ppm, corrected \($r.ppm * 1000 | round / 1000) ppm +- \(($r.standardErrorPpm // 0) * 1000 | round / 1000), error \((($r.ppm - .driftPpm) * 1000 | round) / 1000) ppm"
      else "   \($name): true \(.driftPpm) ppm, not corrected" end' "$cold_result"
  # Worst camera / own-piece timing error against the truth: reported here.
fi

# The floor: every included file's sound decoded once, one process per file, one at a time.
start=$(date +%s.%N)
jq -r '.inventory.clips[].path' "$work/scan.out" | while read -r f; do
  ffmpeg -v error -nostdin -i "file:$f" -vn -f null - </dev/null
done
end=$(date +%s.%N)
printf 'floor (plain ffmpeg decode of every file, serial): %.1f s\n' "$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')"

# The export of the cached sync to every target: wall time and the worst error
# of a camera against its own mic piece (head or tail) as the export's check measures it.
result=$(tail -n 1 "$work/sync.out" | jq -r .resultPath)
for target in premiere resolve fcp; do
  jq -n --arg r "$work/rt" --arg p "$report" --arg s "$result" --arg t "$target" --arg o "$work/out/Day-$target.xml" \
    '{runtimesRoot: $r, reportPath: $p, resultPath: $s, target: $t, outPath: $o}' >"$work/export.json"
  start=$(date +%s.%N)
  "$engine" export "$work/export.json" | tail -n 1 >"$work/export.out"
  end=$(date +%s.%N)
  printf 'export %s: %.1f s wall, %s\n' "$target" "$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')" \
    "$(jq -r '.syncCheck | [.pairs[]? | select(.own) | (.headErrMs, .tailErrMs) | select(. != null) | fabs] as $e |
      "\($e | length / 2 | floor) camera/own-piece pairs, worst \($e | max // "n/a") ms, \(.bad | length) bad"' "$work/export.out")"
done
