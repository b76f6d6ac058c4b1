// A mic piece that follows a recorder clock running off the picture's, made
// in-process from a PCM WAV recorder with libsoxr: piece frame j is the
// recorder's sound at its frame firstFrame + j x speed (silence outside the
// file), every channel, written as 24-bit little-endian PCM at the recorder's
// rate. Streaming: memory holds one chunk of input and of output whatever
// the piece's length. Fails with "RESAMPLE_FAILED" when libsoxr refuses, or
// as `copyPcm24` does (a read's errno code, "SHORT_READ", the sink's own).
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "engine/base/failure.h"
#include "engine/export/mic-split/hearing/mic-split-wav.h"

namespace corvanite::mic_split {

std::optional<Failure> resamplePcm24(const std::filesystem::path& path, const PcmSource& source,
                                     long long firstFrame, long long frameCount, double speed,
                                     const ByteSink& sink);

// A mono signal read at a clock running `speed` times its own: output sample j
// is the input at sample j x speed (silence past its end), floor(size / speed)
// samples. For measuring against a recorder whose rate is known.
std::vector<double> resampleSignal(const std::vector<double>& x, double speed);

}  // namespace corvanite::mic_split
