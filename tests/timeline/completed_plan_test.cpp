#include <gtest/gtest.h>

#include <string>

#include "engine/timeline/completed-plan.h"
#include "engine/timeline/unplaced.h"
#include "timeline-fixtures.h"

namespace corvanite::timeline {
namespace {

TEST(CompletedResult, ReadThenWriteGivesTheSameText) {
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
    EXPECT_EQ(toJsonText(writeCompletedResult(readCompletedResult(parseJson(c.text)))), c.text);
  }
}

TEST(CompletedResult, ChangedFieldsAreWrittenInPlace) {
  CompletedResult result = readCompletedResult(parseJson(
      R"({"plan":{"placements":[{"u":0,"atSec":1,"id":"r1"}],"outputContract":{"chronologyResolvedGroups":2,"k":1}},)"
      R"("report":{"sequenceFps":25,"sourcePaths":{"s0":"/a","s1":"/b"}}})"));
  plan::PlacementRow patch;
  patch.labelColor.set(3);
  patch.videoTrack.set(1);
  result.plan.rows[0].set(patch);
  result.plan.rows[0].fields.atSec.set(4);
  result.plan.outputContract->chronologyResolvedGroups = {};
  result.report.sequenceFps.set(30);
  result.report.sourcePaths.erase("s0");
  result.report.sourcePaths["s2"] = "/c";
  // Keys already there keep their place; new ones follow the planner's order.
  EXPECT_EQ(toJsonText(writeCompletedResult(result)),
            R"({"plan":{"placements":[{"u":0,"atSec":4,"id":"r1","videoTrack":1,"labelColor":3}],"outputContract":{"k":1}},)"
            R"("report":{"sequenceFps":30,"sourcePaths":{"s1":"/b","s2":"/c"}}})");
}

}  // namespace
}  // namespace corvanite::timeline
