#!/usr/bin/env bash
# Builds the engine and its tests with AddressSanitizer and UndefinedBehavior-
# Sanitizer into a folder of their own and runs them; tests that start the
# engine start the sanitized one. The generated media is the main build's.
#   scripts/sanitize-tests.sh [main build folder] [sanitized build folder]
# Prints one line when everything passed; the failures and the sanitizers'
# reports otherwise. Exit status 1 when a test failed or the build did.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
asan=${2:-build-asan}
mkdir -p "$asan" "$build"
media=$(cd "$build" && pwd)/test-media
started=$(date +%s)
cmake -S . -B "$asan" -DCMAKE_BUILD_TYPE=Release -DCORVANITE_SANITIZE=ON \
  -DCORVANITE_MEDIA_DIR="$media" >"$asan/configure.log" 2>&1 || {
  tail -n 40 "$asan/configure.log"
  echo "== the sanitized build did not configure (full log: $asan/configure.log)"
  exit 1
}
cmake --build "$asan" -j"$(nproc)" >"$asan/build.log" 2>&1 || {
  grep -E -B2 -A8 'error|Error' "$asan/build.log" | head -n 100
  echo "== the sanitized build failed (full log: $asan/build.log)"
  exit 1
}
built=$(date +%s)

# Left out: the generated half-hour day and the export read-backs run only in
# the main build; what they exercise the sample shoot's chains exercise here,
# at a fraction of the time an instrumented engine takes over half an hour of audio.
exclude='^(generate-test-media-day|sync-day-shoot|check-test-media-truth)$'
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:detect_stack_use_after_return=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
log="$asan/ctest.log"
status=0
ctest --test-dir "$asan" --output-on-failure -j"$(nproc)" --timeout 1800 -E "$exclude" >"$log" 2>&1 || status=$?
tested=$(date +%s)
if [ "$status" -ne 0 ]; then
  grep -E 'ERROR: AddressSanitizer|ERROR: LeakSanitizer|runtime error:|^SUMMARY: ' "$log" | sort | uniq | head -n 40 || true
  sed -n '/The following tests FAILED/,$p' "$log" | head -n 60
  echo "== full log: $log"
fi
summary=$(grep -E 'tests passed, [0-9]+ tests failed out of' "$log" || echo "no test ran")
echo "   $summary (build $((built - started)) s, tests $((tested - built)) s)"
exit "$status"
