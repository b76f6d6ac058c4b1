// Drift policy and clock plan: thresholds, evidence promotion, the choice of
// reference camera and every refusal.
#include <gtest/gtest.h>

#include "engine/core/clock-correction.h"
#include "engine/core/drift-policy.h"

namespace corvanite {
namespace {

using namespace drift_policy;
namespace cc = clock_correction;

// A witness carries no advisory flag unless a test adds one, so by default its shift can block.
Json witness(const std::string& i, const std::string& j, double ppm, double shiftMs) {
  return Json{{"i", i}, {"j", j}, {"ppm", ppm}, {"endShiftMs", shiftMs}, {"fitResidualMs", 1}};
}

// The end shift is derived from rate and overlap: 10 ppm over 3600 s gives 10 * 3600 / 1000 = 36
// ms. It takes the absolute rate because a negative shift counts as invalid evidence; the
// direction stays in ppm.
Json edge(const std::string& i, const std::string& j, double ppm, double overlapSec) {
  return Json{{"i", i},
              {"j", j},
              {"ppm", ppm},
              {"endShiftMs", std::fabs(ppm) * overlapSec / 1000},
              {"fitResidualMs", 2},
              {"acceptedWindows", 7},
              {"attemptedWindows", 7},
              {"overlapSec", overlapSec}};
}

Json source(const std::string& id, const std::string& kind, double durationSec) {
  return Json{{"id", id}, {"kind", kind}, {"durationSec", durationSec}};
}

// The plan over the records read from their written forms.
cc::ClockPlan planOf(const Json& sources, const Json& edges, const Json& drift, double fps) {
  // Going through the readers lets the tests pass null or malformed lists and see how the plan
  // answers them.
  return cc::plan(cc::readClockSources(sources), cc::readClockEdges(edges), readEvidence(drift), fps);
}

// The threshold is half a frame, 1000 / 25 / 2 = 20 ms, but not less than 15 ms: at 120 fps half a
// frame would be 4.17 ms. Rates that can't be used fall back to 25 fps. A shift blocks once it
// passes the threshold by more than a small margin, which lies between 0.005 and 0.02 ms, and the
// margin isn't part of the reported threshold.
TEST(DriftPolicy, EvaluateThresholds) {
  struct Case {
    const char* why;
    Json evidence;
    double fps;
    bool block;
    const char* code;
    double thresholdMs;
  };
  // At 400 ms this shift is twenty times the threshold, so the advisory flag alone keeps it from
  // blocking.
  Json advisory = witness("a", "b", 50, 400);
  advisory["advisory"] = true;
  advisory["advisoryCode"] = "VIDEO_CLOCK_DRIFT";
  // The shift of 1 ms is far below the threshold, so the block can come from nothing but the flag
  // being text instead of a boolean.
  Json badAdvisory = witness("a", "b", 5, 1);
  badAdvisory["advisory"] = "yes";
  const Case cases[] = {
      {"25 fps: 20.005 ms is inside the margin", Json::array({witness("a", "b", 10, 20.005)}), 25, false, nullptr, 20},
      {"25 fps: 20.02 ms blocks", Json::array({witness("a", "b", 10, 20.02)}), 25, true, kCorrectionRequired, 20},
      {"120 fps: the floor is 15 ms", Json::array({witness("a", "b", 10, 14)}), 120, false, nullptr, 15},
      {"120 fps: above the floor blocks", Json::array({witness("a", "b", 10, 15.02)}), 120, true, kCorrectionRequired, 15},
      {"rate 0 reads as 25", Json::array({witness("a", "b", 10, 19)}), 0, false, nullptr, 20},
      {"rate 300 reads as 25", Json::array(), 300, false, nullptr, 20},
      {"NaN rate reads as 25", Json::array(), std::nan(""), false, nullptr, 20},
      {"null evidence reads as no witnesses", Json(nullptr), 25, false, nullptr, 20},
      {"evidence not a list reads as no witnesses", Json{{"i", "a"}}, 25, false, nullptr, 20},
      {"ppm missing", Json::array({Json{{"i", "a"}, {"j", "b"}, {"endShiftMs", 1}}}), 25, true, kEvidenceInvalid, 20},
      {"shift of another type", Json::array({Json{{"i", "a"}, {"j", "b"}, {"ppm", 1}, {"endShiftMs", "1"}}}), 25, true,
       kEvidenceInvalid, 20},
      {"negative shift", Json::array({witness("a", "b", 10, -1)}), 25, true, kEvidenceInvalid, 20},
      {"advisory not boolean", Json::array({badAdvisory}), 25, true, kEvidenceInvalid, 20},
      {"advisory never blocks", Json::array({advisory}), 25, false, nullptr, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    DriftVerdict v = evaluate(readEvidence(c.evidence), c.fps);
    EXPECT_EQ(v.block, c.block);
    // A missing code and a null expectation both become empty text, so cases that must not block
    // also check that no code was set.
    EXPECT_EQ(v.code.value_or(""), c.code ? c.code : "");
    EXPECT_DOUBLE_EQ(v.thresholdMs, c.thresholdMs);
  }
}

TEST(DriftPolicy, AdvisoryCountsInWorstOnly) {
  Json advisory = witness("a", "b", 50, 400);
  advisory["advisory"] = true;
  // The advisory's 400 ms shows up in worstMs, while blockingWorstMs takes the 12 ms of the other
  // witness. As 12 is below 20, the verdict doesn't block.
  DriftVerdict v = evaluate(readEvidence(Json::array({advisory, witness("c", "d", 1, 12)})), 25);
  EXPECT_FALSE(v.block);
  EXPECT_EQ(v.count, 2);
  EXPECT_DOUBLE_EQ(v.worstMs, 400);
  EXPECT_DOUBLE_EQ(v.blockingWorstMs, 12);
  EXPECT_EQ(v.advisoryCount, 1);
  // Comparing the text fixes the order of the keys, the explicit null code and whole numbers
  // written without a decimal part.
  EXPECT_EQ(toJsonText(toJson(v)),
            R"({"block":false,"code":null,"count":2,"worstMs":400,"blockingWorstMs":12,"advisoryCount":1,"thresholdMs":20})");

  // A malformed witness keeps the count of the whole list and what came before.
  DriftVerdict bad =
      evaluate(readEvidence(Json::array({witness("a", "b", 1, 30), Json("x"), witness("c", "d", 1, 90)})), 25);
  // The 30 ms read first would by itself ask for a correction, yet the malformed second entry
  // decides the code. The 90 ms after it is not taken into worstMs.
  EXPECT_EQ(bad.code.value_or(""), kEvidenceInvalid);
  EXPECT_EQ(bad.count, 3);
  EXPECT_DOUBLE_EQ(bad.worstMs, 30);
}

TEST(DriftPolicy, CollectEvidencePromotesLongCleanEdges) {
  Json drift = Json::array({witness("s0", "s1", 9, 30)});
  // The rates are worked back from the walk wanted: 25 / 3600 * 1000 is 6.94 ppm, which over 3600
  // s gives 25 ms again. The last two edges walk 32.4 and 40 ms, enough for promotion, so they
  // stay out because a pair is the same in either order.
  Json edges = Json::array({
      edge("s2", "s3", 25.0 / 3600 * 1000, 3600),  // walks 25 ms: promoted
      edge("s3", "s4", 20.0 / 3600 * 1000, 3600),  // 20 ms: not above the threshold
      edge("s1", "s0", 9, 3600),                   // pair already listed, reversed
      edge("s3", "s2", 40.0 / 3600 * 1000, 3600),  // pair just promoted, reversed
  });
  // Read, promoted and written, the edge keeps its text.
  const Json out = toJson(collectEvidence(readEvidence(drift), cc::readClockEdges(edges), 25));
  ASSERT_EQ(out.size(), 2u);
  // The promoted edge follows the existing witness and keeps fields a witness doesn't need, such
  // as its window counts.
  EXPECT_EQ(toJsonText(out[1]), toJsonText(edges[0]));
  EXPECT_EQ(toJson(collectEvidence(readEvidence(drift), {}, 25)), drift);
}

TEST(ClockPlan, CameraAndRecorderHourAt10ppm) {
  Json sources = Json::array({source("cam", "video", 3600), source("rec", "audio", 3600.5)});
  Json edges = Json::array({edge("cam", "rec", 10, 3600)});
  Json drift = Json::array({witness("cam", "rec", 10, 36)});
  cc::ClockPlan p = planOf(sources, edges, drift, 25);
  ASSERT_EQ(p.mode, "correct") << toJsonText(toJson(p));
  ASSERT_EQ(p.corrections.size(), 1u);
  const auto& d = p.corrections[0];
  EXPECT_EQ(d.sourceId, "rec");
  EXPECT_DOUBLE_EQ(d.ppm, -10);
  EXPECT_DOUBLE_EQ(d.tempo, 0.99999);
  EXPECT_DOUBLE_EQ(d.expectedDurationSec, 3600.5 / 0.99999);
  // The shift is taken over the recorder's own 3600.5 s, giving 36.005 ms, and not over the 3600 s
  // of overlap, which would give 36.
  EXPECT_NEAR(d.endShiftMs, 36.005, 1e-9);
  Json j = toJson(p);
  EXPECT_EQ(j["consistencyPpm"], 3);
  EXPECT_EQ(j["thresholdMs"], 20);
}

TEST(ClockPlan, RecorderRunningFastGetsShorterCopy) {
  // rec's clock is 50 ppm ahead of the camera: clock(rec) - clock(cam) = 50.
  Json sources = Json::array({source("cam", "video", 900), source("rec", "audio", 900)});
  Json edges = Json::array({edge("rec", "cam", 50, 900)});
  Json drift = Json::array({witness("rec", "cam", 50, 45)});
  cc::ClockPlan p = planOf(sources, edges, drift, 25);
  ASSERT_EQ(p.corrections.size(), 1u);
  EXPECT_NEAR(p.corrections[0].tempo, 1.00005, 1e-12);
  // A tempo above 1 shortens the copy: 900 / 1.00005 is about 899.955 s.
  EXPECT_LT(p.corrections[0].expectedDurationSec, 900);
}

TEST(ClockPlan, OutlierCameraIsAdvisory) {
  // The recorder agrees with camera A; camera B runs 10 ppm off over an hour.
  Json sources = Json::array({source("A", "video", 3600), source("B", "video", 3600), source("rec", "audio", 3600)});
  Json edges = Json::array({edge("A", "rec", 0.2, 3600), edge("rec", "B", 10.2, 3600)});
  Json drift = Json::array({witness("rec", "B", 10.2, 36.7)});
  cc::ClockPlan p = planOf(sources, edges, drift, 25);
  ASSERT_EQ(p.mode, "advisory") << toJsonText(toJson(p));
  ASSERT_EQ(p.videoWarnings.size(), 1u);
  EXPECT_EQ(p.videoWarnings[0].sourceId, "B");
  EXPECT_EQ(p.videoWarnings[0].referenceId, "A");
  EXPECT_TRUE(p.corrections.empty());
}

TEST(ClockPlan, NoRequiredWitnessIsNone) {
  // Exactly 20 ms doesn't pass the threshold, so the plan ends before it needs sources or edges
  // and null lists do no harm. The same gap is refused below once a witness shows 36 ms.
  cc::ClockPlan p = planOf(Json(nullptr), Json(nullptr), Json::array({witness("a", "b", 5, 20)}), 25);
  EXPECT_EQ(p.mode, "none");
  EXPECT_EQ(toJsonText(toJson(p)), R"({"block":false,"code":null,"mode":"none","corrections":[],"thresholdMs":20})");
  // At 120 fps half a frame is 4.17 ms but 14 ms is still below the floor.
  EXPECT_EQ(planOf(Json(nullptr), Json(nullptr), Json::array({witness("a", "b", 5, 14)}), 120).mode, "none");
}

TEST(ClockPlan, UnrelatedCleanGroupGetsNoCopy) {
  // rec2 walks 10 ms (more than half a frame at 120 fps) but nothing of its
  // group is implicated.
  Json sources = Json::array({source("A", "video", 3600), source("rec", "audio", 3600),
                              source("B", "video", 1000), source("rec2", "audio", 1000)});
  Json edges = Json::array({edge("A", "rec", 10, 3600), edge("B", "rec2", 10, 1000)});
  // The one witness concerns A and rec. The other pair's 10 ms is under the 15 ms floor and no
  // edge joins the two groups, so a correction for rec2 would be a needless copy.
  Json drift = Json::array({witness("A", "rec", 10, 36)});
  cc::ClockPlan p = planOf(sources, edges, drift, 120);
  ASSERT_EQ(p.corrections.size(), 1u);
  EXPECT_EQ(p.corrections[0].sourceId, "rec");
}

// Each case breaks one condition of the plan. A refusal must block, give a code and a detail, and
// carry no corrections, so that a caller can't apply half a plan.
TEST(ClockPlan, Refusals) {
  struct Case {
    const char* why;
    Json sources, edges, drift;
    const char* code;
    // For a pair the detail is "i|j". The unsafe edge is reported in its own order as y|x, but the
    // witness given as rec, cam comes out as cam|rec.
    const char* detail;
  };
  const Json camRec = Json::array({source("cam", "video", 3600), source("rec", "audio", 3600)});
  // This witness walks 36 ms and so forces a correction. Without such a need the plan would end as
  // "none" before it looked at the fault under test.
  const Json need = Json::array({witness("cam", "rec", 10, 36)});
  Json nonlinear = Json::array({edge("cam", "rec", 10, 3600)});
  // A residual of exactly 50 ms is already refused, so the bound itself is outside the accepted
  // range.
  nonlinear[0]["fitResidualMs"] = 50;
  // In the triangles, two edges put the last source at -10 - 0 = -10 ppm while the direct edge
  // says -14. The gap of 4 exceeds the consistency limit of 3 ppm. The code then depends on the
  // kind of source where the loop fails to close: a recorder gives CLOCK_MODEL_CONFLICT, a camera
  // VIDEO_CLOCK_CONFLICT. The 2600 ppm edge has no link to the pair that needs correcting and
  // still stops the whole plan.
  const Case cases[] = {
      {"drift entry not a record", camRec, Json::array(), Json::array({Json("x")}), "CLOCK_EVIDENCE_INVALID",
       "malformed drift witness"},
      {"witness without ids", camRec, Json::array(), Json::array({Json{{"ppm", 1}, {"endShiftMs", 30}}}),
       "CLOCK_EVIDENCE_INVALID", "malformed drift witness"},
      {"no sources", Json::array(), Json::array(), need, "CLOCK_EVIDENCE_INVALID", "missing sources or clock graph"},
      {"duplicate source", Json::array({source("cam", "video", 1), source("cam", "audio", 1)}), Json::array(), need,
       "CLOCK_EVIDENCE_INVALID", "malformed source"},
      {"edge fit at the 50 ms bound", camRec, nonlinear, need, "CLOCK_EVIDENCE_INVALID",
       "malformed or nonlinear clock edge"},
      {"2600 ppm anywhere",
       Json::array({source("cam", "video", 3600), source("rec", "audio", 3600), source("x", "audio", 10),
                    source("y", "video", 10)}),
       Json::array({edge("cam", "rec", 10, 3600), edge("y", "x", 2600, 10)}), need, "CLOCK_RATE_UNSAFE", "y|x"},
      {"unknown witness source", camRec, Json::array({edge("cam", "rec", 10, 3600)}),
       Json::array({witness("cam", "zz", 10, 36)}), "CLOCK_EVIDENCE_INVALID", "unknown drift source"},
      {"witness without a clock edge",
       Json::array({source("cam", "video", 3600), source("rec", "audio", 3600), source("b", "audio", 3600)}),
       Json::array({edge("cam", "b", 10, 3600)}), Json::array({witness("rec", "cam", 10, 36)}),
       "CLOCK_EVIDENCE_INCOMPLETE", "cam|rec"},
      {"recorders only", Json::array({source("r1", "audio", 3600), source("r2", "audio", 3600)}),
       Json::array({edge("r1", "r2", 10, 3600)}), Json::array({witness("r1", "r2", 10, 36)}),
       "CLOCK_REFERENCE_MISSING", "no video clock in correction component"},
      {"triangle off by 4 ppm at a recorder",
       Json::array({source("cam", "video", 3600), source("r1", "audio", 3600), source("r2", "audio", 3600)}),
       Json::array({edge("cam", "r1", 10, 3600), edge("r1", "r2", 0, 3600), edge("cam", "r2", 14, 3600)}),
       Json::array({witness("cam", "r1", 10, 36)}), "CLOCK_MODEL_CONFLICT", "r2"},
      {"triangle off by 4 ppm at a camera",
       Json::array({source("r1", "audio", 3600), source("cam", "video", 3600), source("cam2", "video", 3600)}),
       Json::array({edge("r1", "cam", 10, 3600), edge("cam", "cam2", 0, 3600), edge("r1", "cam2", 14, 3600)}),
       Json::array({witness("r1", "cam", 10, 36)}), "VIDEO_CLOCK_CONFLICT", "cam2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    cc::ClockPlan p = planOf(c.sources, c.edges, c.drift, 25);
    EXPECT_TRUE(p.block);
    EXPECT_EQ(p.mode, "refuse");
    EXPECT_EQ(p.code.value_or(""), c.code);
    EXPECT_EQ(p.detail, c.detail);
    EXPECT_TRUE(p.corrections.empty());
  }
}

TEST(ClockPlan, ShortCameraCannotHideLongPairWalk) {
  // Under the short camera both long recordings sit 5 ppm off (18 ms each,
  // sub-frame) while their measured pair walks 36 ms: that reference would
  // hide the witness, so the long camera becomes the reference instead.
  Json sources = Json::array({source("camS", "video", 60), source("x", "audio", 3600), source("camL", "video", 3600)});
  // Measured from camS, x stands at +5 ppm and camL at -5, which agrees with the direct edge of
  // 10. Over 3600 s each walks 18 ms, under the threshold of 20, though together they part by 36.
  Json edges = Json::array({edge("camS", "x", -5, 60), edge("camS", "camL", 5, 60), edge("x", "camL", 10, 3600)});
  Json drift = Json::array({witness("x", "camL", 10, 36)});
  cc::ClockPlan p = planOf(sources, edges, drift, 25);
  ASSERT_EQ(p.mode, "correct") << toJsonText(toJson(p));
  ASSERT_EQ(p.corrections.size(), 1u);
  EXPECT_EQ(p.corrections[0].sourceId, "x");
  // From camL the recorder stands at the full +10 ppm and is corrected for it. camS is 5 ppm off,
  // but in its 60 s that makes 0.3 ms, so it gets no warning.
  EXPECT_DOUBLE_EQ(p.corrections[0].ppm, 10);
  EXPECT_TRUE(p.videoWarnings.empty());
}

TEST(ClockPlan, ExcludeAdvisoryVideoEvidence) {
  Json edges = Json::array({edge("A", "rec", 1, 100), edge("rec", "B", 10, 100)});
  Json drift = Json::array({witness("B", "rec", 10, 36), witness("A", "rec", 1, 3)});
  // The warning is about B, with A as its reference. B's edge is written rec, B and its witness B,
  // rec, so removal must not depend on the order in a pair. Records between A and the recorder
  // have to stay, or the remaining plan would lose its evidence.
  auto out = cc::excludeAdvisoryVideoEvidence(cc::readClockEdges(edges), readEvidence(drift), {{"B", "A", 10, 36}});
  EXPECT_EQ(out.removedClockEdges, 1);
  EXPECT_EQ(out.removedDrift, 1);
  EXPECT_EQ(toJsonText(cc::toJson(out.clockEdges)), toJsonText(Json::array({edges[0]})));
  EXPECT_EQ(toJsonText(toJson(out.drift)), toJsonText(Json::array({drift[1]})));
}

}  // namespace
}  // namespace corvanite
