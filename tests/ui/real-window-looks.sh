#!/usr/bin/env bash
# Pictures of the real window (WebKitGTK, the program's own files and engine)
# with the sample shoot dropped and synced: the dark theme, the light theme,
# and dark again with the system's animations off (what the page reads as
# reduced motion). Not a test: screenshots to look at, and one line per run
# saying what the page saw (phase, theme, reduced motion, blur in use).
#
#   bash tests/support/headless-run.sh 1600x1000x24 tests/ui/real-window-looks.sh \
#       BIN-FOLDER SAMPLE-SHOOT OUT-FOLDER
set -euo pipefail
bin=$1
shoot=$2
out=$3
mkdir -p "$out"
work=$(mktemp -d "${TMPDIR:-/tmp}/corvanite-looks-XXXXXX")
trap 'rm -rf "$work"' EXIT

source "$(dirname "$0")/real-window-common.sh"
drop="$(drop_of_cards "$shoot")"$'\n'  # $(...) drops the last line end

# The page waits for the synced timeline, then names each look in the window
# title (through the window command the page may call) and holds it while
# the loop below photographs the window.
cat >"$work/script.js" <<'JS'
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const root = document.documentElement;
const phase = () => document.querySelector('.shell[data-phase]')?.dataset.phase ?? null;
const orb = () => document.querySelector('.orb[data-mode][data-stage]');
const until = async (test, ms) => {
  const end = Date.now() + ms;
  while (!test() && Date.now() < end) await sleep(100);
};
await until(() => orb()?.dataset.mode === 'ready' && orb()?.dataset.stage === 'shown', 90000);
await sleep(700);
orb()?.click();
await until(() => phase() === 'synced', 150000);
await sleep(2500);
const seen = [];
const hold = async (theme) => {
  root.dataset.theme = theme;
  await sleep(800);
  const side = document.querySelector('.side');
  seen.push({
    theme,
    phase: phase(),
    os: root.dataset.os,
    reduced: matchMedia('(prefers-reduced-motion: reduce)').matches,
    sideBlur: side ? getComputedStyle(side).backdropFilter || getComputedStyle(side).webkitBackdropFilter : null,
  });
  await window.__corvanite.invoke('plugin:window|set_title', { value: 'look ' + theme });
  await sleep(2500);
};
await hold('dark');
await hold('light');
return seen;
JS

shoot_run() { # NAME [reduced]
  local name=$1 mode=${2:-}
  local home=$work/$name
  mkdir -p "$home/config/gtk-3.0" "$home/tmp"
  if [ "$mode" = reduced ]; then
    printf '[Settings]\ngtk-enable-animations=false\n' >"$home/config/gtk-3.0/settings.ini"
  fi
  env HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" TMPDIR="$home/tmp" \
    LANG=C.UTF-8 LANGUAGE= LC_ALL= \
    "$bin/corvanite-window-test" --script "$work/script.js" --drop "$drop" >"$home/out" 2>"$home/err" &
  local pid=$! taken=""
  while kill -0 "$pid" 2>/dev/null; do
    local win title
    win=$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | head -n 1 || true)
    title=$([ -n "$win" ] && xdotool getwindowname "$win" 2>/dev/null || true)
    if [[ $title == look\ * && $title != "$taken" ]]; then
      taken=$title
      eval "$(xdotool getwindowgeometry --shell "$win")"
      local file="$out/$name-${title#look }.png"
      import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$file"
      echo "$file"
    fi
    sleep 0.2
  done
  wait "$pid" || true
  echo "$name: $(tail -n 1 "$home/out")"
}

shoot_run window
shoot_run window-reduced reduced
