// Sources of one sync and the compact records built around them.
//
// A source is one media file (a camera file's picture and sound share one
// offset by definition), so each distinct file is analysed and solved once:
//   collectSources        the scan -> its sources, or the failure "TOO_FEW"
//   mergeAnalysisEvidence sources + analysed rows -> copies with `analysis`
//   sourceEvidence        bounded per-source facts for the sync report
//   readReplanDraft       the smallest exact record to plan again from,
//                         or none (written {v 1, error "BAD_REPLAN_DRAFT"})
// The sync stages carry the collected sources as `PlanningSource`s. Ids are
// "s0", "s1", ... in scan order (cameras first, then recorder takes). Pure: arguments are
// never modified, and nothing here throws on bad values; a bad value becomes
// null, and a bad draft the refusal record.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/base/analysed-row.h"
#include "engine/base/failure.h"
#include "engine/base/json-writer.h"
#include "engine/core/plan-scan.h"
#include "engine/core/solve-link.h"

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
// its scan items and the whole record for everything else (analysis).
// Reading never throws: a field that is not text reads as absent ("" for id
// and kind; an id written as a number reads as its text). Writing starts
// from `record` and puts back, in place, only the fields that no longer read
// as the record does (a field taken away is removed; new keys follow): a
// source read and written unchanged is the same text, unknown keys included.
struct PlanningSource {
  std::string id, kind;  // kind "video" or "audio"
  std::string nodeId;    // its inventory entry; "" when not text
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

// Bounded per-source facts for the sync report: each text cleaned and cut,
// each number within its range, else absent (written null).
struct TimecodeEvidence {
  std::string text;
  double fps = 0, frames = 0, seconds = 0;
  bool dropFrame = false;
};
struct IxmlTrackEvidence {
  std::optional<double> channelIndex, interleaveIndex;
  std::optional<std::string> name, function;
};
struct IxmlEvidence {
  std::optional<std::string> project, scene, take, tape;
  std::vector<IxmlTrackEvidence> tracks;  // at most 128
};
struct SourceEvidence {
  std::string id;
  bool video = false;  // kind "video", else "audio"
  std::optional<std::string> name;
  std::optional<double> durationSec, startWallClock, channels;
  std::optional<std::string> channelMode, fingerprint;  // fingerprint: "sha256:" and 64 hex digits
  std::optional<double> hopMs;
  std::optional<std::string> wallClockSource;
  std::optional<TimecodeEvidence> timecode;           // written only when present
  std::optional<IxmlEvidence> ixml;                   // written only when present
};
// {kind, name, durationSec, startWallClock, channels, channelMode,
// fingerprint, analysisWindow {startSec 0, endSec, hopMs}, wallClockSource,
// [timecode], [ixml]}
Json toJson(const SourceEvidence& evidence);
// Map from source id to its record, in source order (a repeated id keeps its
// first place and its last record).
Json toJson(const std::vector<SourceEvidence>& evidence);

// The evidence of every source with a usable id, in source order.
std::vector<SourceEvidence> sourceEvidence(const std::vector<PlanningSource>& sources);

// The smallest exact record to plan again from. Links keep only what the
// planner checks: their ids, lag, confidence, peak ratio, tree and periodic
// flags and (all three, or none) witnesses with the evidence line; a fine
// witness its fine measurement too.
struct ReplanDraft {
  std::vector<std::string> sourceIds, ignoredSourceIds;
  std::vector<std::pair<std::string, SourceCorrection>> patches;  // sources with a corrected copy
  std::vector<std::vector<std::string>> groups;
  std::vector<std::pair<std::string, double>> offsets;            // per source id
  std::vector<std::string> ambiguousSources;
  std::optional<std::vector<SolveLink>> links;                    // when the solve lists links
};
// {v 1, sourceIds, ignoredSourceIds, patches, solved {groups, offsets,
// ambiguousSources, [links]}}; none is the refusal {v 1, error "BAD_REPLAN_DRAFT"}.
Json toJson(const std::optional<ReplanDraft>& draft);

// Reads the draft from `sources` (the usable sources with their correction
// fields), `solved` (the final solve) and `ignoredSourceIds` (ids whose
// analysis failed); none when any value it keeps is malformed or out of
// bounds. A tempo out of bounds is left out rather than refused.
std::optional<ReplanDraft> readReplanDraft(const Json& sources, const Json& solved, const Json& ignoredSourceIds);

}  // namespace corvanite::plan
