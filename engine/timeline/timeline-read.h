// What the timeline modules read of a placed row and of the inventory beyond
// plain fields: a row's source and end, and the inventory's entries by path
// and by id. Times are seconds.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "engine/base/folder-ingest-entry.h"
#include "engine/core/placement-row.h"

namespace corvanite::timeline {

// The row's source: `syncSourceId`, else `sourceId` (as id text).
std::string rowSource(const plan::PlacementRow& row);

// End of a row on the timeline: atSec + outSec - inSec.
double rowEndSec(const plan::PlacementRow& row);

// Track number of a row's track field; -1 when it has none.
int track(const plan::RowField<double>& field);

// The inventory's entries by `absolutePath` and by `id` (the first of each);
// the entries stay the caller's and must outlive the index.
class EntryIndex {
 public:
  using Entry = folder_ingest::InventoryEntry;
  explicit EntryIndex(const std::vector<Entry>& entries);
  EntryIndex(std::vector<Entry>&&) = delete;
  EntryIndex(const EntryIndex&) = delete;
  EntryIndex& operator=(const EntryIndex&) = delete;
  const Entry* atPath(const std::string& path) const;
  const Entry* withId(const std::string& id) const;

 private:
  std::unordered_map<std::string, const Entry*> byPath_, byId_;
};

}  // namespace corvanite::timeline
