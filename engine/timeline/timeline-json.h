// Small readers over the JSON records of the timeline modules (inventory
// report, placement plan, sync report): a missing or mistyped field reads as
// its fallback, never throws. Times are seconds.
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

// The member, or a shared null when `value` is not an object or lacks it.
const Json& member(const Json& value, std::string_view key);

// Text of a string member; "" otherwise.
std::string text(const Json& value, std::string_view key);

// A finite number member; nullopt otherwise.
std::optional<double> number(const Json& value, std::string_view key);
double numberOr(const Json& value, std::string_view key, double fallback);

// Integral track numbers; -1 when absent or not a number.
int track(const Json& value, std::string_view key);
int track(const plan::RowField<double>& field);

// A list member, or a shared empty list.
const Json& list(const Json& value, std::string_view key);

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
