#!/usr/bin/env bash
# Installs what Corvanite needs, builds it, generates the sample shoot, installs
# the application (its installer package, into a home of its own under the
# build folder) and opens it with the shoot's card folders dropped on it.
#
#   bash scripts/open-demo.sh             # the window on this display
#   bash scripts/open-demo.sh --headless  # the same steps under Xvfb, played
#                                         # through, printing what the window showed
#
# Every step is printed with the seconds since the start; a failure says what
# was awaited and names the window's last screenshot.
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

step() { printf '== %4d s  %s\n' "$SECONDS" "$*"; }
step "installing what is missing and building"
bash scripts/setup.sh
build=${CORVANITE_BUILD:-build}
case $build in /*) ;; *) build="$PWD/$build" ;; esac
step "generating the sample shoot"
if ! cmake --build "$build" --target test-media >"$build/test-media.log" 2>&1; then
  tail -n 20 "$build/test-media.log"
  echo "== the sample shoot could not be generated (log: $build/test-media.log)" >&2
  exit 1
fi
{ grep -E '^(generated|up to date)' "$build/test-media.log" || true; } | sed 's/^/   /'
shoot="$build/test-media/sample-shoot"

# The window's scripts go on counting from here.
export CORVANITE_ELAPSED_S=$SECONDS
if [ "$headless" = yes ]; then
  # A screen and a session bus of their own (dconf and GTK look for one).
  bash tests/support/headless-run.sh 1600x1000x24 dbus-run-session -- tests/e2e/app-e2e.sh \
    "$build/bin" "$build/e2e-shots" "$shoot" "$PWD/../shared/dtd"
elif [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  dbus-run-session -- tests/e2e/app-e2e.sh --open "$build/bin" "$shoot" "$build/demo"
else
  tests/e2e/app-e2e.sh --open "$build/bin" "$shoot" "$build/demo"
fi
step "done"
