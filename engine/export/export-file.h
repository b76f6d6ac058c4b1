// The interchange file of an export, written whole or not at all.
//
// `writeExportFile` creates the target's folder with its parents, writes the
// text under a temporary name beside the target (exclusive create, no link
// followed), flushes it and renames it onto the target. On failure the
// temporary file is removed, the target keeps its previous content (or stays
// absent) and the errno code is returned ("EACCES", "ENOSPC", ...).
#pragma once

#include <filesystem>
#include <string_view>

#include "engine/base/failure.h"

namespace corvanite::exporting {

Expected<std::filesystem::path> writeExportFile(const std::filesystem::path& target, std::string_view text);

}  // namespace corvanite::exporting
