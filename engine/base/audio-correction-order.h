// The order a corrected audio copy carries out (media's audio-correction.h):
// re-time one recording by an exact tempo, delay it by a run of silence, and
// end it at the expected length; and the receipt that proves a pure delay.
// Times are seconds; tempo 1 with a delay above 0 is a pure delay. The
// deciding code that issues orders keeps them in its own directive records
// and maps them to this one; a value out of range (NaN included) is refused
// by the copy, never here.
#pragma once

#include <string>

#include "engine/base/json-writer.h"

namespace corvanite::audio_correction {

struct TempoOrder {
  std::string sourceId;              // the recording the order is for
  double tempo = 1;                  // output frame k reads source frame k * tempo
  double phaseDelaySec = 0;          // silence before the first source sample
  double expectedDurationSec = 0;    // the copy's length, delay included

  bool operator==(const TempoOrder&) const = default;
};

// Receipt that a copy is exactly the source delayed by silence.
struct PhaseProof {
  std::string sourcePath;
  std::string correctedPath;
  double phaseDelaySec = 0;         // delaySamples / sampleRate
  long long delaySamples = 0;
  int sampleRate = 0;
  int channels = 0;
  long long sourceSamples = 0;      // sample frames of the source
  std::string pcmSha256;            // of the source's decoded 24-bit PCM
};
Json toJson(const PhaseProof& proof);  // with ok and verified true

}  // namespace corvanite::audio_correction
