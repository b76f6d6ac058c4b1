/*
 * Turns loosely typed JSON fields and placement rows into plain values: track numbers, ids as
 * text, a row's source and end, and inventory entries found by path or id. Both track overloads
 * share one rounding rule, and the JSON row end goes through the typed row so that the two agree.
 * The entry index stands apart from these helpers.
 */
#include "engine/timeline/timeline-json.h"

#include <cmath>

#include "engine/base/json-read.h"

namespace corvanite::timeline_json {
namespace {
// Rounds down, so 2.7 gives 2 and -0.5 gives -1. The size limit comes first because converting a
// double that int cannot hold is undefined.
int trackOf(std::optional<double> v) {
  if (!v || std::abs(*v) > 1e6) return -1;
  return static_cast<int>(std::floor(*v));
}
}  // namespace

int track(const Json& value, std::string_view key) { return trackOf(json_read::finiteNumber(value, key)); }

int track(const plan::RowField<double>& field) { return trackOf(field.get()); }

std::string asText(const Json& value) {
  if (value.is_null()) return {};
  if (value.is_string()) return value.get<std::string>();
  return toJsonText(value);
}

std::string rowSource(const Json& row) {
  const Json& sync = json_read::member(row, "syncSourceId");
  if (!sync.is_null() && !asText(sync).empty()) return asText(sync);
  return asText(json_read::member(row, "sourceId"));
}

double rowEndSec(const Json& row) { return rowEndSec(plan::placementRowFromJson(row)); }

double rowEndSec(const plan::PlacementRow& row) {
  return row.atSec.valueOr(0) + row.outSec.valueOr(0) - row.inSec.valueOr(0);
}

// The maps point into entries_, so they are filled once the list is complete; growing it later
// could leave them dangling. Empty keys are not indexed.
EntryIndex::EntryIndex(const Json& inventory) : entries_(folder_ingest::reportEntries(inventory)) {
  for (const Entry& entry : entries_) {
    if (!entry.absolutePath.empty()) byPath_.emplace(entry.absolutePath, &entry);
    if (!entry.id.empty()) byId_.emplace(entry.id, &entry);
  }
}

const EntryIndex::Entry* EntryIndex::atPath(const std::string& path) const {
  auto it = byPath_.find(path);
  return it == byPath_.end() ? nullptr : it->second;
}

const EntryIndex::Entry* EntryIndex::withId(const std::string& id) const {
  auto it = byId_.find(id);
  return it == byId_.end() ? nullptr : it->second;
}

}  // namespace corvanite::timeline_json
