#!/usr/bin/env bash
# The family of generated shoots (tests/family/members) through the engine:
# per member its camera clips findable, locked and misplaced, and whether the
# clip that hears only the repeated music stayed off, against the kept table
# (tests/family/results.json). Prints the table; exits 1 on a regression.
#   bench/family-sweep.sh [all|small|late|NAME,...] [build folder] [family_sweep.py options...]
# e.g. an older build: bench/family-sweep.sh all /work/wt-old/build --against 5657040
# Shoots are cached under <build>/test-media/family (the small ones are CTest's).
set -euo pipefail
cd "$(dirname "$0")/.."
members=${1:-all}
build=${2:-build}
shift $(( $# < 2 ? $# : 2 ))
if [ -f "$build/CMakeCache.txt" ]; then
  cmake --build "$build" -j3 --target engine engine-worker >/dev/null
fi
build=$(cd "$build" && pwd)
echo "family sweep: $members, engine $build/bin/engine, $(nproc) processors, load $(cut -d' ' -f1 /proc/loadavg)"
exec /usr/bin/python3 tests/family/family_sweep.py --engine "$build/bin/engine" --members "$members" \
  --media "$(pwd)/build/test-media/family" "$@"
