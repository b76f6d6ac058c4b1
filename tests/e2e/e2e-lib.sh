# Shared by the whole-application scripts (sourced, under an X server of their own): process
# bookkeeping, screenshots of the program's window, and the loop that carries
# out what a page script asks through the window title.
#
# The caller sets: shots (screenshot folder), marks (answer folder the page
# watches), app_pid and win (the program and its window).

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
# Seconds since the script started (or since the demo did, when it says so),
# for the lines that say where it is.
SECONDS=${CORVANITE_ELAPSED_S:-0}
stamp() { printf '%4d s' "$SECONDS"; }

# One line per process: "pid state ppid pgid start-time".
processes() {
  { cat /proc/[0-9]*/stat 2>/dev/null || true; } | sed 's/ (.*) / /' | awk '{ print $1, $2, $3, $4, $21 }'
}
# Every descendant of $1 as "pid pgid start-time", down the kernel's lists of
# children. Builtins only: the sampler below runs this ten times a second for
# the program's whole life, and a scan of every process with a pipe of tools
# took most of a core on a loaded machine.
descendants() {
  local queue=("$1") kids line fields list p c i=0
  while [ "$i" -lt "${#queue[@]}" ]; do
    p=${queue[i]}
    i=$((i + 1))
    for list in /proc/"$p"/task/*/children; do
      kids=()
      { read -r -a kids <"$list"; } 2>/dev/null || true
      for c in "${kids[@]}"; do
        { read -r line <"/proc/$c/stat"; } 2>/dev/null || continue
        # The name in brackets may hold spaces: the fields that follow it.
        read -r -a fields <<<"${line##*) }"
        echo "$c ${fields[2]} ${fields[19]}"
        queue+=("$c")
      done
    done
  done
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
check_processes() { # TREE-FILE
  local left
  # WebKit's helper processes end on their own once the program's connection
  # closes, which takes a while on a loaded machine: left means still alive 2 min on.
  for _ in $(seq 1 1200); do
    left=$(survivors "$1")
    [ -z "$left" ] && break
    sleep 0.1
  done
  [ -z "$left" ] || fail "left after the window closed: $left ($(for p in $(echo "$left" | awk '{ print $2 }'); do cat /proc/"$p"/comm 2>/dev/null; done | tr '\n' ' '))"
  echo "   no process left: $(cut -d' ' -f2 "$1" | sort -u | wc -l) process groups seen, none alive"
}

# The window at the top left of the screen: its picture, and a point of the page on the screen.
window_id() { xdotool search --onlyvisible --pid "$1" 2>/dev/null | head -n 1 || true; }
shoot_window() { # WINDOW NAME
  eval "$(xdotool getwindowgeometry --shell "$1")"
  import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$shots/$2.png"
  echo "   $shots/$2.png"
}
# Waits for a window of PID (or for PID to end) with a limit only a hung
# program meets: a loaded machine takes long to start WebKit. Sets win.
wait_window() { # PID
  local end=$((SECONDS + 600))
  win=
  while [ "$SECONDS" -lt "$end" ]; do
    win=$(window_id "$1")
    [ -n "$win" ] && return 0
    kill -0 "$1" 2>/dev/null || return 1
    sleep 0.2
  done
  return 1
}
# Waits until PID has ended, up to SECONDS; false if it still runs.
wait_end() { # PID SECONDS
  local end=$((SECONDS + $2))
  while kill -0 "$1" 2>/dev/null; do
    [ "$SECONDS" -lt "$end" ] || return 1
    sleep 0.1
  done
}

# Carries out the page's requests ("e2e NN VERB ARGS" in the window title)
# until the program ends: shot NAME, click X Y, key KEYS, dismiss (the
# program's dialog), and any VERB the caller handles in `page_request VERB A B`.
# Each is answered with the file $marks/NN. The title reaches us as events:
# one `xprop -spy` per window prints its current title, then every change
# (X property notifications), and ends with the window. A program that
# restarts itself keeps its pid (exec); its new window is found again.
serve_page_requests() {
  local done_id= shot_n=1 line title tag id verb a b dialog
  while kill -0 "$app_pid" 2>/dev/null; do
    if [ -z "$win" ]; then
      wait_window "$app_pid" || break
    fi
    while IFS= read -r -u 3 line; do
      title=${line#*= \"}
      title=${title%\"}
      read -r tag id verb a b <<<"$title" || true
      if [ "$tag" != e2e ] || [ "$id" = "$done_id" ]; then
        continue
      fi
      page_step "$verb" "$a" "$b"
      done_id=$id
      : >"$marks/$id"
    done 3< <(xprop -spy -id "$win" _NET_WM_NAME 2>/dev/null)
    win=
  done
}

# One request of the page, carried out on the window $win.
page_step() { # VERB A B
  local verb=$1 a=$2 b=$3 dialog end
  eval "$(xdotool getwindowgeometry --shell "$win")"
  case $verb in
    shot)
      shot_n=$((shot_n + 1))
      # A dialog of the program shows over the window: the whole screen then.
      last_shot="$shots/$(printf %02d "$shot_n")-$a.png"
      if [ "$(xdotool search --onlyvisible --pid "$app_pid" 2>/dev/null | wc -l)" -gt 1 ]; then
        import -window root "$last_shot"
      else
        shoot_window "$win" "$(printf %02d "$shot_n")-$a" >/dev/null
      fi
      echo "   $(stamp)  $a: $last_shot"
      ;;
    wait) echo "   $(stamp)  waiting for $a $b" ;;
    # The pointer leaves the window after a click: no hover or tooltip in the pictures.
    click) xdotool mousemove $((X + a)) $((Y + b)) click 1 sleep 0.1 mousemove 1599 999 ;;
    key) xdotool windowfocus --sync "$win" key --clearmodifiers "$a" ;;
    dismiss)
      end=$((SECONDS + 600))
      dialog=
      while [ -z "$dialog" ] && [ "$SECONDS" -lt "$end" ]; do
        dialog=$(xdotool search --onlyvisible --pid "$app_pid" 2>/dev/null | grep -v -x "$win" | tail -n 1 || true)
        [ -n "$dialog" ] || sleep 0.2
      done
      [ -n "$dialog" ] || fail "no dialog to dismiss"
      xdotool windowfocus --sync "$dialog" key --clearmodifiers Return
      ;;
    *) page_request "$verb" "$a" "$b" ;;
  esac
}

# Waits for the program and its sampler; the page script's result (the last
# line printed) must hold KEY; a failure names the last screenshot. Sets
# `result` and saves it to SHOTS/result.json.
wait_result() { # OUT-FILE ERR-FILE KEY
  local status=0
  wait "$app_pid" || status=$?
  app_pid=
  wait "$sampler_pid" || true
  result=$(tail -n 1 "$1")
  local picture=
  [ -z "${last_shot:-}" ] || picture="; the last picture of the window (taken when a wait ran out, if one did): $last_shot"
  [ "$status" = 0 ] || fail "the program ended with $status: $result $(tail -n 20 "$2")$picture"
  jq -e --arg key "$3" 'has($key)' <<<"$result" >/dev/null 2>&1 || fail "the page script did not finish: $result$picture; the program's last words: $(tail -n 20 "$2")"
  printf '%s\n' "$result" >"$shots/result.json"
}
