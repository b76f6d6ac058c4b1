// The media check of the final FCPXML rows (mic pieces included): which of
// the paths they play exist, by the export's own media check. Never fails.
#pragma once

#include <vector>

#include "engine/export/fcpxml/fcpxml-rows.h"
#include "engine/export/media-check.h"

namespace corvanite::fcpxml {

using exporting::MediaCheckResult;
using exporting::toJson;

MediaCheckResult checkRowMedia(const std::vector<ExportRow>& rows);

}  // namespace corvanite::fcpxml
