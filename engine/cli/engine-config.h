// The engine's analysis configuration (`EngineConfig`).
//
// `defaultConfig()` is DEFAULT_CFG. `mergeConfig` is a shallow merge: every
// top-level field of the job's `cfg` replaces the default's, so a job
// `envelope` record replaces the whole default envelope. `validateConfig`
// refuses a merged record whose types or ranges would make analysis
// meaningless (code "BAD_CONFIG"), before any work starts. An envelope record
// is used as it stands: a field it leaves out is not refused, the analysis
// takes the default (8000 Hz, 10 ms hop, 25 ms window, 200-4000 Hz band,
// phase-safe energy), and the checks apply to the values so completed.
#pragma once

#include <optional>

#include "engine/base/failure.h"
#include "engine/base/json-writer.h"

namespace corvanite {

Json defaultConfig();
Json mergeConfig(const Json& jobCfg);
std::optional<Failure> validateConfig(const Json& cfg);

}  // namespace corvanite
