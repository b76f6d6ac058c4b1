#include "engine/media/audio-correction-resample.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

#include "engine/base/ordered-pool.h"

namespace corvanite::audio_correction {
namespace {

constexpr int kZeroCrossings = 32;
constexpr int kPhases = 1024;              // table steps per input frame
constexpr long long kMinSliceFrames = 8192;  // one share of a batch, handed to the next free thread

double blackman(double t) {  // t in -1 ... 1
  const double a = std::numbers::pi * (t + 1);
  return 0.42 - 0.5 * std::cos(a) + 0.08 * std::cos(2 * a);
}


}  // namespace

TempoResampler::TempoResampler(int channels, double tempo, unsigned threads)
    : channels_(channels), tempo_(tempo), threads_(threads > 0 ? threads : static_cast<unsigned>(poolWorkers())) {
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
  stride_ = static_cast<std::size_t>(half) + 1;
  for (auto* table : {&at_, &rise_, &atBack_, &riseBack_}) table->assign(stride_ * kPhases, 0.0f);
  for (std::size_t i = 0; i + 1 < kernel.size(); ++i) {
    const std::size_t row = (i % kPhases) * stride_;
    const std::size_t column = i / kPhases;
    at_[row + column] = atBack_[row + static_cast<std::size_t>(half) - column] = kernel[i];
    rise_[row + column] = riseBack_[row + static_cast<std::size_t>(half) - column] = kernel[i + 1] - kernel[i];
  }
}

// Frame k sums the taps n = floor(k * tempo) - half + 1 ... + half that exist,
// in rising n, one double accumulator per channel. |k * tempo - n| <= half, so
// the table index stays below its last entry and needs no check. Frames are
// summed kGroup at a time, side by side: each keeps its own order of
// additions, and the independent sums no longer wait on one another.
namespace {

constexpr int kGroup = 4;
constexpr double kExactBelow = 0x1p40;  // positions far below 2^53, where whole frames stop being exact

// Wider vectors where the processor has them (chosen when the program
// loads, where the platform can); the same operations in the same order
// either way (no fused multiply-add), so the same bits.
#if defined(__GNUC__) && defined(__x86_64__) && defined(__linux__) && !defined(__clang__)
#define CORVANITE_WIDE_VECTORS __attribute__((target_clones("avx2", "default")))
#else
#define CORVANITE_WIDE_VECTORS
#endif

// Tap weights from a table run: entry + frac * rise, rounded to float.
CORVANITE_WIDE_VECTORS void interpolate(const float* __restrict at, const float* __restrict rise, double frac, long long count,
                 float* __restrict out) {
  for (long long m = 0; m < count; ++m)
    out[m] = static_cast<float>(static_cast<double>(at[m]) + frac * static_cast<double>(rise[m]));
}

// Frames' sums of weights[g][j] * frames[g][j * width + c] over j < taps,
// for width up to kWide (kWidth 0: the width is only known at run time).
constexpr std::size_t kWide = 8;

template <int kWidth>
CORVANITE_WIDE_VECTORS void sumGroup(const float* const* weights, const float* const* frames, long long taps, std::size_t width,
              float* out) {
  const std::size_t w = kWidth > 0 ? static_cast<std::size_t>(kWidth) : width;
  double acc[kGroup][kWidth > 0 ? kWidth : kWide] = {};
  for (long long j = 0; j < taps; ++j)
    for (int g = 0; g < kGroup; ++g)
      for (std::size_t c = 0; c < w; ++c)
        acc[g][c] += static_cast<double>(weights[g][j]) * frames[g][static_cast<std::size_t>(j) * w + c];
  for (int g = 0; g < kGroup; ++g)
    for (std::size_t c = 0; c < w; ++c) *out++ = static_cast<float>(acc[g][c]);
}

// Mono frames whose taps start one input frame apart: lane g reads the run
// from frames[0] + g, so the lanes' samples come in one load per tap.
CORVANITE_WIDE_VECTORS void sumRun(const float* const* weights, const float* frames, long long taps, float* out) {
  double acc[kGroup] = {};
  for (long long j = 0; j < taps; ++j)
    for (int g = 0; g < kGroup; ++g)
      acc[g] += static_cast<double>(weights[g][j]) * static_cast<double>(frames[j + g]);
  for (int g = 0; g < kGroup; ++g) out[g] = static_cast<float>(acc[g]);
}

// Weights of kGroup frames whose taps read the same table run, each with its
// own fraction: tap j of frame g at out[j * kGroup + g], rounded to float.
CORVANITE_WIDE_VECTORS void interpolateSide(const float* __restrict at, const float* __restrict rise,
                                            const double* __restrict fracs, long long count, float* __restrict out) {
  for (long long j = 0; j < count; ++j) {
    const double a = at[j], r = rise[j];
    for (int g = 0; g < kGroup; ++g) out[j * kGroup + g] = static_cast<float>(a + fracs[g] * r);
  }
}

// Mono frames whose taps start one input frame apart, their weights side by
// side (tap j of frame g at weights[j * kGroup + g]): one load per tap for
// the weights and one for the samples.
CORVANITE_WIDE_VECTORS void sumRunSideBySide(const float* __restrict weights, const float* __restrict frames,
                                             long long taps, float* __restrict out) {
  double acc[kGroup] = {};
  for (long long j = 0; j < taps; ++j)
    for (int g = 0; g < kGroup; ++g)
      acc[g] += static_cast<double>(weights[j * kGroup + g]) * static_cast<double>(frames[j + g]);
  for (int g = 0; g < kGroup; ++g) out[g] = static_cast<float>(acc[g]);
}

// The same for two channels: frame g's channel c reads frames[(j + g) * 2 + c].
CORVANITE_WIDE_VECTORS void sumRunSideBySide2(const float* __restrict weights, const float* __restrict frames,
                                              long long taps, float* __restrict out) {
  double acc[2 * kGroup] = {};
  for (long long j = 0; j < taps; ++j)
    for (int e = 0; e < 2 * kGroup; ++e)
      acc[e] += static_cast<double>(weights[j * kGroup + e / 2]) * static_cast<double>(frames[2 * j + e]);
  for (int e = 0; e < 2 * kGroup; ++e) out[e] = static_cast<float>(acc[e]);
}

}  // namespace

void TempoResampler::render(long long from, long long to, float* out) const {
  const auto width = static_cast<std::size_t>(channels_);
  const auto span = static_cast<std::size_t>(2 * half_);
  std::vector<float> weightStore(span * kGroup);
  const float* weights[kGroup];
  const float* frames[kGroup];
  long long taps[kGroup];
  const std::size_t stride = stride_;
  const double exactFrom = static_cast<double>(2 * half_ + 2);
  std::vector<float> sideBySide(width <= 2 ? span * kGroup : 0);
  for (long long k = from; k < to; k += kGroup) {
    const int group = static_cast<int>(std::min<long long>(kGroup, to - k));
    if (width <= 2 && group == kGroup && sharedRun(k, sideBySide.data(), out)) {
      out += kGroup * width;
      continue;
    }
    for (int g = 0; g < group; ++g) {
      const double pos = static_cast<double>(k + g) * tempo_;
      const long long centre = static_cast<long long>(std::floor(pos));
      const long long lo = std::max(centre - half_ + 1, bufferStart_);
      const long long hi = std::min(centre + half_, inputFrames_ - 1);
      taps[g] = std::max(0LL, hi - lo + 1);
      float* w = weightStore.data() + span * static_cast<std::size_t>(g);
      if (pos >= exactFrom && pos < kExactBelow) {
        // pos - n is exact here (n lies within a factor of two of pos), so on
        // each side of pos every tap has the same fraction and phase, and the
        // table position moves by one tap per input frame: down the row
        // before pos (read from the reversed row), up the row after it.
        const long long split = std::min(hi, centre) + 1;  // taps before it read at pos - n >= 0
        for (long long n0 : {lo, std::max(lo, split)}) {
          const long long n1 = n0 == lo ? std::min(split, hi + 1) : hi + 1;
          if (n1 <= n0) continue;
          const double at = std::fabs(pos - static_cast<double>(n0)) * kPhases;
          const auto i = static_cast<unsigned>(at);
          const double frac = at - static_cast<double>(i);
          const std::size_t row = (i % kPhases) * stride;
          const std::size_t column = i / kPhases;
          if (n0 < split) {
            const std::size_t back = row + static_cast<std::size_t>(half_) - column;
            interpolate(atBack_.data() + back, riseBack_.data() + back, frac, n1 - n0, w + (n0 - lo));
          } else {
            interpolate(at_.data() + row + column, rise_.data() + row + column, frac, n1 - n0, w + (n0 - lo));
          }
        }
      } else {
        for (long long j = 0; j < taps[g]; ++j) {
          const double at = std::fabs(pos - static_cast<double>(lo + j)) * kPhases;
          const auto i = static_cast<unsigned>(at);  // below 2^32: the table is far shorter
          const double frac = at - static_cast<double>(i);
          const std::size_t entry = (i % kPhases) * stride + i / kPhases;
          w[j] = static_cast<float>(static_cast<double>(at_[entry]) + frac * static_cast<double>(rise_[entry]));
        }
      }
      weights[g] = w;
      frames[g] = buffer_.data() + head_ + static_cast<std::size_t>(std::max(0LL, lo - bufferStart_)) * width;
    }
    const bool even = group == kGroup && std::all_of(taps, taps + kGroup, [&](long long t) { return t == taps[0]; });
    if (even && width <= kWide) {
      if (width == 1 && frames[1] == frames[0] + 1 && frames[2] == frames[0] + 2 && frames[3] == frames[0] + 3)
        sumRun(weights, frames[0], taps[0], out);
      else if (width == 1) sumGroup<1>(weights, frames, taps[0], width, out);
      else if (width == 2) sumGroup<2>(weights, frames, taps[0], width, out);
      else sumGroup<0>(weights, frames, taps[0], width, out);
      out += width * kGroup;
      continue;
    }
    // Edges and the last few frames: one frame at a time, in the same order.
    for (int g = 0; g < group; ++g)
      for (std::size_t c = 0; c < width; ++c) {
        double a = 0;
        for (long long j = 0; j < taps[g]; ++j)
          a += static_cast<double>(weights[g][j]) * frames[g][static_cast<std::size_t>(j) * width + c];
        *out++ = static_cast<float>(a);
      }
  }
}

bool TempoResampler::sharedRun(long long k, float* weights, float* out) const {
  const double exactFrom = static_cast<double>(2 * half_ + 2);
  double fracBefore[kGroup], fracAfter[kGroup];
  unsigned before = 0, after = 0;
  long long lo0 = 0;
  for (int g = 0; g < kGroup; ++g) {
    const double pos = static_cast<double>(k + g) * tempo_;
    if (!(pos >= exactFrom && pos < kExactBelow)) return false;
    const long long centre = static_cast<long long>(std::floor(pos));
    const long long lo = centre - half_ + 1;
    if (lo < bufferStart_ || centre + half_ > inputFrames_ - 1) return false;
    if (g > 0 && lo != lo0 + g) return false;
    lo0 = g == 0 ? lo : lo0;
    // The first tap on each side, as render reads it.
    const double atBefore = std::fabs(pos - static_cast<double>(lo)) * kPhases;
    const double atAfter = std::fabs(pos - static_cast<double>(centre + 1)) * kPhases;
    const auto iBefore = static_cast<unsigned>(atBefore);
    const auto iAfter = static_cast<unsigned>(atAfter);
    if (g > 0 && (iBefore != before || iAfter != after)) return false;
    before = iBefore;
    after = iAfter;
    fracBefore[g] = atBefore - static_cast<double>(iBefore);
    fracAfter[g] = atAfter - static_cast<double>(iAfter);
  }
  const std::size_t back = (before % kPhases) * stride_ + static_cast<std::size_t>(half_) - before / kPhases;
  const std::size_t ahead = (after % kPhases) * stride_ + after / kPhases;
  const auto half = static_cast<std::size_t>(half_);
  interpolateSide(atBack_.data() + back, riseBack_.data() + back, fracBefore, half_, weights);
  interpolateSide(at_.data() + ahead, rise_.data() + ahead, fracAfter, half_, weights + half * kGroup);
  const float* frames = buffer_.data() + head_ + static_cast<std::size_t>(lo0 - bufferStart_) * channels_;
  if (channels_ == 1) sumRunSideBySide(weights, frames, 2 * half_, out);
  else sumRunSideBySide2(weights, frames, 2 * half_, out);
  return true;
}

void TempoResampler::produce(bool ended, std::vector<float>& out) {
  long long to = 0;
  if (ended) {
    to = std::max(outputFrames_,
                  static_cast<long long>(std::ceil(static_cast<double>(inputFrames_) / tempo_)));
  } else {
    // Frame d is decided once its last tap, floor(d * tempo) + half, has
    // arrived; that holds for every frame below the first one it fails for.
    auto decided = [&](long long d) {
      return static_cast<long long>(std::floor(static_cast<double>(d) * tempo_)) + half_ < inputFrames_;
    };
    long long d = std::max(decided_, static_cast<long long>(static_cast<double>(inputFrames_ - half_) / tempo_) - 2);
    while (d > decided_ && !decided(d - 1)) --d;
    while (decided(d)) ++d;
    decided_ = d;
    if (decided_ - outputFrames_ < kBatchFrames) return;
    to = decided_;
  }
  const long long frames = to - outputFrames_;
  if (frames > 0) {
    const auto width = static_cast<std::size_t>(channels_);
    const std::size_t base = out.size();
    out.resize(base + static_cast<std::size_t>(frames) * width);
    // Slices are handed out one at a time, several per thread, so a thread
    // the machine holds back costs the batch little.
    const long long slices = std::max(1LL, frames / kMinSliceFrames);
    const long long first = outputFrames_;
    forEach(static_cast<std::size_t>(slices), threads_, [&](std::size_t slice) {
      const auto p = static_cast<long long>(slice);
      const long long start = first + frames * p / slices;
      const long long end = first + frames * (p + 1) / slices;
      render(start, end, out.data() + base + static_cast<std::size_t>(start - first) * width);
    });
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
