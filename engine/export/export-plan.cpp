// Reusing the stored completion when the inventory still accounts for it.
#include "engine/export/export-plan.h"

#include <map>
#include <optional>
#include <set>
#include <string>

#include "engine/timeline/timeline-read.h"
#include "engine/timeline/unplaced.h"

namespace corvanite::exporting {

using timeline::EntryIndex;
using timeline::rowSource;

// The quick refusals come first, then two passes: the rows are matched to the inventory while
// their sources are collected in `placed`, and the dropped sources are then held against that set,
// so the passes cannot be swapped.
bool storedPlanIsComplete(const folder_ingest::InventoryReport& inventory, const timeline::CompletedResult& stored,
                          bool inventoryNewer) {
  if (inventoryNewer) return false;
  if (!stored.report.clipOrder.present()) return false;
  const EntryIndex entries(inventory.entries);
  std::set<std::string> placed;
  for (const timeline::PlanRow& r : stored.plan.rows) {
    const plan::PlacementRow& row = r.fields;
    // Either key is enough: a row whose media path no longer matches still passes by its entry id.
    if (!entries.atPath(row.mediaPath.valueOr("")) && !entries.withId(row.nodeId.valueOr(""))) return false;
    placed.insert(rowSource(row));
  }
  const std::map<std::string, std::string>& sourcePaths = stored.report.sourcePaths;
  for (const timeline::DroppedSource& dropped : stored.report.dropped) {
    const std::string& id = dropped.id;
    const auto path = sourcePaths.find(id);
    const auto* entry = entries.atPath(path == sourcePaths.end() ? std::string() : path->second);
    // A dropped source forbids reuse only when its entry is media with a positive duration and no
    // row has its id. A missing duration counts as 0, so such a file does not force a new
    // completion.
    if (entry && entry->isMedia() && entry->durationSec().value_or(0) > 0 && !placed.count(id)) return false;
  }
  return true;
}

timeline::CompletedResult planForExport(const folder_ingest::InventoryReport& inventory,
                                        const timeline::CompletedResult& stored, bool inventoryNewer) {
  if (storedPlanIsComplete(inventory, stored, inventoryNewer)) return stored;
  return unplaced::complete(inventory, stored, std::nullopt);
}

}  // namespace corvanite::exporting
