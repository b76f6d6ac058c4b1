// The placement of a sync: the gated solve as one editor timeline.
//
// `buildPlacement` proves the sync groups, forms the components (placed
// members of each solved group), orders them on the day by the devices' own
// clocks, gives every item its time (pass 1), separates the verified groups on
// the frame grid, packs each device into lanes and fills in the payload:
//
//   {payload {cloneName, placements, trackLabels, outputContract},
//    cameras, recorders, components, files, items, devices,
//    dropped [], preserved [], headSec 0, compactedSeconds 0}
//
// Inputs are the records of the pipeline: the `AnalysisScan`, the
// usable sources (with their corrections), the gated solve, `names`
// {camPrefix, cloneSuffix} and the `PlanOptions`. Times are seconds from the
// timeline origin 0. Pure; refusals are returned as records:
//   {error "NO_ALIGNMENT", dropped []}       no groups, no members, < 2 placed
//   {error "SEMANTIC_VALIDATION_FAILED"}     a group not connected by publishable links
//   {error "NO_VERIFIED_SYNC_GROUP"}         no group of two or more sources
//   {error "LINEAR_DEVICE_OVERLAP", deviceKey, detail}  the caller switches the
//                                            device to "auto" and calls again
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "engine/base/json-writer.h"
#include "engine/core/placement-plan.h"
#include "engine/core/plan-lanes.h"
#include "engine/core/plan-scan.h"
#include "engine/core/plan-options.h"
#include "engine/core/plan-sources.h"
#include "engine/core/solve.h"

namespace corvanite::plan {

// The plan the sync result carries, {cloneName, placements, trackLabels,
// outputContract}, as the timeline reads it back.
using PlacementPayload = CompletedPlan;
Json toJson(const PlacementPayload& payload);

// A placed day: the payload, its counts and one lane record per lane. The
// planner drops and preserves nothing and compacts no time, so those parts of
// the record are written as [], [] and 0.
struct PlacementOutcome {
  PlacementPayload payload;
  int cameras = 0, recorders = 0;
  std::size_t components = 0, files = 0, items = 0;
  std::vector<placement::DeviceLane> devices;
};
// {payload, cameras, recorders, components, files, items, devices, dropped [],
// preserved [], headSec 0, compactedSeconds 0}
Json toJson(const PlacementOutcome& outcome);

// A placement refused: the code, and for "LINEAR_DEVICE_OVERLAP" the
// overlapping pair of the device.
struct PlacementRefusal {
  std::string code;
  std::optional<placement::DeviceOverlapDetail> overlap;
};
// {error, deviceKey, detail} with the absent parts left out (the device and
// the detail come from `overlap`); "NO_ALIGNMENT" adds dropped [].
Json toJson(const PlacementRefusal& refusal);

using PlacementResult = std::variant<PlacementOutcome, PlacementRefusal>;
Json toJson(const PlacementResult& result);

PlacementResult buildPlacement(const AnalysisScan& scan, const std::vector<PlanningSource>& sources,
                               const Solve& solved, const PlanNames& names, const PlanOptions& options);

}  // namespace corvanite::plan
