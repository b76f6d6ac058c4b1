#include "engine/media/audio-correction-resample.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace corvanite::audio_correction {
namespace {

constexpr int kZeroCrossings = 32;
constexpr int kPhases = 1024;              // table steps per input frame
constexpr long long kMinSliceFrames = 4096;  // smallest share of a batch worth a thread

double blackman(double t) {  // t in -1 ... 1
  const double a = std::numbers::pi * (t + 1);
  return 0.42 - 0.5 * std::cos(a) + 0.08 * std::cos(2 * a);
}

unsigned defaultThreads() {
  const unsigned cores = std::thread::hardware_concurrency();
  return cores > 1 ? cores - 1 : 1;
}

}  // namespace

TempoResampler::TempoResampler(int channels, double tempo, unsigned threads)
    : channels_(channels), tempo_(tempo), threads_(threads > 0 ? threads : defaultThreads()) {
  if (channels < 1 || !std::isfinite(tempo) || tempo <= 0)
    throw std::invalid_argument("resampler needs channels and a positive tempo");
  // Reading faster than the input runs lowers its Nyquist by the same factor.
  const double cutoff = std::min(1.0, 1.0 / tempo);
  const int half = static_cast<int>(std::ceil(kZeroCrossings / cutoff));
  half_ = half;
  std::vector<float> kernel(static_cast<std::size_t>(half) * kPhases + 2);
  for (std::size_t i = 0; i < kernel.size(); ++i) {
    const double x = static_cast<double>(i) / kPhases;
    const double t = x / half;
    if (t >= 1) {
      kernel[i] = 0;
      continue;
    }
    const double arg = std::numbers::pi * cutoff * x;
    const double sinc = x == 0 ? 1.0 : std::sin(arg) / arg;
    kernel[i] = static_cast<float>(cutoff * sinc * blackman(t));
  }
  // Phase-major: the taps of one output frame read neighbouring entries
  // (kernel order would put each tap on a page of its own).
  const std::size_t stride = static_cast<std::size_t>(half) + 1;
  pairs_.resize(stride * kPhases);
  for (std::size_t i = 0; i + 1 < kernel.size(); ++i)
    pairs_[(i % kPhases) * stride + i / kPhases] = {kernel[i], kernel[i + 1] - kernel[i]};
}

// Frame k sums the taps n = floor(k * tempo) - half + 1 ... + half that exist,
// in rising n, one double accumulator per channel. |k * tempo - n| <= half, so
// the table index stays below its last entry and needs no check. Frames are
// summed kGroup at a time, side by side: each keeps its own order of
// additions, and the independent sums no longer wait on one another.
namespace {

constexpr int kGroup = 4;
constexpr double kExactBelow = 0x1p40;  // positions far below 2^53, where whole frames stop being exact

// Frames' sums of weights[g][j] * frames[g][j * width + c] over j < taps,
// for width up to kWide (kWidth 0: the width is only known at run time).
constexpr std::size_t kWide = 8;

template <int kWidth>
void sumGroup(const double* const* weights, const float* const* frames, long long taps, std::size_t width,
              float* out) {
  const std::size_t w = kWidth > 0 ? static_cast<std::size_t>(kWidth) : width;
  double acc[kGroup][kWidth > 0 ? kWidth : kWide] = {};
  for (long long j = 0; j < taps; ++j)
    for (int g = 0; g < kGroup; ++g)
      for (std::size_t c = 0; c < w; ++c)
        acc[g][c] += weights[g][j] * frames[g][static_cast<std::size_t>(j) * w + c];
  for (int g = 0; g < kGroup; ++g)
    for (std::size_t c = 0; c < w; ++c) *out++ = static_cast<float>(acc[g][c]);
}

}  // namespace

void TempoResampler::render(long long from, long long to, float* out) const {
  const auto width = static_cast<std::size_t>(channels_);
  const auto span = static_cast<std::size_t>(2 * half_);
  std::vector<double> weightStore(span * kGroup);
  const double* weights[kGroup];
  const float* frames[kGroup];
  long long taps[kGroup];
  const Pair* table = pairs_.data();
  const auto stride = static_cast<std::size_t>(half_) + 1;
  const double exactFrom = static_cast<double>(2 * half_ + 2);
  for (long long k = from; k < to; k += kGroup) {
    const int group = static_cast<int>(std::min<long long>(kGroup, to - k));
    for (int g = 0; g < group; ++g) {
      const double pos = static_cast<double>(k + g) * tempo_;
      const long long centre = static_cast<long long>(std::floor(pos));
      const long long lo = std::max(centre - half_ + 1, bufferStart_);
      const long long hi = std::min(centre + half_, inputFrames_ - 1);
      taps[g] = std::max(0LL, hi - lo + 1);
      double* w = weightStore.data() + span * static_cast<std::size_t>(g);
      if (pos >= exactFrom && pos < kExactBelow) {
        // pos - n is exact here (n lies within a factor of two of pos), so on
        // each side of pos every tap has the same fraction and phase, and the
        // table position moves by one tap per input frame.
        const long long split = std::min(hi, centre) + 1;  // taps before it read at pos - n >= 0
        for (long long n0 : {lo, std::max(lo, split)}) {
          const long long n1 = n0 == lo ? std::min(split, hi + 1) : hi + 1;
          if (n1 <= n0) continue;
          const double at = std::fabs(pos - static_cast<double>(n0)) * kPhases;
          const auto i = static_cast<unsigned>(at);
          const double frac = at - static_cast<double>(i);
          const Pair* row = table + (i % kPhases) * stride + i / kPhases;
          const std::ptrdiff_t step = n0 < split ? -1 : 1;
          double* out0 = w + (n0 - lo);
          for (long long m = 0; m < n1 - n0; ++m) {
            const Pair& p = row[step * m];
            out0[m] = static_cast<float>(p.at + frac * p.rise);
          }
        }
      } else {
        for (long long j = 0; j < taps[g]; ++j) {
          const double at = std::fabs(pos - static_cast<double>(lo + j)) * kPhases;
          const auto i = static_cast<unsigned>(at);  // below 2^32: the table is far shorter
          const double frac = at - static_cast<double>(i);
          const Pair& p = table[(i % kPhases) * stride + i / kPhases];
          w[j] = static_cast<float>(p.at + frac * p.rise);
        }
      }
      weights[g] = w;
      frames[g] = buffer_.data() + head_ + static_cast<std::size_t>(std::max(0LL, lo - bufferStart_)) * width;
    }
    const bool even = group == kGroup && std::all_of(taps, taps + kGroup, [&](long long t) { return t == taps[0]; });
    if (even && width <= kWide) {
      if (width == 1) sumGroup<1>(weights, frames, taps[0], width, out);
      else if (width == 2) sumGroup<2>(weights, frames, taps[0], width, out);
      else sumGroup<0>(weights, frames, taps[0], width, out);
      out += width * kGroup;
      continue;
    }
    // Edges and the last few frames: one frame at a time, in the same order.
    for (int g = 0; g < group; ++g)
      for (std::size_t c = 0; c < width; ++c) {
        double a = 0;
        for (long long j = 0; j < taps[g]; ++j) a += weights[g][j] * frames[g][static_cast<std::size_t>(j) * width + c];
        *out++ = static_cast<float>(a);
      }
  }
}

void TempoResampler::produce(bool ended, std::vector<float>& out) {
  long long to = 0;
  if (ended) {
    to = std::max(outputFrames_,
                  static_cast<long long>(std::ceil(static_cast<double>(inputFrames_) / tempo_)));
  } else {
    while (static_cast<long long>(std::floor(static_cast<double>(decided_) * tempo_)) + half_ < inputFrames_)
      ++decided_;
    if (decided_ - outputFrames_ < kBatchFrames) return;
    to = decided_;
  }
  const long long frames = to - outputFrames_;
  if (frames > 0) {
    const auto width = static_cast<std::size_t>(channels_);
    const std::size_t base = out.size();
    out.resize(base + static_cast<std::size_t>(frames) * width);
    const long long parts = std::clamp<long long>(frames / kMinSliceFrames, 1, threads_);
    std::vector<std::thread> pool;
    long long start = outputFrames_;
    for (long long p = 0; p < parts; ++p) {
      const long long end = outputFrames_ + frames * (p + 1) / parts;
      float* dest = out.data() + base + static_cast<std::size_t>(start - outputFrames_) * width;
      if (p + 1 < parts) {
        try {
          pool.emplace_back([this, start, end, dest] { render(start, end, dest); });
        } catch (const std::system_error&) {
          render(start, end, dest);  // no thread to spare: this one does the share
        }
      } else {
        render(start, end, dest);
      }
      start = end;
    }
    for (std::thread& t : pool) t.join();
    outputFrames_ = to;
  }
  // Keep only what the next output frame can still reach.
  const long long keepFrom = std::max(
      bufferStart_, static_cast<long long>(std::floor(static_cast<double>(outputFrames_) * tempo_)) - half_);
  if (keepFrom > bufferStart_) {
    const long long drop = std::min(keepFrom, inputFrames_) - bufferStart_;
    head_ += static_cast<std::size_t>(drop * channels_);
    bufferStart_ += drop;
  }
}

void TempoResampler::push(const float* interleaved, std::size_t frames, std::vector<float>& out) {
  // Dropped input is let go of in bulk once it outweighs what is kept.
  if (head_ > 0 && head_ >= buffer_.size() - head_) {
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(head_));
    head_ = 0;
  }
  buffer_.insert(buffer_.end(), interleaved, interleaved + frames * static_cast<std::size_t>(channels_));
  inputFrames_ += static_cast<long long>(frames);
  produce(false, out);
}

void TempoResampler::finish(std::vector<float>& out) { produce(true, out); }

}  // namespace corvanite::audio_correction
