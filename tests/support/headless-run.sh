#!/usr/bin/env bash
# Runs a command under an X server of its own: Xvfb picks a free display
# itself (-displayfd), so window tests started side by side never race for
# one display number as `xvfb-run -a` can. Exits with the command's status;
# the server goes with the command, also when CTest stops it.
#
#   headless-run.sh SCREEN COMMAND [ARGS...]     e.g. SCREEN 1600x1000x24
set -u
screen=$1
shift
dir=$(mktemp -d "${TMPDIR:-/tmp}/corvanite-xvfb-XXXXXX")
xvfb=
child=
stop() {
  if [ -n "$child" ]; then kill "$child" 2>/dev/null; fi
  if [ -n "$xvfb" ]; then kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null; fi
  rm -rf "$dir"
}
trap stop EXIT
trap 'exit 143' TERM INT HUP

# The server writes its number into the pipe once it accepts clients; the
# read ends on that line, or on the pipe's end if the server dies first.
# -noreset: by default the server resets whenever its last client leaves,
# and on a loaded machine a client connecting during that reset is refused
# ("cannot open the display"), e.g. the program starting while a script's
# xdotool looks for its window.
mkfifo "$dir/display"
Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp -noreset 3>"$dir/display" >"$dir/xvfb.log" 2>&1 &
xvfb=$!
number=
read -r number <"$dir/display" || true
if [ -z "$number" ]; then
  echo "headless-run: Xvfb did not start: $(tail -n 5 "$dir/xvfb.log")" >&2
  exit 1
fi
export DISPLAY=":$number"
"$@" &
child=$!
wait "$child"
status=$?
child=
exit "$status"
