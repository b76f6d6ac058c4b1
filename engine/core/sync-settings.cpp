/*
 * Turns the configuration JSON into typed settings and keeps the whole input in `record`; writing
 * hands back that record alone, so a change to a typed field does not reach the output.
 */
#include "engine/core/sync-settings.h"

#include <cmath>

#include "engine/base/json-read.h"

namespace corvanite::sync_settings {

SyncSettings readSyncSettings(const Json& cfg) {
  SyncSettings s;
  s.record = cfg;
  s.analysis = envelope::analysisConfigFromJson(cfg);
  const Json& env = json_read::member(cfg, "envelope");
  auto written = [&](const char* key) {
    const double v = json_read::numberOrNaN(env, key);
    // Infinities become 0 as NaN does, so these numbers are finite.
    return std::isfinite(v) ? v : 0.0;
  };
  s.writtenEnvelope = {written("sampleRate"), written("bandLowHz"), written("bandHighHz"), written("windowMs")};
  s.precisionConcurrency = json_read::numberOrNaN(cfg, "precisionConcurrency");
  s.clockReferenceDevice = json_read::textOr(cfg, "clockReferenceDevice");
  return s;
}

Json toJson(const SyncSettings& settings) { return settings.record; }

}  // namespace corvanite::sync_settings
