// Sources of one sync and the compact records built around them.
//
// A source is one media file (a camera file's picture and sound share one
// offset by definition), so each distinct file is analysed and solved once:
//   collectSources        the scan -> its sources, or the failure "TOO_FEW"
//   mergeAnalysisEvidence sources + analysed rows -> copies with `analysis`
//   sourceEvidence        bounded per-source facts for the sync report
//   createReplanDraft     the smallest exact record to plan again from,
//                         or {v 1, error "BAD_REPLAN_DRAFT"}
// The sync stages carry the collected sources as `PlanningSource`s. Ids are
// "s0", "s1", ... in scan order (cameras first, then recorder takes). Pure: arguments are
// never modified, and nothing here throws on bad values; a bad value becomes
// null, and a bad draft the refusal record.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/base/failure.h"
#include "engine/base/json-writer.h"
#include "engine/core/plan-scan.h"
#include "engine/media/envelope-batch.h"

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

// One source as the sync stages carry it, from `collectSources` on (with
// `analysis` once merged): the fields the stages read, its corrected copy,
// its scan items and the whole record for everything else (node id,
// analysis).
// Reading never throws: a field that is not text reads as absent ("" for id
// and kind; an id written as a number reads as its text). Writing starts
// from `record` and puts back, in place, only the fields that no longer read
// as the record does (a field taken away is removed; new keys follow): a
// source read and written unchanged is the same text, unknown keys included.
struct PlanningSource {
  std::string id, kind;  // kind "video" or "audio"
  std::optional<std::string> name, mediaPath, placementPath;
  SourceCorrection correction;
  std::vector<ScanItem> videoItems, audioItems;  // its clips and its takes, in scan order
  Json record = Json::object();  // the source as read, its item lists left empty
};

PlanningSource readPlanningSource(const Json& source);
// How long the snapshot says the source runs: its longest item's outSec -
// inSec (inSec absent reads as 0); 0 when no item says.
double listedDurationSec(const PlanningSource& source);
Json toJson(const PlanningSource& source);
// A list of sources; a value that is not a list reads as none.
std::vector<PlanningSource> readPlanningSources(const Json& sources);
Json toJson(const std::vector<PlanningSource>& sources);

// One source per media file of the scan's items (the failure "TOO_FEW" when
// fewer than two), each with its items as `videoItems` and `audioItems`.
Expected<std::vector<PlanningSource>> collectSources(const AnalysisScan& scan);

// Copies of the sources; those with a row of the same id get `analysis`
// {durationSec, startWallClock, channels, channelMode, fingerprint, hopMs,
// metadata}, each null when the row's value is unusable.
std::vector<PlanningSource> mergeAnalysisEvidence(const std::vector<PlanningSource>& sources,
                                                  const std::vector<envelope::AnalysedRow>& rows);

// Map from source id to its bounded evidence record.
Json sourceEvidence(const std::vector<PlanningSource>& sources);

// `sources`: the usable sources with their correction fields; `solved`: the
// final solve; `ignoredSourceIds`: ids whose analysis failed.
Json createReplanDraft(const Json& sources, const Json& solved, const Json& ignoredSourceIds);

}  // namespace corvanite::plan
