// The placement payload: rows with their reasons, and the output contract.
//
//   cloneName         the synced sequence's name with the suffix exactly once
//                     ("Day 1 · synced · synced" -> "Day 1 · synced")
//   placementRows     `PlacementRow` records ordered by atSec, one per target
//                     (same nodeId, tracks and atSec to 4 decimals: first stays)
//   outputContract    schema "corvanite-sync-output-contract" version 1, the
//                     claims the exporters check again (the group counts and
//                     the anchor typed, the rest in its record)
//
// Rows carry why they sit where they do: device, session, channel, match
// state, sync group, whole-frame offset and every publishable link touching
// their source. Times are seconds. Pure; nothing fails.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/base/json-writer.h"
#include "engine/core/plan-groups.h"
#include "engine/core/plan-lanes.h"
#include "engine/core/placement-plan.h"
#include "engine/core/placement-row.h"
#include "engine/core/plan-placement-model.h"
#include "engine/core/plan-units.h"

namespace corvanite::plan {

// `sequenceName`, "Sequence" when empty; `suffix` "· synced" when absent.
std::string cloneName(const std::string& sequenceName, const std::optional<std::string>& suffix);

}  // namespace corvanite::plan

namespace corvanite::plan::placement {

struct RowContext {
  const Solve* solved = nullptr;
  const PlanOptions* options = nullptr;  // sessionIdBySourceId, channelIdBySourceId
  double snapshotFps = 0;         // the snapshot's rate as given (publishable links)
  std::map<std::string, std::string> syncGroupBySource;
};

// Written in the `planned` layout.
std::vector<PlacementRow> placementRows(std::vector<PlannedRow> rows, const std::vector<PlacementSource>& sources,
                                        const std::vector<Component>& components, const LanePlan& lanes,
                                        const RowContext& context);

OutputContract outputContract(const Solve& solved, const Chronology& chronology,
                              const std::vector<DroppedConstraint>& constraintsDropped);

}  // namespace corvanite::plan::placement
