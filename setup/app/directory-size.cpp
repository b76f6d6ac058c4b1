/*
 * Adds up sizes recursively, one call per real subfolder, and gives the total so far when a
 * listing breaks off.
 */
#include "setup/app/directory-size.h"

#include <sys/stat.h>

namespace corvanite::setup {

namespace fs = std::filesystem;

std::uint64_t directorySize(const fs::path& folder) {
  std::uint64_t total = 0;
  std::error_code ec;
  for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    struct stat info {};
    // lstat describes a link itself, so a folder link cannot lead the recursion into a loop.
    if (lstat(it->path().c_str(), &info) != 0) continue;
    if (S_ISDIR(info.st_mode)) {
      total += directorySize(it->path());
    } else {
      total += static_cast<std::uint64_t>(info.st_size);
    }
  }
  return total;
}

}  // namespace corvanite::setup
