#!/usr/bin/env bash
# The whole application as a user meets it (run under xvfb-run): the installer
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
mkdir -p "$shots"
home=$work/home
install=$home/.local/share/Corvanite
marks=$home/.local/share/com.corvanite.desktop/e2e
exports=$shots/exports
mkdir -p "$home" "$marks" "$exports" "$work/tmp"
app_pid=

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
cleanup() {
  local status=$?
  if [ -n "$app_pid" ]; then kill "$app_pid" 2>/dev/null || true; fi
  if [ -n "${sampler_pid:-}" ]; then kill "$sampler_pid" 2>/dev/null || true; fi
  [ "$mode" = open ] || rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT

# The fresh home's environment, for `env`: a background `env` keeps the program's own pid.
home_env=(HOME="$home" TMPDIR="$work/tmp" XDG_DATA_HOME= LANG=C.UTF-8 LANGUAGE= LC_ALL=)

# One line per process: "pid state ppid pgid start-time".
processes() {
  { cat /proc/[0-9]*/stat 2>/dev/null || true; } | sed 's/ (.*) / /' | awk '{ print $1, $2, $3, $4, $21 }'
}
# Every descendant of $1 as "pid pgid start-time", from the parent links.
descendants() {
  processes | awk -v root="$1" '
    { parent[$1] = $3; group[$1] = $4; start[$1] = $5 }
    END {
      for (p in parent) {
        for (q = parent[p]; q > 1; q = parent[q]) if (q == root) { print p, group[p], start[p]; break }
      }
    }'
}
# Live processes among the recorded ones (same pid and start time) or in their
# process groups (this script's own group aside).
survivors() {
  local own
  own=$(sed 's/ (.*) / /' /proc/$$/stat | awk '{ print $4 }')
  processes | awk -v own="$own" -v list="$1" '
    BEGIN { while ((getline l < list) > 0) { split(l, f, " "); pid[f[1]] = f[3]; if (f[2] != own) group[f[2]] = 1 } }
    $2 != "Z" && (($1 in pid && pid[$1] == $5) || ($4 in group)) { print "pid " $1 " (group " $4 ")" }'
}
# Records the descendants of $1 until it ends.
sample_tree() {
  while kill -0 "$1" 2>/dev/null; do
    descendants "$1" >>"$2"
    sleep 0.1
  done
}

# The window at the top left of the screen: its picture, and a point of the page on the screen.
window_id() { xdotool search --onlyvisible --pid "$1" 2>/dev/null | head -n 1 || true; }
shoot_window() { # WINDOW NAME
  eval "$(xdotool getwindowgeometry --shell "$1")"
  import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$shots/$2.png"
  echo "   $shots/$2.png"
}

check_media() {
  (cd "$shoot" && sha256sum --quiet -c "$work/media-before.sha256") || fail "media files changed"
  [ "$(cd "$shoot" && find . -type f ! -name '.*' | wc -l)" = "$(wc -l <"$work/media-before.sha256")" ] ||
    fail "files appeared in the shoot"
  echo "   media unchanged: $(wc -l <"$work/media-before.sha256") files, SHA-256 before and after"
}
check_processes() { # TREE-FILE
  local left
  left=$(survivors "$1")
  [ -z "$left" ] || fail "left after the window closed: $left"
  echo "   no process left: $(cut -d' ' -f2 "$1" | sort -u | wc -l) process groups seen, none alive"
}

echo "== media checksums"
(cd "$shoot" && find . -type f ! -name '.*' -print0 | sort -z | xargs -0 sha256sum) >"$work/media-before.sha256"
echo "   $(wc -l <"$work/media-before.sha256") files"

echo "== installing into a fresh home (corvanite-installer /S)"
env "${home_env[@]}" "$bin/corvanite-installer" /S >"$work/install.out" 2>&1 || fail "installer: $(cat "$work/install.out")"
for f in corvanite engine engine-worker binaries/ffmpeg/linux-x64/ffmpeg binaries/ffmpeg/linux-x64/ffprobe; do
  [ -e "$install/$f" ] || fail "not installed: $f"
done
cmp -s "$install/corvanite" "$bin/corvanite" || fail "the installed program is not the built one"

if [ "$mode" = day ]; then
  echo "== the installed program opens and closes"
  env "${home_env[@]}" "$install/corvanite" >"$work/plain.out" 2>&1 &
  app_pid=$!
  : >"$work/plain.tree"
  sample_tree "$app_pid" "$work/plain.tree" &
  sampler_pid=$!
  for _ in $(seq 1 200); do win=$(window_id "$app_pid"); [ -n "$win" ] && break; sleep 0.1; done
  [ -n "$win" ] || fail "the installed program showed no window: $(cat "$work/plain.out")"
  for _ in $(seq 1 100); do
    shoot_window "$win" 01-installed-start >/dev/null
    spread=$(convert "$shots/01-installed-start.png" -format '%[fx:standard_deviation]' info:)
    awk -v s="$spread" 'BEGIN { exit !(s > 0.02) }' && break
    sleep 0.2
  done
  sleep 1.5
  shoot_window "$win" 01-installed-start
  xdotool windowclose "$win"
  for _ in $(seq 1 100); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$app_pid" 2>/dev/null && fail "the installed program did not end when its window closed"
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
  echo "== the installed program on the sample shoot: use it, then close its window"
  # A script that never settles (its resolver kept, or the page would drop it): the window stays.
  echo 'return await new Promise((resolve) => { window.corvaniteOpen = resolve; });' >"$work/script.js"
  start_host --script "$work/script.js"
  echo "   home: $home (installed: $install)"
  wait "$app_pid" || true
  app_pid=
  wait "$sampler_pid" || true
  echo "== checks"
  check_media
  check_processes "$work/day.tree"
  echo "open: the window closed; media unchanged, no process left"
  exit 0
fi

echo "== the user's day in the installed program (test hooks)"
{
  printf 'const E2E = { marks: %s, timeoutMs: 30000 };\n' "$(printf '%s' "$marks" | jq -Rs .)"
  cat "$here/app-steps.js"
} >"$work/script.js"
start_host --script "$work/script.js" \
  --dialog "folder $exports" --dialog "name Sample shoot.fcpxml" --dialog "press open" \
  --dialog "folder $exports" --dialog "name Sample shoot.xml" --dialog "press open"
for _ in $(seq 1 200); do win=$(window_id "$app_pid"); [ -n "$win" ] && break; sleep 0.1; done
[ -n "$win" ] || fail "the test host showed no window: $(cat "$work/day.err")"

# Carries out the page's requests, in the window title, until the program ends.
done_id=
shot_n=1
while kill -0 "$app_pid" 2>/dev/null; do
  title=$(xdotool getwindowname "$win" 2>/dev/null || true)
  read -r tag id verb a b <<<"$title" || true
  if [ "$tag" != e2e ] || [ "$id" = "$done_id" ]; then
    sleep 0.05
    continue
  fi
  eval "$(xdotool getwindowgeometry --shell "$win")"
  case $verb in
    shot)
      shot_n=$((shot_n + 1))
      # A dialog of the program shows over the window: the whole screen then.
      if [ "$(xdotool search --onlyvisible --pid "$app_pid" 2>/dev/null | wc -l)" -gt 1 ]; then
        import -window root "$shots/$(printf %02d "$shot_n")-$a.png"
        echo "   $shots/$(printf %02d "$shot_n")-$a.png"
      else
        shoot_window "$win" "$(printf %02d "$shot_n")-$a"
      fi
      ;;
    # The pointer leaves the window after a click: no hover or tooltip in the pictures.
    click) xdotool mousemove $((X + a)) $((Y + b)) click 1 sleep 0.1 mousemove 1599 999 ;;
    key) xdotool windowfocus --sync "$win" key --clearmodifiers "$a" ;;
    dismiss)
      for _ in $(seq 1 100); do
        dialog=$(xdotool search --onlyvisible --pid "$app_pid" 2>/dev/null | grep -v -x "$win" | tail -n 1 || true)
        [ -n "$dialog" ] && break
        sleep 0.1
      done
      [ -n "$dialog" ] || fail "no dialog to dismiss"
      xdotool windowfocus --sync "$dialog" key --clearmodifiers Return
      ;;
  esac
  done_id=$id
  : >"$marks/$id"
done
status=0
wait "$app_pid" || status=$?
app_pid=
wait "$sampler_pid" || true
result=$(tail -n 1 "$work/day.out")
[ "$status" = 0 ] || fail "the program ended with $status: $(tail -n 20 "$work/day.err")"
jq -e 'has("finals")' <<<"$result" >/dev/null 2>&1 || fail "the day did not finish: $result"
printf '%s\n' "$result" >"$shots/result.json"

echo "== what the window showed"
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

echo "== checks"
jq -e '.hebrew.dir == "rtl" and .english.dir != "rtl"' <<<"$result" >/dev/null || fail "the language switch"
jq -e '.hero.restored == .hero.synced and .hero.removed != .hero.synced' <<<"$result" >/dev/null ||
  fail "the removal and its undo: $(jq -c .hero <<<"$result")"
jq -e '.resolve.hint == "missing"' <<<"$result" >/dev/null || fail "the Linux export menu should say Premiere is not here"
jq -e '[.resolve, .premiere][] | .toast.figures | test("^✓ [0-9]+ · ±[0-9.]+ ms$")' <<<"$result" >/dev/null ||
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
