#!/usr/bin/env bash
# Installs, builds, generates a small sample shoot and runs the engine on it:
# scan, then sync, then a short summary checked against the shoot's truth.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
build=${CORVANITE_BUILD:-build}
engine="$PWD/$build/bin/engine"

echo "== generating the sample shoot"
cmake --build "$build" --target test-media >/dev/null
shoot="$PWD/$build/test-media/sample-shoot"
echo "   $shoot"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
runtimes="$work/runtimes"

echo "== engine runtime"
jq -n --arg r "$runtimes" '{runtimesRoot: $r}' >"$work/runtime.json"
"$engine" runtime "$work/runtime.json" | tail -n 1 |
  jq -r '"   ffmpeg: \(.ffmpeg) (usable: \(.ffmpegOk))\n   ffprobe: \(.ffprobe) (usable: \(.ffprobeOk))"'

echo "== engine scan"
jq -n --arg r "$runtimes" --arg s "$shoot" '{runtimesRoot: $r, roots: [$s]}' >"$work/scan.json"
"$engine" scan "$work/scan.json" >"$work/scan.out" || { tail -n 1 "$work/scan.out"; exit 1; }
tail -n 1 "$work/scan.out" | jq -r '.inventory |
  "   \(.files) files: \(.cameras) camera devices, \(.recorders) recorders, \(.footageSec | floor) s of footage",
  (.messages[] | "   set aside: \(.count) \(.code)")'
report=$(tail -n 1 "$work/scan.out" | jq -r .reportPath)

echo "== engine sync"
jq -n --arg r "$runtimes" --arg p "$report" '{runtimesRoot: $r, reportPath: $p}' >"$work/sync.json"
start=$(date +%s)
"$engine" sync "$work/sync.json" >"$work/sync.out" || { tail -n 1 "$work/sync.out"; exit 1; }
echo "   finished in $(( $(date +%s) - start )) s"
result=$(tail -n 1 "$work/sync.out" | jq -r .resultPath)
python3 scripts/sync-summary.py "$shoot/truth.json" "$work/sync.out" "$result"

echo "== engine export (Premiere Pro)"
out="$PWD/$build/demo-export/Sample shoot.xml"
mkdir -p "$(dirname "$out")"
jq -n --arg r "$runtimes" --arg p "$report" --arg q "$result" --arg o "$out" \
  '{runtimesRoot: $r, reportPath: $p, resultPath: $q, target: "premiere", outPath: $o}' >"$work/export.json"
"$engine" export "$work/export.json" >"$work/export.out" || { tail -n 1 "$work/export.out"; exit 1; }
tail -n 1 "$work/export.out" | jq -r '
  "   wrote \(.outPath)",
  "   media linked: \(.verified.ok) of \(.verified.total)",
  "   mic pieces: \(.micSplit.pieces // 0) cut, \((.micSplit.failed // []) | length) failed",
  "   sync check: \(.syncCheck.checked) camera/recorder pairs measured, worst \(.syncCheck.maxErrMs) ms, \(.syncCheck.bad | length) out of limit"'
