// The solve record: lenient reading, an unchanged solve written back as the
// same text, and edits written in place.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "engine/core/solve.h"

namespace corvanite::plan {
namespace {

// A solve in the solver's key order with what the later gates add.
constexpr const char* kSolve =
    R"({"offsets":{"s0":0,"s1":12.5,"s2":0},"component":{"s0":0,"s1":0,"s2":1},"groups":[["s0","s1"],["s2"]],)"
    R"("nComponents":2,"worstCycleErrSec":0,"correlations":41,"edges":1,)"
    R"("links":[{"i":"s0","j":"s1","iKind":"video","jKind":"audio","lagSec":12.5,"confidence":0.9,)"
    R"("peakRatio":3.1,"tree":true,"semanticWitnesses":[{"position":"start","residualSec":0.0001}],)"
    R"("semanticEvidence":{"driftPpm":1.5},"frameQuantization":{"frames":312}}],)"
    R"("clockModel":null,"ambiguousSources":{"s2":true},"drift":[],"clockEdges":[],)"
    R"("precisionRefinement":{"version":3},"frameOffsets":{"s0":0,"s1":312.5},"frameOffsetFps":25})";

// Comparing text rather than parsed JSON also pins the key order and the way numbers are written,
// which an equality of values could let slip.
TEST(Solve, AnUnchangedSolveIsWrittenAsTheSameText) {
  const Solve s = solveFromJson(parseJson(kSolve));
  EXPECT_EQ(toJsonText(toJson(s)), kSolve);

  ASSERT_EQ(s.groupList().size(), 2u);
  EXPECT_EQ(*s.groupList()[0], (std::vector<std::string>{"s0", "s1"}));
  ASSERT_EQ(s.linkList().size(), 1u);
  EXPECT_EQ(s.linkList()[0].i, "s0");
  EXPECT_EQ(s.linkList()[0].j, "s1");
  EXPECT_TRUE(s.linkList()[0].tree);
  // An offset is a plain double with NaN for "none", while the frame offset and the component come
  // back as optionals, so callers test for absence in two different ways.
  EXPECT_EQ(s.offsetOf("s1"), 12.5);
  EXPECT_EQ(s.frameOffsetOf("s1"), std::optional<double>(312.5));
  EXPECT_EQ(s.componentOf("s2"), std::optional<double>(1));
  EXPECT_TRUE(s.isAmbiguous("s2"));
  EXPECT_EQ(s.frameOffsetFps, 25);
  EXPECT_FALSE(s.framePrecisionFailed());
}

// A value of the wrong type spoils just its own field or entry: the read as a whole still
// succeeds, and callers have to check for NaN, an empty optional or an empty id.
TEST(Solve, ReadsLeniently) {
  const Solve s = solveFromJson(parseJson(R"({
    "groups": [["a", 7], "not a group", []],
    "offsets": {"a": 1.5, "b": "2"},
    "component": [0, 1],
    "links": [{"i": 3, "j": "b", "tree": 1}, "not a link"],
    "ambiguousSources": {"a": true, "b": 1, "c": false},
    "frameOffsets": "none",
    "frameOffsetFps": "25",
    "framePrecisionError": {"code": "FRAME_PRECISION_FAILED"}
  })"));

  // The bad middle entry is kept as an empty optional, so indexes match the record's list; code
  // that walks the groups must test each one before using it.
  ASSERT_EQ(s.groupList().size(), 3u);
  EXPECT_EQ(*s.groupList()[0], (std::vector<std::string>{"a", "7"})) << "a numeric id reads as its text";
  EXPECT_FALSE(s.groupList()[1].has_value()) << "a group that is not a list keeps its place";
  EXPECT_TRUE(s.groupList()[2].has_value() && s.groupList()[2]->empty());

  struct Case {
    double value;
    bool nan;
    const char* why;
  };
  const Case numbers[] = {
      {s.offsetOf("a"), false, "a number"},
      {s.offsetOf("b"), true, "a number written as text"},
      {s.offsetOf("z"), true, "an unknown id"},
      {s.frameOffsetFps, true, "a rate written as text"},
  };
  // NaN compares unequal even to itself, so these rows have to ask isnan instead of comparing with
  // an expected value.
  for (const Case& c : numbers) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(std::isnan(c.value), c.nan);
  }

  EXPECT_FALSE(s.component.has_value()) << "a list is not a map of groups";
  EXPECT_FALSE(s.componentOf("a").has_value());
  EXPECT_FALSE(s.frameOffsets.has_value());
  ASSERT_EQ(s.linkList().size(), 2u);
  EXPECT_EQ(s.linkList()[0].i, "3");
  EXPECT_FALSE(s.linkList()[0].tree) << "only the boolean true marks a tree link";
  // An entry that is not an object still takes up a slot, as a link with empty ids, so the second
  // link keeps index 1.
  EXPECT_EQ(s.linkList()[1].i, "");
  EXPECT_TRUE(s.isAmbiguous("a"));
  EXPECT_FALSE(s.isAmbiguous("b")) << "1 is not a flag";
  EXPECT_FALSE(s.isAmbiguous("c"));
  EXPECT_TRUE(s.framePrecisionFailed());

  // Something that is no object at all reads as a solve with nothing in it, yet the original value
  // is remembered and written back instead of an empty object.
  for (const Json& notASolve : {Json(nullptr), Json("solve"), Json::array()}) {
    SCOPED_TRACE(toJsonText(notASolve));
    const Solve none = solveFromJson(notASolve);
    EXPECT_TRUE(none.groupList().empty());
    EXPECT_TRUE(none.linkList().empty());
    EXPECT_TRUE(std::isnan(none.offsetOf("a")));
    EXPECT_EQ(toJson(none), notASolve) << "nothing changed, nothing written";
  }
}

// Edited fields go back in their key's place; entries keep the record's order
// and new ids follow; what was never read as a value passes through.
TEST(Solve, WritesEditsInPlace) {
  // The record deliberately mixes readable and unreadable entries: "odd":"x" among the offsets, a
  // group that is text and the flag "maybe" must all outlive the edits made around them.
  Solve s = solveFromJson(parseJson(
      R"({"offsets":{"s1":4,"s0":0,"odd":"x"},"keep":1,"groups":[["s0","s1"],"odd"],)"
      R"("links":[{"i":"s0","j":"s1","tree":true,"lagSec":4},{"i":"s1","j":"s2","tree":false}],)"
      R"("ambiguousSources":{"s2":true,"s3":"maybe"},"frameOffsetFps":25})"));
  (*s.offsets)["s1"] = 4.04;
  (*s.offsets)["new"] = 9;
  s.offsets->erase("s0");
  // Lands after the unreadable "odd" group, which still holds its slot in the list and is written
  // from the record.
  s.groups->push_back(std::vector<std::string>{"s2"});
  s.links->pop_back();
  (*s.links)[0].tree = false;
  // Taking s2 out of the set deletes its key. The "maybe" of s3 was not read as a flag, so it is
  // not in the set and stays in the output regardless.
  s.ambiguousSources->erase("s2");
  s.ambiguousSources->insert("s4");
  // NaN stands for an absent rate, so the key disappears from the output instead of being written
  // as null.
  s.frameOffsetFps = std::numeric_limits<double>::quiet_NaN();
  // The record had no such key, so it is added after the existing ones.
  s.frameOffsets = NumberById{{"s0", 0}};

  EXPECT_EQ(toJsonText(toJson(s)),
            R"({"offsets":{"s1":4.04,"odd":"x","new":9},"keep":1,"groups":[["s0","s1"],"odd",["s2"]],)"
            R"("links":[{"i":"s0","j":"s1","tree":false,"lagSec":4}],)"
            R"("ambiguousSources":{"s3":"maybe","s4":true},"frameOffsets":{"s0":0}})");

  // Resetting the optional drops the key with its whole content, the unreadable "odd" entry
  // included; that differs from leaving an empty map in place.
  s.offsets.reset();
  s.links.reset();
  EXPECT_FALSE(toJson(s).contains("offsets")) << "a field taken away is removed";
  EXPECT_FALSE(toJson(s).contains("links"));
}

// A gate that names the order a map is written in leaves the record's text
// when that order and the numbers are the record's, else writes it anew.
TEST(Solve, AWriteOrderRewritesOnlyWhatItWouldMove) {
  // One row assigns a map to a solve: offsets is the record's text, order becomes writeOrder,
  // numbers are the new values and written is the text expected for that one key.
  struct Case {
    const char* why;
    const char* offsets;
    std::vector<std::string> order;
    std::map<std::string, double> numbers;
    const char* written;
  };
  // The long whole number lies above 2^53, where doubles are 2 apart, so it reads as
  // 12345678901234568. Rewriting it would change its last digit; since both sides are equal as
  // doubles, the record's text is left alone. One moved value, missing id or non-number is enough
  // to have the map written from the new numbers.
  const Case cases[] = {
      {"the record's order and numbers", R"({"b":2,"a":0})", {"b", "a"}, {{"a", 0}, {"b", 2}}, R"({"b":2,"a":0})"},
      {"a whole number finer than a double stays as written", R"({"b":12345678901234567,"a":0})", {"b", "a"},
       {{"a", 0}, {"b", 12345678901234567.0}}, R"({"b":12345678901234567,"a":0})"},
      {"another order", R"({"b":2,"a":0})", {"a", "b"}, {{"a", 0}, {"b", 2}}, R"({"a":0,"b":2})"},
      {"ids the order leaves out follow in id order", R"({"b":2,"a":0})", {"b"}, {{"a", 0}, {"b", 2}},
       R"({"b":2,"a":0})"},
      {"a moved number", R"({"b":2,"a":0})", {"b", "a"}, {{"a", 0}, {"b", 2.5}}, R"({"b":2.5,"a":0})"},
      {"one id fewer", R"({"b":2,"c":1,"a":0})", {"b", "a"}, {{"a", 0}, {"b", 2}}, R"({"b":2,"a":0})"},
      {"an entry that is not a number", R"({"b":"x","a":0})", {"b", "a"}, {{"a", 0}, {"b", 2}},
       R"({"b":2,"a":0})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const std::string text = std::string(R"({"offsets":)") + c.offsets + R"(,"keep":1})";
    Solve s = solveFromJson(parseJson(text));
    // The std::map hands its entries over in id order, a before b, so a result that starts with b
    // owes that to writeOrder or to the record's text.
    NumberById offsets(c.numbers.begin(), c.numbers.end());
    offsets.writeOrder = c.order;
    s.offsets = offsets;
    EXPECT_EQ(toJsonText(toJson(s)), std::string(R"({"offsets":)") + c.written + R"(,"keep":1})");
  }
}

// A link's evidence and the gates' records are read with their unknown keys
// and written back as the same text; an edited field stays in its place.
TEST(Solve, LinkEvidenceAndGateRecordsKeepTheirText) {
  struct Case {
    const char* solve;
    const char* why;
  };
  const Case cases[] = {
      {R"({"links":[{"i":"a","j":"b","lagSec":1,"tree":true,"note":1,"semanticWitnesses":[{"position":"start",)"
       R"("startSec":0,"durationSec":8,"residualSec":0.001,"waveformLagSec":"x","extra":[1]},"odd"],)"
       R"("semanticEvidence":{"driftPpm":0,"fitResidualSec":0,"centerResidualSec":0.002,"basis":"line"},)"
       R"("precisionRefusal":{"code":"PRECISION_WINDOW_WEAK","detail":"x","more":2},)"
       R"("frameQuantization":{"i":"a","j":"b","deltaFrames":25,"fps":25,"mode":"m","why":"kept"}}]})",
       "a link's witnesses, evidence, refusal and placement"},
      {R"({"links":[{"i":"a","semanticWitnesses":"none","semanticEvidence":null,"precisionRefusal":null,)"
       R"("frameQuantization":3}]})",
       "fields of another type pass through"},
      {R"({"ambiguousLinks":[{"i":"a","j":"b","options":[{"lagSec":1}]},null],"semanticRejections":[{"i":"a",)"
       R"("j":"b","reason":"R","lagSec":1,"detail":{}}],"precisionRejectedLinks":[{"i":"a","j":"b","lagSec":null,)"
       R"("confidence":0,"reason":"R","maxResidualMs":null,"thresholdMs":20,"precisionDetail":{"code":"C"},"x":1}]})",
       "the solver's entries and the gates' refusals"},
      {R"({"precisionGate":{"fps":null,"halfFrameMs":0,"acceptedLinks":0,"rejectedLinks":1,"recentredLinks":0,"x":1},)"
       R"("framePrecisionGate":{"fps":25,"halfFrameMs":20,"pass":true,"acceptedLinks":1,"rejectedLinks":0,)"
       R"("quantizedVideoLinks":0,"withinHalfFrame":true,"maxVideoResidualMs":0},"ambiguousPairs":"two",)"
       R"("rejectedEdges":2.5,"precisionThresholdMs":20})",
       "the gates' summaries and counters"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(toJsonText(toJson(solveFromJson(parseJson(c.solve)))), c.solve);
  }

  // Reuses the first row, so that row must stay first and keep a link with witnesses, evidence and
  // a frame placement.
  Solve s = solveFromJson(parseJson(cases[0].solve));
  SolveLink& link = s.links->front();
  link.lagSec = 1.5;
  // The link has no such key yet, so it goes to the end of the link, after precisionRefusal, while
  // the new lagSec takes the old one's place.
  link.coarseLagSec = 1;
  (*link.witnesses)[0].residualSec = 0;
  link.evidence->centerResidualSec = 0;
  // Removes the whole placement, with the unknown "why" that was carried along inside it.
  link.frameQuantization.reset();
  s.rejectedEdges = 1;
  EXPECT_EQ(toJsonText(toJson(s)),
            R"({"links":[{"i":"a","j":"b","lagSec":1.5,"tree":true,"note":1,"semanticWitnesses":[{"position":"start",)"
            R"("startSec":0,"durationSec":8,"residualSec":0,"waveformLagSec":"x","extra":[1]},"odd"],)"
            R"("semanticEvidence":{"driftPpm":0,"fitResidualSec":0,"centerResidualSec":0,"basis":"line"},)"
            R"("precisionRefusal":{"code":"PRECISION_WINDOW_WEAK","detail":"x","more":2},"coarseLagSec":1}],)"
            R"("rejectedEdges":1})");
}

// The clock edges and the drift are records: read with their unknown keys,
// written back as the same text, and an edited list goes back in its place.
TEST(Solve, ClockEdgesAndDriftAreRecordsWrittenInPlace) {
  constexpr const char* kClocks =
      R"({"offsets":{"a":0,"b":3},"drift":[{"i":"a","j":"b","ppm":12.5,"endShiftMs":40,"fitResidualMs":0.5}],)"
      R"("clockEdges":[{"i":"a","j":"b","ppm":12.5,"endShiftMs":40,"fitResidualMs":0.5,"acceptedWindows":3,)"
      R"("attemptedWindows":4,"overlapSec":600,"note":"kept"}],"keep":1})";
  Solve s = solveFromJson(parseJson(kClocks));
  EXPECT_EQ(toJsonText(toJson(s)), kClocks);
  ASSERT_EQ(s.clockEdgeList().size(), 1u);
  EXPECT_EQ(s.clockEdgeList()[0].acceptedWindows, std::optional<double>(3));
  // Unknown keys are gathered in extra, apart from the typed fields, which is how they get back
  // into the text.
  EXPECT_EQ(s.clockEdgeList()[0].extra, (Json{{"note", "kept"}})) << "a key the record does not know";
  ASSERT_EQ(s.driftList().size(), 1u);
  EXPECT_EQ(s.driftList()[0].ppm, std::optional<double>(12.5));

  // A key put into extra is written after the known ones, so a gate can annotate an entry without
  // a typed field for it.
  s.drift->front().extra["advisory"] = true;
  // An emptied list is still a present list: the output keeps "clockEdges":[] where a reset would
  // take the key away.
  s.clockEdges->clear();
  EXPECT_EQ(toJsonText(toJson(s)),
            R"({"offsets":{"a":0,"b":3},"drift":[{"i":"a","j":"b","ppm":12.5,"endShiftMs":40,"fitResidualMs":0.5,)"
            R"("advisory":true}],"clockEdges":[],"keep":1})");

  // The flags tell whether each list counts as present after reading; a present but empty list is
  // not the same as an absent one.
  struct Case {
    const char* solve;
    bool edges, drift;
    const char* why;
  };
  const Case cases[] = {
      {R"({"clockEdges":"none","drift":null})", false, false, "values that are not lists read as absent"},
      {R"({"offsets":{}})", false, false, "missing lists read as absent"},
      {R"({"clockEdges":[],"drift":[]})", true, true, "empty lists are present"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Solve read = solveFromJson(parseJson(c.solve));
    EXPECT_EQ(read.clockEdges.has_value(), c.edges);
    EXPECT_EQ(read.drift.has_value(), c.drift);
    EXPECT_EQ(toJsonText(toJson(read)), c.solve) << "passed through as read";
    // Replaces whatever the record held under the key, be it null, nothing or a list, so a value
    // that was merely passed through gives way once the field is set.
    read.drift = std::vector<drift_policy::EvidenceWitness>{};
    EXPECT_EQ(toJson(read).at("drift"), Json::array()) << "a list set is written";
  }
}

}  // namespace
}  // namespace corvanite::plan
