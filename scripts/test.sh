#!/usr/bin/env bash
# Installs, builds and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
build=${CORVANITE_BUILD:-build}
# The benchmark programs are built too (none is run), so they keep up with the engine.
echo "== building the benchmark programs"
cmake -S . -B "$build" -DCORVANITE_BENCH=ON >/dev/null
cmake --build "$build" -j"$(nproc)" >"$build/bench-build.log" 2>&1 || {
  grep -E -B2 -A8 'error|Error' "$build/bench-build.log" | head -n 100
  echo "== the benchmark programs did not build (full log: $build/bench-build.log)"
  exit 1
}
echo "== running tests (the engine's, the desktop's and the window interface's, side by side)"
summary="$build/window-interface.txt"
rm -f "$summary"
status=0
ctest --test-dir "$build" --output-on-failure -j"$(nproc)" --timeout 900 || status=$?

# The engine and its tests again, with AddressSanitizer and UndefinedBehavior-
# Sanitizer (the first error ends the test that met it), over the media the
# main build generated. Quiet unless something fails.
asan=${CORVANITE_ASAN_BUILD:-build-asan}
echo "== the engine's tests under AddressSanitizer and UndefinedBehaviorSanitizer ($asan)"
asan_status=0
bash scripts/sanitize-tests.sh "$build" "$asan" || asan_status=$?
[ "$asan_status" -eq 0 ] || status=1

echo "== the window interface's tests"
if [ -f "$summary" ]; then
  sort "$summary"
  awk '{ p += $(NF-3); f += $(NF-1) } END { printf "%d passed, %d failed\n", p, f }' "$summary"
else
  echo "none ran"
  status=1
fi
exit $status
