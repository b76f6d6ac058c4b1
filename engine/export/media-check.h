// Media checks of an export: which of the media paths it names exist.
//
// `MediaCheckResult` is {total: distinct paths, ok: how many exist, missing:
// the others in order of first use}. `verifyMedia` reads the paths of a
// Premiere read-back manifest (its `video` then `audio` clip records). A path
// exists when the file system finds something there, links followed. Nothing
// fails: an unreadable path counts as missing.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/base/json-writer.h"
#include "engine/export/premiere/premiere-xml-manifest.h"

namespace corvanite::exporting {

struct MediaCheckResult {
  int total = 0;
  int ok = 0;
  std::vector<std::string> missing;
};
Json toJson(const MediaCheckResult& result);

// Distinct paths in the order given.
MediaCheckResult checkPaths(const std::vector<std::string>& paths);

// The manifest's clip paths, its video clips' first.
MediaCheckResult verifyMedia(const premiere_xml::ReadbackManifest& manifest);

}  // namespace corvanite::exporting
