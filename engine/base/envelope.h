// Audio envelope analysis: the records every part of the module shares, and
// that the deciding code reads without reaching the module itself.
//
// The module `envelope` (module object `Envelope`, in engine/media) is the
// only part of the analysis that starts the FFmpeg tools or opens media. Its
// jobs live in their own files there:
//   envelope-probe.h    cached stream probe and audio lead of a file
//   envelope-stream.h   PCM chunks in, dB envelope / timbre / spectra out (pure)
//   envelope-decoder.h  `buildEnvelope`: one ffmpeg child per read
//   envelope-cache.h    on-disk envelope cache entries
//   envelope-batch.h    `analyseAll`: the decode pool over many files
// Units: seconds (`...Sec`), milliseconds (`...Ms`), Hz; envelopes are one
// value per hop in dB (-90 for silence), at `envelopeRate` values per second.
// Nothing in this module throws on bad media: failures are values carrying
// the upper-case codes below.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/json-writer.h"
#include "engine/base/media-metadata.h"

namespace corvanite::envelope {

inline constexpr const char* kPhaseSafeEnergy = "phase-safe-energy";

// Error codes of decodes and rows.
inline constexpr const char* kNoAudio = "NO_AUDIO";
// The decoder was killed or failed without a word: says nothing about the sound.
inline constexpr const char* kDecodeFailed = "DECODE_FAILED";
inline constexpr const char* kProbeFailed = "PROBE_FAILED";
inline constexpr const char* kUnsupportedAudio = "UNSUPPORTED_AUDIO";
inline constexpr const char* kChannelUnavailable = "CHANNEL_UNAVAILABLE";
inline constexpr const char* kCancelled = "CANCELLED";
inline constexpr const char* kWindowInvalid = "PRECISION_WINDOW_INVALID";
inline constexpr const char* kWindowTimeout = "PRECISION_WINDOW_TIMEOUT";
inline constexpr const char* kWindowOversize = "PRECISION_WINDOW_OVERSIZE";
inline constexpr const char* kWindowDecodeFailed = "PRECISION_WINDOW_DECODE_FAILED";
inline constexpr const char* kWindowTruncated = "PRECISION_WINDOW_TRUNCATED";

// The `envelope` record of the engine configuration.
struct EnvelopeSettings {
  double sampleRate = 8000;
  double hopMs = 10;
  double windowMs = 25;
  double bandLowHz = 200;
  double bandHighHz = 4000;
  std::string channelMode = kPhaseSafeEnergy;
  bool spectralWitness = false;  // fine reads only
  // Fine reads whose reader wants the samples alone: no per-channel
  // envelopes and no spectral witness (the rest of the read is the same).
  bool samplesOnly = false;
};

// Reads an `envelope` record; absent or non-numeric fields keep the defaults.
EnvelopeSettings settingsFromJson(const Json& value);

// hop = max(1, round(sampleRate * hopMs / 1000)) samples.
int hopSamples(const EnvelopeSettings& settings);
// window = max(hop, round(sampleRate * windowMs / 1000)) samples.
int windowSamples(const EnvelopeSettings& settings);
// Envelope values per second: sampleRate / hop.
double envelopeRate(const EnvelopeSettings& settings);

// "first" selects channel 0, "channel:N" channel N; anything else none.
std::optional<int> selectedChannel(const std::string& channelMode);

// A request's channel mode in canonical form ("channel:007" -> "channel:7"),
// or nothing when it is not one the analysis accepts ("channel:" below 32).
std::optional<std::string> acceptedChannelMode(const std::string& requested);

// One audio stream of a file, in file order.
struct AudioStreamInfo {
  int index = 0;                      // n of the selector "0:a:n"
  std::optional<std::string> codec;
  int channels = 1;                   // >= 1
  bool isDefault = false;
  std::optional<double> startSec;     // stream start_time (audio lead)
  std::optional<double> durationSec;  // stream duration when the file says
};

// Result of `probe`. A failed probe has durationSec and channels 0, no audio,
// no video, no start clock, no metadata, no sampleRate and no streams.
struct ProbeInfo {
  bool ok = false;
  double durationSec = 0;
  int channels = 0;
  std::optional<double> sampleRate;
  bool hasAudio = false;
  bool hasVideo = false;
  std::optional<double> startWallClock;  // ms since 1970-01-01 UTC
  std::optional<media_metadata::ProductionMetadata> metadata;
  std::optional<std::string> error;
  std::vector<AudioStreamInfo> audioStreams;
  std::optional<double> videoStartSec;   // start_time of the first video stream
};

// What `buildEnvelope` is told about the source.
struct MediaInfo {
  int channels = 1;                        // clamped to 1 ... 32
  std::optional<double> audioStream;       // honoured when whole and 0 ... 63
  std::function<void(double decodedSec)> onDecoded;
  // The decoder's raw output as it arrives (16-bit little-endian, interleaved).
  std::function<void(std::string_view pcm)> onPcm;
};

// The stretch of a file to read: at most 60 s.
struct ReadRange {
  double startSec = 0;
  double durationSec = 0;
};

struct SpectralWitness {
  int version = 1;
  double binHz = 125;
  int blocks = 0;
  std::vector<std::array<double, 32>> channels;  // shares of band energy, sum 1 or all 0
};

// Result of `buildEnvelope`.
struct DecodedEnvelope {
  bool ok = false;
  std::string error;  // code when !ok

  double startSec = 0;
  std::vector<double> envDb;
  std::vector<double> timbre;
  double rate = 0;
  double durationSec = 0;
  int channelsAnalysed = 1;
  std::string channelMode = kPhaseSafeEnergy;

  // Fine reads only.
  std::vector<std::vector<double>> channelEnvDb;
  std::vector<std::vector<float>> channelPcm;
  double pcmSampleRate = 0;
  std::vector<int> channelIndices;
  std::optional<SpectralWitness> spectralWitness;

  // Whole-file reads: seconds of sound the decoder delivered, and whether the
  // read ended abnormally (non-zero status, signal, idle limit) so that it
  // may serve this run but must never be cached.
  double decodedSec = 0;
  bool incomplete = false;
  std::string incompleteReason;
};

DecodedEnvelope decodeFailure(std::string code);

}  // namespace corvanite::envelope
