// Planner adapters: an inventory report as the planner takes it.
//
//   analysisScan       report -> `AnalysisScan`: one item per included camera
//                      or recorder file on its device's track, spaced by the
//                      device's trusted capture clock (seconds from 0)
//   devicePlanOptions  report + sources -> `PlanOptions` with its device part
//                      (device, session and channel per source, device order,
//                      labels, content modes, unordered cameras)
// The report is the inventory record as read. Failures are values:
// "BAD_INVENTORY" (not an inventory of this schema),
// "FOLDER_DEVICE_MAPPING_INCOMPLETE" (a source without an included entry or
// a declared device). Pure: no file is read.
#pragma once

#include <string>
#include <vector>

#include "engine/base/failure.h"
#include "engine/base/inventory-report.h"
#include "engine/base/json-writer.h"
#include "engine/core/plan-scan.h"
#include "engine/core/plan-options.h"
#include "engine/core/plan-sources.h"

namespace corvanite::plan {

// `clipOrder` "name": takes follow file names alone (no capture time read).
Expected<AnalysisScan> analysisScan(const folder_ingest::InventoryReport& report, const std::string& clipOrder);

Expected<PlanOptions> devicePlanOptions(const folder_ingest::InventoryReport& report,
                                        const std::vector<PlanningSource>& sources);

}  // namespace corvanite::plan
