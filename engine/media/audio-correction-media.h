// The FFmpeg reads behind corrected audio copies: stream probe, streamed PCM
// digest, the sample-for-sample proof of a delayed copy, and the length check
// of a finished WAV file.
//
// Probe: 30 s limit (CLOCK_MEDIA_PROBE_TIMEOUT), otherwise
// CLOCK_MEDIA_PROBE_FAILED; a kept answer that names the stream and the
// duration is read instead. Digest: hashes decoded 24-bit PCM as it streams
// (memory bounded whatever the file's length); it is killed after 120 s
// without output, or after a total limit that grows with the file's samples
// (CLOCK_PHASE_VERIFY_TIMEOUT), otherwise CLOCK_PHASE_VERIFY_FAILED.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "engine/base/failure.h"

namespace corvanite {
class ProcessRunner;
}
namespace corvanite::envelope {
class ProbeMemo;
}

namespace corvanite::audio_correction {

struct Tools {
  std::string ffmpeg;
  std::string ffprobe;
  ProcessRunner* runner = nullptr;
  // A whole answer kept for the file (the scan's) serves `probe` without a run.
  const envelope::ProbeMemo* probeMemo = nullptr;
};

struct ProbedAudio {
  double durationSec = 0;
  int channels = 0;       // 0 when the probe did not say
  double sampleRate = 0;  // 0 when the probe did not say
};

// `wholeAnswer`, when given, asks ffprobe everything about the file and
// receives its answer (to be kept for the file's later probes).
Expected<ProbedAudio> probe(const Tools& tools, const std::filesystem::path& file, int stream,
                            std::string* wholeAnswer = nullptr);

struct PcmDigest {
  std::uint64_t bytes = 0;  // hashed bytes
  std::string sha256;
};

// The leading `skipBytes` must all be zero and are not hashed.
// `expectedSampleValues` (duration x channels x rate) scales the time limit.
Expected<PcmDigest> pcmDigest(const Tools& tools, const std::filesystem::path& file, int stream,
                              std::uint64_t skipBytes, double expectedSampleValues);

struct ShiftProof {
  long long delaySamples = 0;
  int sampleRate = 0;
  int channels = 0;
  long long sourceSamples = 0;
  std::string pcmSha256;
};

// Proves that `copy` (stream 0) is `source` (on its stream) preceded by
// exactly `delaySamples` frames of silence, and that neither file changed
// while it was read.
Expected<ShiftProof> verifyPhaseShift(const Tools& tools, const std::filesystem::path& source,
                                      int sourceStream, const std::filesystem::path& copy,
                                      long long delaySamples);

// Whether a WAV/RF64 file holds all the sample data its header declares
// (a copy cut short by a crash or a full disk is never reused).
bool wavComplete(const std::filesystem::path& file);

}  // namespace corvanite::audio_correction
