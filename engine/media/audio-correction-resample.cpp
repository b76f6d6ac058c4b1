#include "engine/media/audio-correction-resample.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace corvanite::audio_correction {
namespace {

constexpr int kZeroCrossings = 32;
constexpr int kPhases = 1024;  // table steps per input frame

double blackman(double t) {  // t in -1 ... 1
  const double a = std::numbers::pi * (t + 1);
  return 0.42 - 0.5 * std::cos(a) + 0.08 * std::cos(2 * a);
}

}  // namespace

TempoResampler::TempoResampler(int channels, double tempo) : channels_(channels), tempo_(tempo) {
  if (channels < 1 || !std::isfinite(tempo) || tempo <= 0)
    throw std::invalid_argument("resampler needs channels and a positive tempo");
  // Reading faster than the input runs lowers its Nyquist by the same factor.
  cutoff_ = std::min(1.0, 1.0 / tempo);
  const int half = static_cast<int>(std::ceil(kZeroCrossings / cutoff_));
  kernel_.resize(static_cast<std::size_t>(half) * kPhases + 2);
  for (std::size_t i = 0; i < kernel_.size(); ++i) {
    const double x = static_cast<double>(i) / kPhases;
    const double t = x / half;
    if (t >= 1) {
      kernel_[i] = 0;
      continue;
    }
    const double arg = std::numbers::pi * cutoff_ * x;
    const double sinc = x == 0 ? 1.0 : std::sin(arg) / arg;
    kernel_[i] = static_cast<float>(cutoff_ * sinc * blackman(t));
  }
}

float TempoResampler::tap(double x) const {
  const double at = std::fabs(x) * kPhases;
  const auto i = static_cast<std::size_t>(at);
  if (i + 1 >= kernel_.size()) return 0;
  const double frac = at - static_cast<double>(i);
  return static_cast<float>(kernel_[i] + frac * (kernel_[i + 1] - kernel_[i]));
}

void TempoResampler::produce(long long availableFrames, bool ended, std::vector<float>& out) {
  const long long half = static_cast<long long>(kernel_.size() / kPhases);
  const long long total = ended ? static_cast<long long>(std::ceil(static_cast<double>(inputFrames_) / tempo_)) : -1;
  std::vector<double> acc(static_cast<std::size_t>(channels_));
  for (;;) {
    if (ended && outputFrames_ >= total) break;
    const double pos = static_cast<double>(outputFrames_) * tempo_;
    const long long centre = static_cast<long long>(std::floor(pos));
    const long long first = centre - half + 1, last = centre + half;
    if (!ended && last >= availableFrames) break;
    std::fill(acc.begin(), acc.end(), 0.0);
    for (long long n = std::max(first, bufferStart_); n <= last && n < inputFrames_; ++n) {
      const double w = tap(pos - static_cast<double>(n));
      const float* frame = &buffer_[static_cast<std::size_t>((n - bufferStart_) * channels_)];
      for (int c = 0; c < channels_; ++c) acc[static_cast<std::size_t>(c)] += w * frame[c];
    }
    for (double v : acc) out.push_back(static_cast<float>(v));
    ++outputFrames_;
  }
  // Keep only what the next output frame can still reach.
  const long long keepFrom =
      std::max(bufferStart_, static_cast<long long>(std::floor(static_cast<double>(outputFrames_) * tempo_)) - half);
  if (keepFrom > bufferStart_) {
    const auto drop = static_cast<std::size_t>((std::min(keepFrom, inputFrames_) - bufferStart_) * channels_);
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(drop));
    bufferStart_ += static_cast<long long>(drop) / channels_;
  }
}

void TempoResampler::push(const float* interleaved, std::size_t frames, std::vector<float>& out) {
  buffer_.insert(buffer_.end(), interleaved, interleaved + frames * static_cast<std::size_t>(channels_));
  inputFrames_ += static_cast<long long>(frames);
  produce(inputFrames_, false, out);
}

void TempoResampler::finish(std::vector<float>& out) { produce(inputFrames_, true, out); }

}  // namespace corvanite::audio_correction
