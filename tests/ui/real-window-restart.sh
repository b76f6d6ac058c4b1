#!/usr/bin/env bash
# Restart in the real window: the program's own page (WebKitGTK) takes a drop
# of a copy of the sample shoot and syncs it on the real engine, then the
# program quits and starts again with the same data folder. Checks: the second
# start shows the synced project again (same clips, a "reopened" toast, no
# error); after one media file of the copy is removed, a third start does not
# reopen it and says so (a warning, the window empty). Every wait is for an
# event, with limits only a hung window meets on a loaded machine.
#
#   bash tests/support/headless-run.sh 1600x1000x24 tests/ui/real-window-restart.sh WINDOW-TEST-HOST SAMPLE-SHOOT
set -euo pipefail
host=$1
shoot=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/corvanite-restart-XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "real-window restart: $*" >&2; exit 1; }

# A copy, so a file can go missing without touching the shared shoot.
cp -a "$shoot" "$work/shoot"
source "$(dirname "$0")/real-window-common.sh"
drop="$(drop_of_cards "$work/shoot")"$'\n'  # $(...) drops the last line end

common='
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const phase = () => document.querySelector(".shell[data-phase]")?.dataset.phase ?? null;
const until = async (what, test, ms) => {
  const end = Date.now() + ms;
  while (!test()) {
    if (Date.now() > end) throw new Error("timed out waiting for " + what + " (phase " + phase() + ")");
    await sleep(50);
  }
};
// Every message the page showed since this script began, each once: on a busy
// machine one may time out before the page is looked at.
const shown = new Set();
const note = () => document.querySelectorAll(".toast[data-kind]").forEach((t) => shown.add(t));
note();
new MutationObserver(note).observe(document.body, { subtree: true, childList: true });
const seen = () => ({
  phase: phase(),
  clips: document.querySelectorAll(".clip-label").length,
  results: document.querySelectorAll(".results__name").length,
  toasts: [...shown].map((t) => t.dataset.kind),
});
'
cat >"$work/first.js" <<JS
$common
const orb = () => document.querySelector(".orb[data-mode][data-stage]");
await until("the scanned shoot", () => phase() === "ready" && orb()?.dataset.mode === "ready" && orb()?.dataset.stage === "shown", 900000);
// The orb ignores a press soon after its face changes: press until the sync runs.
while (phase() === "ready") {
  orb()?.click();
  const next = Date.now() + 1500;
  while (phase() === "ready" && Date.now() < next) await sleep(50);
}
await until("the synced timeline", () => phase() === "synced", 1200000);
await until("the project kept", () => (localStorage.getItem("corvanite.lastProject") ?? "") !== "", 60000);
await sleep(1500);
return seen();
JS
cat >"$work/again.js" <<JS
$common
// Reopening scans the project's folders first: wait for what it ends in.
await until("the project reopened or refused", () => phase() === "synced" || shown.size > 0, 900000);
await sleep(1500);
return seen();
JS

home=$work/home
mkdir -p "$home/tmp"
window() { # NAME SCRIPT [DROP]
  local name=$1 script=$2 status
  set +e
  env HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" TMPDIR="$home/tmp" \
    LANG=C.UTF-8 LANGUAGE= LC_ALL= \
    "$host" --script "$script" ${3:+--drop "$3"} >"$work/$name.out" 2>"$work/$name.err"
  status=$?
  set -e
  result=$(tail -n 1 "$work/$name.out")
  echo "$name: $result"
  [ "$status" -eq 0 ] || fail "the $name window ended with status $status: $(tail -n 5 "$work/$name.err")"
  jq -e 'type == "object" and has("phase")' <<<"$result" >/dev/null 2>&1 ||
    fail "no result from the $name page: $result $(tail -n 5 "$work/$name.err")"
}
check() { # JQ-TEST WHAT
  jq -e "$1" <<<"$result" >/dev/null || fail "$2: $result"
}

window first "$work/first.js" "$drop"
first=$result
check '.phase == "synced" and .clips > 0' "the first start did not sync"

window second "$work/again.js"
check '.phase == "synced"' "the restarted window did not reopen the synced project"
check ".clips == $(jq .clips <<<"$first") and .results == $(jq .results <<<"$first")" "the reopened project is not the one synced"
check '.toasts == ["info"]' "the reopened project was not told, or an error showed"

gone=$(find "$work/shoot" -name 'C0001.MP4' -print -quit)
[ -n "$gone" ] || fail "the shoot has no C0001.MP4 to remove"
rm -f "$gone"
window third "$work/again.js"
check '.phase == "empty"' "a project whose media changed was reopened"
check '.toasts | index("warn") != null' "a project whose media changed was not reopened without a word"
echo "real-window restart: reopened after a restart; refused, with a warning, once a file was gone"
