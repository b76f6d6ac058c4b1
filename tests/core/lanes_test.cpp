// Device lanes: overlap refusal, packing, order, numbers, names and colours.
#include <gtest/gtest.h>

#include "engine/core/plan-lanes.h"
#include "tests/core/placement-fixtures.h"

namespace corvanite::placementtest {
namespace {

// A std::string rather than a literal, so that the expected names can be joined with + from plain
// literals.
const std::string kDash = " \u2014 ";

std::vector<std::string> trackNames(const Json& out) {
  std::vector<std::string> names;
  for (const Json& l : out["payload"]["trackLabels"]) names.push_back(l["name"]);
  return names;
}

// Three camera files that touch end to end share one lane, so there is a single CAM 1. The
// recorder has no label of its own and falls back to "Recorder".
TEST(Lanes, NamesNumbersAndColours) {
  Day day;
  day.scan["videoTracks"] = 2;
  day.scan["audioTracks"] = 5;
  day.camera("c0", "dev-a", 0, 10);
  day.camera("c1", "dev-a", 10, 10);
  day.camera("c2", "dev-a", 20, 10);
  day.recorder("r0", "dev-r", 0, 30);
  day.options["deviceLabelByKey"]["dev-a"] = "Main";
  day.group({"c0", "c1", "c2", "r0"}, {0, 10, 20, 0});
  const Json out = day.build();
  ASSERT_FALSE(out.contains("error")) << toJsonText(out);
  EXPECT_EQ(trackNames(out), (std::vector<std::string>{"CAM 1" + kDash + "Main" + kDash + "Video",
                                                       "CAM 1" + kDash + "Main" + kDash + "Camera Audio",
                                                       "REC 1" + kDash + "Recorder"}));
  const Json& labels = out["payload"]["trackLabels"];
  // The scan reports 2 video and 5 audio tracks already there. New tracks follow them, counted
  // from zero: video at 2, camera sound at 5 and the recorder at 6.
  EXPECT_EQ(labels[0]["trackIndex"], 2);
  EXPECT_EQ(labels[1]["trackIndex"], 5);
  EXPECT_EQ(labels[2]["trackIndex"], 6);
  EXPECT_EQ(row(out, "c1_video0")["labelColor"], 9);
  EXPECT_EQ(row(out, "r0_audio0")["labelColor"], 13);
  EXPECT_EQ(out["devices"][0]["sourceIds"], Json::array({"c0", "c1", "c2"}));
}

TEST(Lanes, RecorderPaletteAndCameraSoundAboveRecorders) {
  Day day;
  // Recorders listed first in the device order: camera sound still lies above them.
  std::vector<std::string> ids;
  std::vector<double> offsets;
  for (int k = 0; k < 7; ++k) {
    const std::string id = "r" + std::to_string(k);
    day.recorder(id, "dev-r" + std::to_string(k), 0, 10);
    ids.push_back(id);
    offsets.push_back(0);
  }
  day.camera("c0", "dev-c", 0, 10);
  ids.push_back("c0");
  offsets.push_back(0);
  day.group(ids, offsets);
  const Json out = day.build();
  ASSERT_FALSE(out.contains("error")) << toJsonText(out);
  // Six colours are handed out in recorder order, and the seventh recorder starts again at 13.
  const int expected[] = {13, 10, 15, 0, 7, 5, 13};
  for (int k = 0; k < 7; ++k) {
    const Json r = row(out, "r" + std::to_string(k) + "_audio0");
    EXPECT_EQ(r["labelColor"], expected[k]) << k;
    // A higher track number lies lower, so each recorder must have a greater number than the
    // camera's sound even though the camera came last in the group.
    EXPECT_GT(r["audioTrack"].get<int>(), row(out, "c0_video0")["audioTrack"].get<int>());
  }
  EXPECT_EQ(out["cameras"], 1);
  EXPECT_EQ(out["recorders"], 7);
}

// A label is used whole or not at all: " Main" is not trimmed to "Main" but replaced by the
// default. The limit is 96 characters inclusive, and text outside ASCII is allowed.
TEST(Lanes, LabelsThatBreakTheKeyRuleAreNotUsed) {
  struct Case {
    const char* why;
    Json label;
    std::string camera, recorder;
  };
  const Case cases[] = {
      {"96 characters", std::string(96, 'x'), std::string(96, 'x'), std::string(96, 'x')},
      {"97 characters", std::string(97, 'x'), "Camera", "Recorder"},
      {"leading blank", " Main", "Camera", "Recorder"},
      {"trailing blank", "Main ", "Camera", "Recorder"},
      {"control character", "Ma\tin", "Camera", "Recorder"},
      {"not text", 7, "Camera", "Recorder"},
      {"Hebrew title", "מצלמה", "מצלמה", "מצלמה"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Day day;
    day.camera("c0", "dev-a", 0, 10);
    day.recorder("r0", "dev-r", 0, 10);
    day.options["deviceLabelByKey"]["dev-a"] = c.label;
    day.options["deviceLabelByKey"]["dev-r"] = c.label;
    day.group({"c0", "r0"}, {0, 0});
    const Json out = day.build();
    ASSERT_FALSE(out.contains("error")) << toJsonText(out);
    EXPECT_EQ(trackNames(out)[0], "CAM 1" + kDash + c.camera + kDash + "Video");
    // Index 1 is the camera's sound track, so the recorder's name is the third.
    EXPECT_EQ(trackNames(out)[2], "REC 1" + kDash + c.recorder);
  }
}

// Two files of one linear camera in one group, the second placed by sound
// `overlapSec` before the first ends.
Json overlappingCamera(double overlapSec, const std::string& mode) {
  Day day;
  day.noFrames();
  day.file("c0", true, "dev-a", 0, 10, mode);
  day.file("c1", true, "dev-a", 10, 10, mode);
  day.recorder("r0", "dev-r", 0, 20);
  // The files state starts of 0 and 10 s, but the group's offset puts c1 earlier; an overlap of
  // 0.002 places it at 9.998 s.
  day.group({"c0", "c1", "r0"}, {0, 10 - overlapSec, 0});
  return day.build();
}

TEST(Lanes, LinearDeviceOverlapIsRefusedBeyondAMillisecond) {
  // Half a millisecond is put down to measuring and tolerated, so both files remain on one lane.
  const Json kept = overlappingCamera(0.0005, "linear");
  ASSERT_FALSE(kept.contains("error")) << toJsonText(kept);
  EXPECT_EQ(kept["cameras"], 1);

  const Json refused = overlappingCamera(0.002, "linear");
  ASSERT_EQ(refused.value("error", ""), "LINEAR_DEVICE_OVERLAP") << toJsonText(refused);
  EXPECT_EQ(refused["deviceKey"], "dev-a");
  const Json& d = refused["detail"];
  EXPECT_EQ(d["deviceKey"], "dev-a");
  EXPECT_EQ(d["firstSourceId"], "c0");
  EXPECT_EQ(d["secondSourceId"], "c1");
  EXPECT_EQ(d["firstName"], "c0.mov");
  EXPECT_EQ(d["secondName"], "c1.mov");
  EXPECT_NEAR(d["overlapSec"].get<double>(), 0.002, 1e-9);
  EXPECT_NEAR(d["secondOffsetSec"].get<double>(), 9.998, 1e-9);
  EXPECT_EQ(d["sameComponent"], true);
  // The path lists the links that led from the first file to the second. Here it is one tree link,
  // which tells the user what placed them on top of each other.
  ASSERT_EQ(d["alignmentPath"].size(), 1u);
  EXPECT_EQ(d["alignmentPath"][0]["i"], "c0");
  EXPECT_EQ(d["alignmentPath"][0]["j"], "c1");
  EXPECT_EQ(d["alignmentPath"][0]["tree"], true);
  EXPECT_EQ(d["alignmentPath"][0]["periodic"], false);
  // A refusal must come without a payload, so that no half-built timeline can be used.
  EXPECT_FALSE(refused.contains("payload"));

  // Switched to "auto" (what the worker does), the device gets a second lane.
  const Json split = overlappingCamera(0.002, "auto");
  ASSERT_FALSE(split.contains("error")) << toJsonText(split);
  EXPECT_EQ(split["cameras"], 2);
}

TEST(Lanes, AutoDevicePacksIntoFewestLanes) {
  using plan::placement::LaneSpan;
  using plan::placement::packIntoLanes;
  // The second span starts at 5, before lane 0 ends at 10, and opens lane 1. The third starts at
  // 12, when lane 0 is free again, and goes back there instead of opening a third.
  std::vector<LaneSpan> spans = {{0, 10, 0}, {5, 15, 0}, {12, 20, 0}};
  EXPECT_EQ(packIntoLanes(spans), 2u);
  EXPECT_EQ(spans[0].lane, 0u);
  EXPECT_EQ(spans[1].lane, 1u);
  EXPECT_EQ(spans[2].lane, 0u);

  std::vector<LaneSpan> tight = {{0, 10, 0}, {9.9992, 15, 0}};
  EXPECT_EQ(packIntoLanes(tight), 1u) << "0.0008 s before the lane's end still fits";

  Day day;
  day.noFrames();
  day.file("c0", true, "dev-a", 0, 10, "auto");
  day.file("c1", true, "dev-a", 0, 10, "auto");
  day.file("c2", true, "dev-a", 0, 8, "auto");
  day.recorder("r0", "dev-r", 0, 20);
  day.options["deviceLabelByKey"]["dev-a"] = "Main";
  // With these offsets the files cover 0 to 10, 5 to 15 and 12 to 20 s, the same spans as above,
  // now taken through the whole build.
  day.group({"c0", "c1", "c2", "r0"}, {0, 5, 12, 0});
  const Json out = day.build();
  ASSERT_FALSE(out.contains("error")) << toJsonText(out);
  EXPECT_EQ(out["cameras"], 2);
  EXPECT_EQ(out["devices"][0]["sourceIds"], Json::array({"c0", "c2"}));
  EXPECT_EQ(out["devices"][1]["sourceIds"], Json::array({"c1"}));
  // The lanes of one device count as separate cameras: the number goes up while the device's label
  // is repeated.
  EXPECT_EQ(out["devices"][0]["label"], "CAM 1" + kDash + "Main" + kDash + "Video");
  EXPECT_EQ(out["devices"][1]["label"], "CAM 2" + kDash + "Main" + kDash + "Video");
}

}  // namespace
}  // namespace corvanite::placementtest
