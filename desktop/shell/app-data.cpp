#include "desktop/shell/app-data.h"

#include <cstdlib>
#include <system_error>

#include "desktop/common/identity.h"

namespace corvanite::shell {

namespace fs = std::filesystem;

PathOrError appDataPath() {
  // A relative $XDG_DATA_HOME is invalid and ignored, as the base directory rules say.
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg != nullptr && xdg[0] == '/') {
    return {fs::path(xdg) / std::string(desktop::kIdentifier), {}};
  }
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') {
    return {fs::path(home) / ".local" / "share" / std::string(desktop::kIdentifier), {}};
  }
  return {{}, "unable to determine the application data folder"};
}

PathOrError appDataRoot() {
  PathOrError where = appDataPath();
  if (!where.ok()) return where;
  std::error_code ec;
  fs::create_directories(where.path, ec);
  if (ec) return {{}, ec.message()};
  return where;
}

void migrateLegacyDataDir() {
  PathOrError where = appDataPath();
  if (!where.ok()) return;
  std::error_code ec;
  if (fs::exists(fs::symlink_status(where.path, ec))) return;
  if (!where.path.has_parent_path()) return;
  const fs::path legacy = where.path.parent_path() / kLegacyIdentifier;
  // A link named like the legacy folder is not moved: only a real folder is ours.
  if (!fs::is_directory(fs::symlink_status(legacy, ec))) return;
  fs::rename(legacy, where.path, ec);
}

}  // namespace corvanite::shell
