// Reusing the stored completion when the inventory still accounts for it.
#include "engine/export/export-plan.h"

#include <optional>
#include <set>
#include <string>

#include "engine/base/json-read.h"
#include "engine/timeline/timeline-read.h"
#include "engine/timeline/unplaced.h"

namespace corvanite::exporting {

using timeline::EntryIndex;
using timeline::rowSource;

bool storedPlanIsComplete(const folder_ingest::InventoryReport& inventory, const Json& stored, bool inventoryNewer) {
  if (inventoryNewer) return false;
  const Json& report = json_read::member(stored, "report");
  if (!json_read::member(report, "clipOrder").is_string()) return false;
  const EntryIndex entries(inventory.entries);
  std::set<std::string> placed;
  for (const Json& row : json_read::list(json_read::member(stored, "plan"), "placements")) {
    if (!entries.atPath(json_read::textOr(row, "mediaPath")) && !entries.withId(json_read::textOr(row, "nodeId")))
      return false;
    placed.insert(rowSource(plan::placementRowFromJson(row)));
  }
  const Json& sourcePaths = json_read::member(report, "sourcePaths");
  for (const Json& dropped : json_read::list(report, "dropped")) {
    const std::string id = json_read::asText(dropped, "id");
    const auto* entry = entries.atPath(json_read::textOr(sourcePaths, id));
    if (entry && entry->isMedia() && entry->durationSec().value_or(0) > 0 && !placed.count(id)) return false;
  }
  return true;
}

Json planForExport(const folder_ingest::InventoryReport& inventory, const Json& stored, bool inventoryNewer) {
  if (storedPlanIsComplete(inventory, stored, inventoryNewer)) return stored;
  return unplaced::complete(inventory, stored, std::nullopt);
}

}  // namespace corvanite::exporting
