#!/usr/bin/env bash
# Installs what Corvanite needs, builds it, generates the sample shoot, installs
# the application (its installer package, into a home of its own under the
# build folder) and opens it with the shoot's card folders dropped on it.
#
#   bash scripts/open-demo.sh             # the window on this display
#   bash scripts/open-demo.sh --headless  # the same steps under Xvfb, played
#                                         # through, printing what the window showed
set -euo pipefail
cd "$(dirname "$0")/.."
headless=no
case ${1:-} in
  --headless) headless=yes ;;
  "") ;;
  *) echo "usage: bash scripts/open-demo.sh [--headless]" >&2; exit 2 ;;
esac
if [ "$headless" = no ] && [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "no display to open the window on: run bash scripts/open-demo.sh --headless" >&2
  exit 2
fi

bash scripts/setup.sh
build=${CORVANITE_BUILD:-build}
case $build in /*) ;; *) build="$PWD/$build" ;; esac
echo "== generating the sample shoot"
cmake --build "$build" --target test-media >/dev/null
shoot="$build/test-media/sample-shoot"
echo "   $shoot"

if [ "$headless" = yes ]; then
  xvfb-run -a -s "-screen 0 1600x1000x24" tests/e2e/app-e2e.sh \
    "$build/bin" "$build/e2e-shots" "$shoot" "$PWD/../shared/dtd"
else
  tests/e2e/app-e2e.sh --open "$build/bin" "$shoot" "$build/demo"
fi
