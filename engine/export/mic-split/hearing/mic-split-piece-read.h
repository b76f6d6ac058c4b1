// Sound read in-process at the listening rate: a band-limited rate change
// (Kaiser-windowed sinc, linear phase) whose output sample k sits exactly at
// input time k * inRate / outRate, as ffmpeg's own resampler places it, so a
// piece read here and a camera decoded by ffmpeg line up to a fraction of a
// sample; and the in-process read of a mic piece the export wrote (24-bit PCM
// WAV), as the whole decode `MediaDecoder` would otherwise ask ffmpeg for.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "engine/export/mic-split/hearing/mic-split-held-sound.h"

namespace corvanite::mic_split {

class RateChanger {
 public:
  struct Plan {
    std::uint64_t up = 1, down = 1;  // output sample k at input time k * down / up
    int half = 0;                    // taps each side of it
    std::vector<float> taps;         // per phase (k * down mod up), 2 * half
  };
  RateChanger(std::uint32_t inRate, std::uint32_t outRate);
  // Nothing when the rates share too small a divisor to hold every phase.
  bool ok() const { return plan_.half > 0; }
  // Output samples of `input` (silence outside it): ceil(size * out / in).
  std::vector<float> run(std::span<const float> input) const;
  const Plan& plan() const { return plan_; }

 private:
  Plan plan_;
};

// A PCM WAV of at most two channels, or of more when `track` names the one
// heard (both sides of the stereo read carry it), read whole at `rate` as
// HeldSound holds a decode: nothing when the file is not such a WAV.
std::optional<HeldSound> readPcmAt(const std::filesystem::path& path, int rate, std::optional<int> track);

}  // namespace corvanite::mic_split
