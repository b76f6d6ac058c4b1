#include "engine/cli/export-leftovers.h"

#include <sys/stat.h>
#include <unistd.h>

namespace corvanite::cli {

namespace fs = std::filesystem;

bool ExportLeftovers::makeFolder(const fs::path& folder) {
  std::vector<fs::path> absent;  // outermost last
  std::error_code ec;
  for (fs::path p = folder; !p.empty() && p != p.root_path(); p = p.parent_path()) {
    if (fs::exists(fs::symlink_status(p, ec))) break;
    absent.push_back(p);
  }
  std::lock_guard lock(mutex_);
  for (auto it = absent.rbegin(); it != absent.rend(); ++it) {
    // Only a folder this call created is ours: another run may make it first.
    if (::mkdir(it->c_str(), 0777) == 0) made_.push_back(*it);
  }
  return fs::is_directory(fs::symlink_status(folder, ec));
}

void ExportLeftovers::made(const fs::path& path) {
  std::lock_guard lock(mutex_);
  made_.push_back(path);
}

void ExportLeftovers::madePrivateFolder(const fs::path& folder) {
  std::lock_guard lock(mutex_);
  privateFolders_.push_back(folder);
}

void ExportLeftovers::undo() {
  std::lock_guard lock(mutex_);
  std::error_code ec;
  for (const auto& folder : privateFolders_) {
    if (fs::is_directory(fs::symlink_status(folder, ec))) fs::remove_all(folder, ec);
  }
  for (auto it = made_.rbegin(); it != made_.rend(); ++it) {
    // A folder goes only when empty: what others put in it stays.
    if (fs::is_directory(fs::symlink_status(*it, ec))) ::rmdir(it->c_str());
    else fs::remove(*it, ec);
  }
  made_.clear();
  privateFolders_.clear();
}

}  // namespace corvanite::cli
