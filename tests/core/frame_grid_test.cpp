/*
 * Tests the step that puts solved offsets on whole video frames and compares each link's measured
 * lags with the frames chosen. A solve is built as JSON, passed through the gate and read back
 * from its written form, where frame offsets, notes on links and a summary must agree. A frame
 * count within half a frame of every lag is taken as it is. Where none exists, the kinds of the
 * two sources decide between a coarser placement and an error. Later tests cover spare links, long
 * chains and input the gate can't use.
 */
#include "engine/core/plan-frame-grid.h"

#include <gtest/gtest.h>

#include "plan-fixtures.h"

namespace corvanite::plan {
namespace {

using namespace plantest;

// The gate on a solve's written form.
Json frameGate(const Json& solved, double fps, const Json& sources, const FrameGridOptions& options = {}) {
  // Both ends of the trip are JSON, so a test can also compare the result with its input to show
  // that nothing was changed.
  return toJson(constrainFramePrecision(solveFromJson(solved), fps, clock_correction::readClockSources(sources), options));
}

std::vector<double> lagsOf(const Json& link) {
  // The link is wrapped in a solve of its own because links are read as part of a solve; front()
  // relies on that one link being kept by the reader.
  return frameAcousticLags(solveFromJson(Json{{"links", Json::array({link})}}).linkList().front());
}

Json kinds(const char* a, const char* b) {
  return Json::array({Json{{"id", "s0"}, {"kind", a}}, Json{{"id", "s1"}, {"kind", b}}});
}

TEST(FrameGrid, MeasuredLagsOfALink) {
  // Each coarse witness yields one lag and each fine witness two, so three witnesses give 3 or 6.
  EXPECT_EQ(lagsOf(link("a", "b", 1.0, witnesses({10, 12, 15}))).size(), 3u);
  EXPECT_EQ(lagsOf(link("a", "b", 1.0, fineWitnesses({18, 20, 23}, {19, 21, 22}))).size(), 6u);
  // Two coarse and one fine witness: four lags.
  Json mixed = link("a", "b", 1.0, witnesses({1, 2, 3}));
  mixed["semanticWitnesses"][2] = fineWitnesses({3, 3, 3}, {4, 4, 4})[2];
  EXPECT_EQ(lagsOf(mixed).size(), 4u);
  Json broken = link("a", "b", 1.0, fineWitnesses({1, 1, 1}, {1, 1, 1}));
  // One missing lag in one witness empties the whole result; the five good lags are not used
  // without it.
  broken["semanticWitnesses"][0]["waveformLagSec"] = nullptr;
  EXPECT_TRUE(lagsOf(broken).empty());
  // Two witnesses are too few: where three give three lags, two give none at all.
  EXPECT_TRUE(lagsOf(link("a", "b", 1.0, witnesses({1, 2}))).empty());
}

struct Case {
  const char* why;
  const char* kindI;
  const char* kindJ;
  bool finalPublication;
  long long frameOfJ;      // -1: the tree cannot be placed
  const char* mode;        // nullptr: no quantization
  double maxResidualMs;
  // The limit for a placement off the half-frame grid is a whole frame, 1000 / 25 = 40 ms.
  double thresholdMs;
};

TEST(FrameGrid, PlacesStraddlingLagsByWhoIsInvolved) {
  // Six lags between 1.018 and 1.023 s at 25 fps: no delta within 20 ms.
  const Case cases[] = {
      {"two cameras: nearest frame 26 with 22 ms", "video", "video", false, 26, "nearest-video-frame", 22, 40},
      {"camera and recorder before the final publication", "video", "audio", false, 26, "nearest-global-frame", 22, 40},
      {"camera and recorder at the final publication", "video", "audio", true, 26, "nearest-video-frame-last-resort",
       22, 40},
      {"two recorders: unrepresentable", "audio", "audio", false, -1, nullptr, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // At 25 frames (1.000 s) the farthest lag, 1.023, is 23 ms away; at 26 frames (1.040 s) the
    // farthest, 1.018, is 22 ms away. Both exceed 20 ms, and 26 wins by the smaller worst miss.
    const Json in = solve({"s0", "s1"}, {0, 1.0204},
                          Json::array({link("s0", "s1", 1.0, fineWitnesses({18, 20, 23}, {19, 21, 22}))}));
    const Json out = frameGate(in, 25, kinds(c.kindI, c.kindJ), {c.finalPublication});
    if (c.frameOfJ < 0) {
      ASSERT_TRUE(out.contains("framePrecisionError"));
      EXPECT_EQ(out["framePrecisionError"]["code"], "POST_WRITE_TREE_FRAME_CONFLICT");
      const Json& d = out["framePrecisionError"]["detail"];
      EXPECT_EQ(d["reason"], "ACOUSTIC_FRAME_UNREPRESENTABLE");
      EXPECT_EQ(d["measuredLagsSec"].size(), 6u);
      EXPECT_EQ(out["framePrecisionGate"]["pass"], false);
      EXPECT_EQ(out["framePrecisionGate"]["rejectedLinks"], 1);
      EXPECT_FALSE(out.contains("frameOffsets"));
      // An unplaceable tree has no frame offsets, so the checks below would have nothing to read.
      continue;
    }
    ASSERT_FALSE(out.contains("framePrecisionError")) << out["framePrecisionError"].dump();
    EXPECT_EQ(out["frameOffsets"]["s1"], c.frameOfJ);
    const Json& l = out["links"][0];
    ASSERT_TRUE(l.contains("frameQuantization"));
    const Json& q = l["frameQuantization"];
    EXPECT_EQ(q["mode"], c.mode);
    EXPECT_EQ(q["deltaFrames"], c.frameOfJ);
    EXPECT_NEAR(q["maxResidualMs"].get<double>(), c.maxResidualMs, 1e-6);
    EXPECT_NEAR(q["thresholdMs"].get<double>(), c.thresholdMs, 1e-9);
    EXPECT_EQ(out["framePrecisionGate"]["quantizedVideoLinks"], 1);
    // The placement is accepted, but the summary must still say that half a frame was not kept.
    EXPECT_EQ(out["framePrecisionGate"]["withinHalfFrame"], false);
  }
}

TEST(FrameGrid, LegalDeltaNearestTheSolverWins) {
  // Lags 1.010, 1.012, 1.015 at 25 fps: 25 frames is within 20 ms of all.
  const Json in = solve({"s0", "s1"}, {0, 1.0125}, Json::array({link("s0", "s1", 1.0, witnesses({10, 12, 15}))}));
  const Json out = frameGate(in, 25, kinds("audio", "audio"));
  EXPECT_EQ(out["frameOffsets"]["s1"], 25);
  EXPECT_EQ(out["frameOffsets"]["s0"], 0);
  EXPECT_EQ(out["frameOffsetFps"], 25);
  EXPECT_FALSE(out["links"][0].contains("frameQuantization"));
  EXPECT_EQ(out["framePrecisionGate"]["pass"], true);
  EXPECT_EQ(out["framePrecisionGate"]["withinHalfFrame"], true);
  EXPECT_EQ(out["framePrecisionThresholdMs"], 20);
}

TEST(FrameGrid, RedundantLinkThatMissesIsRefusedWithoutMovingFrames) {
  Json tree = link("s0", "s1", 1.0, witnesses({0, 0, 0}));
  // The last argument marks this link as outside the tree, so it may be checked against the frames
  // but not move them.
  Json spare = link("s0", "s1", 1.05, witnesses({0, 0, 0}), false);
  const Json in = solve({"s0", "s1"}, {0, 1.0}, Json::array({tree, spare}));
  const Json out = frameGate(in, 25, kinds("audio", "audio"));
  EXPECT_EQ(out["frameOffsets"]["s1"], 25);
  ASSERT_EQ(out["framePrecisionRejectedLinks"].size(), 1u);
  const Json& r = out["framePrecisionRejectedLinks"][0];
  EXPECT_EQ(r["reason"], "POST_WRITE_FRAME_RELATION_CONFLICT");
  EXPECT_EQ(r["actualDeltaFrames"], 25);
  EXPECT_EQ(r["targetDeltaFrames"], 26);  // round(1.05 * 25 = 26.25)
  EXPECT_NEAR(r["maxResidualMs"].get<double>(), 50, 1e-6);
  EXPECT_EQ(out["links"].size(), 1u);
  // The tree link still joins both sources, so dropping the spare one leaves the groups as they
  // were.
  EXPECT_EQ(out["groups"], in["groups"]);
  EXPECT_EQ(out["rejectedEdges"], 1);
  EXPECT_EQ(out["semanticRejections"].size(), 1u);
}

TEST(FrameGrid, ChainOfCamerasDoesNotAccumulateRounding) {
  // Thirty cameras each 0.5 frame + a little after the previous one.
  const double fps = 25, step = (10 + 0.52) / fps;
  std::vector<std::string> ids;
  std::vector<double> offsets;
  Json links = Json::array(), sources = Json::array();
  for (int k = 0; k < 30; ++k) {
    ids.push_back("s" + std::to_string(k));
    offsets.push_back(k * step);
    sources.push_back(Json{{"id", ids.back()}, {"kind", "video"}});
    if (k > 0) links.push_back(link(ids[k - 1], ids[k], step, witnesses({0, 0, 0}), true, "video", "video"));
  }
  const Json out = frameGate(solve(ids, offsets, links), fps, sources);
  ASSERT_FALSE(out.contains("framePrecisionError")) << out["framePrecisionError"].dump();
  for (int k = 0; k < 30; ++k) {
    SCOPED_TRACE(k);
    const double trueFrames = offsets[k] * fps;
    // Each camera is held to its own true position: 10.52 becomes 11 and 21.04 becomes 21, so
    // deltas of 11 and 10 must both occur. A delta of 10 misses the step by 20.8 ms, which is why
    // the sources are cameras.
    EXPECT_LE(std::abs(out["frameOffsets"][ids[k]].get<double>() - trueFrames), 0.5 + 1e-9);
  }
}

TEST(FrameGrid, UnusableRateOrSolveComesBackUnchanged) {
  const Json in = solve({"s0", "s1"}, {0, 1.0}, Json::array({link("s0", "s1", 1.0, witnesses({0, 0, 0}))}));
  // Zero, negative, above 1000 and not-a-number rates are passed over without an error record, so
  // a caller sees the missing frameOffsets and no message.
  for (double fps : {0.0, -1.0, 1001.0, std::nan("")}) {
    SCOPED_TRACE(fps);
    const Json out = frameGate(in, fps, kinds("audio", "audio"));
    EXPECT_EQ(out, in);
    EXPECT_FALSE(out.contains("frameOffsets"));
  }
  EXPECT_EQ(frameGate(Json{{"groups", 1}}, 25, Json()), (Json{{"groups", 1}}));
}

}  // namespace
}  // namespace corvanite::plan
