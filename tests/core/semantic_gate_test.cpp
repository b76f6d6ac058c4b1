/*
 * Feeds small hand-made solves through the semantic precision gate and compares the JSON that
 * comes out. Each solve is read into the record form, judged at a frame rate and written back, so
 * reading and writing are exercised along with the judging. The tests cover the verdict on a
 * single link, an unusable rate, a solve that needs no change, and the rebuilding of groups and
 * offsets once a link is refused. The yardstick is half a frame: 20 ms at 25 fps, 10 ms at 50.
 */
#include "engine/core/plan-semantic-gate.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

#include "plan-fixtures.h"

namespace corvanite::plan {
namespace {

using namespace plantest;

// The gate on a solve's written form.
Json gate(const Json& solved, double fps) { return toJson(constrainSemanticPrecision(solveFromJson(solved), fps)); }

// A row with a null reason is checked for lagAfter and videoDriftLine; a row with a reason is
// checked for that reason and maxResidualMs. The fields of the other kind are fillers.
struct Case {
  const char* why;
  double fps;
  Json link;
  const char* reason;       // nullptr: accepted
  double maxResidualMs;     // NaN: null
  double lagAfter;          // accepted links: their lag afterwards
  bool videoDriftLine;
};

// Serves twice: as maxResidualMs it asks for a JSON null, and in the "rate NaN" row it is the
// frame rate itself.
const double kNull = std::numeric_limits<double>::quiet_NaN();

TEST(SemanticGate, JudgesEachLinkAgainstHalfAFrame) {
  Json line = link("s0", "s1", 1.0, witnesses({0, 8, 16}), false, "audio", "audio", 0, 8);
  Json cameraLine = line;
  cameraLine["iKind"] = "video";
  Json refusedByFine = link("s0", "s1", 1.0, witnesses({0, 0, 0}), false);
  refusedByFine["precisionRefusal"] = Json{{"code", "PRECISION_WINDOW_WEAK"}, {"detail", "x"}};
  Json twoWitnesses = link("s0", "s1", 1.0, witnesses({0, 0}), false);
  Json repeated = link("s0", "s1", 1.0, witnesses({0, 0, 0}), false);
  repeated["semanticWitnesses"][2]["position"] = "start";
  Json nanResidual = link("s0", "s1", 1.0, witnesses({0, 0, 0}), false);
  nanResidual["semanticWitnesses"][1]["residualSec"] = "x";
  Json noEvidence = link("s0", "s1", 1.0, witnesses({0, 0, 0}), false);
  noEvidence.erase("semanticEvidence");
  Json selfLink = link("s0", "s0", 1.0, witnesses({0, 0, 0}), false);
  Json stranger = link("s0", "s9", 1.0, witnesses({0, 0, 0}), false);
  // Moving the lag by the middle residual of 14 ms lands on 1.000 s, so no rounding is added and
  // the 4 ms left on either side fit in 10.
  Json onFrame = link("s0", "s1", 1.0, witnesses({10, 14, 18}), false, "audio", "audio", 0, 14);
  onFrame["lagSec"] = 0.986;  // + 14 ms = exactly 50 frames at 50 fps

  // The expected residuals are what is left after centring: 5, -3 and 12 average 14/3, and -3 lies
  // 23/3 ms from that; 0, 8 and 16 average 8 and leave 8. Both are under 10 ms by themselves. The
  // distance to the nearest 20 ms frame tips the recorder row over: 1.008 s is 8 ms past 1.000 s,
  // and 8 + 8 = 16.
  const Case cases[] = {
      {"25 fps: 12 ms fits in 20", 25, link("s0", "s1", 1.0, witnesses({5, -3, 12}), false, "audio", "audio", 2, 4),
       nullptr, 0, 1.0, false},
      {"50 fps: 12 ms does not fit in 10", 50,
       link("s0", "s1", 1.0, witnesses({5, -3, 12}), false, "audio", "audio", 2, 4),
       "POST_WRITE_RESIDUAL_EXCEEDS_HALF_FRAME", 23.0 / 3, 0, false},  // the line's excess
      {"recorders: line excess 8 + rounding 8 > 10", 50, line, "POST_WRITE_RESIDUAL_EXCEEDS_HALF_FRAME", 8, 0, false},
      {"camera: clean line moved and left to the frame grid", 50, cameraLine, nullptr, 0, 1.008, true},
      {"line landing on a frame is moved", 50, onFrame, nullptr, 0, 1.0, false},
      {"fine timing refused it", 25, refusedByFine, "FINE_TIMING_INCONCLUSIVE", kNull, 0, false},
      {"two witnesses", 25, twoWitnesses, "SEMANTIC_EVIDENCE_INVALID", kNull, 0, false},
      {"repeated position", 25, repeated, "SEMANTIC_EVIDENCE_INVALID", kNull, 0, false},
      {"residual not a number", 25, nanResidual, "SEMANTIC_EVIDENCE_INVALID", kNull, 0, false},
      {"no evidence", 25, noEvidence, "SEMANTIC_EVIDENCE_INVALID", kNull, 0, false},
      {"both ends the same", 25, selfLink, "SEMANTIC_EVIDENCE_INVALID", kNull, 0, false},
      {"end outside the groups", 25, stranger, "SEMANTIC_EVIDENCE_INVALID", kNull, 0, false},
      {"rate 0", 0, link("s0", "s1", 1.0, witnesses({0, 0, 0}), false), "SEMANTIC_EVIDENCE_INVALID", kNull, 0, false},
      {"rate NaN", kNull, link("s0", "s1", 1.0, witnesses({0, 0, 0}), false), "SEMANTIC_EVIDENCE_INVALID", kNull, 0,
       false},
      {"rate 1001", 1001, link("s0", "s1", 1.0, witnesses({0, 0, 0}), false), "SEMANTIC_EVIDENCE_INVALID", kNull, 0,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // A tree link keeps the pair together so only the judged link changes.
    Json base = link("s0", "s1", 1.0, witnesses({0, 0, 0}), true);
    // The judged link goes second, so it is links[1] when accepted and the last refusal when not,
    // even at a rate that refuses the tree link too.
    const Json out = gate(solve({"s0", "s1"}, {0, 1.0}, Json::array({base, c.link})), c.fps);
    if (!c.reason) {
      ASSERT_EQ(out["links"].size(), 2u);
      EXPECT_NEAR(out["links"][1]["lagSec"].get<double>(), c.lagAfter, 1e-9);
      EXPECT_EQ(out["links"][1].value("videoDriftLine", false), c.videoDriftLine);
      const double before = c.link["lagSec"].get<double>();
      EXPECT_EQ(out["links"][1].contains("recentreSec"), c.lagAfter != before);
      if (c.lagAfter != before) {
        EXPECT_NEAR(out["links"][1]["coarseLagSec"].get<double>(), before, 1e-12);
        // The move is taken out of the witnesses as well: the middle one was 8 or 14 ms, the very
        // amount added to the lag.
        EXPECT_NEAR(out["links"][1]["semanticWitnesses"][1]["residualSec"].get<double>(), 0, 1e-9);
      }
      continue;
    }
    const Json& refusals = out["precisionRejectedLinks"];
    ASSERT_FALSE(refusals.empty());
    const Json& r = refusals.back();
    EXPECT_EQ(r["reason"], c.reason);
    if (std::isnan(c.maxResidualMs)) {
      EXPECT_TRUE(r["maxResidualMs"].is_null());
    } else {
      EXPECT_NEAR(r["maxResidualMs"].get<double>(), c.maxResidualMs, 1e-6);
    }
    EXPECT_EQ(out["semanticRejections"].size(), refusals.size());
    EXPECT_EQ(out["ambiguousSources"].value("s0", false), true);
    if (std::string(c.reason) == "FINE_TIMING_INCONCLUSIVE") {
      EXPECT_EQ(r["precisionDetail"]["code"], "PRECISION_WINDOW_WEAK");
    }
  }
}

// Without a usable rate there is no half frame to measure against, so even zero residuals are
// refused. The threshold is then written as 0 but the rate as null.
TEST(SemanticGate, RateZeroRefusesEveryLinkAndReportsNullFps) {
  const Json in = solve({"s0", "s1"}, {0, 1.0}, Json::array({link("s0", "s1", 1.0, witnesses({0, 0, 0}))}));
  const Json out = gate(in, 0);
  EXPECT_TRUE(out["links"].empty());
  EXPECT_TRUE(out["precisionGate"]["fps"].is_null());
  EXPECT_EQ(out["precisionThresholdMs"], 0);
  EXPECT_EQ(out["precisionGate"]["rejectedLinks"], 1);
  EXPECT_EQ(out["rejectedEdges"], 1);
  EXPECT_EQ(out["ambiguousPairs"], 1);
  // The refused tree link leaves two lone groups.
  EXPECT_EQ(out["groups"], Json::parse(R"([["s0"],["s1"]])"));
  EXPECT_EQ(out["nComponents"], 2);
}

TEST(SemanticGate, UnchangedSolveComesBackAsItWas) {
  const Json in = solve({"s0", "s1"}, {0, 1.0}, Json::array({link("s0", "s1", 1.0, witnesses({1, 2, 3}))}));
  const Json out = gate(in, 25);
  EXPECT_EQ(out, in);
  EXPECT_FALSE(out.contains("precisionGate"));
  // Malformed input is handed back too.
  EXPECT_EQ(gate(Json{{"links", 3}}, 25), (Json{{"links", 3}}));
  EXPECT_EQ(gate(Json(nullptr), 25), Json(nullptr));
}

// Refusing s0-s1 would cut s0 off from the other two, so the redundant s0-s2 link is promoted to
// hold the group together. The offset of s1 is then reached the other way round: s2 = 0 + 3, s1 =
// 3 - 2 = 1.
TEST(SemanticGate, RebuildsTheForestAfterARefusedTreeLink) {
  // s0-s1 tree refused; s1-s2 tree kept; s0-s2 redundant becomes the tree link.
  Json bad = link("s0", "s1", 1.0, witnesses({0, 50, 0}), true);
  Json keep = link("s1", "s2", 2.0, witnesses({0, 0, 0}), true);
  Json spare = link("s0", "s2", 3.0, witnesses({0, 0, 0}), false);
  Json in = solve({"s0", "s1", "s2", "s3"}, {0, 1, 3, 0}, Json::array({bad, keep, spare}));
  in["groups"] = Json::parse(R"([["s0","s1","s2"],["s3"]])");
  in["drift"] = Json::array({Json{{"i", "s1"}, {"j", "s0"}, {"ppm", 9}}, Json{{"i", "s1"}, {"j", "s2"}, {"ppm", 9}}});
  const Json out = gate(in, 25);
  ASSERT_EQ(out["links"].size(), 2u);
  EXPECT_EQ(out["links"][0]["i"], "s1");
  EXPECT_EQ(out["links"][1]["i"], "s0");
  EXPECT_EQ(out["links"][1]["tree"], true);
  EXPECT_EQ(out["groups"], Json::parse(R"([["s0","s1","s2"],["s3"]])"));
  EXPECT_NEAR(out["offsets"]["s1"].get<double>(), 1.0, 1e-12);
  EXPECT_NEAR(out["offsets"]["s2"].get<double>(), 3.0, 1e-12);
  EXPECT_EQ(out["drift"].size(), 1u);  // only the entry of an accepted pair

  // A redundant link 25 ms off the tree path at 25 fps.
  Json off = link("s0", "s2", 3.025, witnesses({0, 0, 0}), false);
  // Refused like the link above, so the spare link again sets s2 to 3.0 s. The last link says
  // 3.025 s: its own residuals are zero, and it is the 25 ms gap to the tree path that exceeds 20.
  Json moved = link("s0", "s1", 1.0, witnesses({0, 50, 0}), true);
  Json in2 = solve({"s0", "s1", "s2"}, {0, 1, 3}, Json::array({moved, keep, spare, off}));
  const Json out2 = gate(in2, 25);
  const Json& last = out2["precisionRejectedLinks"].back();
  EXPECT_EQ(last["reason"], "POST_WRITE_CYCLE_EXCEEDS_HALF_FRAME");
  EXPECT_NEAR(last["maxResidualMs"].get<double>(), 25, 1e-6);
}

// Groups and offsets rest on tree links, so losing a spare one must leave them as they were. Its
// two ends are still flagged ambiguous although they remain joined.
TEST(SemanticGate, RefusedRedundantLinkLeavesGroupsAlone) {
  Json tree = link("s0", "s1", 1.0, witnesses({0, 0, 0}), true);
  Json spare = link("s0", "s1", 1.0, witnesses({0, 40, 0}), false);
  const Json in = solve({"s0", "s1"}, {0, 1}, Json::array({tree, spare}));
  const Json out = gate(in, 25);
  EXPECT_EQ(out["groups"], in["groups"]);
  EXPECT_EQ(out["offsets"], in["offsets"]);
  EXPECT_EQ(out["links"].size(), 1u);
  EXPECT_EQ(out["ambiguousSources"], (Json{{"s0", true}, {"s1", true}}));
}

}  // namespace
}  // namespace corvanite::plan
