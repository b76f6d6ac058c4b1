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
  // Row p: the taps' weights at phase p (`base`), then their rise to phase
  // p + 1 (`slope`), in tap order, so that a frame at phase p + d reads
  // sum(base * x) + d * sum(slope * x).
  taps_ = static_cast<std::size_t>(2 * half);
  table_.assign(2 * taps_ * kPhases, 0.0f);
  for (std::size_t p = 0; p < static_cast<std::size_t>(kPhases); ++p) {
    float* base = table_.data() + 2 * taps_ * p;
    float* slope = base + taps_;
    for (std::size_t j = 0; j < taps_; ++j) {
      if (j < static_cast<std::size_t>(half)) {
        // Before the read position, at distance (half - 1 - j) + phase.
        const std::size_t at = (static_cast<std::size_t>(half) - 1 - j) * kPhases + p;
        base[j] = kernel[at];
        slope[j] = kernel[at + 1] - kernel[at];
      } else {
        // After it, at distance m - phase: entry m * kPhases - p, falling towards the one before.
        const std::size_t at = (j - static_cast<std::size_t>(half) + 1) * kPhases - p;
        base[j] = kernel[at];
        slope[j] = kernel[at - 1] - kernel[at];
      }
    }
  }
}

// Frame k reads the taps n = floor(k * tempo) - half + 1 ... + half, input
// outside the recording being silence, at the fraction d of the table step
// its phase falls in: sum(base * x) + d * sum(slope * x), the weights' step
// between table entries taken once per frame and channel instead of once per
// tap. Each sum runs in floats in tap order, whatever the batch, thread or
// edge, so the output does not depend on how the work is cut. Neighbouring
// frames mostly share a table row and read input one frame apart: kLanes
// values (frames side by side, their channels interleaved) are summed at once.
namespace {

constexpr std::size_t kLanes = 8;

// Wider vectors where the processor has them (chosen when the program
// loads, where the platform can); the same operations in the same order
// either way (no fused multiply-add), so the same bits.
#if defined(__GNUC__) && defined(__x86_64__) && defined(__linux__) && !defined(__clang__)
#define CORVANITE_WIDE_VECTORS __attribute__((target_clones("avx2", "default")))
#else
#define CORVANITE_WIDE_VECTORS
#endif

typedef float Lanes __attribute__((vector_size(kLanes * sizeof(float)), aligned(alignof(float))));

// Lane l: the sums of base[j] * x[j * width + l] and slope[j] * x[j * width + l], in rising j.
CORVANITE_WIDE_VECTORS void laneSums(const float* __restrict base, const float* __restrict slope,
                                     const float* __restrict x, std::size_t taps, std::size_t width,
                                     float* __restrict baseOut, float* __restrict slopeOut) {
  Lanes b = {}, s = {};
  for (std::size_t j = 0; j < taps; ++j) {
    const Lanes xs = *reinterpret_cast<const Lanes*>(x + j * width);
    b += base[j] * xs;
    s += slope[j] * xs;
  }
  for (std::size_t l = 0; l < kLanes; ++l) {
    baseOut[l] = b[l];
    slopeOut[l] = s[l];
  }
}

float mixed(float base, float slope, double step) {
  return static_cast<float>(static_cast<double>(base) + step * static_cast<double>(slope));
}

}  // namespace

TempoResampler::Read TempoResampler::readOf(long long k) const {
  const double pos = static_cast<double>(k) * tempo_;
  const double whole = std::floor(pos);
  const double at = (pos - whole) * kPhases;  // exact: no rounding in either step
  const auto phase = std::min(static_cast<std::size_t>(at), static_cast<std::size_t>(kPhases - 1));
  return {static_cast<long long>(whole) - half_ + 1, phase, at - static_cast<double>(phase)};
}

void TempoResampler::renderOne(long long k, float* out) const {
  const Read r = readOf(k);
  const float* base = table_.data() + 2 * taps_ * r.phase;
  const float* slope = base + taps_;
  const auto width = static_cast<std::size_t>(channels_);
  for (std::size_t c = 0; c < width; ++c) {
    float b = 0, s = 0;
    for (std::size_t j = 0; j < taps_; ++j) {
      const long long n = r.first + static_cast<long long>(j);
      const float x = n >= bufferStart_ && n < inputFrames_
                          ? buffer_[head_ + static_cast<std::size_t>(n - bufferStart_) * width + c]
                          : 0.0f;
      b += base[j] * x;
      s += slope[j] * x;
    }
    out[c] = mixed(b, s, r.step);
  }
}

void TempoResampler::render(long long from, long long to, float* out) const {
  const auto width = static_cast<std::size_t>(channels_);
  // Frames summed side by side: those whose channels fill the lanes evenly.
  const std::size_t group = kLanes % width == 0 ? kLanes / width : 1;
  Read reads[kLanes];
  float base[kLanes], slope[kLanes];
  long long k = from;
  while (k < to) {
    if (group == 1 || to - k < static_cast<long long>(group)) {
      renderOne(k++, out);
      out += width;
      continue;
    }
    for (std::size_t g = 0; g < group; ++g) reads[g] = readOf(k + static_cast<long long>(g));
    // Frames reading the same row from the same start (less their place in
    // the group) are summed together; a group mostly has one such set.
    unsigned done = 0;
    for (std::size_t g = 0; g < group; ++g) {
      if (done & (1u << g)) continue;
      const long long start = reads[g].first - static_cast<long long>(g);
      const std::size_t phase = reads[g].phase;
      if (start < bufferStart_ || start + static_cast<long long>(taps_ + group) - 1 > inputFrames_) continue;
      const float* row = table_.data() + 2 * taps_ * phase;
      laneSums(row, row + taps_, buffer_.data() + head_ + static_cast<std::size_t>(start - bufferStart_) * width,
               taps_, width, base, slope);
      for (std::size_t h = g; h < group; ++h) {
        if (reads[h].phase != phase || reads[h].first - static_cast<long long>(h) != start) continue;
        for (std::size_t c = 0; c < width; ++c)
          out[h * width + c] = mixed(base[h * width + c], slope[h * width + c], reads[h].step);
        done |= 1u << h;
      }
    }
    // Near either end: the taps that exist, silence for the rest.
    for (std::size_t g = 0; g < group; ++g)
      if (!(done & (1u << g))) renderOne(k + static_cast<long long>(g), out + g * width);
    k += static_cast<long long>(group);
    out += group * width;
  }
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
