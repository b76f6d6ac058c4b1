#!/usr/bin/env bash
# The setup program in its real window (run under an X server of its own) with a fresh home:
# an English install with progress to the end that starts the installed
# program, a Hebrew install in place over it opened with "Open", and a failing
# install whose error view answers retry, a drag of the card and the close
# button. Screenshots of each view and of the window's icon go to SHOTS.
#
#   setup-window-test.sh BIN-FOLDER SHOTS [TEST-MEDIA]
#
# With TEST-MEDIA, the installed files also run a sync of the sample shoot
# through the desktop shell's engine runner, as the installed program does.
set -euo pipefail
bin=$1
shots=$2
media=${3:-}
mkdir -p "$shots"
work=$(mktemp -d "${TMPDIR:-/tmp}/corvanite-setup-window-XXXXXX")
home=$work/home
install=$home/.local/share/Corvanite
mkdir -p "$home" "$work/tmp"
started=()

# A builtin test per process (the same file as the installed program), not a
# readlink each: this is polled twenty times a second.
installed_pids() {
  for d in /proc/[0-9]*; do
    [ "$d/exe" -ef "$install/corvanite" ] && echo "${d#/proc/}"
  done
  return 0
}
cleanup() {
  for pid in "${started[@]}" $(installed_pids); do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
# A step that fails without a word of its own still says which one it was.
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND" >&2' ERR
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# The setup's shown window; the limit is for one that never maps, even at load 40.
setup_window() {
  local found=""
  for _ in $(seq 1 6000); do
    found=$(xdotool search --onlyvisible --pid "$setup_pid" 2>/dev/null | tail -n 1 || true)
    [ -n "$found" ] && { echo "$found"; return 0; }
    sleep 0.05
  done
  fail "no window of the setup (pid $setup_pid)"
}

# The window is centred on the 1280x800 screen.
shoot() { import -window root -crop 520x340+380+230 +repage "$shots/$1.png"; }

# Waits until the trace holds the line $2, then lets the page paint for $3 s.
# The limit (5 min) is for a setup that never gets there, even at load 40.
wait_for() {
  for _ in $(seq 1 6000); do
    grep -q -F -- "$2" "$work/$1.trace" 2>/dev/null && { sleep "${3:-1}"; return 0; }
    sleep 0.05
  done
  fail "$1: no '$2' in the trace: $(cat "$work/$1.trace" 2>/dev/null)"
}

# Waits for the setup to end and gives its status; the limit (5 min) is for a
# setup that never ends, even at load 40, which then fails saying what it did.
ended() { # NAME
  for _ in $(seq 1 6000); do kill -0 "$setup_pid" 2>/dev/null || break; sleep 0.05; done
  kill -0 "$setup_pid" 2>/dev/null &&
    fail "$1: the setup did not end; its trace: $(cat "$work/$1.trace" 2>/dev/null) $(tail -c 2000 "$work/$1.out" 2>/dev/null)"
  wait "$setup_pid"
}

start_setup() { # NAME LANG [NAME=VALUE...]
  local name=$1 lang=$2
  shift 2
  env HOME="$home" TMPDIR="$work/tmp" LANG="$lang" LANGUAGE= LC_ALL= XDG_DATA_HOME= \
    CORVANITE_SETUP_TRACE="$work/$name.trace" "$@" "$bin/corvanite_setup" >"$work/$name.out" 2>&1 &
  setup_pid=$!
  started+=("$setup_pid")
}

# Progress values in the order the page got them; each at least the one before.
check_ticks() { # NAME MAX
  awk -v max="$2" '/^eval setupProgress\(0\./ {
      v = substr($0, 20) + 0
      if (v < last) { print "progress went back: " v " after " last; bad = 1 }
      if (v > max) { print "progress above " max ": " v; bad = 1 }
      last = v; n++
    }
    END { if (n == 0) { print "no progress tick"; bad = 1 } exit bad }' "$work/$1.trace" ||
    fail "$1: progress"
}

expect_sequence() { # NAME
  local got
  got=$(grep -v '^eval setupProgress(0\.' "$work/$1.trace" | grep -v '^command ')
  local want="eval document.body.classList.add('native'); setupVersion('0.2.9');
eval setupState('installing'); setupProgress(0.02, 'copying');
eval setupProgress(1, 'shortcuts');
eval setupState('done');
exit 0"
  [ "$got" = "$want" ] || fail "$1: page calls were:
$got"
}

echo "== English, fresh home"
start_setup en en_US.UTF-8
wait_for en "eval setupProgress(1, 'shortcuts')" 0.2
shoot setup-en-progress
wait_for en "eval setupState('done')"
shoot setup-en-done
ended en || fail "en: the setup ended with $?"
expect_sequence en
check_ticks en 0.923
for f in corvanite engine engine-worker binaries/ffmpeg/linux-x64/ffmpeg binaries/ffmpeg/linux-x64/ffprobe; do
  [ -e "$install/$f" ] || fail "not installed: $f"
done
[ -f "$home/.local/share/applications/corvanite.desktop" ] || fail "no desktop entry"
[ -z "$(ls -A "$work/tmp")" ] || fail "temporary files left: $(ls -A "$work/tmp")"
for _ in $(seq 1 6000); do [ -n "$(installed_pids)" ] && break; sleep 0.05; done
[ -n "$(installed_pids)" ] || fail "the installed program did not start"
sleep 1.5
import -window root "$shots/installed-app-started.png" # the application's own window, larger than the setup's
echo "   installed program running: pid $(installed_pids | tr '\n' ' ')"
for pid in $(installed_pids); do kill "$pid"; done

if [ -n "$media" ] && [ -x "$bin/corvanite-shellctl" ]; then
  echo "== the installed programs sync the sample shoot"
  ctl() { HOME="$home" XDG_DATA_HOME= "$bin/corvanite-shellctl" --resource-dir "$install" "$@"; }
  scan_job=$(jq -cn --arg s "$media/sample-shoot" '{roots: [$s]}')
  report=$(ctl invoke run_engine "$(jq -cn --arg j "$scan_job" '{runId: "scan", command: "scan", job: $j}')" wait |
    tail -n 1 | jq -er 'select(.ok) | .value.reportPath') || fail "scan through the installed engine"
  sync_job=$(jq -cn --arg r "$report" '{reportPath: $r}')
  ctl invoke run_engine "$(jq -cn --arg j "$sync_job" '{runId: "sync", command: "sync", job: $j}')" wait |
    tail -n 1 >"$work/sync.json"
  jq -e '.ok and (.value.resultPath | length > 0)' "$work/sync.json" >/dev/null ||
    fail "sync through the installed engine: $(head -c 400 "$work/sync.json")"
  jq -r '"   synced: " + (.value.timeline.tracks | length | tostring) + " tracks"' "$work/sync.json" 2>/dev/null || true
fi

echo "== Hebrew, installing in place"
before=$(stat -c %i "$install/engine")
start_setup he he_IL.UTF-8 CORVANITE_SETUP_HOLD_DONE=1
wait_for he "eval setupProgress(1, 'shortcuts')" 0.2
shoot setup-he-progress
window=$(setup_window)
# The program's icon for the task bar and the switcher, as the window offers it,
# looked for in this run, whose setup holds its done view (the first one ends
# by itself, on a loaded machine before its icon was read), and again until it
# is there (the property may come after the window shows).
icon_seen=""
for _ in $(seq 1 600); do
  if /usr/bin/python3 "$(dirname "$0")/window-icon.py" "$window" "$shots/setup-window-icon.png" \
    >"$work/icon.out" 2>&1; then
    icon_seen=1
    break
  fi
  sleep 0.1
done
cat "$work/icon.out"
[ -n "$icon_seen" ] || fail "the setup window offers no icon"
wait_for he "eval setupState('done')"
shoot setup-he-done
# "open" (right-to-left: the primary button is at the right), pressed until the
# page sends it: the setup is told to hold its done view (it would otherwise
# start the program and close a few seconds after it), and on a loaded machine
# that view may still be painting when the state is sent
# (the pause between presses is a poll, not a guess: the loop ends on the answer).
while kill -0 "$setup_pid" 2>/dev/null && ! grep -q -x "command launch" "$work/he.trace"; do
  eval "$(xdotool getwindowgeometry --shell "$window" 2>/dev/null || echo X=-1)"
  [ "$X" -ge 0 ] && xdotool mousemove $((X + 324)) $((Y + 239)) click 1
  sleep 0.2
done
ended he || fail "he: the setup ended with $?"
grep -q -x "command launch" "$work/he.trace" || fail "open sent no launch"
for _ in $(seq 1 6000); do [ -n "$(installed_pids)" ] && break; sleep 0.05; done
sleep 1
[ "$(installed_pids | wc -l)" = 1 ] || fail "the installed program should run once: $(installed_pids | wc -l)"
check_ticks he 0.815 # over a full installation the bar follows the time curve only
[ "$(stat -c %i "$install/engine")" != "$before" ] || fail "the engine was not replaced"
for pid in $(installed_pids); do kill "$pid"; done

echo "== a failing install shows the error view; retry, drag and close answer"
: >"$work/not-a-folder"
start_setup error he_IL.UTF-8 XDG_DATA_HOME="$work/not-a-folder"
wait_for error "eval setupState('error', 'E2')"
shoot setup-he-error
kill -0 "$setup_pid" 2>/dev/null || fail "the setup ended on an error"
window=$(setup_window)
# Clicks at a point of the page (right-to-left: the close button is at the left).
click_at() {
  eval "$(xdotool getwindowgeometry --shell "$window")"
  xdotool mousemove $((X + $1)) $((Y + $2)) click 1
}
# "try again", pressed until the page sends it: on a loaded machine the error
# view may still be painting when its state is sent (the pause is a poll).
for _ in $(seq 1 1500); do
  grep -q -x "command retry" "$work/error.trace" && break
  kill -0 "$setup_pid" 2>/dev/null || break
  click_at 324 241
  sleep 0.2
done
grep -q -x "command retry" "$work/error.trace" || fail "try again sent no retry"
errors() { grep -c -F "setupState('error', 'E2')" "$work/error.trace"; }
for _ in $(seq 1 6000); do [ "$(errors)" -ge 2 ] && break; sleep 0.05; done
[ "$(errors)" -ge 2 ] || fail "retry did not install again"
eval "$(xdotool getwindowgeometry --shell "$window")"
xdotool mousemove $((X + 100)) $((Y + 300)) mousedown 1
sleep 0.3
for step in 1 2 3 4; do xdotool mousemove $((X + 100 + 15 * step)) $((Y + 300 + 10 * step)); sleep 0.1; done
xdotool mouseup 1
moved_x=$X
# The page's drag command and the window's move come when a loaded machine gets to them.
for _ in $(seq 1 1200); do
  eval "$(xdotool getwindowgeometry --shell "$window")"
  grep -q -x "command drag" "$work/error.trace" && [ "$X" != "$moved_x" ] && break
  sleep 0.05
done
grep -q -x "command drag" "$work/error.trace" || fail "pressing the card sent no drag"
[ "$X" != "$moved_x" ] || fail "dragging the card did not move the window"
click_at 29 29 # the close button
ended error || fail "close ended the setup with $?"
grep -q -x "command quit" "$work/error.trace" || fail "close sent no quit"
[ -z "$(ls -A "$work/tmp")" ] || fail "temporary files left after the error"
echo "setup window: all checks passed"
