/*
 * Compares each media entry of an inventory with one `lstat` of its path and returns, in inventory
 * order, those that no longer match.
 */
#include "engine/media/media-changes.h"

#include <cerrno>
#include <sys/stat.h>

#include "engine/media/folder-ingest.h"

namespace corvanite::cli {

std::vector<ChangedMedia> changedMedia(const std::vector<folder_ingest::InventoryEntry>& entries,
                                       const std::set<std::string>& ignoredPaths,
                                       std::optional<double> notAfterMs) {
  std::vector<ChangedMedia> changed;
  for (const auto& entry : entries) {
    if (!entry.isMedia()) continue;
    const std::string& path = entry.absolutePath;
    if (path.empty() || ignoredPaths.count(path)) continue;
    ChangedMedia item{entry.relativePath, path, ""};
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
      // ENOTDIR means a folder on the path is now something else, so the file is gone too. Other
      // errors, such as denied access, do not prove absence.
      item.what = errno == ENOENT || errno == ENOTDIR ? "gone" : "changed";
    } else if (!S_ISREG(st.st_mode)) {
      item.what = "not a regular file";
    } else {
      const double mtimeMs =
          static_cast<double>(st.st_mtim.tv_sec) * 1000.0 + static_cast<double>(st.st_mtim.tv_nsec) / 1e6;
      const std::string signature = folder_ingest::entrySignature(static_cast<double>(st.st_size), mtimeMs);
      if (signature != entry.signature || (notAfterMs && mtimeMs > *notAfterMs)) item.what = "changed";
    }
    // `what` still empty means the status agreed with the inventory.
    if (!item.what.empty()) changed.push_back(std::move(item));
  }
  return changed;
}

}  // namespace corvanite::cli
