#!/usr/bin/env bash
# Installs, builds, generates a small sample shoot and runs the engine on it.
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

job() {  # job FILE JSON
  printf '%s\n' "$2" >"$1"
}

echo "== engine runtime"
job "$work/runtime.json" "$(jq -n --arg r "$runtimes" '{runtimesRoot: $r}')"
"$engine" runtime "$work/runtime.json" | tail -n 1 | jq -r '"ffmpeg: \(.ffmpeg) (usable: \(.ffmpegOk))\nffprobe: \(.ffprobe) (usable: \(.ffprobeOk))\nplatform: \(.platformArch)"'
