// Streaming envelope builder: raw PCM chunks in, envelope values out.
//
// Pure: no process, no file. The decoder hands it ffmpeg's standard output
// chunk by chunk (16-bit little-endian signed, interleaved, `outputChannels`
// per frame; a partial frame is kept for the next chunk). Every `hop` frames
// it emits one dB value (RMS over the last `window` pushed values, -90 at or
// below 3e-5) and one timbre value (mean roughness of the hop's frames).
// Several channels are combined by energy, so opposite phases never cancel.
// A fine read also keeps each channel's samples, its own dB envelope and a
// 32-band spectral summary; it fails with "PRECISION_WINDOW_OVERSIZE" when the
// decoder delivers more than the window allows. Memory is bounded by the
// window for fine reads and by one value per hop otherwise.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/envelope.h"

namespace corvanite::envelope {

struct StreamShape {
  int outputChannels = 1;
  int hop = 80;        // samples per envelope value
  int window = 200;    // samples in the RMS window
  double sampleRate = 8000;
  bool fine = false;   // keep samples, per-channel envelopes and spectra
  bool samplesOnly = false;  // fine: the samples without envelopes per channel and spectra
  double windowDurationSec = 0;  // fine reads: the read's length
  double bandLowHz = 200;
  double bandHighHz = 4000;
};

class EnvelopeStream {
 public:
  explicit EnvelopeStream(const StreamShape& shape);

  // Takes one chunk; returns false once the stream has failed (later chunks
  // are ignored).
  bool push(std::string_view bytes);

  std::int64_t frames() const { return frames_; }
  double decodedSec() const { return frames_ / shape_.sampleRate; }
  const std::optional<std::string>& failure() const { return failure_; }
  std::size_t valueCount() const { return envDb_.size(); }

  // Moves the results into `out` (envDb, timbre; for fine reads also the
  // per-channel envelopes, samples and the spectral witness).
  void finish(DecodedEnvelope& out);

 private:
  struct Ring {
    std::vector<double> squares;
    std::size_t pos = 0;
    std::size_t held = 0;
    double sum = 0;
    void push(double value, std::size_t capacity);
    double dB() const;
  };

  void frame(const double* samples);
  void emit();
  void spectralBlock();

  StreamShape shape_;
  std::string partial_;
  std::int64_t frames_ = 0;
  std::optional<std::string> failure_;

  std::vector<double> previous_;  // previous sample per channel
  Ring mix_;
  std::vector<Ring> channelRings_;
  int sinceEmit_ = 0;
  double roughnessSum_ = 0;

  std::vector<double> envDb_;
  std::vector<double> timbre_;
  std::vector<std::vector<double>> channelEnvDb_;
  std::vector<std::vector<float>> channelPcm_;
  std::size_t pcmCapacity_ = 0;
  std::size_t maxValues_ = 0;

  std::vector<std::vector<double>> block_;  // per channel, 1024 samples
  std::size_t blockFill_ = 0;
  std::vector<std::array<double, 32>> bands_;
  int blocks_ = 0;
};

// The stream a read needs: frame width, hop and RMS window from the settings;
// a fine read (a window with the spectral witness on) keeps the window's length.
StreamShape streamShapeFor(const EnvelopeSettings& settings, int outputChannels, bool fine,
                           const std::optional<ReadRange>& range);

// A window read that delivered fewer than floor(durationSec * sampleRate / hop) - 1
// values: the sound ended early ("PRECISION_WINDOW_TRUNCATED").
bool windowTruncated(std::size_t values, const EnvelopeSettings& settings, const ReadRange& range);

// Hann window of the spectral summary: 0.5 - 0.5 cos(2 pi i / 1023).
inline constexpr int kSpectralBlock = 1024;

}  // namespace corvanite::envelope
