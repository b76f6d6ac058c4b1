/*
 * Checks how a job's settings become the values the analysis uses, in three stages: merging over
 * the defaults, validation, and reading the envelope. The merge replaces top-level keys whole, so
 * a partial envelope leaves it with fields still missing. Validation must therefore judge such an
 * envelope with the same fallbacks that settingsFromJson later fills in. The second and third
 * tests are tables, so a new rule usually needs only a new row.
 */
#include "engine/cli/engine-config.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/base/envelope.h"

namespace corvanite {
namespace {

TEST(EngineConfig, MergeIsShallow) {
  Json merged = mergeConfig(parseJson(R"({"minConfidence": 8})"));
  EXPECT_EQ(merged["minConfidence"], 8);
  // Keys the override does not name keep their default values.
  EXPECT_EQ(merged["envelope"], defaultConfig()["envelope"]);
  EXPECT_EQ(merged["minPeakRatio"], 1.35);

  Json replaced = mergeConfig(parseJson(R"({"envelope": {"sampleRate": 16000}})"));
  // The given envelope stands alone: hopMs and the band limits are not merged in at this stage.
  // Comparing the text shows that no extra field slipped in.
  EXPECT_EQ(toJsonText(replaced["envelope"]), R"({"sampleRate":16000})");
  // A null override counts as no override at all.
  EXPECT_EQ(toJsonText(mergeConfig(Json())), toJsonText(defaultConfig()));
}

TEST(EngineConfig, ValidationRefusesMeaninglessSettings) {
  struct Case {
    const char* cfg;
    bool ok;
    const char* why;
  };
  // Refused rows often sit just past a limit that an accepted row touches. At a rate of 8000 an
  // upper band of 4000 passes and 4001 fails, since half the rate is included. Missing fields are
  // judged by their fallbacks: a rate of 6000 allows 3000, below the fallback upper band of 4000,
  // and an upper band of 150 lies under the fallback lower one of 200.
  const Case cases[] = {
      {R"({})", true, "defaults"},
      {R"({"minConfidence": 8, "maxParallelDecodes": 3})", true, "ordinary override"},
      {R"({"envelope": {"sampleRate": 16000, "hopMs": 5, "windowMs": 20, "bandLowHz": 100, "bandHighHz": 8000,
           "channelMode": "channel:2"}})", true, "whole envelope replaced"},
      {R"({"envelope": {"sampleRate": 16000}})", true, "partial envelope: the rest from the defaults"},
      {R"({"envelope": {}})", true, "empty envelope: every field from the defaults"},
      {R"({"envelope": {"hopMs": 5, "bandHighHz": 3000}})", true, "no rate and no lower band limit"},
      {R"({"envelope": {"sampleRate": null, "hopMs": null}})", true, "null reads as missing"},
      {R"({"envelope": {"sampleRate": 6000}})", false, "default upper band above half the given rate"},
      {R"({"envelope": {"bandHighHz": 150}})", false, "given upper band below the default lower one"},
      {R"({"envelope": {"hopMs": 0}})", false, "a hop given must be above 0"},
      {R"({"envelope": {"sampleRate": "8000"}})", false, "a rate given as text"},
      {R"({"envelope": {"sampleRate": 8000, "hopMs": 10, "bandLowHz": 200, "bandHighHz": 4000}})", true,
       "no window and no channel mode: the fallbacks apply"},
      {R"({"envelope": {"sampleRate": 8000, "hopMs": 10, "windowMs": 25, "bandLowHz": 200, "bandHighHz": 4000,
           "channelMode": "stereo-sum"}})", true, "unknown channel mode means phase-safe energy"},
      {R"({"envelope": {"sampleRate": 8000, "hopMs": 10, "windowMs": -5, "bandLowHz": 200, "bandHighHz": 4000}})",
       false, "a window given must be above 0"},
      {R"({"envelope": {"sampleRate": 8000, "hopMs": 0, "windowMs": 25, "bandLowHz": 200, "bandHighHz": 4000,
           "channelMode": "first"}})", false, "zero hop"},
      {R"({"envelope": {"sampleRate": 8000, "hopMs": 10, "windowMs": 25, "bandLowHz": 200, "bandHighHz": 4001,
           "channelMode": "first"}})", false, "band above half the rate"},
      {R"({"envelope": {"sampleRate": 8000, "hopMs": 10, "windowMs": 25, "bandLowHz": 200, "bandHighHz": 4000,
           "channelMode": "channel:32"}})", false, "channel out of range"},
      {R"({"minConfidence": "high"})", false, "text where a number belongs"},
      {R"({"minPeakRatio": 0.5})", false, "peak ratio below 1"},
      {R"({"coarseRate": -1})", false, "negative coarse rate"},
      {R"({"maxParallelDecodes": 1.5})", false, "fractional pool size"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // Merging first gives validation the same shape of input as a real job, with partial envelopes
    // still partial.
    auto failure = validateConfig(mergeConfig(parseJson(c.cfg)));
    // An empty result means the settings were accepted, hence the negation.
    EXPECT_EQ(!failure.has_value(), c.ok);
    // The guard keeps a row that was wrongly accepted from dereferencing an empty result; the
    // check above has already reported it.
    if (failure) {
      EXPECT_EQ(failure->code, "BAD_CONFIG");
    }
  }
}

// What the analysis takes from a record used as it stands.
TEST(EngineConfig, EnvelopeFallbacks) {
  struct Case {
    const char* envelope;
    double windowMs;
    const char* channelMode;
    // In order: sample rate, hop, lower band limit, upper band limit.
    std::vector<double> rateHopBand;
  };
  // Each row leaves out or spoils some fields to show what stands in for them. A mode that is
  // unknown or not text becomes "phase-safe-energy", while "channel:03" is kept but normalised to
  // "channel:3".
  const Case cases[] = {
      {R"({"sampleRate": 8000, "hopMs": 10, "bandLowHz": 200, "bandHighHz": 4000})", 25, "phase-safe-energy",
       {8000, 10, 200, 4000}},
      {R"({"windowMs": 40, "channelMode": "stereo-sum"})", 40, "phase-safe-energy", {8000, 10, 200, 4000}},
      {R"({"channelMode": 3})", 25, "phase-safe-energy", {8000, 10, 200, 4000}},
      {R"({"channelMode": "channel:03"})", 25, "channel:3", {8000, 10, 200, 4000}},
      {R"({"channelMode": "first"})", 25, "first", {8000, 10, 200, 4000}},
      {R"({"sampleRate": 16000})", 25, "phase-safe-energy", {16000, 10, 200, 4000}},
      {R"({"hopMs": 5, "bandHighHz": 3000})", 25, "phase-safe-energy", {8000, 5, 200, 3000}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.envelope);
    // mergeConfig is bypassed on purpose, so the fallbacks seen here come from settingsFromJson
    // alone.
    const auto settings = envelope::settingsFromJson(parseJson(c.envelope));
    EXPECT_EQ(settings.windowMs, c.windowMs);
    EXPECT_EQ(settings.channelMode, c.channelMode);
    // The outer parentheses are needed: the preprocessor would otherwise split the macro's
    // arguments at the commas inside the braces.
    EXPECT_EQ((std::vector<double>{settings.sampleRate, settings.hopMs, settings.bandLowHz, settings.bandHighHz}),
              c.rateHopBand);
  }
}

}  // namespace
}  // namespace corvanite
