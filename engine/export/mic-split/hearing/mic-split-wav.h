// PCM WAV recorders read in-process: the header of a RIFF or RF64 WAV file,
// whether a mic piece can be copied from it sample for sample instead of cut
// by ffmpeg, and that copy.
//
// Positions are sample frames (one sample of every channel) of the file's own
// rate, counted from the first frame of its data; ranges are half-open.
// `pcmSource` answers nothing for any file ffmpeg would not read as plain
// little-endian integer PCM of 16, 24 or 32 bits (compressed, float, 8-bit,
// a header read another way). `copyPcm24` gives the values ffmpeg's 24-bit
// encoder writes for the same frames: 16-bit samples shifted up, 32-bit ones
// truncated. It fails with the errno code of a read ("EIO", "ENOENT"), with
// "SHORT_READ" when the file holds less than its header said, or with the
// sink's own failure.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "engine/base/failure.h"

namespace corvanite::mic_split {

struct WavInfo {
  int channels = 0;
  int bitsPerSample = 0;
  std::uint32_t sampleRate = 0;
  std::uint64_t dataBytes = 0;   // as the header states
  std::uint64_t dataOffset = 0;  // where the samples begin
  std::uint64_t fileBytes = 0;
  std::uint32_t formatTag = 0;   // 1: integer PCM; an extensible header's subformat
  int blockAlign = 0;            // bytes per frame
  bool rf64 = false;
  bool ds64 = false;             // an RF64 file's sizes were found
};
// Reads a RIFF or RF64 WAV header; nothing when it is not one.
std::optional<WavInfo> readWavInfo(const std::filesystem::path& path);

struct PcmSource {
  int channels = 0;
  int bytesPerSample = 0;        // 2, 3 or 4
  std::uint32_t sampleRate = 0;
  std::uint64_t dataOffset = 0;
  std::uint64_t frames = 0;      // whole frames ffmpeg decodes from the file
};
std::optional<PcmSource> pcmSource(const std::filesystem::path& path);

using ByteSink = std::function<std::optional<Failure>(std::string_view bytes)>;

// Hands `sink` the samples of frames [firstFrame, firstFrame + frameCount),
// every channel, as 24-bit little-endian PCM, silence outside the file.
std::optional<Failure> copyPcm24(const std::filesystem::path& path, const PcmSource& source,
                                 long long firstFrame, long long frameCount, const ByteSink& sink);

}  // namespace corvanite::mic_split
