/*
 * Supplies the default analysis settings, lays a job's settings over them and checks the outcome.
 * mergeConfig comes first and validateConfig works on its result, because the checks on top-level
 * numbers have no fallback of their own. Envelope fields differ: envelopeNumber completes them
 * from EnvelopeSettings, so a partly filled envelope can pass. Nothing is stored between calls,
 * and validateConfig only reports; it does not write the completed values back.
 */
#include "engine/base/json-read.h"
#include "engine/cli/engine-config.h"

#include <cmath>
#include <string>

#include "engine/base/envelope.h"

namespace corvanite {

Json defaultConfig() {
  Json envelope;
  // These envelope numbers serve a job that gives no envelope; a partial one is checked against
  // EnvelopeSettings instead, so the two sets of defaults have to agree.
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
    // Values are copied without looking inside them: {"envelope": {"hopMs": 5}} leaves an envelope
    // holding hopMs alone, and a null or an unknown key is copied too.
    for (auto it = jobCfg.begin(); it != jobCfg.end(); ++it) cfg[it.key()] = it.value();
  }
  return cfg;
}

namespace {

Failure bad(const std::string& what) { return Failure{"BAD_CONFIG", "invalid cfg: " + what}; }

// An envelope field as the analysis will use it: a missing (or null) field is
// the default, a present one must be a finite number.
std::optional<double> envelopeNumber(const Json& env, const char* key, double fallback) {
  const Json& given = json_read::member(env, key);
  if (given.is_null()) return fallback;
  return json_read::finiteNumber(&given);
}

}  // namespace

std::optional<Failure> validateConfig(const Json& cfg) {
  const Json& env = json_read::member(cfg, "envelope");
  if (!env.is_object()) return bad("envelope must be an object");
  // A record is used as it stands: what it leaves out, the analysis takes
  // from the defaults, so only what it states can be wrong.
  const envelope::EnvelopeSettings defaults;
  auto rate = envelopeNumber(env, "sampleRate", defaults.sampleRate);
  if (!rate || *rate < 1000 || *rate > 192000 || std::floor(*rate) != *rate)
    return bad("envelope.sampleRate must be a whole number of Hz from 1000 to 192000");
  auto hop = envelopeNumber(env, "hopMs", defaults.hopMs);
  if (!hop || *hop <= 0 || *hop > 1000) return bad("envelope.hopMs must be above 0 and at most 1000");
  auto window = envelopeNumber(env, "windowMs", defaults.windowMs);
  if (!window || *window <= 0 || *window > 1000) return bad("envelope.windowMs must be above 0 and at most 1000");
  auto low = envelopeNumber(env, "bandLowHz", defaults.bandLowHz);
  auto high = envelopeNumber(env, "bandHighHz", defaults.bandHighHz);
  // The rate may come from the job while the band comes from the defaults: sampleRate 6000 alone
  // is refused, since 4000 is above 3000, while 8000 just fits. The rate has to be checked before
  // this line reads it.
  if (!low || !high || *low < 0 || *high <= *low || *high > *rate / 2)
    return bad("envelope band must satisfy 0 <= bandLowHz < bandHighHz <= sampleRate / 2");
  // Text that selects no channel passes this check; a selected index passes up to 31.
  if (auto channel = envelope::selectedChannel(json_read::member(env, "channelMode").is_string()
                                                   ? json_read::member(env, "channelMode").get<std::string>()
                                                   : std::string());
      channel && *channel >= 32)
    return bad("envelope.channelMode \"channel:N\" must name a channel below 32");
  auto confidence = json_read::finiteNumber(cfg, "minConfidence");
  if (!confidence || *confidence < 0) return bad("minConfidence must be a number of at least 0");
  auto peakRatio = json_read::finiteNumber(cfg, "minPeakRatio");
  if (!peakRatio || *peakRatio < 1) return bad("minPeakRatio must be a number of at least 1");
  auto coarse = json_read::finiteNumber(cfg, "coarseRate");
  if (!coarse || *coarse <= 0 || *coarse > 100) return bad("coarseRate must be above 0 and at most 100");
  auto decodes = json_read::finiteNumber(cfg, "maxParallelDecodes");
  if (!decodes || *decodes < 0 || *decodes > 64 || std::floor(*decodes) != *decodes)
    return bad("maxParallelDecodes must be a whole number from 0 to 64");
  return std::nullopt;
}

}  // namespace corvanite
