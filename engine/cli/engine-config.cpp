#include "engine/cli/engine-config.h"

#include <cmath>
#include <string>

#include "engine/media/envelope.h"

namespace corvanite {

Json defaultConfig() {
  Json envelope;
  envelope["sampleRate"] = 8000;
  envelope["hopMs"] = 10;
  envelope["windowMs"] = 25;
  envelope["bandLowHz"] = 200;
  envelope["bandHighHz"] = 4000;
  envelope["channelMode"] = "phase-safe-energy";
  Json cfg;
  cfg["envelope"] = envelope;
  cfg["minConfidence"] = 6.0;
  cfg["minPeakRatio"] = 1.35;
  cfg["coarseRate"] = 1;
  cfg["maxParallelDecodes"] = 0;
  return cfg;
}

Json mergeConfig(const Json& jobCfg) {
  Json cfg = defaultConfig();
  if (jobCfg.is_object()) {
    for (auto it = jobCfg.begin(); it != jobCfg.end(); ++it) cfg[it.key()] = it.value();
  }
  return cfg;
}

namespace {

std::optional<double> finiteNumber(const Json& value) {
  if (!value.is_number()) return std::nullopt;
  const double d = value.get<double>();
  if (!std::isfinite(d)) return std::nullopt;
  return d;
}

const Json& field(const Json& record, const char* key) {
  static const Json missing;
  return record.is_object() && record.contains(key) ? record.at(key) : missing;
}

Failure bad(const std::string& what) { return Failure{"BAD_CONFIG", "invalid cfg: " + what}; }

}  // namespace

std::optional<Failure> validateConfig(const Json& cfg) {
  const Json& env = field(cfg, "envelope");
  if (!env.is_object()) return bad("envelope must be an object");
  auto rate = finiteNumber(field(env, "sampleRate"));
  if (!rate || *rate < 1000 || *rate > 192000 || std::floor(*rate) != *rate)
    return bad("envelope.sampleRate must be a whole number of Hz from 1000 to 192000");
  auto hop = finiteNumber(field(env, "hopMs"));
  if (!hop || *hop <= 0 || *hop > 1000) return bad("envelope.hopMs must be above 0 and at most 1000");
  // A record without a window or a channel mode is used as it stands: the
  // analysis falls back to 25 ms and phase-safe energy.
  if (const Json& windowMs = field(env, "windowMs"); !windowMs.is_null()) {
    auto window = finiteNumber(windowMs);
    if (!window || *window <= 0 || *window > 1000) return bad("envelope.windowMs must be above 0 and at most 1000");
  }
  auto low = finiteNumber(field(env, "bandLowHz"));
  auto high = finiteNumber(field(env, "bandHighHz"));
  if (!low || !high || *low < 0 || *high <= *low || *high > *rate / 2)
    return bad("envelope band must satisfy 0 <= bandLowHz < bandHighHz <= sampleRate / 2");
  if (auto channel = envelope::selectedChannel(field(env, "channelMode").is_string()
                                                  ? field(env, "channelMode").get<std::string>()
                                                  : std::string());
      channel && *channel >= 32)
    return bad("envelope.channelMode \"channel:N\" must name a channel below 32");
  auto confidence = finiteNumber(field(cfg, "minConfidence"));
  if (!confidence || *confidence < 0) return bad("minConfidence must be a number of at least 0");
  auto peakRatio = finiteNumber(field(cfg, "minPeakRatio"));
  if (!peakRatio || *peakRatio < 1) return bad("minPeakRatio must be a number of at least 1");
  auto coarse = finiteNumber(field(cfg, "coarseRate"));
  if (!coarse || *coarse <= 0 || *coarse > 100) return bad("coarseRate must be above 0 and at most 100");
  auto decodes = finiteNumber(field(cfg, "maxParallelDecodes"));
  if (!decodes || *decodes < 0 || *decodes > 64 || std::floor(*decodes) != *decodes)
    return bad("maxParallelDecodes must be a whole number from 0 to 64");
  return std::nullopt;
}

}  // namespace corvanite
