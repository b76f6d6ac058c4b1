/*
 * Adds up file sizes in one recursive walk that takes errors as codes, so a partial sum can come
 * back.
 */
#include "desktop/shell/folder-size.h"

#include <system_error>

namespace corvanite::shell {

namespace fs = std::filesystem;

std::optional<std::uintmax_t> folderBytes(const fs::path& folder) {
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(folder, ec))) return std::nullopt;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
  if (ec) return std::nullopt;
  std::uintmax_t total = 0;
  for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
    // A failed step forward ends the walk, and the sum so far is returned.
    if (ec) break;
    const fs::file_status status = it->symlink_status(ec);
    if (ec || !fs::is_regular_file(status)) continue;
    const std::uintmax_t size = it->file_size(ec);
    // The size is added only when reading it succeeded.
    if (!ec) total += size;
  }
  return total;
}

}  // namespace corvanite::shell
