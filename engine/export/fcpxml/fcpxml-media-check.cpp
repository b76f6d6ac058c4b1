// The media check over FCPXML rows: their paths in row order.
#include "engine/export/fcpxml/fcpxml-media-check.h"

namespace corvanite::fcpxml {

MediaCheckResult checkRowMedia(const std::vector<ExportRow>& rows) {
  std::vector<std::string> paths;
  paths.reserve(rows.size());
  for (const ExportRow& r : rows) paths.push_back(r.mediaPath);
  return exporting::checkPaths(paths);
}

}  // namespace corvanite::fcpxml
