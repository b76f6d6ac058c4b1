/*
 * Moves the facts of an Analysis to and from a JSON record, leaving the onset and timbre arrays
 * out. writeFacts also stores the fingerprint, which readFacts does not restore, so a caller has
 * to set it separately.
 */
#include "engine/base/envelope-analysis.h"

#include "engine/base/envelope.h"
#include "engine/base/json-read.h"

namespace corvanite::envelope {

namespace jr = json_read;

void writeFacts(Json& out, const Analysis& a) {
  out["fingerprint"] = a.fingerprint ? Json(*a.fingerprint) : Json(nullptr);
  out["rate"] = a.rate;
  out["durationSec"] = a.durationSec;
  out["startWallClock"] = a.startWallClock ? Json(*a.startWallClock) : Json(nullptr);
  out["channels"] = a.channels;
  out["channelMode"] = a.channelMode;
  out["metadata"] = a.metadata ? media_metadata::toJson(*a.metadata) : Json(nullptr);
  // Unlike the other optional facts, which are written as null, an unknown stream leaves its key
  // out.
  if (a.audioStream) out["audioStream"] = *a.audioStream;
}

bool readFacts(const Json& record, Analysis& a) {
  auto rate = jr::finiteNumber(record, "rate");
  auto duration = jr::finiteNumber(record, "durationSec");
  // Both required numbers are checked before anything is stored, so a false return leaves the
  // caller's Analysis unchanged.
  if (!rate || !duration) return false;
  a.rate = *rate;
  a.durationSec = *duration;
  a.startWallClock = jr::finiteNumber(record, "startWallClock");
  auto channels = jr::whole(record, "channels", 999'999);
  a.channels = channels && *channels >= 1 ? static_cast<int>(*channels) : 1;
  a.channelMode = jr::textOr(record, "channelMode", kPhaseSafeEnergy);
  if (const Json& meta = jr::member(record, "metadata"); meta.is_object()) {
    a.metadata = media_metadata::productionMetadataFromJson(meta);
  }
  a.audioStream = readAudioStream(record);
  return true;
}

std::optional<int> readAudioStream(const Json& record) {
  // Position 0 is a valid stream, so absence is reported as nullopt and not as 0.
  auto n = jr::whole(record, "audioStream", 63);
  if (!n) return std::nullopt;
  return static_cast<int>(*n);
}

}  // namespace corvanite::envelope
