// The plan an export starts from: the completed plan the sync stored, taken
// as it is when it can be, else completed again.
//
// The result file of a sync already holds a completed plan (the completion
// writes the report's `clipOrder`, and running it again on the same
// inventory moves nothing). It is reused when the report says it was
// completed, the inventory report was not written after the result file,
// and the inventory still accounts for the plan: every row finds its
// inventory entry (by media path or entry id) and every dropped source whose
// entry is included already has a row. Otherwise the plan is completed again
// with the result's own clip order. Pure; never fails.
#pragma once

#include "engine/base/inventory-report.h"
#include "engine/base/json-writer.h"
#include "engine/timeline/completed-plan.h"

namespace corvanite::exporting {

// `inventoryNewer`: the inventory report file was modified after the result file.
bool storedPlanIsComplete(const folder_ingest::InventoryReport& inventory, const timeline::CompletedResult& stored,
                          bool inventoryNewer);

// The stored result when it is complete, else its completion.
timeline::CompletedResult planForExport(const folder_ingest::InventoryReport& inventory,
                                        const timeline::CompletedResult& stored, bool inventoryNewer);

}  // namespace corvanite::exporting
