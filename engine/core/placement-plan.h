// The plan a sync result carries, as one record: {cloneName, placements,
// trackLabels, outputContract, ...}. The planner builds it; the lane packing,
// the edits and the exports read it back from the stored result.
//
// Every part keeps the object it was read from (`record`), so keys no reader
// knows survive, and writing goes in place: a row's fields go back onto its
// object with `writeFields` (keys already there keep their place, new keys
// follow the planner's order); the name's, a label's and the contract's typed
// fields go back the same way. A plan built in code starts from empty records,
// so it is written in the order the fields are listed here. Reading then
// writing with no change gives the same JSON back. Pure; reading never fails:
// missing fields read as absent.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/base/json-writer.h"
#include "engine/core/placement-row.h"

namespace corvanite::plan {

// One placed row: its fields, and the object they were read from.
struct PlanRow {
  PlacementRow fields;
  Json record;  // the row as read, with the patches `set` wrote

  // Writes the patch's present and null fields onto the row and re-reads
  // `fields` (changes made to them directly are written first); new keys
  // follow the planner's order after the keys already there.
  void set(const PlacementRow& patch);
};

// A lane's name {kind, trackIndex, name}: the plan's, and the Premiere
// build's input (which writes it its own way, premiere-xml-input.h).
struct TrackLabel {
  RowField<std::string> kind, name;
  RowField<double> trackIndex;
  Json nameGiven;  // the name's value when it is not text (a number or flag is named by its text)
  Json record;     // the label as read
};
TrackLabel readTrackLabel(const Json& label);
Json writeTrackLabel(const TrackLabel& label);
TrackLabel trackLabel(const std::string& kind, long long trackIndex, const std::string& name);

// What the sync claims of its output; the group counts follow the edits. A
// missing field is removed on writing; the contract's other keys (schema,
// version, the claims) stay as the record has them: they are read once for
// the exports' check and never written. A value that is not a record reads
// as a contract that claims nothing.
struct OutputContract {
  RowField<double> chronologyResolvedGroups, chronologyVerifiedGroups;
  RowField<std::string> chronologyAnchorDevice;
  std::string schema;                             // "" when not text
  std::optional<double> version, frameOffsetFps;  // finite
  // Each true only when given as true.
  bool semanticValidated = false, precisionBeforeRecall = false, preserveChronology = false,
       verifiedComponentsSeparated = false, framePrecisionValidated = false;
  Json record = Json::object();  // the contract as read or built

  // A chronology claim is made: any of its keys is given.
  bool chronology() const;
};
OutputContract readOutputContract(const Json& contract);
Json writeOutputContract(const OutputContract& contract);

// The plan: its name, rows and labels in order, the contract when it is a record.
struct CompletedPlan {
  RowField<std::string> cloneName;
  std::vector<PlanRow> rows;
  std::vector<TrackLabel> trackLabels;
  std::optional<OutputContract> outputContract;
  bool listsRows = false, listsLabels = false;  // the lists are written only when the plan had them or was given them
  Json record;                                  // the plan as read
};

CompletedPlan readCompletedPlan(const Json& plan);
Json writeCompletedPlan(const CompletedPlan& plan);

}  // namespace corvanite::plan
