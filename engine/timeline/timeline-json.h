// What the timeline modules read from their JSON records (inventory report,
// placement plan, sync report) beyond plain fields (engine/base/json-read):
// track numbers, ids as text, a row's source and end, the inventory's
// entries. A missing or mistyped field reads as its fallback, never throws.
// Times are seconds.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/base/json-writer.h"
#include "engine/core/placement-row.h"
#include "engine/media/folder-ingest-entry.h"

namespace corvanite::timeline_json {

// Integral track numbers; -1 when absent or not a number.
int track(const Json& value, std::string_view key);
int track(const plan::RowField<double>& field);

// "" for null/missing, the text for a string, the JSON text for anything else.
std::string asText(const Json& value);

// The row's source: `syncSourceId`, else `sourceId`.
std::string rowSource(const Json& row);

// End of a row on the timeline: atSec + outSec - inSec.
double rowEndSec(const Json& row);
double rowEndSec(const plan::PlacementRow& row);

// The inventory report's entries by `absolutePath` and by `id` (the first of
// each); an entry that does not read is left out.
class EntryIndex {
 public:
  using Entry = folder_ingest::InventoryEntry;
  explicit EntryIndex(const Json& inventory);
  EntryIndex(const EntryIndex&) = delete;
  EntryIndex& operator=(const EntryIndex&) = delete;
  const Entry* atPath(const std::string& path) const;
  const Entry* withId(const std::string& id) const;

 private:
  std::vector<Entry> entries_;
  std::unordered_map<std::string, const Entry*> byPath_, byId_;
};

}  // namespace corvanite::timeline_json
