// The engine configuration of one sync (the manifest's `cfg`) as the run
// reads it: analysis and envelope settings, the fine-timing pool, the
// fine-timing cache key's envelope numbers and the recorders' reference
// device. Read once, leniently: a missing or mistyped value reads as its
// default. `record` keeps the configuration as read, for the solver's cache
// key, which is made from the whole of it.
#pragma once

#include <limits>
#include <string>

#include "engine/base/analysed-row.h"
#include "engine/base/json-writer.h"

namespace corvanite::sync_settings {

// The `envelope` numbers as written (0 when absent or not a number): the
// fine-timing cache key is made from these, not from the defaults.
struct WrittenEnvelope {
  double sampleRate = 0, bandLowHz = 0, bandHighHz = 0, windowMs = 0;
};

struct SyncSettings {
  envelope::AnalysisConfig analysis;  // `envelope`, `maxParallelDecodes`
  WrittenEnvelope writtenEnvelope;
  double precisionConcurrency = std::numeric_limits<double>::quiet_NaN();  // NaN: not set
  std::string clockReferenceDevice;                                        // "" : not set
  Json record = Json::object();                                            // the configuration as read
};

SyncSettings readSyncSettings(const Json& cfg);
Json toJson(const SyncSettings& settings);

}  // namespace corvanite::sync_settings
