#include "engine/export/mic-split/pieces/mic-split-resample.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <soxr.h>
#include <string>
#include <vector>

namespace corvanite::mic_split {
namespace {

// Recorder frames read past the last one a piece frame sits on: the filter
// looks ahead this far at most, so the piece's tail is not shaped by the
// silence that ends the input.
constexpr long long kLookAheadFrames = 8192;
constexpr std::size_t kOutChunkFrames = 1 << 14;
constexpr float kFull = 8388608.0f;  // 2^23

struct SoxrDelete {
  void operator()(soxr_t s) const { soxr_delete(s); }
};

}  // namespace

std::optional<Failure> resamplePcm24(const std::filesystem::path& path, const PcmSource& source,
                                     long long firstFrame, long long frameCount, double speed,
                                     const ByteSink& sink) {
  if (!std::isfinite(speed) || speed <= 0 || source.channels < 1)
    return Failure{"RESAMPLE_FAILED", "no speed or no channels"};
  const auto channels = static_cast<std::size_t>(source.channels);
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
  // One thread: pieces are already cut side by side.
  const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
  soxr_error_t error = nullptr;
  // Input rate / output rate = speed: output frame j lies on input frame j x speed.
  std::unique_ptr<soxr, SoxrDelete> resampler(
      soxr_create(speed, 1.0, static_cast<unsigned>(channels), &error, &io, &quality, &runtime));
  if (error != nullptr || !resampler) return Failure{"RESAMPLE_FAILED", error != nullptr ? error : "soxr_create"};

  long long written = 0;
  std::vector<float> out(kOutChunkFrames * channels);
  std::string bytes;
  // The first frames of what the resampler gave, up to the piece's length.
  auto emit = [&](std::size_t frames) -> std::optional<Failure> {
    const auto keep = static_cast<std::size_t>(std::min<long long>(static_cast<long long>(frames), frameCount - written));
    if (keep == 0) return std::nullopt;
    bytes.resize(keep * channels * 3);
    char* q = bytes.data();
    for (std::size_t i = 0; i < keep * channels; ++i, q += 3) {
      const long v = std::clamp(std::lrint(static_cast<double>(out[i]) * kFull), -8388608L, 8388607L);
      q[0] = static_cast<char>(v & 0xFF);
      q[1] = static_cast<char>((v >> 8) & 0xFF);
      q[2] = static_cast<char>((v >> 16) & 0xFF);
    }
    written += static_cast<long long>(keep);
    return sink(bytes);
  };

  std::vector<float> in;
  auto feed = [&](std::string_view pcm24) -> std::optional<Failure> {
    const std::size_t samples = pcm24.size() / 3;
    in.resize(samples);
    const auto* p = reinterpret_cast<const unsigned char*>(pcm24.data());
    for (std::size_t i = 0; i < samples; ++i, p += 3) {
      // Sign-extended from the top byte.
      const std::int32_t v = static_cast<std::int32_t>((static_cast<std::uint32_t>(p[0]) << 8) |
                                                       (static_cast<std::uint32_t>(p[1]) << 16) |
                                                       (static_cast<std::uint32_t>(p[2]) << 24)) >> 8;
      in[i] = static_cast<float>(v) / kFull;
    }
    std::size_t frames = samples / channels, at = 0;
    while (at < frames) {
      std::size_t used = 0, made = 0;
      if (soxr_error_t e = soxr_process(resampler.get(), in.data() + at * channels, frames - at, &used, out.data(),
                                        kOutChunkFrames, &made))
        return Failure{"RESAMPLE_FAILED", e};
      at += used;
      if (auto f = emit(made)) return f;
    }
    return std::nullopt;
  };

  const long long span = static_cast<long long>(std::ceil(static_cast<double>(frameCount) * speed)) + kLookAheadFrames;
  if (auto f = copyPcm24(path, source, firstFrame, span, feed)) return f;
  // End of input: what the filter still holds.
  while (written < frameCount) {
    std::size_t made = 0;
    if (soxr_error_t e = soxr_process(resampler.get(), nullptr, 0, nullptr, out.data(), kOutChunkFrames, &made))
      return Failure{"RESAMPLE_FAILED", e};
    if (made == 0) break;
    if (auto f = emit(made)) return f;
  }
  // Never short of the planned count.
  std::fill(out.begin(), out.end(), 0.0f);
  while (written < frameCount)
    if (auto f = emit(kOutChunkFrames)) return f;
  return std::nullopt;
}

std::vector<double> resampleSignal(const std::vector<double>& x, double speed) {
  if (!std::isfinite(speed) || speed <= 0) return x;
  std::vector<double> out(static_cast<std::size_t>(std::floor(static_cast<double>(x.size()) / speed)));
  if (out.empty()) return out;
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT64_I, SOXR_FLOAT64_I);
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
  std::size_t made = 0;
  if (soxr_oneshot(speed, 1.0, 1, x.data(), x.size(), nullptr, out.data(), out.size(), &made, &io, &quality,
                   &runtime) != nullptr)
    return x;
  out.resize(made);
  return out;
}

}  // namespace corvanite::mic_split
