// Exact-ratio resampling for tempo copies: output frame k is the input
// signal read at input frame position k * tempo (a speed change, so pitch
// moves by the same few ppm; no time-stretching, no wandering).
//
// Windowed-sinc interpolation (32 zero crossings each side, Blackman window)
// through a finely sampled kernel table. Input before the first frame and
// after the last is silence. Streaming: memory holds the kernel span and one
// batch of input. Samples are interleaved floats; frames count one sample per
// channel. Every output frame is a fixed sum over the input alone, so a batch
// is spread over `threads` threads (0: every core but one) and the output is
// the same, bit for bit, whatever the threads and however the input is cut.
// Construction with channels < 1 or a tempo that is not finite and above 0
// throws std::invalid_argument (callers validate first).
#pragma once

#include <cstddef>
#include <vector>

namespace corvanite::audio_correction {

class TempoResampler {
 public:
  TempoResampler(int channels, double tempo, unsigned threads = 0);

  // Appends to `out` output frames the input seen so far fully decides, a
  // batch at a time (frames held back come with a later push or `finish`).
  void push(const float* interleaved, std::size_t frames, std::vector<float>& out);
  // Ends the input: appends the remaining frames, up to ceil(inputFrames / tempo) in all.
  void finish(std::vector<float>& out);

  long long inputFrames() const { return inputFrames_; }
  long long outputFrames() const { return outputFrames_; }

  // Output frames gathered before a push computes them.
  static constexpr long long kBatchFrames = 1 << 18;

 private:
  void produce(bool ended, std::vector<float>& out);
  // Where frame k reads: its first tap, its table row and the fraction of
  // the step to the next row.
  struct Read {
    long long first;
    std::size_t phase;
    double step;
  };
  Read readOf(long long k) const;
  // Output frames [from, to) into `out` (interleaved), from the buffer.
  void render(long long from, long long to, float* out) const;
  // Frame k alone, any tap outside the buffered input read as silence.
  void renderOne(long long k, float* out) const;

  int channels_;
  double tempo_;
  unsigned threads_;
  long long half_ = 0;           // taps each side of the read position
  // The cutoff-scaled windowed sinc at kPhases steps per input frame, as one
  // row per phase: the taps' weights and their rise to the next phase.
  std::size_t taps_ = 0;         // 2 * half
  std::vector<float> table_;
  std::vector<float> buffer_;    // interleaved input; frame bufferStart_ at buffer_[head_]
  std::size_t head_ = 0;
  long long bufferStart_ = 0;
  long long inputFrames_ = 0;
  long long outputFrames_ = 0;
  long long decided_ = 0;        // output frames the input so far fully decides
};

}  // namespace corvanite::audio_correction
