#!/usr/bin/env bash
# What the window costs at rest and while it works: the built package is
# installed into a fresh home (corvanite-installer /S), the installed program
# (with the test host's hooks beside it, as the whole-application test does)
# opens under its own Xvfb and is brought to each state: the empty drop
# screen; the shoot scanned; a sync; synced; after an export to Resolve. At
# rest (every animation finished) it prints the CPU of the program's process
# tree and of the X server over 30 s (utime+stime from /proc, % of one core),
# the median and worst reply time of 50 trivial window commands
# (plugin:app|version, timed in the page) and the canvas drawing calls the
# page made meanwhile; during the sync the CPU of the window's own processes
# (the engine's process group excluded) and of the X server over the sync's
# length, with the reply times of trivial commands sent all along it, and
# that length split at the page's clock into the sync up to its result line
# (what the window costs while the engine works, also second by second) and
# the result's arrival (the synced timeline built: one-time work); and,
# once synced and at rest, the window probed as during the sync (five replies
# and one look at the animations a second): the bench's own share of the
# sync's figure. The load average is printed with each figure (the machine
# may be shared). A screenshot of every state goes to OUT. Prints figures;
# asserts nothing.
#
#   bench/window-cost.sh [sample|day|both] [build folder] [OUT]
#
# WINDOW_COST_REST_SEC (default 30) shortens the resting measures when only
# the sync is compared; WINDOW_COST_NO_BUILD=1 measures a build folder as it
# stands (another checkout's, which is not ours to build).
set -euo pipefail
cd "$(dirname "$0")/.."
which=${1:-both}
build=${2:-build}
out=${3:-$build/window-cost}
here=$(pwd)/bench
rest_sec=${WINDOW_COST_REST_SEC:-30}
if [ -f "$build/CMakeCache.txt" ] && [ -z "${WINDOW_COST_NO_BUILD:-}" ]; then
  cmake --build "$build" --target corvanite corvanite_installer corvanite-window-test engine engine-worker >/dev/null
fi
build=$(cd "$build" && pwd)
mkdir -p "$out"
out=$(cd "$out" && pwd)
bin=$build/bin

# The shoots: the sample, and the half-hour day (copied from the main
# checkout's build when it has one, else generated as the tests do).
media=$build/test-media
shoots=()
case $which in sample) shoots=(sample-shoot) ;; day) shoots=(day-shoot) ;; *) shoots=(sample-shoot day-shoot) ;; esac
for s in "${shoots[@]}"; do
  [ -f "$media/$s/truth.json" ] && continue
  if [ "$s" = day-shoot ] && [ -f /work/main/build/test-media/day-shoot/truth.json ]; then
    mkdir -p "$media" && cp -a /work/main/build/test-media/day-shoot "$media/"
  else
    profile=sample
    [ "$s" = day-shoot ] && profile=day
    /usr/bin/python3 tests/media/generate_media.py --out "$media/$s" --profile "$profile" >/dev/null
  fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/corvanite-window-cost-XXXXXX")
xvfb_pid=
app_pid=
cleanup() {
  if [ -n "$app_pid" ]; then kill "$app_pid" 2>/dev/null || true; fi
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# An X server of our own, so its CPU is ours to read (-noreset: see
# tests/support/headless-run.sh).
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp -noreset >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
exec 3>&-
for _ in $(seq 1 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=:$(head -n 1 "$work/display")
hz=$(getconf CLK_TCK)

# "own other reaped" clock ticks of the tree under $1: utime+stime of the
# processes in its own process group, of those in other groups (the engine
# and its children), and the reaped children's times of its root.
ticks() {
  { cat /proc/[0-9]*/stat 2>/dev/null || true; } | sed 's/ (.*) / /' | awk -v root="$1" '
    { parent[$1] = $3; group[$1] = $4; cpu[$1] = $13 + $14; reaped[$1] = $15 + $16 }
    END {
      own = 0; other = 0
      for (p in parent) {
        inside = (p == root)
        for (q = parent[p]; !inside && q > 1; q = parent[q]) if (q == root) inside = 1
        if (!inside) continue
        if (group[p] == group[root]) own += cpu[p]; else other += cpu[p]
      }
      print own, other, reaped[root] + 0
    }'
}
# "comm=ticks" of every process in the tree under $1, for the breakdown.
each_ticks() {
  { cat /proc/[0-9]*/stat 2>/dev/null || true; } | sed 's/ (\(.*\)) / \1 /' | awk -v root="$1" '
    { name[$1] = $2; parent[$1] = $4; cpu[$1] = $14 + $15 }
    END {
      for (p in parent) {
        inside = (p == root)
        for (q = parent[p]; !inside && q > 1; q = parent[q]) if (q == root) inside = 1
        if (inside) print p, name[p], cpu[p]
      }
    }'
}
# "process/thread ticks" of every thread of the tree's web processes and of
# the host (WebKit and GLib name their threads: a main thread carries the
# process's name), summed by name, to see whether script, painting, IPC or
# the relay of engine lines takes the time.
thread_ticks() {
  local p
  each_ticks "$1" | awk '$2 ~ /^(WebKitWebProces|corvanite-windo)/ { print $1, $2 }' | while read -r p who; do
    { cat /proc/"$p"/task/[0-9]*/stat 2>/dev/null || true; } | awk -v who="${who:0:6}" '
      match($0, /\(.*\)/) {
        name = substr($0, RSTART + 1, RLENGTH - 2); gsub(/ /, "_", name)
        split(substr($0, RSTART + RLENGTH + 1), f, " ")
        print who "/" name, f[12] + f[13]
      }'
  done | awk '{ t[$1] += $2 } END { for (n in t) print n, t[n] }' | sort
}
xticks() { awk '{ sub(/^[^)]*\) /, ""); print $12 + $13 }' "/proc/$xvfb_pid/stat"; }
pct() { awk -v d="$1" -v s="$2" -v hz="$hz" 'BEGIN { printf "%.1f", (s > 0 ? 100 * d / hz / s : 0) }'; }
load() { cut -d' ' -f1-3 /proc/loadavg; }
now() { date +%s.%N; }

# Two rows of the .cpu table from the sync's samples ("ms own other reaped x"):
# the window's own processes and the server from the last sample before the
# click to the last one before the result line reached the page, and from
# there to the end of the samples.
split_sync() { # CLICK-MS RESULT-MS
  awk -v click="$1" -v result="$2" -v hz="$hz" '
    function row(name, a, b) {
      s = (t[b] - t[a]) / 1000
      if (s <= 0) return
      # No engine figure: its processes are counted only once reaped, at the end.
      printf "%s\t%.1f\t%.1f\t-\t-\t-\t%.1f\n", name, 100 * (own[b] - own[a]) / hz / s, 100 * (x[b] - x[a]) / hz / s, s
    }
    { n++; t[n] = $1; own[n] = $2; x[n] = $5
      if ($1 <= click) a = n
      if ($1 <= result) b = n }
    END { if (a && b > a) { row("to its result", a, b); row("the result arriving", b, n) } }' "$work/sync.samples"
}
# The window's own processes second by second from the click to the result
# line: what a sync's start costs against each second after it.
sync_seconds() { # CLICK-MS RESULT-MS
  awk -v click="$1" -v result="$2" -v hz="$hz" '
    { n++; t[n] = $1; own[n] = $2
      if ($1 <= click) a = n
      if ($1 <= result) b = n }
    END {
      if (!a || b <= a) exit
      printf "   the sync up to its result, second by second (%% of a core):"
      for (i = a; i < b; i = j) {
        for (j = i + 1; j < b && t[j] - t[i] < 1000; j++) {}
        printf " %.0f", 100 * (own[j] - own[i]) / hz / ((t[j] - t[i]) / 1000)
      }
      print ""
    }' "$work/sync.samples"
}

window_of() { xdotool search --onlyvisible --pid "$1" 2>/dev/null | head -n 1 || true; }
photo() { # NAME
  eval "$(xdotool getwindowgeometry --shell "$win")"
  import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$out/$1.png"
}

# Carries out the page's requests ("bench NN VERB ARGS" in the window title)
# until the program ends, answering each with the file $marks/NN.
serve() { # SHOOT
  local done_id= title tag id verb a b c d dialog
  while kill -0 "$app_pid" 2>/dev/null; do
    [ -n "$win" ] || win=$(window_of "$app_pid")
    title=$([ -n "$win" ] && xdotool getwindowname "$win" 2>/dev/null || true)
    read -r tag id verb a b c d <<<"$title" || true
    if [ "$tag" != bench ] || [ "$id" = "$done_id" ]; then
      sleep 0.1
      continue
    fi
    case $verb in
      focus) xdotool windowfocus --sync "$win" 2>/dev/null || true ;;
      photo) photo "$1-$a" ;;
      measure)
        photo "$1-$a"
        local t0 t1 x0 x1 l0
        read -r t0 _ _ < <(ticks "$app_pid")
        each_ticks "$app_pid" | sort >"$work/each0"
        x0=$(xticks)
        l0=$(load)
        sleep "$rest_sec"
        read -r t1 _ _ < <(ticks "$app_pid")
        each_ticks "$app_pid" | sort >"$work/each1"
        x1=$(xticks)
        printf '%s\t%s\t%s\t%s\t%s\n' "$a" "$(pct $((t1 - t0)) "$rest_sec")" "$(pct $((x1 - x0)) "$rest_sec")" "$l0" "$(load)" >>"$work/$1.cpu"
        join "$work/each0" "$work/each1" | awk -v s="$a" -v hz="$hz" -v secs="$rest_sec" \
          '{ printf "%s%s %.1f", (n++ ? ", " : "   " s ": "), $2, 100 * ($5 - $3) / hz / secs } END { print "" }' >>"$work/$1.each"
        ;;
      snap)
        if [ "$a" = sync-start ]; then
          # The tree's and the server's ticks four times a second, to split the
          # sync at the page's own clock times (below).
          (while :; do echo "$(date +%s%3N) $(ticks "$app_pid") $(xticks)"; sleep 0.25; done) >"$work/sync.samples" &
          sampler=$!
          read -r s_own s_other s_reaped < <(ticks "$app_pid")
          each_ticks "$app_pid" | sort >"$work/sync0"
          thread_ticks "$app_pid" >"$work/threads0"
          s_x=$(xticks)
          s_t=$(now)
          s_load=$(load)
        else
          local e_own e_other e_reaped e_x secs
          read -r e_own e_other e_reaped < <(ticks "$app_pid")
          e_x=$(xticks)
          secs=$(awk -v a="$s_t" -v b="$(now)" 'BEGIN { printf "%.1f", b - a }')
          each_ticks "$app_pid" | sort >"$work/sync1"
          thread_ticks "$app_pid" >"$work/threads1"
          join -a 2 -e 0 -o 0,1.2,2.2 "$work/threads0" "$work/threads1" | awk -v hz="$hz" -v s="$secs" \
            '{ v = 100 * ($3 - $2) / hz / s; if (v >= 0.1) printf "%s%s %.1f", (n++ ? ", " : "   threads during a sync (web process WebKi/, host corvan/): "), $1, v } END { print "" }' >>"$work/$1.each"
          join "$work/sync0" "$work/sync1" | awk -v hz="$hz" -v s="$secs" \
            '{ printf "%s%s %.1f", (n++ ? ", " : "   during a sync: "), $2, 100 * ($5 - $3) / hz / s } END { print "" }' >>"$work/$1.each"
          kill "$sampler" 2>/dev/null || true
          wait "$sampler" 2>/dev/null || true
          split_sync "$b" "$c" >>"$work/$1.cpu"
          sync_seconds "$b" "$c" >>"$work/$1.each"
          printf 'during a sync\t%s\t%s\t%s\t%s\t%s\t%s\n' "$(pct $((e_own - s_own)) "$secs")" "$(pct $((e_x - s_x)) "$secs")" \
            "$s_load" "$(load)" "$(pct $((e_other - s_other + e_reaped - s_reaped)) "$secs")" "$secs" >>"$work/$1.cpu"
        fi
        ;;
      hover)
        eval "$(xdotool getwindowgeometry --shell "$win")"
        for i in $(seq 0 20); do
          xdotool mousemove $((X + a + (c - a) * i / 20)) $((Y + b + (d - b) * i / 20))
          sleep 0.05
        done
        xdotool mousemove 1599 999
        ;;
      dismiss)
        for _ in $(seq 1 100); do
          dialog=$(xdotool search --onlyvisible --pid "$app_pid" 2>/dev/null | grep -v -x "$win" | tail -n 1 || true)
          [ -n "$dialog" ] && break
          sleep 0.1
        done
        [ -n "$dialog" ] && xdotool windowfocus --sync "$dialog" key --clearmodifiers Return
        xdotool windowfocus --sync "$win" 2>/dev/null || true
        ;;
    esac
    done_id=$id
    : >"$marks/$id"
  done
}

run_session() { # SHOOT SESSION [PICK-STEPS...]
  local shoot=$1 session=$2
  shift 2
  {
    printf 'const BENCH = { marks: %s, session: %s };\n' "$(printf '%s' "$marks" | jq -Rs .)" "$(jq -Rn --arg s "$session" '$s')"
    cat "$here/window-cost-steps.js"
  } >"$work/script.js"
  local args=(--script "$work/script.js")
  if [ $# -gt 0 ]; then
    for step in "$@"; do args+=(--dialog "$step"); done
    args+=(--dialog "folder $work/exports" --dialog "name $shoot.fcpxml" --dialog "press open")
  fi
  env HOME="$home" TMPDIR="$work/tmp" XDG_DATA_HOME= XDG_CONFIG_HOME= LANG=C.UTF-8 LANGUAGE= LC_ALL= \
    "$install/corvanite-window-test" "${args[@]}" >"$work/$session.out" 2>"$work/$session.err" &
  app_pid=$!
  win=
  serve "$shoot"
  wait "$app_pid" || true
  app_pid=
  tail -n 1 "$work/$session.out" >"$work/$session.json"
  jq -e .results "$work/$session.json" >/dev/null 2>&1 || {
    echo "the page script did not finish: $(cat "$work/$session.json") $(tail -n 5 "$work/$session.err")" >&2
    return 1
  }
}

report() { # SHOOT
  local shoot=$1
  jq -s '[.[].results[]]' "$work/empty.json" "$work/day.json" >"$work/results.json"
  echo "== $shoot ($(jq '.files | length' "$media/$shoot/truth.json" 2>/dev/null || echo '?') files; $(nproc) processors)"
  printf '%-24s %9s %8s %14s %10s %10s  %s\n' state "tree %" "X %" "replies ms" "canvas" settle "load (start / end)"
  jq -r '.[] | [.state, (.replies.medianMs // "-"), (.replies.worstMs // "-"), (.replies.n // 0), (.canvasDraws // "-"), (.settleMs // 0), (.engineLines // 0), (.replies.worstAtMs // "-")] | @tsv' \
    "$work/results.json" | while IFS=$'\t' read -r state median worst n canvas settle lines worst_at; do
    local row tree x l0 l1 extra=""
    row=$(awk -F'\t' -v s="$state" '$1 == s' "$work/$shoot.cpu")
    IFS=$'\t' read -r _ tree x l0 l1 engine secs <<<"${row:-$state}"
    if [ "${engine:-}" = - ]; then
      extra=" (window's own processes over ${secs} s of the sync's samples)"
    elif [ -n "${engine:-}" ]; then
      extra=" (window's own processes over ${secs} s; engine ${engine} %; ${lines} engine lines; worst reply ${worst_at} ms into it)"
    fi
    printf '%-24s %9s %8s %14s %10s %9ss  %s / %s%s\n' "$state" "${tree:--}" "${x:--}" "$median/$worst (n=$n)" "$canvas" \
      "$(awk -v m="$settle" 'BEGIN { printf "%.1f", m / 1000 }')" "${l0:--}" "${l1:--}" "$extra"
    engine=
  done
  echo "per process, % of a core (at rest over $rest_sec s; during a sync over its length):"
  cat "$work/$shoot.each"
  jq -r '.[] | select(.mutations) | "while syncing, page changes (count, element, kind): " + (.mutations | join("; ")),
    "while syncing, animations running: " + ((.animations // []) | if length > 0 then join("; ") else "none" end)' "$work/results.json"
}

for shoot in "${shoots[@]}"; do
  home=$work/home-$shoot
  install=$home/.local/share/Corvanite
  marks=$home/.local/share/com.corvanite.desktop/bench
  # The previous shoot's export is a file and its media folder.
  rm -rf "$work/exports"
  rm -f "$work/$shoot.cpu" "$work/$shoot.each"
  mkdir -p "$home" "$marks" "$work/tmp" "$work/exports"
  env HOME="$home" TMPDIR="$work/tmp" XDG_DATA_HOME= "$bin/corvanite-installer" /S >"$work/install.out" 2>&1 ||
    { echo "installer: $(cat "$work/install.out")" >&2; exit 1; }
  cp "$bin/corvanite-window-test" "$install/corvanite-window-test"
  # The card folders, picked in the media picker as a user would.
  pick=("folder $media/$shoot")
  for card in "$media/$shoot"/*/; do pick+=("select ${card%/}"); done
  pick+=("press take")
  run_session "$shoot" empty
  run_session "$shoot" day "${pick[@]}"
  report "$shoot"
done
echo "screenshots: $out"
