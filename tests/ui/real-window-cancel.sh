#!/usr/bin/env bash
# Stop in the real window: the program's own page (WebKitGTK) takes a drop of
# the sample shoot, its job runner scans and starts a sync on the real engine,
# then the orb is pressed again while the sync runs. Checks: the page settles
# the run as cancelled (the project is back as it was before the sync, with no
# error toast) and no process of the engine's group outlives the stop. Every
# wait is for an event, with limits only a hung window meets on a loaded machine.
#
#   bash tests/support/headless-run.sh 1600x1000x24 tests/ui/real-window-cancel.sh WINDOW-TEST-HOST SAMPLE-SHOOT
set -euo pipefail
host=$1
shoot=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/corvanite-cancel-XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "real-window cancel: $*" >&2; exit 1; }

source "$(dirname "$0")/real-window-common.sh"
drop="$(drop_of_cards "$shoot")"$'\n'  # $(...) drops the last line end

cat >"$work/script.js" <<'JS'
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const phase = () => document.querySelector('.shell[data-phase]')?.dataset.phase ?? null;
const orb = () => document.querySelector('.orb[data-mode][data-stage]');
const until = async (what, test, ms) => {
  const end = Date.now() + ms;
  while (!test()) {
    if (Date.now() > end) throw new Error('timed out waiting for ' + what + ' (phase ' + phase() + ')');
    await sleep(50);
  }
};
// The engine's protocol line names its process; the shell runs it as the
// leader of its own process group.
const runs = {};
const lines = {};
window.__corvanite.listen('engine-line', ({ payload }) => {
  lines[payload.runId] = (lines[payload.runId] ?? 0) + 1;
  try {
    const line = JSON.parse(payload.line);
    if (line.protocol && line.pid) runs[payload.runId] = { command: line.command, pid: line.pid };
  } catch {}
});
const syncRun = () => Object.entries(runs).find(([, r]) => r.command === 'sync');

await until('the scanned shoot', () => phase() === 'ready' && orb()?.dataset.mode === 'ready' && orb()?.dataset.stage === 'shown', 900000);
await sleep(700);
const pendingClips = document.querySelectorAll('.clip-label').length;
orb().click();
await until('the sync to run', () => phase() === 'syncing' && syncRun() && orb()?.dataset.mode === 'syncing', 600000);
// The orb ignores a press soon after its face changes (so a double press does
// not stop what the first one started), and it notes the change only once the
// page has drawn it, which on a loaded machine can be a while: press again (as
// a user would) every 1.5 s while it syncs.
const pressed = Date.now();
let presses = 0;
while (phase() === 'syncing') {
  if (orb()?.dataset.mode === 'syncing') {
    orb().click();
    presses += 1;
  }
  const next = Date.now() + 1500;
  while (phase() === 'syncing' && Date.now() < next) await sleep(50);
  if (Date.now() - pressed > 300000) throw new Error('timed out waiting for the sync to stop');
}
const stoppedMs = Date.now() - pressed;
const [runId, run] = syncRun();
const linesAtStop = lines[runId];
await sleep(1500);
return {
  phaseAfter: phase(),
  stoppedMs,
  presses,
  enginePid: run.pid,
  linesAtStop,
  linesLater: lines[runId],
  pendingClips,
  clipsAfter: document.querySelectorAll('.clip-label').length,
  toasts: [...document.querySelectorAll('.toast[data-kind]')].map((t) => t.dataset.kind),
};
JS

home=$work/home
mkdir -p "$home/tmp"
set +e
env HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" TMPDIR="$home/tmp" \
  LANG=C.UTF-8 LANGUAGE= LC_ALL= \
  "$host" --script "$work/script.js" --drop "$drop" >"$work/out" 2>"$work/err"
status=$?
set -e
result=$(tail -n 1 "$work/out")
echo "$result"
[ "$status" -eq 0 ] || fail "the window ended with status $status: $(tail -n 5 "$work/err")"
jq -e 'type == "object"' <<<"$result" >/dev/null 2>&1 || fail "no result from the page: $result $(tail -n 5 "$work/err")"

check() { # JQ-TEST WHAT
  jq -e "$1" <<<"$result" >/dev/null || fail "$2: $result"
}
check '.phaseAfter == "ready"' "the project did not come back as it was before the sync"
check '.toasts | index("error") == null' "a stopped sync showed an error"
check '.linesLater == .linesAtStop' "lines of the stopped run still reached the page"
check '.clipsAfter == .pendingClips' "the pending clips did not come back"
pid=$(jq -r .enginePid <<<"$result")
for _ in $(seq 1 1200); do
  left=$(ps -eo pgid=,stat= | awk -v g="$pid" '$1 == g && $2 !~ /^Z/' | wc -l)
  [ "$left" -eq 0 ] && break
  sleep 0.1
done
[ "$left" -eq 0 ] || fail "$left processes of the engine's group $pid outlived the stop"
echo "real-window cancel: stopped in $(jq -r .stoppedMs <<<"$result") ms, nothing left running"
