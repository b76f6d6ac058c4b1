#!/usr/bin/env bash
# Exports a synced shoot to one target with a held-sound budget small enough
# that the export must let held sound go several times to stay within it, and
# reads the file back as run_readback.sh does. Fails unless the sound was let
# go more than once. Which stage lets go first (the mic pass or the check)
# depends on how the pass's threads meet on a busy machine, so only the total
# is held to.
#   held_sound.sh ENGINE SHOOT SYNCED_FOLDER WORK_FOLDER DTD_FOLDER TARGET MIB
set -euo pipefail
here=$(dirname "$0")
engine=$1 shoot=$2 synced=$3 work=$4 dtd=$5 target=$6 mib=$7
mkdir -p "$work"
# The shoot's scan and sync, reused: each target copies them in by itself.
cp "$synced/synced.json" "$work/synced.json.$target"
mv -f "$work/synced.json.$target" "$work/synced.json"
log="$work/$target.log"
status=0
CORVANITE_HELD_SOUND_MB=$mib READBACK_CLEAN=1 bash "$here/run_readback.sh" "$engine" "$shoot" "$work" "$dtd" "$target" \
  >"$log" 2>&1 || status=1
cat "$log"
line=$(grep '^held sound: ' "$log" || true)
if [[ ! $line =~ let\ go\ ([0-9]+)\ times\ \(([0-9]+)\ in\ the\ mic\ pass\) ]]; then
  echo "FAIL: no held-sound line from the export"
  exit 1
fi
total=${BASH_REMATCH[1]} pass=${BASH_REMATCH[2]}
if (( total <= 1 )); then
  echo "FAIL: held sound let go $total times ($pass in the mic pass) within $mib MiB: the budget no longer makes it trim"
  status=1
fi
exit $status
