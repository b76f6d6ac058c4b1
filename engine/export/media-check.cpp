// Media checks: existence of every distinct media path, in order of first use.
#include "engine/export/media-check.h"

#include <filesystem>
#include <unordered_set>

namespace corvanite::exporting {

Json toJson(const MediaCheckResult& result) {
  return Json{{"total", result.total}, {"ok", result.ok}, {"missing", result.missing}};
}

// Each distinct path is counted once, so total equals ok plus the size of missing. With {a, b, a}
// where just a exists, the result is total 2, ok 1, missing {b}.
MediaCheckResult checkPaths(const std::vector<std::string>& paths) {
  MediaCheckResult result;
  std::unordered_set<std::string> seen;
  for (const std::string& path : paths) {
    if (!seen.insert(path).second) continue;
    ++result.total;
    std::error_code ec;
    // An empty path is missing without asking the file system. The error_code overload reports a
    // failed lookup in ec, which also counts as missing.
    if (!path.empty() && std::filesystem::exists(std::filesystem::path(path), ec) && !ec) {
      ++result.ok;
    } else {
      result.missing.push_back(path);
    }
  }
  return result;
}

MediaCheckResult verifyMedia(const premiere_xml::ReadbackManifest& manifest) {
  std::vector<std::string> paths;
  for (const auto* clips : {&manifest.video, &manifest.audio}) {
    for (const auto& clip : *clips) paths.push_back(clip.path);
  }
  return checkPaths(paths);
}

}  // namespace corvanite::exporting
