#!/usr/bin/env bash
# The whole application as a user meets it (run under an X server of its own): the installer
# package installs into a fresh home, the installed program opens and closes,
# then the installed program's files with the test host's hooks take a drop of
# the sample shoot's card folders and play the user's day (app-steps.js):
# scan, sync, remove a clip and undo, Hebrew and back, export to Resolve and
# to Premiere through the save dialogs. A screenshot of every step goes to
# SHOTS. Checks: every file of the inventory is on the timeline and in both
# exports, the FCPXML is valid against its DTD, no media file changed, and no
# process outlives the window.
#
#   app-e2e.sh BIN-FOLDER SHOTS SAMPLE-SHOOT DTD-FOLDER
#
# Prints what the window showed; the last line is "e2e: all checks passed".
#
#   app-e2e.sh --open BIN-FOLDER SAMPLE-SHOOT FOLDER
#
# The same installation (into FOLDER/home, kept) opened on the current display
# with the card folders dropped, for a person to use; once its window closes,
# the media and process checks.
set -euo pipefail
mode=day
if [ "${1:-}" = --open ]; then
  mode=open
  shift
  bin=$1
  shoot=$2
  work=$3
  rm -rf "$work"
  mkdir -p "$work"
  shots=$work/shots
else
  bin=$1
  shots=$2
  shoot=$3
  dtd=$4
  rm -rf "$shots"
  work=$(mktemp -d "${TMPDIR:-/tmp}/corvanite-e2e-XXXXXX")
fi
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=e2e-lib.sh
. "$here/e2e-lib.sh"
mkdir -p "$shots"
home=$work/home
install=$home/.local/share/Corvanite
marks=$home/.local/share/com.corvanite.desktop/e2e
exports=$shots/exports
mkdir -p "$home" "$marks" "$exports" "$work/tmp"
app_pid=

cleanup() {
  local status=$?
  if [ -n "$app_pid" ]; then kill "$app_pid" 2>/dev/null || true; fi
  if [ -n "${sampler_pid:-}" ]; then kill "$sampler_pid" 2>/dev/null || true; fi
  if [ "$status" -ne 0 ] && [ "$mode" != open ]; then
    # The engine's log and the run's records go with the pictures, for whoever
    # reads the failure (the fresh home goes away).
    (cd "$home/.local/share" 2>/dev/null &&
      find . -type f \( -name '*.log' -o -name '*.json' \) -size -4M -exec cp --parents {} "$shots/" \;) || true
    echo "   the engine's log and the run's records: $shots" >&2
  fi
  [ "$mode" = open ] || rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT

# The fresh home's environment, for `env`: a background `env` keeps the program's own pid.
home_env=(HOME="$home" TMPDIR="$work/tmp" XDG_DATA_HOME= LANG=C.UTF-8 LANGUAGE= LC_ALL=)

check_media() {
  (cd "$shoot" && sha256sum --quiet -c "$work/media-before.sha256") || fail "media files changed"
  [ "$(cd "$shoot" && find . -type f ! -name '.*' | wc -l)" = "$(wc -l <"$work/media-before.sha256")" ] ||
    fail "files appeared in the shoot"
  echo "   media unchanged: $(wc -l <"$work/media-before.sha256") files, SHA-256 before and after"
}

echo "== $(stamp)  media checksums"
(cd "$shoot" && find . -type f ! -name '.*' -print0 | sort -z | xargs -0 sha256sum) >"$work/media-before.sha256"
echo "   $(wc -l <"$work/media-before.sha256") files"

echo "== $(stamp)  installing into a fresh home (corvanite-installer /S)"
env "${home_env[@]}" "$bin/corvanite-installer" /S >"$work/install.out" 2>&1 || fail "installer: $(cat "$work/install.out")"
for f in corvanite engine engine-worker binaries/ffmpeg/linux-x64/ffmpeg binaries/ffmpeg/linux-x64/ffprobe; do
  [ -e "$install/$f" ] || fail "not installed: $f"
done
cmp -s "$install/corvanite" "$bin/corvanite" || fail "the installed program is not the built one"

if [ "$mode" = day ]; then
  echo "== $(stamp)  the installed program opens and closes"
  env "${home_env[@]}" "$install/corvanite" >"$work/plain.out" 2>&1 &
  app_pid=$!
  : >"$work/plain.tree"
  sample_tree "$app_pid" "$work/plain.tree" &
  sampler_pid=$!
  wait_window "$app_pid" || fail "the installed program showed no window: $(cat "$work/plain.out")"
  # The first paint (the screen no longer one colour), or a picture of what is there after 5 min.
  for _ in $(seq 1 1500); do
    shoot_window "$win" 01-installed-start >/dev/null
    spread=$(convert "$shots/01-installed-start.png" -format '%[fx:standard_deviation]' info:)
    awk -v s="$spread" 'BEGIN { exit !(s > 0.02) }' && break
    sleep 0.2
  done
  sleep 1.5
  shoot_window "$win" 01-installed-start
  xdotool windowclose "$win"
  wait_end "$app_pid" 300 || fail "the installed program did not end when its window closed"
  wait "$app_pid" || true
  app_pid=
  wait "$sampler_pid" || true
  check_processes "$work/plain.tree"
fi

# The test host beside the installed files: it finds the installed engine,
# worker and FFmpeg tools as the installed program does.
cp "$bin/corvanite-window-test" "$install/corvanite-window-test"
drop=""
for card in "$shoot"/*/; do
  card=${card%/}
  drop+="file://$(printf '%s' "$card" | jq -sRr @uri | sed 's/%2F/\//g')"$'\r\n'
done
: >"$work/day.tree"
start_host() { # ARGS...
  env "${home_env[@]}" "$install/corvanite-window-test" --drop "$drop" "$@" >"$work/day.out" 2>"$work/day.err" &
  app_pid=$!
  sample_tree "$app_pid" "$work/day.tree" &
  sampler_pid=$!
}

if [ "$mode" = open ]; then
  echo "== $(stamp)  the installed program on the sample shoot: use it, then close its window"
  # A script that never settles (its resolver kept, or the page would drop it): the window stays.
  echo 'return await new Promise((resolve) => { window.corvaniteOpen = resolve; });' >"$work/script.js"
  start_host --script "$work/script.js"
  echo "   home: $home (installed: $install)"
  wait "$app_pid" || true
  app_pid=
  wait "$sampler_pid" || true
  echo "== $(stamp)  checks"
  check_media
  check_processes "$work/day.tree"
  echo "open: the window closed; media unchanged, no process left"
  exit 0
fi

echo "== $(stamp)  the user's day in the installed program (test hooks)"
{
  printf 'const E2E = { marks: %s, timeoutMs: 300000 };\n' "$(printf '%s' "$marks" | jq -Rs .)"
  cat "$here/app-steps.js"
} >"$work/script.js"
start_host --script "$work/script.js" \
  --dialog "folder $exports" --dialog "name Sample shoot.fcpxml" --dialog "press open" \
  --dialog "folder $exports" --dialog "name Sample shoot.xml" --dialog "press open"
wait_window "$app_pid" || fail "the test host showed no window: $(cat "$work/day.err")"
page_request() { fail "unknown request from the page: $*"; }
serve_page_requests
wait_result "$work/day.out" "$work/day.err" finals

echo "== $(stamp)  what the window showed"
jq -r '
  (.log[] | "   \(.at / 1000 | floor) s \(.shot): phase \(.phase), orb \(.orb.mode // "-"), \(.counts // "-")" +
     (if .hero then ", \(.hero)" else "" end) + (if .dir == "rtl" then " [rtl]" else "" end)),
  "   removed \(.removedName): \(.removedToast.text)",
  "   undo: \(.undoneToast.text)",
  "   files synced: \(.hero.synced) (after the removal: \(.hero.removed); after undo: \(.hero.restored))",
  "   Hebrew: dir \(.hebrew.dir), lang \(.hebrew.lang), \(.hebrew.counts)",
  "   export menu hint: \(.resolve.hint)",
  "   Resolve: \(.resolve.toast.text) | sync check \(.resolve.toast.figures)",
  "   Premiere: \(.premiere.toast.text) | sync check \(.premiere.toast.figures)",
  "   the day took \(.elapsedMs / 1000 | floor) s in the window"' <<<"$result"

echo "== $(stamp)  checks"
jq -e '.hebrew.dir == "rtl" and .english.dir != "rtl"' <<<"$result" >/dev/null || fail "the language switch"
jq -e '.hero.restored == .hero.synced and .hero.removed != .hero.synced' <<<"$result" >/dev/null ||
  fail "the removal and its undo: $(jq -c .hero <<<"$result")"
jq -e '.resolve.hint == "missing"' <<<"$result" >/dev/null || fail "the Linux export menu should say Premiere is not here"
jq -e '[.resolve, .premiere][] | .toast.figures | test("^[0-9]+ pairs? checked · worst error [0-9.]+ ms")' <<<"$result" >/dev/null ||
  fail "the sync check figures"
jq -e '[.resolve, .premiere][] | .result.syncCheck | (.bad | length) == 0 and .checked > 0' <<<"$result" >/dev/null ||
  fail "the sync check found pairs out of limit"
fcpxml="$exports/Sample shoot.fcpxml"
premiere="$exports/Sample shoot.xml"
[ -f "$fcpxml" ] && [ -f "$premiere" ] || fail "export files: $(ls "$exports")"
xmllint --noout --dtdvalid "$dtd/FCPXMLv1_10.dtd" "$fcpxml" || fail "the FCPXML is not valid"
xmllint --noout "$premiere" || fail "the Premiere XML is not well-formed"
python3 "$here/plan-check.py" "$shots/result.json" "$fcpxml" "$premiere" || fail "files lost from the plan"

check_media

# The engines the page saw lead process groups of their own.
jq -r '.pids[]' <<<"$result" | while read -r pid; do echo "$pid $pid -"; done >>"$work/day.tree"
check_processes "$work/day.tree"
echo "e2e: all checks passed"
