#!/usr/bin/env bash
# Installs what Corvanite needs on Debian 12 (as root) and builds it.
# Quick when everything is already there: apt runs only for missing packages.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  cmake g++ make pkg-config
  nlohmann-json3-dev libpugixml-dev libfftw3-dev libsoxr-dev libssl-dev libbrotli-dev libcurl4-openssl-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev xvfb xauth x11-utils xdotool imagemagick dbus-daemon
  googletest libgtest-dev libgmock-dev
  ffmpeg sox espeak-ng jq libxml2-utils python3 python3-numpy util-linux openssl
  chromium fonts-noto-cjk libarchive-dev time
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "== installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The window interface: packages from the committed lock (again only when it
# changed), then the build the window host embeds (desktop/ui/dist), before the
# desktop program is built around it.
ui=desktop/ui
if [ -f "$ui/package-lock.json" ]; then
  command -v npm >/dev/null || { echo "== npm (Node.js 20 or later) is needed for the window interface"; exit 1; }
  stamp="$ui/node_modules/.corvanite-lock"
  lock=$(sha256sum "$ui/package-lock.json" | cut -d' ' -f1)
  if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$lock" ]; then
    echo "== installing the window interface's packages"
    (cd "$ui" && npm ci --no-audit --no-fund --loglevel=error)
    echo "$lock" >"$stamp"
  fi
  echo "== building the window interface"
  (cd "$ui" && npm run --silent build >/dev/null)
fi

build=${CORVANITE_BUILD:-build}
echo "== building into $build"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCORVANITE_WERROR=ON >/dev/null
# The build's own progress every half minute, so a long first build shows where it is.
cmake --build "$build" -j"$(nproc)" >"$build/build.log" 2>&1 &
builder=$!
while ! timeout 30 tail --pid="$builder" -f /dev/null; do
  echo "   $(grep -o '^\[ *[0-9]*%\]' "$build/build.log" | tail -n 1 || true)"
done
if ! wait "$builder"; then
  grep -E -B2 -A8 'error|Error' "$build/build.log" | head -n 200
  echo "== build failed (full log: $build/build.log)"
  exit 1
fi
