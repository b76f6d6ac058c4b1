// How a media path is handed to ffmpeg or ffprobe: always absolute and behind
// the "file:" protocol, so no name can select another protocol or read as an
// option ("-i", "concat:...", "http://...").
#pragma once

#include <filesystem>
#include <string>

namespace corvanite {

std::string toolFileArg(const std::filesystem::path& path);

}  // namespace corvanite
