/*
 * Derives a placed row's source, end and track, with absent times counting as 0, and finds
 * inventory entries through two hash maps of pointers into the caller's vector, which must
 * therefore not reallocate.
 */
#include "engine/timeline/timeline-read.h"

#include "engine/base/json-read.h"

namespace corvanite::timeline {

std::string rowSource(const plan::PlacementRow& row) {
  return row.syncSourceId.idText.empty() ? row.sourceId.idText : row.syncSourceId.idText;
}

// Placed at 10 and cut from 2 to 7, a row ends at 15.
double rowEndSec(const plan::PlacementRow& row) {
  return row.atSec.valueOr(0) + row.outSec.valueOr(0) - row.inSec.valueOr(0);
}

int track(const plan::RowField<double>& field) { return json_read::trackNumber(field.get()); }

EntryIndex::EntryIndex(const std::vector<Entry>& entries) {
  for (const Entry& entry : entries) {
    // `emplace` leaves an existing key alone, so the first duplicate stays.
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

}  // namespace corvanite::timeline
