// Inventory fixtures keep their JSON text; the engine takes them as the
// record it reads once where the report file comes in.
#pragma once

#include <vector>

#include "engine/base/inventory-report.h"

namespace corvanite::testing {

inline folder_ingest::InventoryReport readInventory(const Json& report) {
  return folder_ingest::inventoryReportFromJson(report);
}

inline std::vector<folder_ingest::InventoryEntry> inventoryEntries(const Json& report) {
  return readInventory(report).entries;
}

}  // namespace corvanite::testing
