// Media files that changed on disk since the inventory was taken.
//
// `changedMedia` looks at every included entry of an inventory report (video
// or audio) whose path is not in `ignoredPaths`: a file that is gone, is no
// longer a regular file, has another size or modification time, or whose
// sampled fingerprint differs was deleted or replaced after the scan, and its
// stored facts (duration, streams) no longer describe it. Reads file statuses
// and, for unchanged statuses, 128 KiB per file. Never fails: an entry that
// cannot be checked is reported as changed.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "engine/base/json-writer.h"

namespace corvanite::cli {

struct ChangedMedia {
  std::string relativePath;
  std::string absolutePath;
  std::string what;  // "gone", "not a regular file", "changed"
};

std::vector<ChangedMedia> changedMedia(const Json& report, const std::set<std::string>& ignoredPaths);

}  // namespace corvanite::cli
