// The batch analysis's answer for one file and the configuration it reads,
// apart from the decode pool that makes them: code that only reads rows
// reaches no process runner through here.
#pragma once

#include <string>

#include "engine/base/envelope-analysis.h"
#include "engine/base/envelope.h"
#include "engine/base/json-writer.h"

namespace corvanite::envelope {

// One file's answer: its identity from the request, and its analysis or the
// code of why there is none.
struct AnalysedRow : Analysis {
  bool ok = false;
  std::string error;  // code when !ok
  bool cached = false;
  bool incomplete = false;  // served from an abnormal decode, not cached
  std::string id, name, kind, path;
};

// The parts of the engine configuration the analysis reads.
struct AnalysisConfig {
  EnvelopeSettings envelope;
  double maxParallelDecodes = 0;  // 0: automatic
};
AnalysisConfig analysisConfigFromJson(const Json& cfg);

// Decodes at once: the configured count when 1 or more, else the pool's
// worker count (poolWorkers(): every core but one, or CORVANITE_WORKERS).
int decodePoolSize(double configured);

// JSON form of a row; arrays only when asked (they are long).
Json rowToJson(const AnalysedRow& row, bool withArrays);

}  // namespace corvanite::envelope
