// The interchange-file writer: the folder first, then one atomic write.
#include "engine/export/export-file.h"

#include <system_error>

#include "engine/base/atomic-file.h"

namespace corvanite::exporting {

Expected<std::filesystem::path> writeExportFile(const std::filesystem::path& target, std::string_view text) {
  std::error_code ec;
  const std::filesystem::path folder = target.parent_path();
  // A bare name such as "cut.xml" has an empty parent path, so there is no folder to create.
  if (!folder.empty()) {
    std::filesystem::create_directories(folder, ec);
    // An existing folder leaves `ec` clear; a real failure returns before the target is touched.
    if (ec) return Failure{errnoCode(ec.value()), ec.message() + ": " + folder.string()};
  }
  if (auto failure = writeFileAtomic(target, text)) return *failure;
  return target;
}

}  // namespace corvanite::exporting
