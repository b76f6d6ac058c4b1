// The header of a 24-bit PCM WAV file whose length is known before its
// samples are written: WAVE_FORMAT_EXTENSIBLE as FFmpeg writes 24-bit PCM,
// and RF64 with a ds64 chunk once the sizes no longer fit in 32 bits.
// `frames` counts sample frames (one sample of every channel). Never fails.
#pragma once

#include <cstdint>
#include <string>

namespace corvanite {

std::string pcm24WavHeader(int channels, int sampleRate, std::uint64_t frames);

// Whether that header is RF64 (the sizes no longer fit in 32 bits).
bool pcm24WavIsRf64(int channels, std::uint64_t frames);

}  // namespace corvanite
