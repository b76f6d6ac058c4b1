/*
 * Checks how plan rows are packed onto lanes and how the window's model is built from a completed
 * result. The packing tests make rows by hand, read them as a plan, pack it once and compare the
 * tracks, colours and label names written back. The model tests run the sample shoot and a nearly
 * empty result through build and look at the JSON, down to its exact text for two clips. They also
 * hold the model to the lanes the packing gives. The last test asks only about the clock facts in
 * a report.
 */
#include <gtest/gtest.h>

#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/timeline/timeline-model.h"
#include "engine/timeline/unplaced.h"
#include "timeline-fixtures.h"

namespace corvanite::timeline {
namespace {

// The source id is the part of the id before the underscore, so "s0_video0" belongs to "s0".
// Matched rows start with colour 9, which no test expects back, so an expected 15 or 13 shows that
// packing set the colour; other rows start with 11.
Json row(const std::string& id, const std::string& kind, double atSec, double durSec, int videoTrack, int audioTrack,
         const std::string& state = "matched") {
  return Json{{"id", id},        {"kind", kind},           {"syncSourceId", id.substr(0, id.find('_'))},
              {"inSec", 0},      {"outSec", durSec},       {"atSec", atSec},
              {"videoTrack", videoTrack}, {"audioTrack", audioTrack}, {"keepCameraAudio", true},
              {"matchState", state},      {"labelColor", state == "matched" ? 9 : 11}};
}

Json plan(Json rows, Json labels) { return Json{{"placements", std::move(rows)}, {"trackLabels", std::move(labels)}}; }

// A plan packed the way its callers do it: read once, packed, written once.
Json packJson(const Json& p, const std::optional<ColorChoice>& colors = std::nullopt) {
  // With no colour choice packing uses its own defaults, which differ from those of a choice that
  // was read but left empty of valid settings.
  return writeCompletedPlan(packPlan(readCompletedPlan(p), colors));
}

// Values come in row order, not lane order, so each expected list lines up with the rows of its
// case.
std::vector<int> column(const Json& p, const char* key) {
  std::vector<int> out;
  for (const Json& r : p["placements"]) out.push_back(r[key].get<int>());
  return out;
}

// Shortens a label to the kind's first letter, the index and the name, such as "v0 Cam A", and
// keeps the written order so that the order is tested too.
std::vector<std::string> labelNames(const Json& p) {
  std::vector<std::string> out;
  for (const Json& l : p["trackLabels"])
    out.push_back(l["kind"].get<std::string>()[0] + std::to_string(l["trackIndex"].get<int>()) + " " +
                  l["name"].get<std::string>());
  return out;
}

// The names belong to the track numbers the rows carry before packing. A lane that gets a new
// number is expected to bring its old name along.
const Json kCamLabels = Json::array({{{"kind", "video"}, {"trackIndex", 0}, {"name", "Cam A"}},
                                     {{"kind", "audio"}, {"trackIndex", 0}, {"name", "Cam A sound"}},
                                     {{"kind", "audio"}, {"trackIndex", 1}, {"name", "Zoom"}}});

TEST(PackPlan, LanesTracksAndNames) {
  struct Case {
    const char* why;
    Json rows;
    std::vector<int> videoTracks, audioTracks, colors;
    std::vector<std::string> labels;
  };
  // Generic names count camera lanes from 1 while track indexes count from 0, so the lane on v1 is
  // CAM 2.
  const std::string cam1 = "CAM 1 \u2014 Camera \u2014 Video", cam2 = "CAM 2 \u2014 Camera \u2014 Video";
  const std::string cam2Sound = "CAM 2 \u2014 Camera \u2014 Camera Audio";
  // The row has neither an audio track nor kept camera sound, so it must not reserve a sound lane.
  Json silent = row("s2_video0", "video", 0, 10, 0, -1);
  silent["keepCameraAudio"] = false;
  // In the second case s0 covers 0-10 and s1 covers 5-15 on the same old track, so s1 opens lane 1
  // for picture and sound. The recorder is then pushed from audio 1 to audio 2 and takes its name
  // with it. In the last case the overlap is only 0.00005 s, so the rows share a lane; they came
  // from different old tracks, and the lane gets a generic name instead of either old one.
  const Case cases[] = {
      {"three files of one camera that never overlap share the old track and its name",
       Json::array({row("s0_video0", "video", 0, 10, 0, 0), row("s1_video0", "video", 20, 10, 0, 0),
                    row("s2_video0", "video", 40, 10, 0, 0)}),
       {0, 0, 0}, {0, 0, 0}, {15, 15, 15}, {"v0 Cam A", "a0 Cam A sound"}},
      {"an overlapping file without a verified track opens a second, generically named lane",
       Json::array({row("s0_video0", "video", 0, 10, 0, 0), row("s1_video0", "video", 5, 10, 0, 0, "unmatched"),
                    row("s9_audio0", "audio", 0, 30, -1, 1)}),
       {0, 1, -1}, {0, 1, 2}, {15, 11, 13}, {"v0 Cam A", "a0 Cam A sound", "v1 " + cam2, "a1 " + cam2Sound, "a2 Zoom"}},
      {"a camera without its sound has no sound lane; the recorder takes audio 0",
       Json::array({silent, row("s9_audio0", "audio", 0, 30, -1, 1)}),
       {0, -1}, {-1, 0}, {15, 13}, {"v0 Cam A", "a0 Zoom"}},
      {"spans touching within 0.0001 s share a lane",
       Json::array({row("s0_video0", "video", 0, 10, 0, 0), row("s1_video0", "video", 9.99995, 10, 1, 1)}),
       {0, 0}, {0, 0}, {15, 15}, {"v0 " + cam1, "a0 CAM 1 \u2014 Camera \u2014 Camera Audio"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const Json packed = packJson(plan(c.rows, kCamLabels));
    // A row without picture or without sound holds -1 in that column, so it is never mistaken for
    // a row on track 0.
    EXPECT_EQ(column(packed, "videoTrack"), c.videoTracks);
    EXPECT_EQ(column(packed, "audioTrack"), c.audioTracks);
    EXPECT_EQ(column(packed, "labelColor"), c.colors);
    EXPECT_EQ(labelNames(packed), c.labels);
  }
}

// A clip belongs to its device's lane however it was placed (by sound, by its
// clock, on the shelf): first fit never borrows a gap in another camera's lane.
TEST(PackPlan, ClipsStayInTheirDevicesLanes) {
  // Takes the row by value and returns the changed copy, so it can wrap a row inside a list.
  auto on = [](Json r, const char* device) {
    r["deviceId"] = device;
    return r;
  };
  // The drone lies at 30-35 s, clear of the other cameras' clips, so by time alone it would fit in
  // either of their lanes.
  Json drone = on(row("s4_video0", "video", 30, 5, 2, -1, "unmatched"), "dev-drone");
  drone["keepCameraAudio"] = false;
  const Json labels = Json::array({{{"kind", "video"}, {"trackIndex", 0}, {"name", "Canon"}},
                                   {{"kind", "video"}, {"trackIndex", 1}, {"name", "Sony"}},
                                   {{"kind", "video"}, {"trackIndex", 2}, {"name", "Drone"}},
                                   {{"kind", "audio"}, {"trackIndex", 0}, {"name", "Canon sound"}},
                                   {{"kind", "audio"}, {"trackIndex", 1}, {"name", "Sony sound"}}});
  struct Case {
    const char* why;
    Json rows;
    std::vector<int> videoTracks, audioTracks;
    std::vector<std::string> labels;
  };
  const std::string cam2 = "CAM 2 \u2014 Camera \u2014 Video";
  const std::string cam2Sound = "CAM 2 \u2014 Camera \u2014 Camera Audio";
  // In the second case s3 covers 8-9.52 and collides with its own camera's clip at 0-10. The other
  // camera's lane is free until 12, but s3 may not use it, so a new lane opens at index 1 and the
  // other camera moves to 2 together with its names. In the third case the drone has no sound, so
  // it adds a video lane and leaves the audio lanes at two.
  const Case cases[] = {
      {"an unsynced Sony clip in a gap of the Canon lane stays in the Sony lane",
       Json::array({on(row("s0_video0", "video", 0, 10, 0, 0), "dev-canon"),
                    on(row("s1_video0", "video", 5, 10, 1, 1), "dev-sony"),
                    on(row("s2_video0", "video", 20, 5, 1, 1, "unmatched"), "dev-sony")}),
       {0, 1, 1}, {0, 1, 1}, {"v0 Canon", "a0 Canon sound", "v1 Sony", "a1 Sony sound"}},
      {"a Canon clip placed by its clock over its own camera opens a Canon lane, not the Sony gap",
       Json::array({on(row("s0_video0", "video", 0, 10, 0, 0), "dev-canon"),
                    on(row("s3_video0", "video", 8, 1.52, 0, 0, "unmatched"), "dev-canon"),
                    on(row("s1_video0", "video", 12, 8, 1, 1), "dev-sony")}),
       {0, 1, 2}, {0, 1, 2},
       {"v0 Canon", "a0 Canon sound", "v1 " + cam2, "a1 " + cam2Sound, "v2 Sony", "a2 Sony sound"}},
      {"a drone on the shelf keeps a lane of its own, named for it, not the first camera's",
       Json::array({on(row("s0_video0", "video", 0, 10, 0, 0), "dev-canon"),
                    on(row("s1_video0", "video", 5, 10, 1, 1), "dev-sony"), drone}),
       {0, 1, 2}, {0, 1, -1}, {"v0 Canon", "a0 Canon sound", "v1 Sony", "a1 Sony sound", "v2 Drone"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const Json packed = packJson(plan(c.rows, labels));
    EXPECT_EQ(column(packed, "videoTrack"), c.videoTracks);
    EXPECT_EQ(column(packed, "audioTrack"), c.audioTracks);
    EXPECT_EQ(labelNames(packed), c.labels);
  }
}

TEST(PackPlan, ColourChoices) {
  Json rows = Json::array({row("s0_video0", "video", 0, 10, 0, 0), row("s1_audio0", "audio", 20, 10, -1, 1, "unmatched"),
                           row("s2_audio0", "audio", 40, 10, -1, 1, "unmatched")});
  // Placement by timecode makes this unmatched row one for review, with colour 6 once a choice is
  // given, while the row before it stays a plain tail row with colour 11.
  rows[2]["placementBasis"] = "timecode";
  struct Case {
    Json choice;
    std::vector<int> colors;
  };
  // A colour of -1 means none: "problems" leaves matched rows without one, and "none" does so for
  // every row. In the "devices" case the review colour 99 is not accepted and falls back to 6. An
  // unknown mode with a camera list holding 16 gives the defaults 15, 11 and 6, so the 4 in that
  // list is not used either.
  const Case cases[] = {
      {Json(), {15, 11, 11}},  // no choice: problem rows keep their colour
      {Json{{"mode", "problems"}}, {-1, 11, 6}},
      {Json{{"mode", "none"}}, {-1, -1, -1}},
      {Json{{"mode", "devices"}, {"cams", {4}}, {"tail", 1}, {"review", 99}}, {4, 1, 6}},
      {Json{{"mode", "x"}, {"cams", {4, 16}}}, {15, 11, 6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(toJsonText(c.choice));
    EXPECT_EQ(column(packJson(plan(rows, kCamLabels), readColorChoice(c.choice)), "labelColor"), c.colors);
  }
  // A plan without rows must come back unchanged, with its labels kept although no lane uses them.
  const Json empty = Json{{"placements", Json::array()}, {"trackLabels", kCamLabels}};
  EXPECT_EQ(packJson(empty), empty);
}

TEST(Build, ModelOfTheSampleShoot) {
  const Json inv = timeline_test::inventory();
  const Json completed =
      timeline_test::completeJson(timeline_test::readInventory(inv), timeline_test::syncResult(), std::nullopt);
  const Json model = toJson(build(timeline_test::readInventory(inv).entries, readCompletedResult(completed), 25));

  std::size_t included = timeline_test::includedPaths(inv).size();
  // Every included entry must reach the model as synced, for review or on the tail: 3, 1 and 3
  // make the 7 files. The excluded proxy is not counted.
  EXPECT_EQ(model["stats"]["files"], included);
  EXPECT_EQ(model["stats"], (Json{{"files", 7}, {"locked", 3}, {"review", 1}, {"tail", 3}, {"tc", 2},
                                  {"footageSec", 560}}));
  EXPECT_EQ(model["fps"], 25);
  EXPECT_EQ(model["programmeEndSec"], 374);
  // The model runs on for 2 s after the programme's end at 374.
  EXPECT_EQ(model["durationSec"], 376);
  EXPECT_EQ(model["timings"], (Json{{"cached", 3}}));
  EXPECT_EQ(model["overlaps"], (Json::array({{{"deviceLabel", "Zoom"}, {"deviceKey", "dev-z"}}})));

  struct Case {
    const char* id;
    const char* status;
    Json reason, confidence;
    const char* trackId;
    Json audioTrackId;
    bool timecodePlaced;
  };
  // An empty Json stands for null, so a locked clip must give null as its reason and an unsynced
  // one null as its confidence. An audio clip names its lane in trackId and leaves audioTrackId
  // null; only a video clip with sound fills both.
  const Case cases[] = {
      {"s2_audio0", "locked", Json(), 40, "a1", Json(), false},  // best link confidence
      {"s0_video0", "locked", Json(), 12.5, "v0", "a0", true},    // a timecode-hinted link
      {"s6_audio0", "tail", "NO_COMMON_AUDIO", Json(), "a1", Json(), false},
      {"tail-s3", "review", "NO_AUDIO", Json(), "v1", Json(), true},
      {"tail-s5", "tail", "SILENT_AUDIO", Json(), "a2", Json(), false},  // the Tascam's lane, not the Zoom's
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    // Set back to null for each case, so a missing id stops the test instead of checking the clip
    // found before it.
    const Json* clip = nullptr;
    for (const Json& k : model["clips"])
      if (k["id"] == c.id) clip = &k;
    ASSERT_NE(clip, nullptr);
    EXPECT_EQ((*clip)["status"], c.status);
    EXPECT_EQ((*clip)["reason"], c.reason);
    EXPECT_EQ((*clip)["confidence"], c.confidence);
    EXPECT_EQ((*clip)["trackId"], c.trackId);
    EXPECT_EQ((*clip)["audioTrackId"], c.audioTrackId);
    EXPECT_EQ((*clip)["timecodePlaced"], c.timecodePlaced);
  }

  // Tracks: video from the highest index down, then audio from 0 up; the
  // same lanes as the packed plan. Cam B and the Tascam, with nothing synced,
  // keep lanes of their own under the names the completion gave them.
  std::vector<std::string> ids;
  for (const Json& t : model["tracks"]) ids.push_back(t["id"].get<std::string>() + ":" + t["label"].get<std::string>());
  EXPECT_EQ(ids, (std::vector<std::string>{"v1:Cam B", "v0:Cam A", "a0:Cam A", "a1:Zoom", "a2:Tascam"}));
  // The completed plan is packed here on its own, apart from build, so the two can be compared row
  // by row through their ids.
  const Json packed = packJson(completed["plan"]);
  for (const Json& r : packed["placements"]) {
    const std::string want = r["kind"] == "video" ? "v" + std::to_string(r["videoTrack"].get<int>())
                                                  : "a" + std::to_string(r["audioTrack"].get<int>());
    for (const Json& k : model["clips"]) {
      if (k["id"] == r["id"]) {
        EXPECT_EQ(k["trackId"], want) << r["id"];
      }
    }
  }
  // Taken by position, so this also relies on the order in which the model lists its clips.
  const Json& camA = model["clips"][1];
  EXPECT_EQ(camA["codec"], "h264");
  EXPECT_EQ(camA["timecode"], "10:00:00:00");
  EXPECT_EQ(camA["hasAudio"], true);
  EXPECT_EQ(camA["deviceLabel"], "Cam A");
}

TEST(Build, EmptyPlanAndLeftoverDroppedSources) {
  const Json inv = timeline_test::inventory();
  Json result = {{"plan", {{"placements", Json::array()}, {"trackLabels", Json::array()}}},
                 {"report", {{"sequenceFps", 25}}}};
  // No frame rate is passed this time, unlike in the test above; the report carries one.
  Json model = toJson(build(timeline_test::readInventory(inv).entries, readCompletedResult(result)));
  EXPECT_EQ(model["clips"], Json::array());
  // Even without clips the model lasts 2 s, so the window has a timeline to draw.
  EXPECT_EQ(model["durationSec"], 2);
  // Files are counted from the clips in the model, so the count is 0 although the inventory has
  // entries.
  EXPECT_EQ(model["stats"]["files"], 0);

  // Sources the completion could not place (not in the inventory here): from
  // 2 s on, 5 s when the duration is unknown, on a track that exists.
  result["report"]["dropped"] = {{{"id", "s7"}, {"kind", "video"}, {"name", "x.mov"}, {"reason", "PROBE_FAILED"}},
                                 {{"id", "s8"}, {"kind", "audio"}, {"name", "y.wav"}}};
  // Files are looked up in the inventory by path. The path of s7 is unknown there, so its duration
  // falls back to 5 s; the path of s8 is found, which gives it 20 s, a codec and two channels.
  result["report"]["sourcePaths"] = {{"s7", "/gone/x.mov"}, {"s8", "/shoot/Tascam/T9.WAV"}};
  model = toJson(build(timeline_test::readInventory(inv).entries, readCompletedResult(result)));
  ASSERT_EQ(model["clips"].size(), 2u);
  EXPECT_EQ(model["clips"][0]["atSec"], 2);
  EXPECT_EQ(model["clips"][0]["durationSec"], 5);
  EXPECT_EQ(model["clips"][0]["reason"], "PROBE_FAILED");
  EXPECT_EQ(model["clips"][0]["dropped"], true);
  // The key is left out altogether, not written as null like the other facts that are not known.
  EXPECT_FALSE(model["clips"][0].contains("driftPpm"));
  // s7 covers 2-7 s, and 1 s is left free before the next clip.
  EXPECT_EQ(model["clips"][1]["atSec"], 8);
  EXPECT_EQ(model["clips"][1]["durationSec"], 20);
  // The report gave no reason for s8, so the model fills in this one.
  EXPECT_EQ(model["clips"][1]["reason"], "NO_COMMON_AUDIO");
  // The last clip ends at 8 + 20 = 28 s, and the model adds 1 s after it.
  EXPECT_EQ(model["durationSec"], 29);
  std::set<std::string> trackIds;
  for (const Json& t : model["tracks"]) trackIds.insert(t["id"].get<std::string>());
  // The plan has no placements and no labels, so the tracks these clips name must be made for
  // them; otherwise a clip would point at a lane the window does not have.
  for (const Json& c : model["clips"]) EXPECT_TRUE(trackIds.count(c["trackId"].get<std::string>())) << c["trackId"];
  EXPECT_EQ(model["stats"]["tail"], 2);

  // The window reads these clips as text: no driftPpm or deviceId, whole
  // numbers without a fraction, the inventory's facts when the file is known.
  const std::string written[] = {
      R"({"id":"tail-s7","sourceId":"s7","name":"x.mov","path":"/gone/x.mov","kind":"video","trackId":"v0",)"
      R"("audioTrackId":null,"atSec":2,"durationSec":5,"inSec":0,"outSec":5,"status":"tail","reason":"PROBE_FAILED",)"
      R"("rollingByClock":null,"confidence":null,"timecodePlaced":false,"deviceKey":null,"deviceLabel":null,"codec":null,"fps":null,)"
      R"("channels":0,"timecode":null,"hasAudio":false,"corrected":false,"dropped":true})",
      R"({"id":"tail-s8","sourceId":"s8","name":"y.wav","path":"/shoot/Tascam/T9.WAV","kind":"audio",)"
      R"("trackId":"a0","audioTrackId":null,"atSec":8,"durationSec":20,"inSec":0,"outSec":20,"status":"tail",)"
      R"("reason":"NO_COMMON_AUDIO","rollingByClock":null,"confidence":null,"timecodePlaced":false,"deviceKey":null,"deviceLabel":null,)"
      R"("codec":"pcm_s24le","fps":null,"channels":2,"timecode":null,"hasAudio":true,"corrected":false,"dropped":true})",
  };
  // Compared as text, because a check on values would accept 2.0 for 2 and would not notice a
  // change in key order.
  for (std::size_t i = 0; i < std::size(written); ++i) EXPECT_EQ(toJsonText(model["clips"][i]), written[i]);
}

// Whether others rolled beside a clip that is not synced, from what the clock
// rescue did with it: the window tells "nothing else was rolling" from "its
// sound matched nothing that was".
TEST(RollingByClock, FromTheClockRescue) {
  // bySource lists only the sources the rescue passed over, each with its reason. A source that is
  // not in it, like "tried", was compared with partners rolling at the same time.
  const Json skips = {{"bySource", {{"lone", "NO_OVERLAPPING_PARTNER"}, {"noclock", "NO_WALL_CLOCK"}}},
                      {"modelRefused", false}};
  struct Case {
    const char* why;
    Json report;
    const char* source;
    // An empty value means it cannot be told, which must stay apart from false, meaning that
    // nothing else was rolling.
    std::optional<bool> rolling;
  };
  // "tried" is missing from the skips in three cases but gives true in only one. Its absence
  // counts only when the report has clock facts and the model was not refused; with a refused
  // model or an empty report the answer stays empty.
  const Case cases[] = {
      {"no partner overlaps it by the clocks", {{"clockModel", {{"refused", false}}}, {"clockRescueSkips", skips}},
       "lone", false},
      {"the rescue tried partners rolling beside it", {{"clockModel", {{"refused", false}}}, {"clockRescueSkips", skips}},
       "tried", true},
      {"no wall clock: cannot tell", {{"clockModel", {{"refused", false}}}, {"clockRescueSkips", skips}}, "noclock",
       std::nullopt},
      {"a refused clock model cannot tell",
       {{"clockModel", {{"refused", true}}}, {"clockRescueSkips", {{"bySource", Json::object()}, {"modelRefused", true}}}},
       "tried", std::nullopt},
      {"a solve from the cache carries no clock facts", Json::object(), "tried", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(rollingByClock(readCompletedReport(c.report), c.source), c.rolling);
  }
}

}  // namespace
}  // namespace corvanite::timeline
