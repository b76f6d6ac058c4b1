// Exact-ratio resampling for tempo copies: output frame k is the input
// signal read at input frame position k * tempo (a speed change, so pitch
// moves by the same few ppm; no time-stretching, no wandering).
//
// Windowed-sinc interpolation (32 zero crossings each side, Blackman window)
// through a finely sampled kernel table. Input before the first frame and
// after the last is silence. Streaming: memory holds only the kernel span.
// Samples are interleaved floats; frames count one sample per channel.
// Construction with channels < 1 or a tempo that is not finite and above 0
// throws std::invalid_argument (callers validate first).
#pragma once

#include <cstddef>
#include <vector>

namespace corvanite::audio_correction {

class TempoResampler {
 public:
  TempoResampler(int channels, double tempo);

  // Appends to `out` every output frame the input seen so far fully decides.
  void push(const float* interleaved, std::size_t frames, std::vector<float>& out);
  // Ends the input: appends the remaining frames, up to ceil(inputFrames / tempo) in all.
  void finish(std::vector<float>& out);

  long long inputFrames() const { return inputFrames_; }
  long long outputFrames() const { return outputFrames_; }

 private:
  void produce(long long availableFrames, bool ended, std::vector<float>& out);
  float tap(double x) const;

  int channels_;
  double tempo_;
  double cutoff_;                // of the input's Nyquist, below 1 when speeding up
  std::vector<float> kernel_;    // cutoff-scaled windowed sinc at kPhases steps per input frame
  std::vector<float> buffer_;    // interleaved input from frame bufferStart_
  long long bufferStart_ = 0;
  long long inputFrames_ = 0;
  long long outputFrames_ = 0;
};

}  // namespace corvanite::audio_correction
