// The clock records' JSON forms: every record reads back what it wrote, keys
// it does not know survive, and the texts the sync writes today come out of a
// read and a write unchanged.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/clock-correction-record.h"
#include "engine/core/clock-correction.h"
#include "engine/core/clock-edge.h"
#include "engine/core/clock-source.h"
#include "engine/core/correction-plan.h"
#include "engine/core/drift-policy.h"
#include "engine/core/recorder-clock.h"

namespace corvanite {
namespace {

namespace cc = clock_correction;
namespace dp = drift_policy;
namespace rc = recorder_clock;

// A list of named examples of one record type; the name is shown when an example fails.
template <class T>
using Cases = std::vector<std::pair<const char*, T>>;

// Writes each record and reads it back, then compares the two as records. This catches a lost or
// altered value but not a changed key order, which is what the text comparison below is for. A
// record type needs its own toJson and an equality operator to be used here.
template <class T, class Read>
void expectRoundTrip(const Cases<T>& cases, Read read) {
  for (const auto& [why, record] : cases) {
    SCOPED_TRACE(why);
    const Json written = toJson(record);
    EXPECT_TRUE(read(written) == record) << toJsonText(written);
  }
}

// Text in, the record's read then write, text out.
template <class Read>
void expectSameText(const std::vector<std::pair<const char*, const char*>>& cases, Read read) {
  // The comparison is by exact text, so the order of the keys and the form of the numbers count as
  // well as the values.
  for (const auto& [why, text] : cases) {
    SCOPED_TRACE(why);
    EXPECT_EQ(toJsonText(toJson(read(Json::parse(text)))), text);
  }
}

// Keys that no record defines, one of them nested, to show that unknown content is kept whole and
// not just at the top level.
const Json kUnknown = Json{{"note", "kept"}, {"nested", Json{{"a", Json::array({1, 2})}}}};

// Covers the directive in three ways: records written and read back, real texts kept unchanged,
// and faulty input read without an exception.
TEST(ClockRecords, DirectiveRoundTrip) {
  // The numbers belong together: 31.5 ppm over 1800 s is 56.7 ms of shift at the end, and the
  // expected length is the original divided by the tempo.
  cc::CorrectionDirective tempo{"s3", 31.5, 1.0000315, 0, 1800, 1800 / 1.0000315, 56.7, std::nullopt, Json::object()};
  cc::CorrectionDirective fitted = tempo;
  fitted.standardErrorPpm = 0.2;
  // A pure delay leaves the tempo at 1 and lengthens the file by the delay itself, 600 + 0.0125 s.
  cc::CorrectionDirective phase{"s4", 0, 1, 0.0125, 600, 600.0125, 0, std::nullopt, Json::object()};
  cc::CorrectionDirective unknown = phase;
  unknown.extra = Json{{"note", "kept"}};
  cc::CorrectionDirective framePhase = phase;
  // The reason and the measured lags have no field of their own in the directive, so they travel
  // in extra.
  framePhase.extra = Json{{"reason", "ACOUSTIC_FRAME_PHASE"}, {"measuredLagsSec", Json::array({0.01, 0.015})}};
  framePhase.framePhaseForm = true;
  expectRoundTrip<cc::CorrectionDirective>({{"tempo form", tempo},
                                            {"with the fit's error", fitted},
                                            {"pure delay", phase},
                                            {"unknown keys", unknown},
                                            {"the frame-phase planner's", framePhase}},
                                           cc::readDirective);

  // The two texts order tempo and ppm differently, yet one reader and one writer handle both. The
  // record therefore has to remember which form it was read from. In the first text the shift is a
  // size without a sign: -17.1 ppm over 1800 s is written as 30.78.
  expectSameText({{"the plan's tempo directive",
                   R"({"sourceId":"s3","ppm":-17.1,"tempo":0.9999829,"originalDurationSec":1800,)"
                   R"("expectedDurationSec":1800.030780526,"endShiftMs":30.78,"standardErrorPpm":0.06})"},
                  {"the frame-phase planner's directive, tempo before ppm",
                   R"({"sourceId":"s2","tempo":1,"ppm":0,"phaseDelaySec":0.0205,"originalDurationSec":300,)"
                   R"("expectedDurationSec":300.0205,"reason":"ACOUSTIC_FRAME_PHASE","measuredLagsSec":[1.018,1.023],)"
                   R"("phaseConstraintCount":1})"}},
                 cc::readDirective);

  struct Lenient {
    const char* why;
    Json in;
    // NAN here means that the value read is expected not to be a number. A missing tempo is not
    // worked out from the ppm, while a missing ppm is worked out from the tempo: 1.00002 gives 20.
    double tempo, ppm, phase;
  };
  const Lenient lenient[] = {
      {"no ppm: the tempo's", Json{{"sourceId", "s1"}, {"tempo", 1.00002}}, 1.00002, (1.00002 - 1) * 1e6, 0},
      {"no tempo: refused by the copy", Json{{"sourceId", "s1"}, {"ppm", 20}}, NAN, 20, 0},
      {"a delay that is not a number", Json{{"sourceId", "s1"}, {"tempo", 1}, {"phaseDelaySec", "x"}}, 1, 0, NAN},
  };
  for (const auto& c : lenient) {
    SCOPED_TRACE(c.why);
    const auto d = cc::readDirective(c.in);
    // The order is what the copy is made from, so the test checks that missing or mistyped values
    // reach it as NAN and are not replaced by a harmless default.
    const auto order = cc::orderOf(d);
    EXPECT_EQ(order.sourceId, "s1");
    // NAN is not equal to itself, so an expected NAN has to be tested with isnan.
    EXPECT_TRUE(std::isnan(c.tempo) ? std::isnan(order.tempo) : order.tempo == c.tempo);
    EXPECT_TRUE(std::isnan(c.phase) ? std::isnan(order.phaseDelaySec) : order.phaseDelaySec == c.phase);
    EXPECT_DOUBLE_EQ(d.ppm, c.ppm);
  }
  // Input that is not an object gives an empty record instead of an exception, so a caller can
  // recognise it by the empty source id.
  EXPECT_EQ(cc::readDirective(Json("not a record")).sourceId, "");
}

// Every shape of plan the worker writes in its lines: the clock plan alone,
// with the phase plan laid over it, and the refusal made before planning.
TEST(ClockRecords, CorrectionPlanKeepsItsWrittenText) {
  // These fragments are pasted into the longer texts below. Their key order is part of what is
  // compared, so changing it changes the expected output.
  const std::string tempo =
      R"({"sourceId":"s3","ppm":31.5,"tempo":1.0000315,"originalDurationSec":1800,"expectedDurationSec":1799.94,)"
      R"("endShiftMs":56.7})";
  const std::string phase =
      R"({"sourceId":"s2","tempo":1,"ppm":0,"phaseDelaySec":0.0205,"originalDurationSec":300,)"
      R"("expectedDurationSec":300.0205,"reason":"ACOUSTIC_FRAME_PHASE"})";
  // A warning for a camera against its reference: 12 ppm over an hour is 43.2 ms.
  const std::string warning = R"({"sourceId":"c2","referenceId":"c1","ppm":12,"endShiftMs":43.2})";
  // One written plan with the values its accessors must give. The detail may be a string, an
  // object or null, so it is kept as Json.
  struct Case {
    const char* why;
    std::string text;
    bool block;
    const char* code;       // nullptr: none
    Json detail;
    std::size_t corrections;
  };
  // The texts differ in which keys are present and in their order: thresholdMs comes before or
  // after videoWarnings, and some plans have no mode. A detail written as null and a detail left
  // out both read as null here, yet each must be written back as it came.
  const Case cases[] = {
      {"fine timing refused before planning",
       R"({"block":true,"code":"PRECISION_REFUSED","detail":"no windows","corrections":[]})", true,
       "PRECISION_REFUSED", "no windows", 0},
      {"the clock plan refuses",
       R"({"block":true,"code":"CLOCK_MODEL_CONFLICT","detail":"s1","mode":"refuse","corrections":[],)"
       R"("videoWarnings":[]})",
       true, "CLOCK_MODEL_CONFLICT", "s1", 0},
      {"recorders to re-time",
       R"({"block":false,"code":null,"mode":"correct","corrections":[)" + tempo + R"(],"videoWarnings":[)" +
           warning + R"(],"thresholdMs":20,"consistencyPpm":3})",
       false, nullptr, Json(), 1},
      {"no drift, nothing to pad",
       R"({"block":false,"code":null,"mode":"none","corrections":[],"thresholdMs":20,"videoWarnings":[]})", false,
       nullptr, Json(), 0},
      {"no drift, a recorder to pad",
       R"({"block":false,"code":null,"mode":"frame-phase","corrections":[)" + phase +
           R"(],"thresholdMs":20,"videoWarnings":[]})",
       false, nullptr, Json(), 1},
      {"cameras walk, a recorder to pad",
       R"({"block":false,"code":null,"mode":"frame-phase","corrections":[)" + phase + R"(],"videoWarnings":[)" +
           warning + R"(],"thresholdMs":20,"consistencyPpm":3})",
       false, nullptr, Json(), 1},
      {"cameras walk, the frame gate's conflict cannot be padded",
       R"({"block":true,"code":"CLOCK_CORRECTION_VERIFY_FAILED","mode":"advisory","corrections":[],)"
       R"("videoWarnings":[)" + warning + R"(],"thresholdMs":20,"consistencyPpm":3,)"
       R"("detail":{"i":"a","j":"b","expectedFrame":12,"actualFrame":13}})",
       true, "CLOCK_CORRECTION_VERIFY_FAILED", Json{{"i", "a"}, {"j", "b"}, {"expectedFrame", 12}, {"actualFrame", 13}},
       0},
      {"the phase refusal without a detail",
       R"({"block":true,"code":"CLOCK_CORRECTION_VERIFY_FAILED","mode":"none","corrections":[],"thresholdMs":20,)"
       R"("videoWarnings":[],"detail":null})",
       true, "CLOCK_CORRECTION_VERIFY_FAILED", Json(), 0},
      {"frame rounding accepted",
       R"({"block":false,"code":null,"mode":"none","corrections":[],"thresholdMs":20,"videoWarnings":[],)"
       R"("frameRoundingAccepted":true})",
       false, nullptr, Json(), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const auto plan = cc::readCorrectionPlan(Json::parse(c.text));
    // The exact text is checked before the accessors, so a plan that reads correctly but is
    // written in another form still fails.
    EXPECT_EQ(toJsonText(toJson(plan)), c.text);
    EXPECT_EQ(plan.block(), c.block);
    // A null pointer in the table stands for no code and is turned into an empty optional, since a
    // string cannot be built from a null pointer.
    EXPECT_EQ(plan.code(), c.code ? std::optional<std::string>(c.code) : std::nullopt);
    EXPECT_EQ(cc::toJson(plan.detail()), c.detail);
    EXPECT_EQ(plan.corrections().size(), c.corrections);
  }
}

// Checks single steps first, then whole records with no pass, with two passes and with unknown
// keys at both levels.
TEST(ClockRecords, CorrectionRecordRoundTrip) {
  cc::CorrectionStep tempoStep{31.5, 1.0000315, 0, 1799.94, false, 0.2, Json::object()};
  cc::CorrectionStep phaseStep{0, 1, 0.0125, 1799.95, true, std::nullopt, Json::object()};
  cc::CorrectionRecord none;
  none.sourceId = "s3";
  none.name = "ZOOM0001.WAV";
  // withStep returns a new record and leaves its argument alone, so none can still serve below as
  // the record without a pass.
  cc::CorrectionRecord twoPasses = cc::withStep(cc::withStep(none, tempoStep), phaseStep);
  cc::CorrectionRecord unknown = twoPasses;
  unknown.extra = kUnknown;
  // A step has an extra of its own, so unknown keys must stay with the step they came from and not
  // move up to the record.
  unknown.steps[0].extra = Json{{"by", "fit"}};
  expectRoundTrip<cc::CorrectionStep>({{"tempo step", tempoStep}, {"phase step", phaseStep}}, cc::readCorrectionStep);
  expectRoundTrip<cc::CorrectionRecord>(
      {{"no pass", none}, {"two passes", twoPasses}, {"unknown keys, on the record and a step", unknown}},
      cc::readCorrectionRecord);

  // After a single pass the totals on the record equal the values of its only step, and the
  // standard error appears in both places.
  expectSameText({{"the report's record",
                   R"({"sourceId":"s3","name":"ZOOM0001.WAV","ppm":31.5,"tempo":1.0000315,"phaseDelaySec":0,)"
                   R"("cached":false,"originalDurationSec":1800,"correctedDurationSec":1799.94,"passes":1,)"
                   R"("steps":[{"ppm":31.5,"tempo":1.0000315,"phaseDelaySec":0,"correctedDurationSec":1799.94,)"
                   R"("cached":false,"standardErrorPpm":0.2}],"standardErrorPpm":0.2})"}},
                 cc::readCorrectionRecord);
}

// Applies two passes by hand and checks how the totals on the record are combined from them.
TEST(ClockRecords, PassesCompose) {
  cc::CorrectionRecord r;
  r.phaseDelaySec = 0;
  r = cc::withStep(r, {40, 1.00004, 0.01, 100, false, 0.3, Json::object()});
  r = cc::withStep(r, {-10, 0.99999, 0, 99.99, true, 0.4, Json::object()});
  // The product is 1.0000299996, so the total is 29.9996 ppm, where adding 40 and -10 would give
  // 30.
  EXPECT_DOUBLE_EQ(r.tempo, 1.00004 * 0.99999);
  EXPECT_DOUBLE_EQ(r.ppm, (1.00004 * 0.99999 - 1) * 1e6) << "from the tempo: passes multiply, ppm do not add";
  // The second pass also stretches the delay that the first one put in, so 0.01 s is divided by
  // 0.99999. The second pass adds no delay of its own.
  EXPECT_DOUBLE_EQ(r.phaseDelaySec, 0.01 / 0.99999) << "an earlier delay is in source time";
  // The square root of 0.09 + 0.16 is 0.5, where a plain sum would give 0.7.
  EXPECT_DOUBLE_EQ(*r.standardErrorPpm, 0.5) << "errors add in quadrature";
  EXPECT_EQ(r.passes, 2);
  EXPECT_TRUE(r.cached);
  // The length is the one after the last pass, not the 100 s left by the first.
  EXPECT_EQ(r.correctedDurationSec, 99.99);
  // Stops the test before the second step is indexed, in case a step was not recorded.
  ASSERT_EQ(r.steps.size(), 2u);
  EXPECT_EQ(r.steps[1].ppm, -10);
}

TEST(ClockRecords, ClockEdgeKeepsTheSolversText) {
  // The second text shows that an unknown key follows the known ones. The third shows that absent
  // fields are not filled in with zeros or nulls when written.
  expectSameText({{"the solver's edge",
                   R"({"i":"s0","j":"s1","ppm":-12.5,"endShiftMs":45,"fitResidualMs":0.8,"acceptedWindows":7,)"
                   R"("attemptedWindows":9,"overlapSec":3600})"},
                  {"an unknown key after the edge's own",
                   R"({"i":"s0","j":"s1","ppm":1,"endShiftMs":2,"fitResidualMs":3,"overlapSec":4,"note":"kept"})"},
                  {"what is missing stays missing", R"({"i":"s0","ppm":1})"}},
                 cc::readClockEdge);
  // A field of the wrong type counts as missing, and the well-formed field beside it is still
  // read. One bad value does not cost the whole edge.
  const cc::ClockEdge mistyped = cc::readClockEdge(Json{{"i", 3}, {"ppm", "x"}, {"overlapSec", 60}});
  EXPECT_FALSE(mistyped.i);
  EXPECT_FALSE(mistyped.ppm);
  EXPECT_EQ(mistyped.overlapSec, 60);
  // Anything other than a list reads as no edges, without an exception.
  EXPECT_TRUE(cc::readClockEdges(Json("not a list")).empty());

  // Promoted to a witness, the edge writes the same text.
  const Json edge = Json::parse(R"({"i":"a","j":"b","ppm":9,"endShiftMs":32.4,"fitResidualMs":1,)"
                                R"("acceptedWindows":5,"attemptedWindows":5,"overlapSec":3600,"note":1})");
  // The promotion has to carry the window counts, the overlap and the unknown note as well as the
  // fields shared by both types, and keep them in the order of the edge.
  EXPECT_EQ(toJsonText(toJson(dp::witnessOf(cc::readClockEdge(edge)))), toJsonText(edge));
}

TEST(ClockRecords, ClockSourceRoundTrip) {
  cc::ClockSource camera{"s0", "video", 60, std::string("A001"), Json::object()};
  cc::ClockSource recorder{"s1", "audio", 1800, std::nullopt, Json::object()};
  // The length is NAN, which plain equality of doubles would never match. The record's own
  // comparison must count two missing lengths as equal for this case to pass.
  cc::ClockSource unmeasured{"s2", "audio", NAN, std::nullopt, kUnknown};
  expectRoundTrip<cc::ClockSource>(
      {{"camera with a device", camera}, {"recorder", recorder}, {"no length, unknown keys", unmeasured}},
      cc::readClockSource);
  // An object in place of the list gives no sources.
  EXPECT_TRUE(cc::readClockSources(Json::object()).empty());
}

TEST(ClockRecords, EvidenceRoundTripKeepsEveryWrittenForm) {
  dp::EvidenceWitness drift{"s0", "s1", 12.5, 22.5, 0.4, Json::object()};
  // Only two fields are set. The others must come back as unset and not as zeros, or the
  // comparison fails.
  dp::EvidenceWitness bare;
  bare.i = "s0";
  bare.endShiftMs = 3;
  dp::EvidenceWitness unknown = drift;
  unknown.extra = kUnknown;
  expectRoundTrip<dp::EvidenceWitness>({{"drift witness", drift}, {"fields missing", bare}, {"unknown keys", unknown}},
                                       dp::readWitness);

  // One reader takes evidence from several writers. What goes beyond the common fields, such as
  // window counts, a basis or an advisory code, has to come out again in its place. The shift has
  // no sign here either: -40 ppm over 3600 s is written as 144.
  expectSameText({{"solver drift witness", R"({"i":"s0","j":"s1","ppm":12.5,"endShiftMs":22.5,"fitResidualMs":0.4})"},
                  {"clock edge", R"({"i":"s0","j":"s2","ppm":-40,"endShiftMs":144,"fitResidualMs":0.2,)"
                                 R"("acceptedWindows":30,"attemptedWindows":32,"overlapSec":3600})"},
                  {"recorder fit", R"({"i":"s0","j":"s3","ppm":17,"endShiftMs":30.6,"fitResidualMs":0.05,)"
                                   R"("standardErrorPpm":0.2,"basis":"recorder-fit"})"},
                  {"classified", R"({"i":"s0","j":"s1","ppm":12.5,"endShiftMs":22.5,"fitResidualMs":0.4,)"
                                 R"("advisory":true,"advisoryCode":"VIDEO_CLOCK_DRIFT"})"}},
                 dp::readWitness);
  // A null where the evidence should be means that there is none.
  EXPECT_TRUE(dp::readEvidence(Json(nullptr)).empty());
}

// The two clock types are checked alone first and then inside the model, so a failure shows
// whether the element or the list around it is at fault.
TEST(ClockRecords, ClockModelRoundTrip) {
  rc::RecorderClock zoom{"s3", 31.0, 0.2, 58, 20, 1700, 0.9, "s0"};
  rc::DeviceClock camB{"B", 4.5, 0.3, 120, 6};
  // A model without any clocks must survive the trip as well, so empty lists and unset names have
  // to be readable.
  rc::ClockModel none;
  rc::ClockModel model{"A", {zoom}, {camB}};
  expectRoundTrip<rc::RecorderClock>({{"recorder", zoom}}, rc::readRecorderClock);
  expectRoundTrip<rc::DeviceClock>({{"camera device", camB}}, rc::readDeviceClock);
  expectRoundTrip<rc::ClockModel>({{"no clocks", none}, {"a device and a recorder", model}}, rc::readClockModel);
  // The values fit together as in the plan's warnings: 60 ppm over an hour is 216 ms.
  cc::VideoWarning warning{"s5", "s0", 60, 216};
  expectRoundTrip<cc::VideoWarning>({{"camera warning", warning}}, cc::readVideoWarning);
}

}  // namespace
}  // namespace corvanite
