/*
 * Turns interleaved 16-bit samples, arriving in chunks of whatever size, into a loudness value and
 * a roughness value per hop. push rebuilds whole frames and hands each to frame, which updates the
 * running sums and calls emit when a hop is full. In fine mode it also keeps each channel's
 * samples and, unless only samples are wanted, per-channel loudness and a coarse spectrum.
 * Exceeding the window's bounds sets a failure that stops all further input. finish comes last, as
 * it moves the results out.
 */
#include "engine/media/envelope-stream.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "engine/base/sync.h"

namespace corvanite::envelope {

namespace {

constexpr double kSilenceDb = -90;
constexpr double kRmsFloor = 3e-5;
constexpr double kRoughnessFloor = 1e-8;

}  // namespace

// Keeps a running sum so that a push costs the same for any window. Once full, `pos` points at the
// oldest square: with capacity 4 holding 1, 2, 3, 4, pushing 5 replaces the 1 and the sum goes
// from 10 to 14. Capacity must match the size of `squares` and not be zero.
void EnvelopeStream::Ring::push(double square, std::size_t capacity) {
  if (held < capacity) {
    squares[pos] = square;
    sum += square;
    ++held;
  } else {
    sum += square - squares[pos];
    squares[pos] = square;
  }
  pos = (pos + 1) % capacity;
}

double EnvelopeStream::Ring::dB() const {
  if (held == 0) return kSilenceDb;
  // The running sum may drift a hair below zero after loud passages.
  const double rms = std::sqrt(std::max(0.0, sum) / static_cast<double>(held));
  // Divides by what is held, so early values average a shorter stretch. An rms of 0.1 gives -20
  // dB; 3e-5 or less gives -90, which also keeps zero away from the logarithm.
  return rms > kRmsFloor ? 20.0 * std::log10(rms) : kSilenceDb;
}

EnvelopeStream::EnvelopeStream(const StreamShape& shape) : shape_(shape) {
  // These minimums keep later divisions and the ring's modulo away from zero, and make the window
  // cover at least one hop.
  shape_.outputChannels = std::max(1, shape_.outputChannels);
  shape_.hop = std::max(1, shape_.hop);
  shape_.window = std::max(shape_.hop, shape_.window);
  const auto channels = static_cast<std::size_t>(shape_.outputChannels);
  const auto window = static_cast<std::size_t>(shape_.window);
  previous_.assign(channels, 0.0);
  mix_.squares.assign(window, 0.0);
  if (shape_.fine) {
    if (!shape_.samplesOnly) {
      channelRings_.resize(channels);
      for (auto& ring : channelRings_) ring.squares.assign(window, 0.0);
      channelEnvDb_.resize(channels);
      block_.assign(channels, std::vector<double>(kSpectralBlock, 0.0));
      bands_.assign(channels, std::array<double, 32>{});
    }
    channelPcm_.resize(channels);
    // Limits with a little slack: 2 s at 8000 Hz with a hop of 80 allow 16000 + 80 + 1 = 16081
    // frames and 200 + 1 = 201 values. Input beyond them is an oversize failure.
    pcmCapacity_ = static_cast<std::size_t>(
                       std::ceil(shape_.windowDurationSec * shape_.sampleRate)) +
                   static_cast<std::size_t>(shape_.hop) + 1;
    maxValues_ = static_cast<std::size_t>(
                     std::ceil(shape_.windowDurationSec * shape_.sampleRate / shape_.hop)) +
                 1;
    for (auto& pcm : channelPcm_) pcm.reserve(pcmCapacity_);
  }
}

bool EnvelopeStream::push(std::string_view bytes) {
  if (failure_) return false;
  const std::size_t frameBytes = 2 * static_cast<std::size_t>(shape_.outputChannels);
  std::string_view data = bytes;
  std::vector<double> samples(static_cast<std::size_t>(shape_.outputChannels));

  auto takeFrame = [&](const unsigned char* p) {
    for (std::size_t c = 0; c < samples.size(); ++c) {
      // The low byte comes first, whatever the machine's own order: bytes 00 40 make 16384 and so
      // 0.5, while 00 80 make -32768 and so -1.0.
      const auto value = static_cast<std::int16_t>(
          static_cast<std::uint16_t>(p[2 * c]) | (static_cast<std::uint16_t>(p[2 * c + 1]) << 8));
      samples[c] = value / 32768.0;
    }
    frame(samples.data());
  };

  // Completes a frame split between two chunks. If this chunk is still too short, its bytes are
  // kept and the call succeeds without a new frame.
  if (!partial_.empty()) {
    const std::size_t need = frameBytes - partial_.size();
    const std::size_t take = std::min(need, data.size());
    partial_.append(data.substr(0, take));
    data.remove_prefix(take);
    if (partial_.size() < frameBytes) return true;
    takeFrame(reinterpret_cast<const unsigned char*>(partial_.data()));
    partial_.clear();
  }
  while (data.size() >= frameBytes && !failure_) {
    takeFrame(reinterpret_cast<const unsigned char*>(data.data()));
    data.remove_prefix(frameBytes);
  }
  if (!failure_ && !data.empty()) partial_.assign(data);
  return !failure_;
}

void EnvelopeStream::frame(const double* s) {
  if (failure_) return;
  const int channels = shape_.outputChannels;
  if (shape_.fine) {
    // Tested before anything is stored, so the frame that would overflow leaves no trace in the
    // results.
    if (channelPcm_[0].size() + 1 > pcmCapacity_) {
      failure_ = kWindowOversize;
      return;
    }
    for (int c = 0; c < channels; ++c) channelPcm_[c].push_back(static_cast<float>(s[c]));
    if (!shape_.samplesOnly) {
      for (int c = 0; c < channels; ++c) {
        block_[c][blockFill_] = s[c];
        channelRings_[c].push(s[c] * s[c], static_cast<std::size_t>(shape_.window));
      }
      // Only full blocks are analysed; samples left in an unfinished block at the end do not reach
      // the spectrum.
      if (++blockFill_ == kSpectralBlock) {
        spectralBlock();
        blockFill_ = 0;
      }
    }
  }
  ++frames_;

  double squares = 0, diff = 0, level = 0;
  for (int c = 0; c < channels; ++c) {
    squares += s[c] * s[c];
    diff += std::abs(s[c] - previous_[c]);
    level += std::abs(s[c]) + std::abs(previous_[c]);
    previous_[c] = s[c];
  }
  // The ratio runs from 0 to 1: a step from 0.2 to 0.3 gives 0.1 / 0.5 = 0.2, and a flip from 0.2
  // to -0.2 gives 1. Near silence it counts as 0, which avoids dividing by almost nothing.
  roughnessSum_ += level <= kRoughnessFloor ? 0.0 : diff / level;
  // One channel pushes the sample itself, several their energy; both enter
  // the ring as squares.
  mix_.push(channels == 1 ? s[0] * s[0] : squares / channels,
            static_cast<std::size_t>(shape_.window));
  if (++sinceEmit_ == shape_.hop) emit();
}

void EnvelopeStream::emit() {
  envDb_.push_back(mix_.dB());
  timbre_.push_back(roughnessSum_ / shape_.hop);
  sinceEmit_ = 0;
  roughnessSum_ = 0;
  if (!shape_.fine) return;
  // With samplesOnly there are no channel rings, so this loop does nothing.
  for (std::size_t c = 0; c < channelRings_.size(); ++c) {
    channelEnvDb_[c].push_back(channelRings_[c].dB());
  }
  if (envDb_.size() > maxValues_) failure_ = kWindowOversize;
}

void EnvelopeStream::spectralBlock() {
  const double binHz = shape_.sampleRate / kSpectralBlock;
  std::vector<double> re(kSpectralBlock), im(kSpectralBlock);
  for (std::size_t c = 0; c < block_.size(); ++c) {
    for (int i = 0; i < kSpectralBlock; ++i) {
      const double hann = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * i / (kSpectralBlock - 1));
      re[i] = block_[c][i] * hann;
      im[i] = 0;
    }
    sync::fft(re, im, false);
    // Bin 0, the constant offset, is skipped. Power is added up in bands of 125 Hz, so 1000 Hz
    // falls in band 8, and 4000 Hz or more lies past the 32 bands.
    for (int bin = 1; bin < kSpectralBlock / 2; ++bin) {
      const double f = bin * binHz;
      if (f < shape_.bandLowHz || f > shape_.bandHighHz) continue;
      const auto band = static_cast<std::size_t>(std::floor(f / 125.0));
      if (band < 32) bands_[c][band] += re[bin] * re[bin] + im[bin] * im[bin];
    }
  }
  ++blocks_;
}

void EnvelopeStream::finish(DecodedEnvelope& out) {
  out.envDb = std::move(envDb_);
  out.timbre = std::move(timbre_);
  if (!shape_.fine) return;
  out.channelPcm = std::move(channelPcm_);
  out.pcmSampleRate = shape_.sampleRate;
  if (shape_.samplesOnly) return;
  out.channelEnvDb = std::move(channelEnvDb_);
  SpectralWitness witness;
  witness.blocks = blocks_;
  for (auto bands : bands_) {
    double total = 0;
    for (double b : bands) total += b;
    // Turns summed power into shares of the channel's total, which makes recordings of different
    // level comparable. A channel without energy gets zeros.
    for (double& b : bands) b = total > 0 ? b / total : 0.0;
    witness.channels.push_back(bands);
  }
  out.spectralWitness = std::move(witness);
}

StreamShape streamShapeFor(const EnvelopeSettings& settings, int outputChannels, bool fine,
                           const std::optional<ReadRange>& range) {
  StreamShape shape;
  shape.outputChannels = outputChannels;
  shape.hop = hopSamples(settings);
  shape.window = windowSamples(settings);
  shape.sampleRate = settings.sampleRate;
  shape.fine = fine;
  shape.samplesOnly = settings.samplesOnly;
  // Without a range the duration is 0, which leaves a fine stream room for just one hop and one
  // frame, so fine reads need a range.
  shape.windowDurationSec = range ? range->durationSec : 0;
  shape.bandLowHz = settings.bandLowHz;
  shape.bandHighHz = settings.bandHighHz;
  return shape;
}

bool windowTruncated(std::size_t values, const EnvelopeSettings& settings, const ReadRange& range) {
  // One value of slack is allowed: 2 s at 8000 Hz with a hop of 80 should give 200, so 199 passes
  // and 198 is truncated.
  const double least = std::floor(range.durationSec * settings.sampleRate / hopSamples(settings)) - 1;
  return static_cast<double>(values) < least;
}

}  // namespace corvanite::envelope
