#include "engine/media/analysis-chain.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <stdexcept>

namespace corvanite::envelope {
namespace {

constexpr double kQ = 0.707;
constexpr std::size_t kOutChunkFrames = 1 << 13;
constexpr double kPassbandEnd = 0.745;
constexpr double kStopbandBegin = 1.195;

int clip16(double v) { return static_cast<int>(std::clamp(v, -32768.0, 32767.0)); }

}  // namespace

Biquad::Biquad(Kind kind, double cornerHz, double sampleRate) {
  const double w0 = 2 * std::numbers::pi * cornerHz / sampleRate;
  const double c = std::cos(w0);
  const double alpha = std::sin(w0) / (2 * kQ);
  const double a0 = 1 + alpha;
  const double edge = kind == Kind::HighPass ? (1 + c) / 2 : (1 - c) / 2;
  b0_ = edge / a0;
  b1_ = (kind == Kind::HighPass ? -2 : 2) * edge / a0;
  b2_ = edge / a0;
  a1_ = 2 * c / a0;
  a2_ = -(1 - alpha) / a0;
}

int Biquad::process(int sample) {
  const double in = sample;
  // Summed oldest first: at the band's top edge the filter is a near
  // identity whose rounding shows in the truncated output, so the order is
  // the decoder's own.
  const double out = i2_ * b2_ + i1_ * b1_ + in * b0_ + o2_ * a2_ + o1_ * a1_;
  i2_ = i1_;
  i1_ = in;
  o2_ = o1_;
  o1_ = out;
  // Towards zero, as a conversion to a 16-bit sample does.
  return clip16(std::trunc(out));
}

struct AnalysisChain::Resampler {
  struct Delete {
    void operator()(soxr_t s) const { soxr_delete(s); }
  };
  std::unique_ptr<soxr, Delete> handle;
};

AnalysisChain::AnalysisChain(const EnvelopeSettings& settings, int channels, double sampleRate)
    : resampler_(std::make_unique<Resampler>()) {
  if (channels < 1 || !(sampleRate > 0) || !(settings.sampleRate > 0))
    throw std::invalid_argument("analysis chain needs channels and rates");
  channels_ = channels;
  sameRate_ = sampleRate == settings.sampleRate;
  if (auto picked = selectedChannel(settings.channelMode)) {
    if (*picked >= channels) throw std::invalid_argument("picked channel missing");
    kept_ = {*picked};
  } else {
    for (int c = 0; c < std::min(channels, 32); ++c) kept_.push_back(c);
  }
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  // The band edges of FFmpeg's default resampler, as nearly as libsoxr
  // draws them: flat to about 0.75 of the new Nyquist, some aliasing let
  // through up to 1.2. Its output then stays within about a unit of the
  // decoder's (at 44.1, 48 and 96 kHz), where libsoxr's own edges leave
  // tens.
  soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  quality.passband_end = kPassbandEnd;
  quality.stopband_begin = kStopbandBegin;
  // One thread: the copy's own resampling already has the cores.
  const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
  soxr_error_t error = nullptr;
  resampler_->handle.reset(soxr_create(sampleRate, settings.sampleRate, static_cast<unsigned>(kept_.size()), &error,
                                     &io, &quality, &runtime));
  if (error != nullptr || !resampler_->handle) throw std::invalid_argument(error != nullptr ? error : "soxr_create");
  for (std::size_t c = 0; c < kept_.size(); ++c) {
    highPass_.emplace_back(Biquad::Kind::HighPass, settings.bandLowHz, settings.sampleRate);
    lowPass_.emplace_back(Biquad::Kind::LowPass, settings.bandHighHz, settings.sampleRate);
  }
  out_.resize(kOutChunkFrames * kept_.size());
}

AnalysisChain::~AnalysisChain() = default;

void AnalysisChain::filtered(const float* resampled, std::size_t frames, std::string& pcm) {
  const std::size_t width = kept_.size();
  const std::size_t base = pcm.size();
  pcm.resize(base + 2 * frames * width);
  auto* p = reinterpret_cast<unsigned char*>(pcm.data() + base);
  for (std::size_t f = 0; f < frames; ++f) {
    for (std::size_t c = 0; c < width; ++c) {
      // To 16 bits as the decoder's converter does: rounded from its
      // resampler, its low bits dropped when the rate stays.
      const float scaled = resampled[f * width + c] * 32768.0f;
      const int rounded = clip16(static_cast<double>(sameRate_ ? std::floor(scaled) : std::lrint(scaled)));
      const auto v = static_cast<std::uint16_t>(static_cast<std::int16_t>(lowPass_[c].process(highPass_[c].process(rounded))));
      *p++ = static_cast<unsigned char>(v & 0xFF);
      *p++ = static_cast<unsigned char>(v >> 8);
    }
  }
}

void AnalysisChain::push(const float* interleaved, std::size_t frames, std::string& pcm) {
  const std::size_t width = kept_.size();
  const float* in = interleaved;
  if (static_cast<int>(width) != channels_) {
    picked_.resize(frames * width);
    for (std::size_t f = 0; f < frames; ++f)
      for (std::size_t c = 0; c < width; ++c)
        picked_[f * width + c] = interleaved[f * static_cast<std::size_t>(channels_) + static_cast<std::size_t>(kept_[c])];
    in = picked_.data();
  }
  std::size_t at = 0;
  while (at < frames) {
    std::size_t used = 0, made = 0;
    if (soxr_error_t e = soxr_process(resampler_->handle.get(), in + at * width, frames - at, &used, out_.data(),
                                      kOutChunkFrames, &made))
      throw std::runtime_error(e);
    filtered(out_.data(), made, pcm);
    at += used;
  }
}

void AnalysisChain::finish(std::string& pcm) {
  for (;;) {
    std::size_t made = 0;
    if (soxr_error_t e = soxr_process(resampler_->handle.get(), nullptr, 0, nullptr, out_.data(), kOutChunkFrames, &made))
      throw std::runtime_error(e);
    if (made == 0) return;
    filtered(out_.data(), made, pcm);
  }
}

}  // namespace corvanite::envelope
