/*
 * Turns a 24-bit PCM WAV into stereo float sound at another rate, block by block. RateChanger
 * works out a filter table once; a Stream per heard channel runs samples through it and keeps the
 * inputs that later outputs still need. readPcmAt feeds the streams, pairs their outputs into left
 * and right, and calls finish when the file ends, because the last outputs are still waiting for
 * inputs past the end.
 */
#include "engine/export/mic-split/hearing/mic-split-piece-read.h"

#include <cmath>
#include <cstring>
#include <numeric>
#include <string>

#include "engine/export/mic-split/hearing/mic-split-wav.h"

namespace corvanite::mic_split {
namespace {

constexpr double kCutoff = 0.97;    // of the lower rate's half, as ffmpeg's resampler
constexpr double kKaiserBeta = 9;
constexpr int kZeroCrossings = 16;  // each side, at the lower rate
constexpr std::uint64_t kMostPhases = 4096;

double besselI0(double x) {
  double sum = 1, term = 1;
  for (int k = 1; k < 50; ++k) {
    term *= (x / (2 * k)) * (x / (2 * k));
    sum += term;
    if (term < sum * 1e-17) break;
  }
  return sum;
}

// Streams one channel through the rate change.
class Stream {
 public:
  // Only a reference is kept, so the RateChanger that owns the plan must outlive the stream.
  explicit Stream(const RateChanger::Plan& plan) : plan_(plan) {}
  void push(std::span<const float> in, std::vector<float>& out) {
    buffer_.insert(buffer_.end(), in.begin(), in.end());
    total_ += in.size();
    produce(false, out);
  }
  void finish(std::vector<float>& out) { produce(true, out); }

 private:
  void produce(bool final, std::vector<float>& out) {
    const auto half = static_cast<std::uint64_t>(plan_.half);
    // Outputs are counted rounding up: ten inputs from 48000 to 16000 Hz (up 1, down 3) give (10 +
    // 2) / 3 = 4, at inputs 0, 3, 6 and 9.
    const std::uint64_t wanted = (total_ * plan_.up + plan_.down - 1) / plan_.down;
    for (;; ++next_) {
      const std::uint64_t at = next_ * plan_.down;
      const std::uint64_t n0 = at / plan_.up, phase = at % plan_.up;
      // Before the end, an output waits for its last input, n0 + half, so how the input is cut
      // into pushes changes no sample. In the final run, inputs past the end count as silence.
      if (final ? next_ >= wanted : n0 + half >= total_) break;
      const float* taps = plan_.taps.data() + phase * 2 * half;
      // Taps j = 0 .. 2 half - 1 weigh input n0 - half + 1 + j.
      float acc[4] = {0, 0, 0, 0};
      if (n0 + 1 >= half && n0 + half < total_) {
        const float* x = buffer_.data() + (n0 + 1 - half - base_);
        for (std::uint64_t j = 0; j < 2 * half; j += 4)
          for (int q = 0; q < 4; ++q) acc[q] += taps[j + q] * x[j + q];
      } else {
        // Near either end some taps fall outside the sound and are skipped. The index stays `half`
        // too high until it is checked, since the unsigned difference would wrap before input 0.
        for (std::uint64_t j = 0; j < 2 * half; ++j) {
          const std::uint64_t n = n0 + 1 + j;  // input n - half
          if (n < half || n - half >= total_) continue;
          acc[j & 3] += taps[j] * buffer_[n - half - base_];
        }
      }
      out.push_back((acc[0] + acc[1]) + (acc[2] + acc[3]));
    }
    // Inputs no later output reaches are let go.
    const std::uint64_t n0 = next_ * plan_.down / plan_.up;
    const std::uint64_t keep = n0 + 1 > half ? n0 + 1 - half : 0;
    // Erasing shifts all that remains, so it waits for more than 16384 spent inputs. base_ moves
    // with it, as buffer_[0] must stay input base_.
    if (keep > base_ + (1u << 14)) {
      buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(keep - base_));
      base_ = keep;
    }
  }

  const RateChanger::Plan& plan_;
  std::vector<float> buffer_;  // inputs from `base_`
  std::uint64_t base_ = 0, total_ = 0, next_ = 0;
};

}  // namespace

RateChanger::RateChanger(std::uint32_t inRate, std::uint32_t outRate) {
  if (inRate == 0 || outRate == 0) return;
  const std::uint64_t g = std::gcd<std::uint64_t>(inRate, outRate);
  plan_.up = outRate / g;
  plan_.down = inRate / g;
  // Returning here leaves half at 0, which ok() reports. 44100 to 16000 needs 160 phases; 44101 to
  // 16000 would need 16000 and is refused.
  if (plan_.up > kMostPhases) return;
  const double ratio = static_cast<double>(inRate) / outRate;  // input samples per output sample
  // The cutoff falls with the output rate, to damp what would otherwise fold back: 48000 to 16000
  // gives 0.97 * 0.5 / 3, about 0.162 cycles per input sample, or 7760 Hz.
  const double fc = kCutoff * 0.5 / std::max(1.0, ratio);    // cycles per input sample
  // A multiple of 4 taps each side, for the unrolled sum.
  plan_.half = (static_cast<int>(std::ceil(kZeroCrossings * std::max(1.0, ratio))) + 3) / 4 * 4;
  const auto half = static_cast<std::size_t>(plan_.half);
  plan_.taps.assign(plan_.up * 2 * half, 0.0f);
  const double i0 = besselI0(kKaiserBeta);
  for (std::uint64_t p = 0; p < plan_.up; ++p) {
    std::vector<double> h(2 * half);
    double sum = 0;
    for (std::size_t j = 0; j < 2 * half; ++j) {
      // Distance from the output's time to input n0 - half + 1 + j.
      const double d = static_cast<double>(half) - 1 - static_cast<double>(j) + static_cast<double>(p) / plan_.up;
      // Dividing by half + 1 keeps |x| under 1 at the outermost taps, so they still carry weight.
      const double x = d / (static_cast<double>(half) + 1);
      const double w = std::fabs(x) < 1 ? besselI0(kKaiserBeta * std::sqrt(1 - x * x)) / i0 : 0;
      const double s = d == 0 ? 1 : std::sin(M_PI * 2 * fc * d) / (M_PI * 2 * fc * d);
      h[j] = 2 * fc * s * w;
      sum += h[j];
    }
    // Each phase is scaled to sum to 1; otherwise a constant input would come out at a level that
    // varies with the phase.
    for (std::size_t j = 0; j < 2 * half; ++j) plan_.taps[p * 2 * half + j] = static_cast<float>(h[j] / sum);
  }
}

std::vector<float> RateChanger::run(std::span<const float> input) const {
  std::vector<float> out;
  if (!ok()) return out;
  Stream stream(plan_);
  stream.push(input, out);
  stream.finish(out);
  return out;
}

std::optional<HeldSound> readPcmAt(const std::filesystem::path& path, int rate, std::optional<int> track) {
  const std::optional<PcmSource> source = pcmSource(path);
  if (!source || rate <= 0) return std::nullopt;
  if (source->channels > 2 && (!track || *track < 0 || *track >= source->channels)) return std::nullopt;
  const RateChanger changer(source->sampleRate, static_cast<std::uint32_t>(rate));
  if (!changer.ok()) return std::nullopt;
  // The channels heard: the one track, a mono file's one channel (both sides
  // of the read alike), or left and right.
  std::vector<int> heard;
  if (source->channels > 2) heard = {*track};
  else if (source->channels == 1) heard = {0};
  else heard = {0, 1};
  std::vector<Stream> streams;
  for (std::size_t c = 0; c < heard.size(); ++c) streams.emplace_back(changer.plan());
  std::vector<std::vector<float>> outs(heard.size());
  HeldSound sound;
  std::string frames;
  std::vector<float> samples;
  // Whole frames of every stream so far go to the held sound.
  auto hand = [&](bool all) {
    // Only frames that every stream has ready are taken; the rest wait in outs. With one stream,
    // outs[0] and outs.back() are the same, which puts it on both sides.
    std::size_t n = outs[0].size();
    for (const auto& o : outs) n = std::min(n, o.size());
    if (n == 0 && !all) return;
    frames.resize(n * 2 * sizeof(float));
    for (std::size_t i = 0; i < n; ++i) {
      const float lr[2] = {outs[0][i], outs.back()[i]};
      std::memcpy(frames.data() + i * sizeof lr, lr, sizeof lr);
    }
    sound.append(frames);
    for (auto& o : outs) o.erase(o.begin(), o.begin() + static_cast<std::ptrdiff_t>(n));
  };
  const auto channels = static_cast<std::size_t>(source->channels);
  const auto failed = copyPcm24(path, *source, 0, static_cast<long long>(source->frames), [&](std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t count = bytes.size() / (3 * channels);
    for (std::size_t c = 0; c < heard.size(); ++c) {
      samples.resize(count);
      for (std::size_t i = 0; i < count; ++i) {
        const unsigned char* s = p + (i * channels + static_cast<std::size_t>(heard[c])) * 3;
        // The little-endian bytes fill the top of the word so that shifting back by 8 spreads the
        // sign: ff ff ff becomes -256, then -1. Dividing by 2^23 gives -1 up to just under 1.
        const auto v = static_cast<std::int32_t>((static_cast<std::uint32_t>(s[0]) << 8) |
                                                 (static_cast<std::uint32_t>(s[1]) << 16) |
                                                 (static_cast<std::uint32_t>(s[2]) << 24)) >> 8;
        samples[i] = static_cast<float>(v) / 8388608.0f;
      }
      streams[c].push(samples, outs[c]);
    }
    hand(false);
    return std::optional<Failure>();
  });
  if (failed) return std::nullopt;
  for (std::size_t c = 0; c < heard.size(); ++c) streams[c].finish(outs[c]);
  hand(true);
  return sound;
}

}  // namespace corvanite::mic_split
