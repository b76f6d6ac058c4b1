#!/usr/bin/env bash
# Structure counts of the engine, printed the same way every time so two
# counts compare: the record types each concept has, the .cpp reads of known
# keys off a typed record's kept JSON (`x.record.value("key")`,
# `json_read::find(x.record, "key")`, ... and read-only aliases of it), and
# the engine's calls that read a solve from JSON, and the lines of public
# headers that name Json.
#
#   bench/structure-counts.sh [TREE]     TREE: a checkout (default: this one)
#   bench/structure-counts.sh -v [TREE]  also lists where each count comes from
set -euo pipefail

verbose=0
if [[ "${1:-}" == "-v" ]]; then verbose=1; shift; fi
tree="${1:-$(cd "$(dirname "$0")/.." && pwd)}"
cd "$tree/engine"

# concept|type names (a definition `struct NAME {` or `struct NAME : ... {` in an engine header;
# a .cpp's own local helper types are not records others share)
concepts=(
  "link|Edge SolveLink DraftLink"
  "witness|SemanticWitness DraftWitness"
  "evidence|SemanticEvidence DraftEvidence"
  "clock edge|ClockEdge"
  "track label|TrackLabel"
  "output contract|OutputContract"
  "dropped source|DroppedSource"
  "premiere row|PlacementRow PremiereInputRow PreparedRow"
)

echo "record types per concept ($tree)"
for entry in "${concepts[@]}"; do
  concept="${entry%%|*}"
  names="${entry#*|}"
  pattern="^\s*struct ($(tr ' ' '|' <<<"$names"))\b[^;]*\{"
  hits=$(grep -rnE --include='*.h' "$pattern" . || true)
  count=$(grep -c . <<<"$hits" || true)
  printf '  %-16s %2d\n' "$concept" "$count"
  if ((verbose)) && [[ -n "$hits" ]]; then sed 's/^/      /' <<<"$hits"; fi
done

reads='(\.|->)record(\.value|\.at|\.contains|\.find|\.count)\("|(\.|->)record\["|(\.|->)record, "'
hits=$(grep -rnE --include='*.cpp' "$reads" . || true)
printf 'kept-record key reads in .cpp   %d\n' "$(grep -c . <<<"$hits" || true)"
if ((verbose)) && [[ -n "$hits" ]]; then sed 's/^/      /' <<<"$hits"; fi
aliases='const Json& \w+ = [A-Za-z_.>-]+(\.|->)record;'
hits=$(grep -rnE --include='*.cpp' "$aliases" . || true)
printf 'kept-record read aliases (.cpp) %d\n' "$(grep -c . <<<"$hits" || true)"
if ((verbose)) && [[ -n "$hits" ]]; then sed 's/^/      /' <<<"$hits"; fi

hits=$(grep -rnE --include='*.cpp' '\bsolveFromJson\(' . | grep -v '^./core/solve.cpp:' || true)
printf 'solveFromJson calls in .cpp     %d\n' "$(grep -c . <<<"$hits" || true)"
if ((verbose)) && [[ -n "$hits" ]]; then sed 's/^/      /' <<<"$hits"; fi

# Public headers: every engine header but a module's private state (*-state.h)
# and the JSON foundation itself.
total=0
for folder in base media core timeline worker cli export; do
  n=$(find "$folder" -name '*.h' ! -name '*-state.h' ! -name 'json-*.h' -print0 |
      xargs -0 -r grep -hE '\bJson\b' | grep -c . || true)
  total=$((total + n))
  printf '  Json lines in %-9s headers %4d\n' "$folder/" "$n"
done
printf 'Json lines in public headers    %d\n' "$total"
