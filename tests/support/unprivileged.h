// Running a program as an unprivileged user from tests that run as root.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace corvanite::testing {

// The argument prefix that runs the rest of a command as nobody.
inline std::vector<std::string> asNobody() {
  return {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
}

// A copy of `program` inside `folder` (which the caller opens to others), so
// an unprivileged user can run it even when the build folder lies under a
// private parent.
inline std::string reachableCopy(const std::filesystem::path& program, const std::filesystem::path& folder) {
  const auto copy = folder / program.filename();
  std::filesystem::copy_file(program, copy, std::filesystem::copy_options::overwrite_existing);
  std::filesystem::permissions(copy, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                         std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                         std::filesystem::perms::others_exec);
  return copy.string();
}

}  // namespace corvanite::testing
