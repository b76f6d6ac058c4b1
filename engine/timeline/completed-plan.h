// A completed sync result read once for the lane packing, the edits and the
// export: {plan: {cloneName, placements, trackLabels, outputContract, ...},
// report, ...}. The plan is the planner's record (engine/core/placement-plan.h).
//
// Every part keeps the object it was read from (`record`), so keys no reader
// knows survive, and writing goes in place: the report's typed fields go back
// onto its object as the plan's do. Reading then writing with no change gives
// the same JSON back. Pure; reading never fails: missing fields read as absent.
#pragma once

#include <optional>
#include <string>
#include <map>
#include <vector>

#include "engine/base/json-writer.h"
#include "engine/core/placement-plan.h"

namespace corvanite::timeline {

// The plan record lives beside the rows in core, where the planner builds it.
using plan::CompletedPlan;
using plan::OutputContract;
using plan::PlanRow;
using plan::TrackLabel;
using plan::readCompletedPlan;
using plan::trackLabel;
using plan::writeCompletedPlan;

// A file the sync dropped, from the report's `dropped` list; written back as read.
struct DroppedSource {
  std::string id;  // the id as text ("" when absent)
  plan::RowField<std::string> name, reason, kind;
  Json record;  // the entry as read
};

// One entry of the report's `unmatchedReasons` {sourceId: {reason, placedBy}}.
struct UnmatchedReason {
  std::string sourceId;
  plan::RowField<std::string> reason, placedBy;
  Json record;  // the entry as read; {} for a new one
};

// What the timeline and the export read of the sync report, and what the
// completion writes (the clip order, the dropped list, the reasons).
struct CompletedReport {
  plan::RowField<double> sequenceFps;
  plan::RowField<std::string> clipOrder;
  std::vector<std::string> excludedSourcePaths;                  // the texts of the list
  std::map<std::string, std::string> sourcePaths;                // source id -> path, texts only
  std::vector<DroppedSource> dropped;                            // every entry, in order
  std::vector<UnmatchedReason> unmatchedReasons;                 // in the report's order
  bool listsDropped = false, listsReasons = false;               // written only when read or given
  Json record;                                                   // the report as read, or as completed
};

struct CompletedResult {
  CompletedPlan plan;
  CompletedReport report;
  Json record;  // the result as read
};

CompletedReport readCompletedReport(const Json& report);
Json writeCompletedReport(const CompletedReport& report);
CompletedResult readCompletedResult(const Json& result);
Json writeCompletedResult(const CompletedResult& result);

}  // namespace corvanite::timeline
