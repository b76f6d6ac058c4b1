/*
 * Normalises the path by its text alone, leaving symlinks unresolved; when no absolute form can be
 * had, the path goes in as given.
 */
#include "engine/base/tool-arg.h"

namespace corvanite {

std::string toolFileArg(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  if (ec) absolute = path;
  return "file:" + absolute.lexically_normal().string();
}

}  // namespace corvanite
