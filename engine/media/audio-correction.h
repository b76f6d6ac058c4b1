// Corrected audio copies: a recorder's sound re-timed by an exact tempo,
// delayed by an exact run of silence, or both, written as 24-bit PCM WAV
// (RF64 when it grows past the WAV limit) into the runtimes folder's
// `sync-corrections`, checked, and only then renamed into place. A pure delay
// is written by FFmpeg; a tempo copy is decoded by FFmpeg and resampled here
// at the exact ratio (output frame k reads source frame k * tempo), cut to
// the expected length or ended with up to 0.25 s of silence.
//
//   correctOne(source, order, options) -> CorrectedAudio | Failure
//
// A copy is named "<stem>-sync-<key>.wav"; the key (24 hex digits) hashes the
// source's path, size and modification time with the order, so the same order
// later finds and reuses the copy (`cached` true), and a changed source gets a
// new one. A pure delay (tempo exactly 1, phase above 0) is proven sample for
// sample: the copy minus its leading silence decodes to the same PCM digest
// as the source (`PhaseProof`). The delay is a whole number of samples at the
// source's rate, N = round(phaseDelaySec * rate); the proof reports N / rate.
// Originals are only ever read; only files inside `sync-corrections` are
// deleted, and every failure after the temporary file was started removes it.
// Times are seconds. Failure codes: CLOCK_MEDIA_INVALID,
// CLOCK_MEDIA_RUNTIME_MISSING, CLOCK_MEDIA_SOURCE_MISSING,
// CLOCK_MEDIA_CACHE_FAILED, CLOCK_MEDIA_FAILED, CLOCK_MEDIA_VERIFY_FAILED,
// CLOCK_MEDIA_PROBE_FAILED, CLOCK_MEDIA_PROBE_TIMEOUT,
// CLOCK_PHASE_VERIFY_FAILED, CLOCK_PHASE_VERIFY_TIMEOUT.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/base/audio-correction-order.h"
#include "engine/base/failure.h"
#include "engine/base/json-writer.h"
#include "engine/base/sequence-rate.h"

namespace corvanite {
class ProcessRunner;
namespace envelope {
struct AnalysedRow;
class FedAnalysis;
class ProbeMemo;
struct FedInput;
}
}  // namespace corvanite

namespace corvanite::audio_correction {

inline constexpr double kMinTempo = 0.9975;
inline constexpr double kMaxTempo = 1.0025;
inline constexpr const char* kFolderName = "sync-corrections";

// What is read of the recording to correct (an analysed row).
struct CorrectionSource {
  std::string id;
  std::string name;
  std::string kind;                 // must be "audio"
  std::filesystem::path path;
  std::optional<double> audioStream;  // honoured when whole and 0 ... 63
};
CorrectionSource sourceFromRow(const envelope::AnalysedRow& row);

struct CorrectionOptions {
  std::string ffmpeg;
  std::string ffprobe;
  std::filesystem::path runtimesRoot;
  double fps = kDefaultSequenceFps;  // finite, above 0 and at most 240, else the default
  ProcessRunner* runner = nullptr;  // the system runner when null
  const envelope::ProbeMemo* probeMemo = nullptr;  // kept answers for the sources' probes
  // When set, a tempo copy is also analysed as it is written, from the
  // samples as written: called with the copy's final path and layout before
  // its first sample; the analysis is kept once the copy is in place, so
  // that analysing the copy then reads it from the cache instead of
  // decoding it.
  std::function<std::unique_ptr<envelope::FedAnalysis>(const std::filesystem::path& copy,
                                                       const envelope::FedInput& form)>
      analyseAsWritten;
};

struct CorrectedAudio {
  std::filesystem::path path;
  bool cached = false;
  double durationSec = 0;
  int channels = 0;
  double sampleRate = 0;
  std::string key;
  std::optional<PhaseProof> phaseProof;
};
Json toJson(const CorrectedAudio& corrected);  // {ok true, path, cached, ...}
Json toJson(const Failure& failure);           // {ok false, code, detail}

// `order` must name `source`, keep the tempo within the safe range, the delay
// within one frame (and 0.1 s) and the expected duration above 0.
Expected<CorrectedAudio> correctOne(const CorrectionSource& source, const TempoOrder& order,
                                    const CorrectionOptions& options);

// Finite and within 0.9975 ... 1.0025.
bool validateTempo(double tempo);

// Pieces exposed for tests.
std::string safeName(const std::string& name);
// FFmpeg filter of a pure-delay copy (tempo copies are resampled in-process
// instead; the tempo form is kept as the equivalent description): tempo
// (unless exactly 1), the delay in whole samples,
// and the trim to the expected duration (not for a pure delay, whose length
// is the source's decoded length plus the delay).
std::string correctionFilter(double tempo, long long delaySamples, double expectedDurationSec);
std::vector<std::string> ffmpegArgs(const std::string& ffmpeg, const std::filesystem::path& source,
                                    int stream, const std::string& filter,
                                    const std::filesystem::path& output);

}  // namespace corvanite::audio_correction
