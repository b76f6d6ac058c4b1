// buildPlacement end to end on small days: payload, rows, lanes, contract.
#include <gtest/gtest.h>

#include "engine/core/plan-contract.h"
#include "engine/core/plan-placement.h"
#include "tests/core/placement-fixtures.h"

namespace corvanite::placementtest {
namespace {

// The records write the planner's outcome in the order the sync result and
// the worker's stop lines carry it.
TEST(Placement, RecordsWriteTheOutcomeInOrder) {
  // The counts differ where they can be told apart (2, 3 and 4), so a swap of cameras, files or
  // items would show in the text. headSec, compactedSeconds, dropped and preserved are left
  // untouched here and are expected as 0 and empty lists.
  plan::PlacementOutcome placed;
  // The extra key is there on purpose: the expected text holds it after cloneName and placements,
  // so a plan that is read and written must keep keys it does not know, in their place.
  placed.payload = plan::readCompletedPlan(Json::parse(R"({"cloneName":"c","placements":[],"unknown":1})"));
  placed.cameras = 2;
  placed.recorders = 1;
  placed.components = 1;
  placed.files = 3;
  placed.items = 4;
  // The values are positional, so a new field in the middle of the device record shifts those
  // after it. Here they must surface as key d, one source, label Main, the two track names, then
  // video track 1 and audio track 2.
  placed.devices.push_back({true, "d", {"s0"}, "Main", "CAM 1", "CAM 1 audio", 1, 2});
  struct Case {
    const char* why;
    plan::PlacementResult result;
    const char* text;
  };
  // A result is either a placed outcome or a refusal, and the refusal's shape depends on its code.
  // NO_ALIGNMENT adds a dropped list even when it is empty, the gate's code stands alone, and the
  // overlap repeats the device key both beside the detail and inside it.
  const Case cases[] = {
      {"a placed day; the payload as given",
       placed,
       R"({"payload":{"cloneName":"c","placements":[],"unknown":1},"cameras":2,"recorders":1,"components":1,)"
       R"("files":3,"items":4,"devices":[{"kind":"video","key":"d","sourceIds":["s0"],"label":"Main",)"
       R"("videoTrackName":"CAM 1","audioTrackName":"CAM 1 audio","keepCameraAudio":true,"videoTrack":1,)"
       R"("audioTrack":2}],"dropped":[],"preserved":[],"headSec":0,"compactedSeconds":0})"},
      {"no alignment lists the dropped sources", plan::PlacementRefusal{"NO_ALIGNMENT", std::nullopt},
       R"({"error":"NO_ALIGNMENT","dropped":[]})"},
      {"a gate's refusal is its code", plan::PlacementRefusal{"NO_VERIFIED_SYNC_GROUP", std::nullopt},
       R"({"error":"NO_VERIFIED_SYNC_GROUP"})"},
      {"an overlap names the device and the pair",
       plan::PlacementRefusal{"LINEAR_DEVICE_OVERLAP",
                              plan::placement::DeviceOverlapDetail{
                                  "d", "s0", "s1", "a.mov", "", 0, 9.5, true,
                                  {{"s0", "s1", 9.5, std::nullopt, 2, false}}, 0, 10, 9.5, 12, 0.5}},
       R"({"error":"LINEAR_DEVICE_OVERLAP","deviceKey":"d","detail":{"deviceKey":"d","firstSourceId":"s0",)"
       R"("secondSourceId":"s1","firstName":"a.mov","secondName":"","firstOffsetSec":0,"secondOffsetSec":9.5,)"
       R"("sameComponent":true,"alignmentPath":[{"i":"s0","j":"s1","lagSec":9.5,"confidence":null,)"
       R"("peakRatio":2,"tree":true,"periodic":false}],"firstStart":0,"firstEnd":10,"secondStart":9.5,)"
       R"("secondEnd":12,"overlapSec":0.5}})"},
  };
  // Comparing text rather than parsed values pins the order of the keys and the way numbers are
  // written, for example 0 and 9.5.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(toJsonText(plan::toJson(c.result)), c.text);
  }
}

TEST(Placement, CameraAndRecorderGiveThePayload) {
  Day day;
  // The recorder is added second but listed first in the group below, so the expectations do not
  // lean on the order in which sources were added.
  day.camera("s0", "dev-a", 100, 60);
  day.recorder("s1", "dev-b", 98, 70);
  day.options["deviceLabelByKey"]["dev-a"] = "Main";
  day.group({"s1", "s0"}, {0, 2});  // the camera starts 2 s into the take

  const Json out = day.build();
  // A refusal carries an error and no payload. The test must stop here then, because the lookups
  // below go through a const Json, where reading an absent key is undefined.
  ASSERT_FALSE(out.contains("error")) << toJsonText(out);
  EXPECT_EQ(out["cameras"], 1);
  EXPECT_EQ(out["recorders"], 1);
  EXPECT_EQ(out["components"], 1);
  EXPECT_EQ(out["files"], 2);
  EXPECT_EQ(out["items"], 2);
  EXPECT_EQ(out["dropped"], Json::array());
  EXPECT_EQ(out["preserved"], Json::array());
  EXPECT_EQ(out["headSec"], 0);
  EXPECT_EQ(out["compactedSeconds"], 0);

  const Json& payload = out["payload"];
  EXPECT_EQ(payload["cloneName"], "Day 1 · synced");
  // Row ids are the source id plus a kind and an index, so camera s0 is looked up as s0_video0 and
  // recorder s1 as s1_audio0.
  const Json cam = row(out, "s0_video0");
  ASSERT_FALSE(cam.is_null());
  EXPECT_EQ(cam["kind"], "video");
  EXPECT_EQ(cam["sourceRole"], "camera");
  EXPECT_EQ(cam["parentVideoId"], "s0");
  EXPECT_EQ(cam["channelId"], "embedded");
  // The camera takes video track 1 while its own sound sits on audio track 2, and the recorder
  // follows on audio track 3. The track labels further down must name the same indexes.
  EXPECT_EQ(cam["videoTrack"], 1);
  EXPECT_EQ(cam["audioTrack"], 2);
  EXPECT_EQ(cam["matchState"], "matched");
  EXPECT_EQ(cam["syncGroupId"], "sync-group-1");
  EXPECT_EQ(cam["labelColor"], 9);
  EXPECT_EQ(cam["deviceId"], "dev-a");
  EXPECT_EQ(cam["sessionId"], "session-1");
  // The group puts the camera at 2 s, and 2 s at 25 frames per second are 50 frames.
  EXPECT_EQ(cam["frameOffset"], 50);
  EXPECT_EQ(cam["frameOffsetFps"], 25);
  // The place on the timeline equals the offset in the group here, since headSec and
  // compactedSeconds are both 0.
  EXPECT_DOUBLE_EQ(cam["atSec"].get<double>(), 2);
  EXPECT_DOUBLE_EQ(cam["offsetSec"].get<double>(), 2);
  EXPECT_EQ(cam["matchEvidence"].size(), 1u);
  EXPECT_EQ(cam["confidence"], 20);
  EXPECT_EQ(cam["driftPpm"], 0);
  EXPECT_TRUE(cam["motion"].is_object());
  EXPECT_EQ(cam["mediaPath"], "/media/s0");
  EXPECT_TRUE(cam["correctedMediaPath"].is_null());

  const Json rec = row(out, "s1_audio0");
  ASSERT_FALSE(rec.is_null());
  EXPECT_EQ(rec["sourceRole"], "recorder");
  // A row without a picture says so with -1, not with null or a left-out key. Its parentVideoId
  // and motion are null for the same reason.
  EXPECT_EQ(rec["videoTrack"], -1);
  EXPECT_EQ(rec["audioTrack"], 3);
  EXPECT_EQ(rec["channelId"], "mix");
  EXPECT_TRUE(rec["parentVideoId"].is_null());
  EXPECT_TRUE(rec["motion"].is_null());
  EXPECT_EQ(rec["labelColor"], 13);
  EXPECT_DOUBLE_EQ(rec["atSec"].get<double>(), 0);
  // Ordered by atSec.
  EXPECT_EQ(payload["placements"][0]["id"], "s1_audio0");

  // The raw string leaves the dash escapes for the JSON parser to decode, so the comparison is of
  // the decoded names and not of how they are spelled.
  const Json labels = Json::parse(R"([
    {"kind":"video","trackIndex":1,"name":"CAM 1 \u2014 Main \u2014 Video"},
    {"kind":"audio","trackIndex":2,"name":"CAM 1 \u2014 Main \u2014 Camera Audio"},
    {"kind":"audio","trackIndex":3,"name":"REC 1 \u2014 Recorder"}])");
  EXPECT_EQ(payload["trackLabels"], labels);

  const Json contract = payload["outputContract"];
  // The keys are collected in iteration order because the single lookups below would notice
  // neither an added key nor a changed order.
  std::vector<std::string> keys;
  for (auto it = contract.begin(); it != contract.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"schema", "version", "semanticValidated", "preserveChronology",
                                            "precisionBeforeRecall", "framePrecisionValidated", "frameOffsetFps",
                                            "chronologyAnchorDevice", "chronologyResolvedGroups",
                                            "chronologyVerifiedGroups", "chronologyConstraintsDropped",
                                            "chronologyClockSpread", "verifiedComponentsSeparated"}));
  EXPECT_EQ(contract["schema"], "corvanite-sync-output-contract");
  EXPECT_EQ(contract["version"], 1);
  EXPECT_EQ(contract["framePrecisionValidated"], true);
  EXPECT_EQ(contract["frameOffsetFps"], 25);
  EXPECT_EQ(contract["chronologyAnchorDevice"], "dev-a");
  EXPECT_EQ(contract["chronologyResolvedGroups"], 1);
  EXPECT_EQ(contract["chronologyVerifiedGroups"], 1);
  EXPECT_EQ(contract["chronologyConstraintsDropped"], Json::array());
  // With a single group both devices are still listed, each with null for its spread, so a reader
  // finds the key but must expect no number.
  EXPECT_EQ(contract["chronologyClockSpread"], Json::parse(R"({"dev-a":null,"dev-b":null})"));
  EXPECT_EQ(contract["verifiedComponentsSeparated"], true);

  const Json& devices = out["devices"];
  // The size is asserted first because the checks below index both devices.
  ASSERT_EQ(devices.size(), 2u);
  // The camera comes first among the devices although the recorder comes first among the
  // placements, so the two lists must not be matched by index.
  EXPECT_EQ(devices[0], Json::parse(R"({"kind":"video","key":"dev-a","sourceIds":["s0"],
    "label":"CAM 1 \u2014 Main \u2014 Video","videoTrackName":"CAM 1 \u2014 Main \u2014 Video",
    "audioTrackName":"CAM 1 \u2014 Main \u2014 Camera Audio","keepCameraAudio":true,"videoTrack":1,"audioTrack":2})"));
  EXPECT_EQ(devices[1]["videoTrack"], -1);
  EXPECT_TRUE(devices[1]["videoTrackName"].is_null());
}

}  // namespace
}  // namespace corvanite::placementtest
