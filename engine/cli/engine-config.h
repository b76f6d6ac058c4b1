// The engine's analysis configuration (`EngineConfig`).
//
// `defaultConfig()` is DEFAULT_CFG. `mergeConfig` is a shallow merge: every
// top-level field of the job's `cfg` replaces the default's, so a job
// `envelope` record replaces the whole default envelope. `validateConfig`
// refuses a merged record whose types or ranges would make analysis
// meaningless (code "BAD_CONFIG"), before any work starts; an envelope
// without `windowMs` or with an unknown `channelMode` is not refused (25 ms
// and phase-safe energy apply).
#pragma once

#include <optional>

#include "engine/base/failure.h"
#include "engine/base/json-writer.h"

namespace corvanite {

Json defaultConfig();
Json mergeConfig(const Json& jobCfg);
std::optional<Failure> validateConfig(const Json& cfg);

}  // namespace corvanite
