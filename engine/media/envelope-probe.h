// The stream probe of a media file and the audio lead read from it (pure part).
//
// One ffprobe run per file answers both: the streams with their codecs,
// channels, default marks, durations and start times, the container's
// duration and tags. `parseProbeOutput` turns that JSON into a `ProbeInfo`
// (output that does not parse gives ok false, error "ffprobe parse failed");
// `leadFromProbe` gives the seconds by which the sound starts after the
// picture (0 for audio-only files, or when the difference is not within
// 0.5 ms ... 5 s). The runs themselves are made by `Envelope` (envelope-reader.h).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/base/envelope.h"
#include "engine/base/media-metadata.h"

namespace corvanite::envelope {

// "<size>|<mtime ms>|<ctime ms>", or "missing" when the status cannot be read.
std::string fileSignature(const std::filesystem::path& path);

// Modification time in milliseconds (fractional) and size; nothing when the
// status cannot be read.
struct FileStamp {
  double mtimeMs = 0;
  double ctimeMs = 0;
  std::uintmax_t size = 0;
};
std::optional<FileStamp> fileStamp(const std::filesystem::path& path);

// argv of the probe: the ffprobe program and its arguments.
std::vector<std::string> probeArguments(const std::string& ffprobe,
                                        const std::filesystem::path& path);

ProbeInfo failedProbe(std::string error);

ProbeInfo parseProbeOutput(const std::string& jsonText,
                           const std::optional<media_metadata::IxmlInfo>& ixml);

// Lead of the audio stream at `audioStream` (the first when none) against the
// first video stream.
double leadFromProbe(const ProbeInfo& info, std::optional<int> audioStream);

}  // namespace corvanite::envelope
