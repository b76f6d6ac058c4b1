// What analysing one media file's sound found, the record the batch's rows
// and the envelope cache's entries share.
//
// `Analysis` holds the z-scored onset (`rate` values per second), the
// normalised timbre track, the fingerprint over both and the file's facts.
// `writeFacts` writes the facts under their keys in one fixed order
// ("fingerprint", "rate", "durationSec", "startWallClock", "channels",
// "channelMode", "metadata", then "audioStream" when known); `readFacts` reads
// them back and fails only when "rate" or "durationSec" is not a finite number
// (arrays and fingerprint are the caller's: they travel outside the header).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/base/json-writer.h"
#include "engine/base/media-metadata.h"

namespace corvanite::envelope {

struct Analysis {
  std::vector<float> onset;
  std::optional<std::vector<float>> timbre;
  std::optional<std::string> fingerprint;  // "sha256:" + hex, see analysisFingerprint
  double rate = 0;                         // onset values per second
  double durationSec = 0;
  std::optional<double> startWallClock;    // ms since 1970
  int channels = 1;
  std::string channelMode;                 // as decoded ("phase-safe-energy", "first", "channel:N")
  std::optional<media_metadata::ProductionMetadata> metadata;
  std::optional<int> audioStream;          // position among the file's audio streams, 0 ... 63
};

void writeFacts(Json& out, const Analysis& analysis);

// Fills the facts of `analysis` from `record`; false when "rate" or
// "durationSec" is missing. A missing "channelMode" reads as phase-safe-energy,
// channels out of 1 ... 999999 as 1.
bool readFacts(const Json& record, Analysis& analysis);

// The "audioStream" position of a record (0 ... 63), else nothing.
std::optional<int> readAudioStream(const Json& record);

}  // namespace corvanite::envelope
