#include "engine/cli/export-leftovers.h"

#include "engine/cli/stale-temps.h"

namespace corvanite::cli {
namespace {

namespace fs = std::filesystem;

std::set<std::string> namesIn(const fs::path& folder) {
  std::set<std::string> names;
  std::error_code ec;
  for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    names.insert(it->path().filename().string());
  }
  return names;
}

}  // namespace

void ExportLeftovers::watch(const fs::path& folder) {
  for (const auto& w : watched_) {
    if (w.folder == folder) return;
  }
  std::error_code ec;
  const auto status = fs::symlink_status(folder, ec);
  Watched w{folder, fs::exists(status), {}};
  if (fs::is_directory(status)) {
    sweepDeadTemporaries(folder, false);
    w.names = namesIn(folder);
  }
  watched_.push_back(std::move(w));
}

void ExportLeftovers::undo() {
  std::error_code ec;
  for (const auto& w : watched_) {
    if (!w.existed) {
      if (fs::is_directory(fs::symlink_status(w.folder, ec))) fs::remove_all(w.folder, ec);
      continue;
    }
    for (const auto& name : namesIn(w.folder)) {
      if (!w.names.count(name)) fs::remove_all(w.folder / name, ec);
    }
  }
}

}  // namespace corvanite::cli
