// A window reader over synthetic recordings of one shared scene: each file
// hears the scene from its own start (seconds of scene time), so the true lag
// between two files is the difference of their starts. Window reads are built
// by the envelope module's own stream from 16-bit PCM, like a real decode.
#pragma once

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/media/envelope-stream.h"
#include "engine/core/precision-refinement.h"

namespace corvanite::precisiontest {

// Non-periodic bursts of noise with random lengths, gaps and levels.
inline std::vector<float> makeScene(double seconds, double rate, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(0, 1);
  std::normal_distribution<double> noise(0, 1);
  std::vector<float> s(static_cast<std::size_t>(seconds * rate), 0.f);
  std::size_t at = 0;
  while (at < s.size()) {
    at += static_cast<std::size_t>((0.05 + 0.35 * u(rng)) * rate);
    const std::size_t len = static_cast<std::size_t>((0.02 + 0.13 * u(rng)) * rate);
    const double level = 0.05 + 0.3 * u(rng);
    for (std::size_t k = 0; k < len && at + k < s.size(); ++k)
      s[at + k] = static_cast<float>(std::clamp(level * noise(rng) * std::exp(-3.0 * k / len), -0.99, 0.99));
    at += len;
  }
  return s;
}

struct SyntheticFile {
  std::vector<float>* scene = nullptr;
  double startSec = 0;     // scene time of the file's first sample
  double durationSec = 0;
  double gain = 1;
  bool broken = false;     // every read fails to decode
  double clockPpm = 0;     // the file's clock against the scene's (file seconds run this much fast)
};

class SyntheticReader : public precision::WindowReader {
 public:
  static constexpr double kRate = 8000;

  void add(const std::string& path, SyntheticFile f) { files_[path] = f; }
  void clear() { files_.clear(); }
  void jitter(bool on) { jitter_ = on; }
  std::size_t reads() const { return reads_.load(); }

  envelope::DecodedEnvelope read(const std::string& path, const envelope::EnvelopeSettings& settings,
                                 std::shared_ptr<const CancelToken> cancel, const envelope::MediaInfo&,
                                 const envelope::ReadRange& range) override {
    ++reads_;
    if (jitter_) {
      std::lock_guard<std::mutex> lock(mutex_);
      delay_ = (delay_ * 7 + 3) % 11;
      std::this_thread::sleep_for(std::chrono::milliseconds(delay_));
    }
    if (cancel && cancel->isCancelled()) return envelope::decodeFailure(envelope::kCancelled);
    auto it = files_.find(path);
    if (it == files_.end() || it->second.broken) return envelope::decodeFailure(envelope::kWindowDecodeFailed);
    const SyntheticFile& f = it->second;
    if (range.startSec + range.durationSec > f.durationSec + 0.01)
      return envelope::decodeFailure(envelope::kWindowTruncated);
    const int hop = envelope::hopSamples(settings);
    envelope::StreamShape shape;
    shape.outputChannels = 1;
    shape.hop = hop;
    shape.window = envelope::windowSamples(settings);
    shape.sampleRate = kRate;
    shape.fine = true;
    shape.windowDurationSec = range.durationSec;
    shape.bandLowHz = settings.bandLowHz;
    shape.bandHighHz = settings.bandHighHz;
    envelope::EnvelopeStream stream(shape);
    const long long first = std::llround((f.startSec + range.startSec) * kRate);
    const long long count = static_cast<long long>(range.durationSec * kRate);
    std::string bytes;
    bytes.reserve(count * 2);
    for (long long k = 0; k < count; ++k) {
      const long long at = first + k;
      double x = at >= 0 && at < static_cast<long long>(f.scene->size()) ? (*f.scene)[at] * f.gain : 0.0;
      if (f.clockPpm != 0) {
        // Off the scene's clock: read between its samples.
        const double pos = (f.startSec + (range.startSec + k / kRate) / (1 + f.clockPpm * 1e-6)) * kRate;
        const auto n = static_cast<long long>(std::floor(pos));
        const double frac = pos - static_cast<double>(n);
        const bool inside = n >= 0 && n + 1 < static_cast<long long>(f.scene->size());
        x = inside ? ((*f.scene)[n] * (1 - frac) + (*f.scene)[n + 1] * frac) * f.gain : 0.0;
      }
      const auto v = static_cast<std::int16_t>(std::clamp(x, -1.0, 0.99997) * 32767);
      bytes.push_back(static_cast<char>(v & 0xff));
      bytes.push_back(static_cast<char>((v >> 8) & 0xff));
    }
    stream.push(bytes);
    envelope::DecodedEnvelope out;
    if (stream.failure()) return envelope::decodeFailure(*stream.failure());
    out.ok = true;
    out.startSec = range.startSec;
    stream.finish(out);
    out.rate = kRate / hop;
    out.durationSec = out.envDb.size() * hop / kRate;
    out.channelIndices = {0};
    out.channelMode = "phase-safe-energy";
    return out;
  }

 private:
  std::map<std::string, SyntheticFile> files_;
  std::atomic<std::size_t> reads_{0};
  bool jitter_ = false;
  std::mutex mutex_;
  int delay_ = 1;
};

// The analysed row of a synthetic file at "/m/<id>".
inline envelope::AnalysedRow syntheticRow(const std::string& id, double durationSec, const std::string& kind = "") {
  envelope::AnalysedRow r;
  r.ok = true;
  r.id = id;
  r.kind = kind;
  r.path = "/m/" + id;
  r.durationSec = durationSec;
  r.channels = 1;
  r.fingerprint = "sha256:" + id;
  r.rate = 100;
  return r;
}

}  // namespace corvanite::precisiontest
