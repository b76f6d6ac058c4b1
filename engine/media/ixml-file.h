// The iXML chunk of a WAV or RF64 file, read from disk and parsed as
// `parseIxml` reads a text (media-metadata.h). Never follows a link; reads
// chunk headers plus at most 1 MiB of iXML text.
#pragma once

#include <filesystem>
#include <optional>

#include "engine/base/media-metadata.h"

namespace corvanite::media_metadata {

inline constexpr int kChunkHeaderLimit = 4096;

// The iXML of a WAV/RF64 file, or nullopt (not such a file, no iXML chunk,
// malformed, a link, or any read error).
std::optional<IxmlInfo> readIxml(const std::filesystem::path& path);

}  // namespace corvanite::media_metadata
