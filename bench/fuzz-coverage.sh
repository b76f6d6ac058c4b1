#!/usr/bin/env bash
# Line coverage of each reader's source files after fuzz-bench has run it for
# a time: builds fuzz-bench into its own folder with gcov counters in the
# readers' files only (the rest as the release build, so ccache has it), runs
# one reader at a time from zeroed counters, and prints gcov's figure per file.
#   bench/fuzz-coverage.sh [seconds per reader] [build folder]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
build=${2:-build-fuzzcov}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCORVANITE_WERROR=ON -DCORVANITE_BENCH=ON \
  -DCORVANITE_FUZZ_COVERAGE=ON >/dev/null
cmake --build "$build" -j"${JOBS:-3}" --target fuzz-bench >"$build/fuzz-build.log" 2>&1 || {
  tail -n 40 "$build/fuzz-build.log"
  exit 1
}
src=$PWD
# What each reader exercises (whole files: other functions in them count too).
declare -A files=(
  [wav-info]="engine/export/mic-split/hearing/mic-split-wav.cpp"
  [wav-complete]="engine/media/audio-correction-media.cpp"
  [ixml]="engine/media/ixml-file.cpp engine/base/media-metadata.cpp engine/base/xml-read.cpp"
  [ixml-text]="engine/base/media-metadata.cpp engine/base/xml-read.cpp"
  [media-magic]="engine/media/folder-ingest-magic.cpp engine/media/folder-ingest-read.cpp"
  [probe-json]="engine/base/media-metadata.cpp"
  [job-json]="engine/cli/job-keys.cpp engine/cli/engine-config.cpp"
  [report-json]="engine/base/inventory-report.cpp engine/base/folder-ingest-entry.cpp engine/base/json-read.cpp"
  [result-json]="engine/timeline/completed-plan.cpp"
  [xml]="engine/base/xml-read.cpp engine/export/mic-split/check/mic-split-read.cpp"
)
crashes=$(mktemp -d)
trap 'rm -rf "$crashes"' EXIT
for reader in wav-info wav-complete ixml ixml-text media-magic probe-json job-json report-json result-json xml; do
  find "$build" -name '*.gcda' -delete
  "$build/bin/fuzz-bench" --seconds "$seconds" --reader "$reader" --crashes "$crashes" ${FUZZ_ARGS:-} | tail -n 1 || true
  for f in ${files[$reader]}; do
    gcda=$(find "$build" -name "$(basename "$f").gcda" | head -n 1)
    [ -n "$gcda" ] || { echo "   $f: not reached"; continue; }
    line=$(cd "$(dirname "$gcda")" && gcov -n -o "$(basename "$f").o" "$src/$f" 2>/dev/null |
      grep -A1 "File '.*$f'" | tail -n 1 || true)
    echo "   $f: ${line#Lines executed:}"
  done
done
