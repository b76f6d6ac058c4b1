// A completed sync result read once for the lane packing, the edits and the
// export: {plan: {placements, trackLabels, outputContract, ...}, report, ...}.
//
// Every part keeps the object it was read from (`record`), so keys no reader
// knows survive, and writing goes in place: a row's fields go back onto its
// object with `plan::writeFields` (keys already there keep their place, new
// keys follow the planner's order); a label's, the contract's and the report's
// typed fields go back the same way. Reading then writing with no change gives
// the same JSON back. Pure; reading never fails: missing fields read as absent.
#pragma once

#include <optional>
#include <string>
#include <map>
#include <vector>

#include "engine/base/json-writer.h"
#include "engine/core/placement-row.h"

namespace corvanite::timeline {

// One placed row: its fields, and the object they were read from.
struct PlanRow {
  plan::PlacementRow fields;
  Json record;  // the row as read, with the patches `set` wrote

  // Writes the patch's present and null fields onto the row and re-reads
  // `fields` (changes made to them directly are written first); new keys
  // follow the planner's order after the keys already there.
  void set(const plan::PlacementRow& patch);
};

// A lane's name {kind, trackIndex, name}.
struct TrackLabel {
  plan::RowField<std::string> kind, name;
  plan::RowField<double> trackIndex;
  Json record;  // the label as read
};
TrackLabel trackLabel(const std::string& kind, int trackIndex, const std::string& name);

// The output contract's group counts, which follow the edits. A missing
// field is removed on writing; the contract's other keys stay in the plan.
struct OutputContract {
  plan::RowField<double> chronologyResolvedGroups, chronologyVerifiedGroups;
  plan::RowField<std::string> chronologyAnchorDevice;
};

// The plan: rows and labels in order, the contract when it is a record.
struct CompletedPlan {
  std::vector<PlanRow> rows;
  std::vector<TrackLabel> trackLabels;
  std::optional<OutputContract> outputContract;
  bool listsRows = false, listsLabels = false;  // the lists are written only when the plan had them or was given them
  Json record;                                  // the plan as read
};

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

CompletedPlan readCompletedPlan(const Json& plan);
Json writeCompletedPlan(const CompletedPlan& plan);
CompletedReport readCompletedReport(const Json& report);
Json writeCompletedReport(const CompletedReport& report);
CompletedResult readCompletedResult(const Json& result);
Json writeCompletedResult(const CompletedResult& result);

}  // namespace corvanite::timeline
