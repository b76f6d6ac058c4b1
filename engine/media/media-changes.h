// Media files that changed on disk since the inventory was taken.
//
// `changedMedia` looks at every included entry of an inventory (video
// or audio) whose path is not in `ignoredPaths`: a file that is gone, is no
// longer a regular file, or has another size or modification time (the
// signature the inventory cache trusts) was deleted or replaced after the
// scan, and its stored facts (duration, streams) no longer describe it. Reads
// only file statuses, so a sync of a slow drive starts at once. Never fails:
// an entry that cannot be checked is reported as changed.
//
// With `notAfterMs` (milliseconds since 1970, the time a sync result was
// written), a file modified later is also changed: the inventory may have
// been scanned again after the change, so its signature agrees with the disk
// while the result still describes the file the sync heard.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/base/folder-ingest-entry.h"

namespace corvanite::cli {

struct ChangedMedia {
  std::string relativePath;
  std::string absolutePath;
  std::string what;  // "gone", "not a regular file", "changed"
};

std::vector<ChangedMedia> changedMedia(const std::vector<folder_ingest::InventoryEntry>& entries,
                                       const std::set<std::string>& ignoredPaths,
                                       std::optional<double> notAfterMs = std::nullopt);

}  // namespace corvanite::cli
