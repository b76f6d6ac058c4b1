// Media checks: existence of every distinct media path, in order of first use.
#include "engine/export/media-check.h"

#include <filesystem>
#include <unordered_set>

namespace corvanite::exporting {

Json toJson(const MediaCheckResult& result) {
  return Json{{"total", result.total}, {"ok", result.ok}, {"missing", result.missing}};
}

MediaCheckResult checkPaths(const std::vector<std::string>& paths) {
  MediaCheckResult result;
  std::unordered_set<std::string> seen;
  for (const std::string& path : paths) {
    if (!seen.insert(path).second) continue;
    ++result.total;
    std::error_code ec;
    if (!path.empty() && std::filesystem::exists(std::filesystem::path(path), ec) && !ec) {
      ++result.ok;
    } else {
      result.missing.push_back(path);
    }
  }
  return result;
}

std::optional<MediaCheckResult> verifyMedia(const Json& manifest) {
  if (!manifest.is_object()) return std::nullopt;
  std::vector<std::string> paths;
  for (const char* list : {"video", "audio"}) {
    const auto it = manifest.find(list);
    if (it == manifest.end() || !it->is_array()) continue;
    for (const Json& clip : *it) {
      const auto path = clip.is_object() ? clip.find("path") : clip.end();
      if (path != clip.end() && path->is_string()) paths.push_back(path->get<std::string>());
    }
  }
  return checkPaths(paths);
}

}  // namespace corvanite::exporting
