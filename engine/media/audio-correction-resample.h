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
  // Output frames [from, to) into `out` (interleaved), from the buffer.
  void render(long long from, long long to, float* out) const;
  // Mono or stereo frames k ... k + 3 at once when on each side of their read
  // positions they fall in the same table step (the common case near tempo
  // 1); false, with nothing written, when they do not. `weights`: room for
  // 2 * half * 4 values.
  bool sharedRun(long long k, float* weights, float* out) const;

  int channels_;
  double tempo_;
  unsigned threads_;
  long long half_ = 0;           // taps each side of the read position
  std::size_t stride_ = 0;       // table entries per phase: half + 1
  // Cutoff-scaled windowed sinc at kPhases steps per input frame: entry i
  // and the rise to entry i + 1, stored phase-major (entry i at
  // (i % kPhases) * stride + i / kPhases), and again with each phase's row
  // reversed, so that the taps on either side of the read position are
  // read in rising memory order.
  std::vector<float> at_, rise_, atBack_, riseBack_;
  std::vector<float> buffer_;    // interleaved input; frame bufferStart_ at buffer_[head_]
  std::size_t head_ = 0;
  long long bufferStart_ = 0;
  long long inputFrames_ = 0;
  long long outputFrames_ = 0;
  long long decided_ = 0;        // output frames the input so far fully decides
};

}  // namespace corvanite::audio_correction
