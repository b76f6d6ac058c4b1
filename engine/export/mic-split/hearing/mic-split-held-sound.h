// One file's sound decoded whole and held in memory, so that every excerpt of
// it is a slice instead of another decode.
//
// The sound arrives as ffmpeg writes it (32-bit float stereo, interleaved,
// little-endian) and is held in fixed blocks, never reallocated as it grows,
// each sample as a 16-bit float: half the memory, and an error of at most
// 2^-11 of the sample itself, far under what the correlations measure.
// While both channels are alike sample for sample (a mono source), one channel
// is held. Blocks are mapped from the system directly, so memory given back
// is returned at once (not kept by the allocator). Frames are counted from the first one decoded; `mono(first, count)`
// answers frames [first, first + count) exactly as `toMono` would from a decode
// of just those frames: frames before 0 are silence, frames past the end are
// left out (a short or empty answer).
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

namespace corvanite::mic_split {

// One mean-free mono signal from `frames` stereo frames, `frame(i)` giving
// {left, right}: the average, or the louder channel alone when the average
// keeps less than 0.05 of its energy (a pair recorded in opposite phase).
template <class FrameAt>
std::vector<double> monoOfFrames(std::size_t frames, FrameAt frame) {
  std::vector<double> mix(frames);
  double eL = 0, eR = 0, eM = 0;
  for (std::size_t i = 0; i < frames; ++i) {
    const auto [l, r] = frame(i);
    mix[i] = (static_cast<double>(l) + r) / 2;
    eL += static_cast<double>(l) * l;
    eR += static_cast<double>(r) * r;
    eM += mix[i] * mix[i];
  }
  if (eM < 0.05 * std::max(eL, eR)) {
    const bool left = eL >= eR;
    for (std::size_t i = 0; i < frames; ++i) {
      const auto [l, r] = frame(i);
      mix[i] = left ? l : r;
    }
  }
  double mean = 0;
  for (double v : mix) mean += v;
  if (frames > 0) mean /= static_cast<double>(frames);
  for (double& v : mix) v -= mean;
  return mix;
}

class HeldSound {
 public:
  static constexpr std::size_t kBlockFrames = 1u << 16;
  using Sample = _Float16;
  static constexpr std::size_t kSampleBytes = sizeof(Sample);

  // Takes the next bytes of the stream; a partial frame waits for the rest.
  void append(std::string_view bytes);

  std::size_t frames() const { return frames_; }
  int channels() const { return static_cast<int>(channels_.size()); }
  // Bytes held (whole blocks).
  std::size_t bytes() const;

  std::vector<double> mono(long long first, long long count) const;

 private:
  struct Unmap {
    void operator()(Sample* block) const;
  };
  using Block = std::unique_ptr<Sample[], Unmap>;
  using Blocks = std::vector<Block>;
  static Block newBlock();
  void push(float left, float right);
  float at(const Blocks& channel, std::size_t i) const {
    return static_cast<float>(channel[i / kBlockFrames][i % kBlockFrames]);
  }

  std::vector<Blocks> channels_ = std::vector<Blocks>(1);  // one while the channels are alike, else left and right
  std::size_t frames_ = 0;
  unsigned char partial_[8] = {};
  std::size_t partialBytes_ = 0;
};

}  // namespace corvanite::mic_split
