#include "engine/cli/engine-config.h"

#include <gtest/gtest.h>

namespace corvanite {
namespace {

TEST(EngineConfig, MergeIsShallow) {
  Json merged = mergeConfig(parseJson(R"({"minConfidence": 8})"));
  EXPECT_EQ(merged["minConfidence"], 8);
  EXPECT_EQ(merged["envelope"], defaultConfig()["envelope"]);
  EXPECT_EQ(merged["minPeakRatio"], 1.35);

  Json replaced = mergeConfig(parseJson(R"({"envelope": {"sampleRate": 16000}})"));
  EXPECT_EQ(toJsonText(replaced["envelope"]), R"({"sampleRate":16000})");
  EXPECT_EQ(toJsonText(mergeConfig(Json())), toJsonText(defaultConfig()));
}

TEST(EngineConfig, ValidationRefusesMeaninglessSettings) {
  struct Case {
    const char* cfg;
    bool ok;
    const char* why;
  };
  const Case cases[] = {
      {R"({})", true, "defaults"},
      {R"({"minConfidence": 8, "maxParallelDecodes": 3})", true, "ordinary override"},
      {R"({"envelope": {"sampleRate": 16000, "hopMs": 5, "windowMs": 20, "bandLowHz": 100, "bandHighHz": 8000,
           "channelMode": "channel:2"}})", true, "whole envelope replaced"},
      {R"({"envelope": {"sampleRate": 16000}})", false, "partial envelope lacks fields"},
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
    auto failure = validateConfig(mergeConfig(parseJson(c.cfg)));
    EXPECT_EQ(!failure.has_value(), c.ok);
    if (failure) {
      EXPECT_EQ(failure->code, "BAD_CONFIG");
    }
  }
}

}  // namespace
}  // namespace corvanite
