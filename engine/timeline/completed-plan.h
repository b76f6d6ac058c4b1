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

// What the timeline and the export read of the sync report.
struct CompletedReport {
  plan::RowField<double> sequenceFps;
  std::vector<std::string> excludedSourcePaths;                  // the texts of the list
  std::map<std::string, std::string> sourcePaths;                // source id -> path, texts only
  Json record;                                                   // the report as read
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
