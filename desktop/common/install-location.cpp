/*
 * Derives the per-user data and install folders from environment texts and the account record. One
 * pure function holds the order of preference; the others feed it this process's values and pass
 * its failure on unchanged.
 */
#include "desktop/common/install-location.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace corvanite::setup {

namespace fs = std::filesystem;

Expected<fs::path> dataFolderFrom(const std::string& xdgDataHome, const std::string& home,
                                  const std::string& accountHome) {
  if (!xdgDataHome.empty() && fs::path(xdgDataHome).is_absolute()) return fs::path(xdgDataHome);
  for (const std::string& base : {home, accountHome}) {
    if (!base.empty() && fs::path(base).is_absolute()) return fs::path(base) / ".local" / "share";
  }
  return Failure{"NO_DATA_FOLDER", "neither XDG_DATA_HOME nor the home folder is an absolute path"};
}

namespace {

std::string envText(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

std::string accountHome() {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  // getpwuid_r can return 0 and still find no entry, hence the test of `found`. The entry's texts
  // live in `buffer`, so the home path is copied into the result before the buffer goes.
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
      !found->pw_dir) {
    return "";
  }
  return found->pw_dir;
}

}  // namespace

Expected<fs::path> userDataFolder() {
  return dataFolderFrom(envText("XDG_DATA_HOME"), envText("HOME"), accountHome());
}

Expected<fs::path> installFolder() {
  auto data = userDataFolder();
  if (!data) return data.failure();
  return *data / kInstallFolderName;
}

}  // namespace corvanite::setup
