// The analysis decode's chain run in process on sound already in memory (a
// corrected copy's samples as they are written), instead of a decoder
// reading them back: what FFmpeg is asked for when it analyses a file
// (envelope-decoder.h) in the same order: resampled to the analysis rate,
// rounded to 16 bits, the speech band's high-pass and low-pass (two-pole,
// Q 0.707, each rounding towards zero to 16 bits), one channel picked or
// all kept; out as the decoder's output, 16-bit little-endian interleaved.
// The resampler is libsoxr's rather than FFmpeg's, so the samples differ
// from a decode of the same sound by that resampling alone.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/base/envelope.h"

namespace corvanite::envelope {

// Two-pole filter of 16-bit samples, its sums in doubles.
class Biquad {
 public:
  enum class Kind { HighPass, LowPass };
  Biquad(Kind kind, double cornerHz, double sampleRate);
  int process(int sample);

 private:
  double b0_ = 1, b1_ = 0, b2_ = 0, a1_ = 0, a2_ = 0;  // a1, a2 with their signs turned
  double i1_ = 0, i2_ = 0, o1_ = 0, o2_ = 0;
};

class AnalysisChain {
 public:
  // Sound of `channels` channels at `sampleRate`; throws std::invalid_argument
  // on a layout it cannot take (no channels, a rate not above 0, a picked
  // channel the sound does not have).
  AnalysisChain(const EnvelopeSettings& settings, int channels, double sampleRate);
  ~AnalysisChain();
  AnalysisChain(const AnalysisChain&) = delete;
  AnalysisChain& operator=(const AnalysisChain&) = delete;

  int outputChannels() const { return static_cast<int>(kept_.size()); }
  // Appends what these frames (interleaved, full scale 1) give to `pcm`.
  void push(const float* interleaved, std::size_t frames, std::string& pcm);
  // The resampler's tail, once the sound has ended.
  void finish(std::string& pcm);

 private:
  void filtered(const float* resampled, std::size_t frames, std::string& pcm);

  struct Resampler;
  std::unique_ptr<Resampler> resampler_;
  int channels_ = 0;
  bool sameRate_ = false;
  std::vector<int> kept_;  // source channels analysed, in output order
  std::vector<Biquad> highPass_, lowPass_;
  std::vector<float> picked_, out_;
};

}  // namespace corvanite::envelope
