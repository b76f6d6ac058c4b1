#!/usr/bin/env bash
# Installs, builds and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
build=${CORVANITE_BUILD:-build}
echo "== running tests"
ctest --test-dir "$build" --output-on-failure -j"$(nproc)" --timeout 900

echo "== running the window interface's tests"
case $build in /*) ;; *) build="$PWD/$build" ;; esac
CORVANITE_ENGINE="$build/bin/engine" CORVANITE_TEST_MEDIA="$build/test-media" \
  npm --prefix desktop/ui run --silent test
