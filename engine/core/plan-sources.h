// Sources of one sync and the compact records built around them.
//
// A source is one media file (a camera file's picture and sound share one
// offset by definition), so each distinct file is analysed and solved once:
//   collectSources        planner snapshot -> {sources} or {error "TOO_FEW"}
//   mergeAnalysisEvidence sources + analysed rows -> copies with `analysis`
//   sourceEvidence        bounded per-source facts for the sync report
//   createReplanDraft     the smallest exact record to plan again from,
//                         or {v 1, error "BAD_REPLAN_DRAFT"}
// Records are JSON objects (the snapshot of the planner adapters, rows as the
// analysis writes them, the solver's result). Ids are "s0", "s1", ... in
// snapshot order (cameras first, then recorder takes). Pure: arguments are
// never modified, and nothing here throws on bad values; a bad value becomes
// null, and a bad draft the refusal record.
#pragma once

#include <optional>
#include <string>

#include "engine/base/json-writer.h"

namespace corvanite::plan {

// The corrected copy a planning source is played from, carried on the source
// as correctionPath, correctionTempo and correctionPhaseDelaySec (the worker
// lays it on, the placement and the re-plan draft read it).
struct SourceCorrection {
  std::optional<std::string> path;      // text only
  std::optional<double> tempo;          // against the original; NaN: present, not a number
  std::optional<double> phaseDelaySec;  // silence put before it; NaN as tempo
};

// Absent keys read as absent.
SourceCorrection readSourceCorrection(const Json& source);
// Sets the fields present on `source` (an object), in the order above; other
// keys stay where they are.
void writeSourceCorrection(Json& source, const SourceCorrection& correction);

// {sources: [Source]} or {error: "TOO_FEW"[, sources]}.
Json collectSources(const Json& scan);

// Shallow copies of the sources; those with a row of the same id get
// `analysis` {durationSec, startWallClock, channels, channelMode, fingerprint,
// hopMs, metadata}, each null when the row's value is unusable.
Json mergeAnalysisEvidence(const Json& sources, const Json& rows);

// Map from source id to its bounded evidence record.
Json sourceEvidence(const Json& sources);

// `sources`: the usable sources with their correction fields; `solved`: the
// final solve; `ignoredSourceIds`: ids whose analysis failed.
Json createReplanDraft(const Json& sources, const Json& solved, const Json& ignoredSourceIds);

}  // namespace corvanite::plan
