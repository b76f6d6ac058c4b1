/*
 * Checks that a completed result survives the trip from JSON into typed records and back. The
 * first test sends whole texts through the reader and the writer and expects the same text, with
 * unknown keys and values of unexpected types included. The second changes typed fields between
 * reading and writing and looks at where the changes land in the text. The third reads odd values
 * and checks what the typed fields hold. Each test parses its own input, so they can run in any
 * order.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "engine/timeline/completed-plan.h"
#include "engine/timeline/unplaced.h"
#include "timeline-fixtures.h"

namespace corvanite::timeline {
namespace {

// The comparison is made on text, so key order and the way numbers are written count as well as
// values. A new case must therefore be typed in the compact form toJsonText gives, without spaces
// between tokens.
TEST(CompletedResult, ReadThenWriteGivesTheSameText) {
  // completeJson has already written this result once, so its case checks that a further read and
  // write changes nothing.
  const std::string shoot =
      toJsonText(timeline_test::completeJson(timeline_test::readInventory(timeline_test::inventory()),
                                    timeline_test::syncResult(), std::nullopt));
  const struct {
    const char* why;
    std::string text;
  } cases[] = {
      {"the completed sample shoot", shoot},
      {"unknown keys on the result, plan, rows, labels, contract and report; typed keys out of the planner's order",
       R"({"x":1,"plan":{"a":[1],"placements":[{"zz":true,"atSec":2.5,"id":"r1","kind":"video","videoTrack":0,)"
       R"("motion":{"k":1},"matchEvidence":[{"i":"s0","j":"s1"}],"syncGroupId":null,"extra":{"q":null}}],)"
       R"("trackLabels":[{"name":"Cam","kind":"video","trackIndex":0,"color":3}],"b":null,)"
       R"("outputContract":{"schema":"s","chronologyResolvedGroups":2,"chronologyAnchorDevice":"d"}},)"
       R"("report":{"r":{"deep":[1,2]},"sequenceFps":29.97,"sourcePaths":{"s0":"/a.mov","s1":"/b.wav"},)"
       R"("excludedSourcePaths":["/c.mov"]},"y":"end"})"},
      {"fields of other types stay as they are",
       R"({"plan":{"placements":[{"id":7,"atSec":"1","videoTrack":null,"matchEvidence":{},"keepCameraAudio":1},3,null],)"
       R"("trackLabels":["v",{"kind":1,"trackIndex":"0","name":null}],)"
       R"("outputContract":{"chronologyResolvedGroups":"2","chronologyVerifiedGroups":null,"chronologyAnchorDevice":5}},)"
       R"("report":{"sequenceFps":"25","excludedSourcePaths":[1,"/a",null],"sourcePaths":{"s0":4,"s1":"/b"},)"
       R"("clipOrder":4,"dropped":{},"unmatchedReasons":[]}})"},
      {"the report's dropped files and reasons with unknown keys and entries of other types",
       R"({"report":{"clipOrder":"name","dropped":[{"z":[1],"id":"s4","name":"A.wav","reason":"NO_AUDIO"},5,{"id":7}],)"
       R"("unmatchedReasons":{"s4":{"placedBy":"chronology","n":1,"reason":"NO_AUDIO"},"s5":"x","s6":{"reason":3}}}})"},
      {"the sync's groups, links, devices and overlaps with unknown keys and entries of other types",
       R"({"report":{"groups":[["s0",1,true],{"g":1},[]],"links":[{"i":"s0","j":2,"tree":0,"confidence":"1","q":[]},"x"],)"
       R"("devices":[{"key":5,"label":["l"],"sourceIds":"s0","u":{}},null,{"key":"d","kind":"cam","sourceIds":[1,{"a":1}]}],)"
       R"("overlaps":[{"deviceKey":null,"n":1},7],"corrections":[{"sourceId":3,"z":1},[]],"drift":{"i":1},"cached":"2"}})"},
      {"the sync's facts that are not lists", R"({"report":{"groups":{},"links":"l","devices":3,"overlaps":null,"corrections":{}}})"},
      {"a name of another type", R"({"plan":{"x":1,"cloneName":["n"],"placements":[]}})"},
      {"a null name", R"({"plan":{"cloneName":null}})"},
      {"numbers as written", R"({"plan":{"placements":[{"atSec":1e-7,"inSec":0.1,"outSec":12345678,"frameOffset":-3}]}})"},
      {"parts that are not records", R"({"plan":{"placements":null,"trackLabels":{},"outputContract":"x"},"report":[]})"},
      {"a null plan and no report", R"({"plan":null})"},
      {"no plan", R"({"report":{"sequenceFps":25}})"},
      {"a result that is not a record", R"([1,{"plan":{}}])"},
      {"nothing", "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // A key the reader does not type, or a value of a type it does not expect, must be carried
    // along by the typed result; if either were dropped on reading, the text would come out
    // shorter here.
    EXPECT_EQ(toJsonText(writeCompletedResult(readCompletedResult(parseJson(c.text)))), c.text);
  }
}

// The input puts an unknown key before the known ones and leaves out videoTrack and labelColor, so
// one row shows both a replaced value and added keys.
TEST(CompletedResult, ChangedFieldsAreWrittenInPlace) {
  CompletedResult result = readCompletedResult(parseJson(
      R"({"plan":{"placements":[{"u":0,"atSec":1,"id":"r1"}],"outputContract":{"chronologyResolvedGroups":2,"k":1}},)"
      R"("report":{"sequenceFps":25,"sourcePaths":{"s0":"/a","s1":"/b"}}})"));
  // labelColor is set before videoTrack, yet the expected text has videoTrack first: the order of
  // the set calls does not decide the order of the keys.
  plan::PlacementRow patch;
  patch.labelColor.set(3);
  patch.videoTrack.set(1);
  // A patch carries over only the fields that were set in it, so the row's id and atSec survive
  // although the patch holds neither.
  result.plan.rows[0].set(patch);
  // atSec is already in the row, so 4 replaces 1 between u and id instead of moving to the end.
  result.plan.rows[0].fields.atSec.set(4);
  // Assigning an empty field takes the key out of the text rather than writing null; the unknown k
  // beside it stays.
  result.plan.outputContract->chronologyResolvedGroups = {};
  result.report.sequenceFps.set(30);
  // The map can be edited directly: with s0 erased and s2 added, the written paths are s1 and then
  // s2.
  result.report.sourcePaths.erase("s0");
  result.report.sourcePaths["s2"] = "/c";
  // Keys already there keep their place; new ones follow the planner's order.
  EXPECT_EQ(toJsonText(writeCompletedResult(result)),
            R"({"plan":{"placements":[{"u":0,"atSec":4,"id":"r1","videoTrack":1,"labelColor":3}],"outputContract":{"k":1}},)"
            R"("report":{"sequenceFps":30,"sourcePaths":{"s1":"/b","s2":"/c"}}})");
}

// What the exports and the edits take from a key is read once, with the
// reader's own rule for values of other types.
TEST(CompletedResult, ReadersTakeTypedFields) {
  const CompletedResult result = readCompletedResult(parseJson(
      R"({"plan":{"placements":[{"id":7,"deviceId":true,"matchEvidence":[{"i":false,"j":3}]},{"id":null}],)"
      R"("trackLabels":[{"name":5},{"name":"Cam"}],)"
      R"("outputContract":{"schema":"s","version":1,"semanticValidated":1,"precisionBeforeRecall":true,)"
      R"("chronologyVerifiedGroups":null}},)"
      R"("report":{"audioStreamByPath":{"/a.wav":1,"/b.wav":"2","/c.wav":0},)"
      R"("dropped":[{"id":4,"kind":"audio","name":"d.wav","reason":"PROBE_FAILED"}]}})"));
  const plan::PlacementRow& row = result.plan.rows.at(0).fields;
  // A number given as an id is read as its text, so 7 becomes "7".
  EXPECT_EQ(row.id.text, "7");
  EXPECT_EQ(row.deviceId.text, "true");  // any value's text, where `idText` names no id
  EXPECT_EQ(row.deviceId.idText, "");
  // The two ends of an evidence pair follow the same rule: false and 3 are read as "false" and
  // "3".
  EXPECT_EQ(row.matchEvidence.value.at(0).iText, "false");
  EXPECT_EQ(row.matchEvidence.value.at(0).jText, "3");
  // A null id reads as empty text, not as the word null.
  EXPECT_EQ(result.plan.rows.at(1).fields.id.text, "");
  // nameGiven keeps a name that is not text as it was given, here the number 5; for the ordinary
  // name in the next label it is null.
  EXPECT_EQ(result.plan.trackLabels.at(0).nameGiven, Json(5));
  EXPECT_TRUE(result.plan.trackLabels.at(1).nameGiven.is_null());

  const plan::OutputContract& contract = *result.plan.outputContract;
  EXPECT_EQ(contract.schema, "s");
  EXPECT_EQ(contract.version, 1.0);
  EXPECT_FALSE(contract.semanticValidated);  // only true counts
  EXPECT_TRUE(contract.precisionBeforeRecall);
  EXPECT_TRUE(contract.chronology());  // a null count still claims a chronology
  // A contract without any of the chronology keys claims no chronology, which sets a missing count
  // apart from the null one above.
  EXPECT_FALSE(plan::readOutputContract(parseJson(R"({"schema":"s"})")).chronology());

  // The entry for /b.wav is text and is left out of the map, while stream 0 is a real value and
  // must not be taken for a missing one.
  const std::map<std::string, double> streams{{"/a.wav", 1}, {"/c.wav", 0}};
  EXPECT_EQ(result.report.audioStreamByPath, streams);
  // The typed id is the text "4", but writing the list again gives the number 4 as it came in.
  EXPECT_EQ(result.report.dropped.at(0).id, "4");
  EXPECT_EQ(toJsonText(plan::toJson(result.report.dropped)),
            R"([{"id":4,"kind":"audio","name":"d.wav","reason":"PROBE_FAILED"}])");
  // A record built in code has no input text to follow, so this pins the key order and the text id
  // it is written with.
  EXPECT_EQ(toJsonText(plan::toJson(plan::droppedSource("s4", "audio", "d.wav", "PROBE_FAILED"))),
            R"({"id":"s4","kind":"audio","name":"d.wav","reason":"PROBE_FAILED"})");
}

}  // namespace
}  // namespace corvanite::timeline
