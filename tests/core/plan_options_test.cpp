// The plan's names and options: read once from the manifest, written back
// with the same bytes, narrowed to the usable sources.
#include "engine/core/plan-options.h"

#include <gtest/gtest.h>

namespace corvanite::plan {
namespace {

// As the sync writes it: ids past s9 (a sorted map would put s10 before s2),
// a device listed in no source, the job's removed files.
const char* kWritten =
    R"({"deviceKeyBySourceId":{"s0":"cam1","s2":"rec","s10":"cam2"},)"
    R"("sessionIdBySourceId":{"s0":"session-1","s2":"unknown","s10":"session-1"},)"
    R"("channelIdBySourceId":{"s0":"embedded","s2":"mix","s10":"embedded"},)"
    R"("deviceOrder":["cam1","cam2","rec","gone"],)"
    R"("deviceLabelByKey":{"cam1":"A","cam2":"B","rec":"Zoom","gone":"X"},)"
    R"("contentModeByDeviceKey":{"cam1":"linear","cam2":"linear","rec":"linear","gone":"linear"},)"
    R"("unorderedDevices":["cam2"],"keepCameraAudio":true,"moveRecorderClips":true,)"
    R"("unsyncedPolicy":"end","timelineOriginSec":0,"preserveChronology":true,"clipOrder":"name",)"
    R"("requireSemanticOutputContract":true,"excludeSourceIds":["s10"]})";

// The round trip is checked on text, which a comparison of the parsed values could not replace: it
// is the place of s10 after s2 and the order of the top-level keys that must survive.
TEST(PlanOptions, WrittenBackWithTheSameBytes) {
  const Json written = Json::parse(kWritten);
  EXPECT_EQ(toJsonText(toJson(readPlanOptions(written))), toJsonText(written));

  // An absent exclusion list has to stay absent. Writing it back as an empty list would change the
  // bytes, so the options keep "not given" apart from "given and empty".
  Json noRemoved = written;
  noRemoved.erase("excludeSourceIds");
  EXPECT_EQ(toJsonText(toJson(readPlanOptions(noRemoved))), toJsonText(noRemoved));

  // The suffix begins with the two UTF-8 bytes of a middle dot. The space after them also ends the
  // hex escape, which would otherwise take in following hex digits.
  const Json names = Json{{"camPrefix", "CAM"}, {"cloneSuffix", "\xC2\xB7 synced"}};
  EXPECT_EQ(toJsonText(toJson(readPlanNames(names))), toJsonText(names));
}

TEST(PlanOptions, ReadsDefaultsAndLeavesOutWhatIsNotText) {
  // The number and the null among the device keys are dropped one by one, as is the 3 in
  // deviceOrder, while their text neighbours stay. A clipOrder that is not text falls back to
  // auto.
  const PlanOptions o = readPlanOptions(Json::parse(
      R"({"deviceKeyBySourceId":{"s0":"cam1","s1":7,"s2":null},"deviceOrder":["cam1",3,"rec"],"clipOrder":5})"));
  ASSERT_EQ(o.deviceKeyBySourceId.entries().size(), 1u);
  EXPECT_EQ(*o.deviceKeyBySourceId.find("s0"), "cam1");
  EXPECT_EQ(o.deviceKeyBySourceId.find("s1"), nullptr);
  EXPECT_EQ(o.deviceOrder, (std::vector<std::string>{"cam1", "rec"}));
  EXPECT_EQ(o.clipOrder, "auto");
  EXPECT_FALSE(o.excludeSourceIds.has_value());

  // The two names differ when no text is given: camPrefix has the default CAM, while cloneSuffix
  // has none and stays without a value.
  const PlanNames names = readPlanNames(Json::object({{"cloneSuffix", 1}}));
  EXPECT_EQ(names.camPrefix, "CAM");
  EXPECT_FALSE(names.cloneSuffix.has_value());
}

TEST(PlanOptions, SetKeepsAKeysPlace) {
  // cam1 is overwritten where it stands and the new cam3 goes to the end. Removing and adding the
  // key again would move cam1 behind rec and change the written bytes.
  TextMap modes = readTextMap(Json::parse(R"({"cam1":"linear","rec":"linear"})"));
  modes.set("cam1", "auto");
  modes.set("cam3", "auto");
  EXPECT_EQ(toJsonText(toJson(modes)), R"({"cam1":"auto","rec":"linear","cam3":"auto"})");
}

// Narrowing uses two tests. The maps by source id keep the ids passed in, even an excluded one,
// whereas a device stays in the order, labels and modes when a kept source that is not excluded
// uses it.
TEST(PlanOptions, NarrowedToTheUsableSourcesAndTheirDevices) {
  struct Case {
    std::set<std::string> ids;
    const char* expected;
    const char* why;
  };
  // In the first case s10 is passed in but excluded: its entries by source stay, and cam2 leaves
  // deviceOrder. In the second s10 is not passed in, so its exclusion goes too and an empty list
  // remains. unorderedDevices keeps cam2 in both.
  const Case cases[] = {
      {{"s0", "s2", "s10"},
       R"({"deviceKeyBySourceId":{"s0":"cam1","s2":"rec","s10":"cam2"},)"
       R"("sessionIdBySourceId":{"s0":"session-1","s2":"unknown","s10":"session-1"},)"
       R"("channelIdBySourceId":{"s0":"embedded","s2":"mix","s10":"embedded"},)"
       R"("deviceOrder":["cam1","rec"],"deviceLabelByKey":{"cam1":"A","rec":"Zoom"},)"
       R"("contentModeByDeviceKey":{"cam1":"linear","rec":"linear"},"unorderedDevices":["cam2"],)"
       R"("keepCameraAudio":true,"moveRecorderClips":true,"unsyncedPolicy":"end","timelineOriginSec":0,)"
       R"("preserveChronology":true,"clipOrder":"name","requireSemanticOutputContract":true,)"
       R"("excludeSourceIds":["s10"]})",
       "an excluded source's device and a device of no source leave the order, labels and modes"},
      {{"s2"},
       R"({"deviceKeyBySourceId":{"s2":"rec"},"sessionIdBySourceId":{"s2":"unknown"},)"
       R"("channelIdBySourceId":{"s2":"mix"},"deviceOrder":["rec"],"deviceLabelByKey":{"rec":"Zoom"},)"
       R"("contentModeByDeviceKey":{"rec":"linear"},"unorderedDevices":["cam2"],)"
       R"("keepCameraAudio":true,"moveRecorderClips":true,"unsyncedPolicy":"end","timelineOriginSec":0,)"
       R"("preserveChronology":true,"clipOrder":"name","requireSemanticOutputContract":true,)"
       R"("excludeSourceIds":[]})",
       "an exclusion of a source not kept goes, the list stays"},
  };
  // The options are read once and const, so the two cases start from the same full set and neither
  // sees what the other narrowed.
  const PlanOptions all = readPlanOptions(Json::parse(kWritten));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(toJsonText(toJson(all.forSources(c.ids))), c.expected);
  }
}

}  // namespace
}  // namespace corvanite::plan
