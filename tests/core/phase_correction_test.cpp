// Frame-phase correction: planning a padding for an unrepresentable pair,
// the rate range, and translating a solve by verified delays.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/core/plan-phase-correction.h"
#include "tests/core/plan-fixtures.h"

namespace corvanite {
namespace {

using namespace plantest;

// Checks two steps of the frame-phase correction: planning which recorder gets how much padding,
// and moving a solve once the padded copies are proven by receipts. Both run through thin
// wrappers, phasePlan() and applied(), which take JSON solves, call the engine and turn the result
// back into JSON, so the expectations cover the written form too. The planning tests use a pair of
// recorders that no whole frame fits, and the apply tests a simple pair two seconds apart. The two
// halves share no state, and each test builds its own solve.
Json source(const std::string& id, const std::string& kind, double durationSec) {
  return Json{{"id", id}, {"kind", kind}, {"durationSec", durationSec}};
}

// k -> i (coarse, lags 0.4675 ... 0.4925, 12 frames at 25 fps) and i -> j
// (fine, six lags 1.018 ... 1.023: no whole frame within 20 ms of all).
// The plan as the worker writes it.
Json phasePlan(const Json& solved, const Json& sources, double fps) {
  // Solve and sources pass through the engine's own JSON readers, so a fixture has to keep the key
  // names those readers expect.
  return clock_correction::toJson(
      plan::planFramePhaseCorrection(plan::solveFromJson(solved), clock_correction::readClockSources(sources), fps));
}

// The translation as {ok, solved} or {ok false, code}.
Json applied(const Json& solved, const std::vector<envelope::AnalysedRow>& rows,
             const std::vector<plan::PhaseReceipt>& receipts) {
  // The result may be read only after ok() holds. A failure is cut down to its code, which lets a
  // refusal be compared as one whole object.
  const Expected<plan::Solve> out = plan::applyVerifiedPhase(plan::solveFromJson(solved), rows, receipts);
  if (!out.ok()) return Json{{"ok", false}, {"code", out.failure().code}};
  return Json{{"ok", true}, {"solved", plan::toJson(*out)}};
}

// At 25 fps a frame lasts 40 ms. The link k to i fits 12 frames (0.48 s) with at most 12.5 ms of
// error. For i to j, 25 frames (1.000 s) miss the lag 1.023 by 23 ms, and 26 frames (1.040 s) miss
// 1.018 by 22 ms, so both break the 20 ms limit. The offsets add up the lags: 0.48 + 1.0205 =
// 1.5005.
Json straddlingSolve() {
  Json ki = link("k", "i", 0.48, witnesses({-12.5, 0, 12.5}));
  Json ij = link("i", "j", 1.0205, fineWitnesses({-2.5, 0, 2.5}, {-1.5, 1, 2}));
  return solve({"k", "i", "j"}, {0, 0.48, 1.5005}, Json::array({ki, ij}));
}

// All three are audio with a usable duration, so each may be padded. j differs in length, which
// ties the expected duration of 300.0205 s to j and to no other source.
Json straddlingSources() {
  return Json::array({source("k", "audio", 600), source("i", "audio", 600), source("j", "audio", 300)});
}

// Padding j by 20.5 ms shortens the lag from 1.0205 s to 1.000 s, exactly 25 frames, and leaves
// errors of at most 2.5 ms. Padding i by 19.5 ms would reach 26 frames, but it would also shorten
// k to i to 0.4605 s, whose lowest lag of 0.448 s then lies 32 ms from 12 frames. That leaves j as
// the end to pad.
TEST(FramePhase, PadsTheRecorderWithTheWiderMargin) {
  Json plan = phasePlan(straddlingSolve(), straddlingSources(), 25);
  ASSERT_EQ(plan["block"], false) << toJsonText(plan);
  ASSERT_EQ(plan["corrections"].size(), 1u) << toJsonText(plan);
  const Json& d = plan["corrections"][0];
  EXPECT_EQ(plan["mode"], "frame-phase");
  EXPECT_EQ(d["sourceId"], "j");
  EXPECT_NEAR(d["phaseDelaySec"].get<double>(), 0.0205, 1e-9);
  EXPECT_NEAR(d["expectedDurationSec"].get<double>(), 300.0205, 1e-9);
  // A phase correction only shifts the sound, so the speed stays at 1.
  EXPECT_EQ(d["tempo"], 1);
  EXPECT_EQ(d["reason"], "ACOUSTIC_FRAME_PHASE");
  // Three coarse and three fine witnesses each give one lag.
  EXPECT_EQ(d["measuredLagsSec"].size(), 6u);
  EXPECT_EQ(d["phaseConstraintCount"], 1);
}

TEST(FramePhase, RatesAndRefusals) {
  struct Case {
    const char* why;
    Json solved;
    Json sources;
    double fps;
    bool block;
    // A refused plan must carry no corrections, so this is 0 in every blocking case.
    size_t corrections;
  };
  Json camerasOnly = straddlingSources();
  camerasOnly[1]["kind"] = "video";
  camerasOnly[2]["kind"] = "video";
  // A lag of exactly 1 s is a whole number of frames at any whole rate, and the residuals are only
  // 1 ms. When this solve is refused, the cause is therefore the rate and not the pair. Together
  // the cases pin the accepted range at 10 to 240 fps, both ends included.
  Json clean = solve({"a", "b"}, {0, 1.0}, Json::array({link("a", "b", 1.0, witnesses({1, 0, -1}))}));
  Json cleanSources = Json::array({source("a", "audio", 100), source("b", "audio", 100)});
  const Case cases[] = {
      {"8 fps: no frame grid to plan on, refused", straddlingSolve(), straddlingSources(), 8, true, 0},
      {"300 fps: refused", straddlingSolve(), straddlingSources(), 300, true, 0},
      {"9.99 fps: refused", clean, cleanSources, 9.99, true, 0},
      {"240.01 fps: refused", clean, cleanSources, 240.01, true, 0},
      {"no rate: refused", clean, cleanSources, std::nan(""), true, 0},
      {"10 fps is planned", clean, cleanSources, 10, false, 0},
      {"240 fps is planned", clean, cleanSources, 240, false, 0},
      {"straddling pair at 25 fps", straddlingSolve(), straddlingSources(), 25, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Json plan = phasePlan(c.solved, c.sources, c.fps);
    EXPECT_EQ(plan["block"], c.block) << toJsonText(plan);
    EXPECT_EQ(plan["corrections"].size(), c.corrections);
    // NaN compares unequal to 25, so the case without a rate is checked here as well.
    if (c.block && c.fps != 25) {
      EXPECT_EQ(plan["code"], "CLOCK_CORRECTION_VERIFY_FAILED");
      EXPECT_EQ(plan["detail"], "invalid phase frame rate");
    }
  }
  // Neither end of the straddling pair can be padded (no usable duration):
  // the refusal carries the frame gate's conflict.
  Json noPad = straddlingSources();
  // k keeps its duration, but it is not an end of the failing link, so padding it could not help.
  noPad[1]["durationSec"] = 0;
  noPad[2]["durationSec"] = 0;
  Json refused = phasePlan(straddlingSolve(), noPad, 25);
  EXPECT_EQ(refused["block"], true);
  EXPECT_EQ(refused["code"], "CLOCK_CORRECTION_VERIFY_FAILED");
  // For this refusal the detail is an object with the conflict inside, whereas the refusal of a
  // bad rate carries plain text under the same key.
  EXPECT_EQ(refused["detail"]["reason"], "ACOUSTIC_FRAME_UNREPRESENTABLE");
  EXPECT_EQ(refused["detail"]["measuredLagsSec"].size(), 6u);
}

// a -> b -> c -> d, each lag 1.018 s (25.45 frames at 25 fps): every link
// rounds to 25 frames, but the roundings add up to 1.35 frames over the group.
// Padding b, c and d by the fractions of their offsets puts them on the grid.
TEST(FramePhase, PadsRecordersWhoseRoundingsSpreadOverAFrame) {
  Json links = Json::array();
  const char* ids[] = {"a", "b", "c", "d"};
  for (int k = 0; k < 3; ++k) links.push_back(link(ids[k], ids[k + 1], 1.018, witnesses({0, 0, 0})));
  const Json solved = solve({"a", "b", "c", "d"}, {0, 1.018, 2.036, 3.054}, links);
  Json sources = Json::array();
  for (const char* id : ids) sources.push_back(source(id, "audio", 600));

  Json plan = phasePlan(solved, sources, 25);
  ASSERT_EQ(plan["block"], false) << toJsonText(plan);
  ASSERT_EQ(plan["corrections"].size(), 3u) << toJsonText(plan);
  struct Case {
    const char* id;
    double padSec;
  };
  // The offsets are 25.45, 50.9 and 76.35 frames long. Their fractions times 40 ms give 18, 36 and
  // 14 ms, and taking those away leaves 1.000, 2.000 and 3.040 s, or 25, 50 and 76 frames. The
  // loop below also expects the corrections in group order.
  const Case expected[] = {{"b", 0.018}, {"c", 0.036}, {"d", 0.014}};
  for (std::size_t k = 0; k < 3; ++k) {
    SCOPED_TRACE(expected[k].id);
    EXPECT_EQ(plan["corrections"][k]["sourceId"], expected[k].id);
    EXPECT_NEAR(plan["corrections"][k]["phaseDelaySec"].get<double>(), expected[k].padSec, 1e-9);
  }

  // Within a frame already: nothing to pad.
  const Json onGrid = solve({"a", "b"}, {0, 1.0}, Json::array({link("a", "b", 1.0, witnesses({0, 0, 0}))}));
  // The source list still names c and d, which this solve does not contain. They must not produce
  // a correction.
  EXPECT_EQ(phasePlan(onGrid, sources, 25)["corrections"].size(), 0u);
}

// The delay and the sample count have to agree at the given rate: 0.0125 s at 48000 Hz is 600
// samples, and 0.01 s is 480. The source path follows the same pattern as rows(), because a
// receipt for another path is refused. The digest has the full 64 characters.
plan::PhaseReceipt receipt(const std::string& id, double delaySec, long long samples, int rate = 48000) {
  return {id, {"/m/" + id + ".wav", "/rt/sync-corrections/" + id + "-sync-0.wav", delaySec, samples, rate, 2, 480000,
               std::string(64, 'A')}};
}

std::vector<envelope::AnalysedRow> rows() {
  std::vector<envelope::AnalysedRow> out;
  // The first entry spells out std::pair so that the type of the list can be deduced; the plain
  // braces after it then convert. The camera gets the same path pattern as the recorders, so a
  // receipt for it is not refused over its path.
  for (const auto& [id, kind] : {std::pair{"a", "audio"}, {"b", "audio"}, {"cam", "video"}}) {
    envelope::AnalysedRow row;
    row.id = id;
    row.kind = kind;
    row.path = std::string("/m/") + id + ".wav";
    out.push_back(row);
  }
  return out;
}

// b starts 2 s after a, so the window's starts, 10 s in a and 8 s in b, mark the same moment. One
// attempt has a null start, to show that the move leaves it null. The frame offset of 50 is 2 s at
// 25 fps.
Json twoRecorders() {
  Json l = link("a", "b", 2.0, witnesses({1, 0, -1}));
  l["comparisonWindow"] = Json{{"mode", "focused"}, {"aStartSec", 10}, {"bStartSec", 8}, {"durationSec", 30}};
  l["semanticWitnesses"][0]["attempts"] = Json::array({Json{{"startSec", 95.0}}, Json{{"startSec", nullptr}}});
  Json s = solve({"a", "b"}, {0, 2.0}, Json::array({l}));
  s["frameOffsets"] = Json{{"a", 0}, {"b", 50}};
  s["frameOffsetFps"] = 25;
  return s;
}

TEST(FramePhase, ApplyTranslatesByVerifiedDelay) {
  // Padding j by 12.5 ms: lag 1.9875 s, witnesses 12.5 ms later in the overlap.
  Json padJ = applied(twoRecorders(), rows(), {receipt("b", 0.0125, 600)});
  ASSERT_EQ(padJ["ok"], true) << toJsonText(padJ);
  const Json& s = padJ["solved"];
  const Json& l = s["links"][0];
  EXPECT_NEAR(l["lagSec"].get<double>(), 1.9875, 1e-12);
  EXPECT_NEAR(l["semanticWitnesses"][0]["startSec"].get<double>(), 96 + 0.0125, 1e-12);
  EXPECT_NEAR(l["semanticWitnesses"][0]["attempts"][0]["startSec"].get<double>(), 95.0125, 1e-12);
  EXPECT_TRUE(l["semanticWitnesses"][0]["attempts"][1]["startSec"].is_null());
  EXPECT_NEAR(l["comparisonWindow"]["bStartSec"].get<double>(), 8.0125, 1e-12);
  EXPECT_NEAR(s["offsets"]["b"].get<double>(), 1.9875, 1e-12);
  // After the move b lies at 1.9875 s, or 49.6875 frames, so the old coordinate of 50 no longer
  // describes it and has to go.
  EXPECT_FALSE(s.contains("frameOffsets"));
  EXPECT_FALSE(s.contains("frameOffsetFps"));
  EXPECT_EQ(s["phaseEvidence"], Json::array({plan::toJson(receipt("b", 0.0125, 600))}));

  // Padding i: lag grows, witness times stay, the window's a side moves.
  Json padI = applied(twoRecorders(), rows(), {receipt("a", 0.01, 480)});
  ASSERT_EQ(padI["ok"], true);
  const Json& li = padI["solved"]["links"][0];
  EXPECT_NEAR(li["lagSec"].get<double>(), 2.01, 1e-12);
  EXPECT_NEAR(li["semanticWitnesses"][0]["startSec"].get<double>(), 96, 1e-12);
  EXPECT_NEAR(li["comparisonWindow"]["aStartSec"].get<double>(), 10.01, 1e-12);
  // a moved 10 ms earlier and is still the group's earliest, at 0.
  EXPECT_NEAR(padI["solved"]["offsets"]["a"].get<double>(), 0, 1e-12);
  // Only a moves, to -0.01 s, while b stays at 2. Shifting the group so that its earliest source
  // is at 0 again gives b 2.01 s.
  EXPECT_NEAR(padI["solved"]["offsets"]["b"].get<double>(), 2.01, 1e-12);
}

// Keys the move does not know stay where they were; the frame gate's
// placement goes; the receipt joins the evidence. b padded by 12.5 ms.
TEST(FramePhase, ApplyKeepsWhatItDoesNotMove) {
  struct Case {
    const char* why;
    const char* solved;
    const char* expected;  // its `phaseEvidence` gains the receipt
  };
  // The bare 7 among the attempts is not an object and has no start to move, so it must come back
  // as it is.
  const char* witnessesIn =
      R"([{"position":"start","startSec":96,"durationSec":4,"residualSec":0.001,"quality":"good",)"
      R"("attempts":[{"startSec":95,"n":1},7]},)"
      R"({"position":"middle","startSec":1300,"durationSec":4,"residualSec":0},)"
      R"({"position":"end","startSec":2600,"durationSec":4,"residualSec":-0.001}])";
  const std::string witnessesOut =
      R"([{"position":"start","startSec":96.0125,"durationSec":4,"residualSec":0.001,"quality":"good",)"
      R"("attempts":[{"startSec":95.0125,"n":1},7]},)"
      R"({"position":"middle","startSec":1300.0125,"durationSec":4,"residualSec":0},)"
      R"({"position":"end","startSec":2600.0125,"durationSec":4,"residualSec":-0.001}])";
  // The window has only its b side, so no a side may be invented. The frame rate is given as text
  // to show that it is dropped whatever its type, together with the gate's result. The offsets
  // list b before a, and that order has to survive.
  const std::string unknownKeysIn =
      std::string(R"({"groups":[["a","b"]],"note":"kept","offsets":{"b":2,"a":0},"frameOffsets":{"a":0,"b":50},)") +
      R"("links":[{"i":"a","j":"b","lagSec":2,"peakRatio":3,"semanticWitnesses":)" + witnessesIn +
      R"(,"comparisonWindow":{"bStartSec":8,"mode":"focused"}}],)" +
      R"("framePrecisionGate":{"fps":25,"pass":true},"frameOffsetFps":"25","tail":1})";
  const std::string unknownKeysOut =
      std::string(R"({"groups":[["a","b"]],"note":"kept","offsets":{"b":1.9875,"a":0},)") +
      R"("links":[{"i":"a","j":"b","lagSec":1.9875,"peakRatio":3,"semanticWitnesses":)" + witnessesOut +
      R"(,"comparisonWindow":{"bStartSec":8.0125,"mode":"focused"}}],"tail":1,"phaseEvidence":[]})";
  // The evidence list stands before the offsets here and must stay there, with the new receipt
  // behind the earlier entry. Source c and its link to a do not involve b, so both keep their 5 s.
  const std::string earlierEvidenceIn =
      std::string(R"({"groups":[["a","b","c"]],"phaseEvidence":[{"earlier":true}],"offsets":{"a":0,"b":2,"c":5},)") +
      R"("links":[{"i":"a","j":"c","lagSec":5,"x":null},{"i":"a","j":"b","lagSec":2,"semanticWitnesses":)" +
      witnessesIn + "}]}";
  const std::string earlierEvidenceOut =
      std::string(
          R"({"groups":[["a","b","c"]],"phaseEvidence":[{"earlier":true}],"offsets":{"a":0,"b":1.9875,"c":5},)") +
      R"("links":[{"i":"a","j":"c","lagSec":5,"x":null},{"i":"a","j":"b","lagSec":1.9875,"semanticWitnesses":)" +
      witnessesOut + "}]}";
  const Case cases[] = {
      {"unknown keys on the solve, a link, a witness and its attempts", unknownKeysIn.c_str(),
       unknownKeysOut.c_str()},
      {"earlier evidence keeps its place; a link away from b is untouched", earlierEvidenceIn.c_str(),
       earlierEvidenceOut.c_str()},
  };
  const plan::PhaseReceipt padB = receipt("b", 0.0125, 600);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const Json out = applied(parseJson(c.solved), rows(), {padB});
    ASSERT_EQ(out["ok"], true) << toJsonText(out);
    Json expected = parseJson(c.expected);
    expected["phaseEvidence"].push_back(plan::toJson(padB));
    // Comparing text rather than values makes the order of the keys part of the check.
    EXPECT_EQ(toJsonText(out["solved"]), toJsonText(expected));
  }
}

TEST(FramePhase, ApplyRefusesBadReceipts) {
  struct Case {
    const char* why;
    std::vector<plan::PhaseReceipt> receipts;
  };
  // Each broken receipt starts from the one accepted in the tests above and changes a single
  // field, so that field alone explains the refusal.
  plan::PhaseReceipt noCopy = receipt("b", 0.0125, 600);
  noCopy.proof.correctedPath.clear();
  plan::PhaseReceipt otherPath = receipt("b", 0.0125, 600);
  otherPath.proof.sourcePath = "/m/elsewhere.wav";
  plan::PhaseReceipt badHash = receipt("b", 0.0125, 600);
  badHash.proof.pcmSha256 = std::string(63, 'a');
  plan::PhaseReceipt noChannels = receipt("b", 0.0125, 600);
  noChannels.proof.channels = 0;
  // 601 samples at 48000 Hz last about 0.01252 s, not 0.0125, and that one sample is enough to
  // refuse. In the case of 0.125 s the 6000 samples do agree with the delay, which leaves the
  // upper limit as the reason. An empty list is refused too, instead of returning the solve
  // unchanged.
  const Case cases[] = {
      {"delay disagrees with its samples", {receipt("b", 0.0125, 601)}},
      {"a camera", {receipt("cam", 0.0125, 600)}},
      {"same source twice", {receipt("b", 0.0125, 600), receipt("b", 0.0125, 600)}},
      {"unknown source", {receipt("zz", 0.0125, 600)}},
      {"no corrected copy", {noCopy}},
      {"proof of another file", {otherPath}},
      {"short digest", {badHash}},
      {"no channels", {noChannels}},
      {"delay above 0.1 s", {receipt("b", 0.125, 6000)}},
      {"no receipt", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Json r = applied(twoRecorders(), rows(), c.receipts);
    // Comparing the whole object also proves that a refusal brings no partly moved solve.
    EXPECT_EQ(r, (Json{{"ok", false}, {"code", "PHASE_EVIDENCE_INVALID"}}));
  }
}

}  // namespace
}  // namespace corvanite
