/*
 * Checks how a folder inventory and a finished sync result are joined into the input for the XML.
 * Placement rows find their file in the inventory and take from it what they lack. Included files
 * without a row go to the shelf, or are reported as missing if the result excluded their path. The
 * two fixture functions return fresh JSON on each call, so a test can break its copy without
 * touching the others. The tests cover the full join, the inputs that must be refused and the
 * colour of shelf clips.
 */
#include <gtest/gtest.h>

#include "engine/export/premiere/premiere-xml.h"
#include "tests/support/inventory-record.h"

namespace corvanite::premiere_xml {
namespace {

// The entries are chosen to end differently: src-a and src-b have rows, src-c has none and goes to
// the shelf, src-d is excluded by the result, and src-e is excluded by the inventory itself and
// does not count as included.
Json inventory() {
  return Json::parse(R"({
    "schema": "corvanite-sync-folder-inventory", "version": 1, "rootName": "Day1",
    "entries": [
      {"id": "src-a", "absolutePath": "/shoot/A/A001.MOV", "classification": "video", "decision": "include",
       "durationSec": 60, "video": {"width": 3840, "height": 2160, "frameRate": 25},
       "audio": {"channels": 2, "sampleRate": 48000, "streams": [
         {"index": 0, "channels": 2}, {"index": 1, "channels": 2}, {"index": 2, "channels": 1}]},
       "metadata": {"timecode": "01:00:00:00"}, "deviceId": "dev-a", "sessionId": "ses-1"},
      {"id": "src-b", "absolutePath": "/shoot/R/ZOOM0001.WAV", "classification": "audio", "decision": "include",
       "durationSec": 600, "video": null, "audio": {"channels": 2, "sampleRate": 96000},
       "metadata": {"timecode": ""}, "deviceId": "dev-r", "sessionId": "ses-1"},
      {"id": "src-c", "absolutePath": "/shoot/B/B001.MOV", "classification": "video", "decision": "include",
       "durationSec": 30, "video": {"width": 1920, "height": 1080, "frameRate": 25},
       "audio": {"channels": 2, "sampleRate": 48000}, "metadata": {"timecode": ""}, "deviceId": "dev-b"},
      {"id": "src-d", "absolutePath": "/shoot/B/B002.MOV", "classification": "video", "decision": "include",
       "durationSec": 20, "video": {"width": 1920, "height": 1080, "frameRate": 25},
       "audio": null, "metadata": {"timecode": ""}, "deviceId": "dev-b"},
      {"id": "src-e", "absolutePath": "/shoot/A/A001.THM", "classification": "sidecar", "decision": "exclude"}
    ],
    "groups": {"devices": [{"id": "dev-a", "kind": "video"}, {"id": "dev-b", "kind": "video"},
                           {"id": "dev-r", "kind": "audio"}, {"id": "", "kind": "audio"}]}
  })");
}

// The rows carry gaps and flaws on purpose: an empty name, an empty nodeId with the id in
// originalNodeId instead, a timecode with a control character and a trailing space, and a
// confidence that is text. The stream number for A001.MOV counts from 0, so 1 is its second
// stream.
Json engineResult() {
  return Json::parse(R"({
    "plan": {"placements": [
      {"id": "s0_video0", "kind": "video", "name": "", "nodeId": "src-a", "mediaPath": "/shoot/A/A001.MOV",
       "inSec": 0, "outSec": 60, "atSec": 3, "videoTrack": 0, "audioTrack": 0, "keepCameraAudio": true,
       "sourceRole": "camera", "deviceId": "dev-a", "matchState": "matched", "syncGroupId": "sync-group-1",
       "syncSourceId": "s0", "frameOffset": 0, "frameOffsetFps": 25, "matchEvidence": [], "confidence": 12.5,
       "labelColor": 9, "sourceTimecode": "\u0001 02:00:00:00 "},
      {"id": "s1_audio0", "kind": "audio", "name": "ZOOM0001.WAV", "nodeId": "", "originalNodeId": "src-b",
       "mediaPath": "/shoot/R/ZOOM0001.WAV", "inSec": 0, "outSec": 600, "atSec": 0, "videoTrack": -1,
       "audioTrack": 1, "parentVideoId": null, "matchState": "matched", "syncGroupId": "sync-group-1",
       "syncSourceId": "s1", "confidence": "NaN", "labelColor": 13}
    ], "trackLabels": [], "outputContract": null},
    "report": {"sequenceFps": 25, "audioStreamByPath": {"/shoot/A/A001.MOV": 1},
               "excludedSourcePaths": ["/shoot/B/B002.MOV"]}
  })");
}

TEST(PremiereFromFolder, JoinsRowsAndAccountsForEveryFile) {
  FolderOptions options;
  options.jobId = "export-1";
  options.sequenceName = "Day1 · synced";
  options.labelColors = timeline::readColorChoice(Json{{"mode", "device"}, {"tail", 4}});
  const auto result = fromFolder(corvanite::testing::readInventory(inventory()), corvanite::timeline::readCompletedResult(engineResult()), options);
  ASSERT_TRUE(result.ok()) << result.failure().code;
  const Json input = toJson(result->input);

  EXPECT_EQ(input["fps"], 25);
  // src-a runs 60 s at this size; the two smaller videos reach 30 + 20 = 50 s together.
  EXPECT_EQ(input["width"], 3840) << "the longest-running size wins";
  ASSERT_EQ(input["placements"].size(), 2u);
  const Json& cam = input["placements"][0];
  EXPECT_EQ(cam["name"], "A001.MOV") << "empty row name falls back to the file name";
  // The channels of all three streams are kept, because the XML has to declare the whole file even
  // though one stream is used.
  EXPECT_EQ(cam["audioStreams"], Json::parse(R"({"index":1,"channels":[2,2,1]})"));
  EXPECT_EQ(cam["audioChannels"], 2) << "the listened stream's channels";
  // The row says hour 2 and the entry hour 1, which shows whose value wins.
  EXPECT_EQ(cam["sourceTimecode"], "02:00:00:00") << "cleaned, the row's over the entry's";
  // The camera row names no parent, so its sound is tied to its own file. The recorder's explicit
  // null stays null below.
  EXPECT_EQ(cam["parentVideoId"], "src-a");
  EXPECT_EQ(cam["channelId"], "embedded");
  EXPECT_EQ(cam["sessionId"], "ses-1") << "the entry's session when the row has none";
  const Json& rec = input["placements"][1];
  EXPECT_EQ(rec["nodeId"], "src-b") << "joined by originalNodeId";
  EXPECT_EQ(rec["parentVideoId"], nullptr);
  EXPECT_EQ(rec["sampleRate"], 96000);
  EXPECT_EQ(rec["deviceId"], "dev-r") << "the entry's device when the row has none";
  EXPECT_EQ(rec["confidence"], 0) << "a non-number counts as absent";

  // src-c goes to the shelf on its device's new lanes; src-d's path was excluded.
  ASSERT_EQ(input["unmatched"].size(), 1u);
  const Json& shelf = input["unmatched"][0];
  EXPECT_EQ(shelf["id"], "src-c");
  // The camera uses video lane 0, and the recorder's -1 does not count as a lane, so 1 is next. In
  // audio, lanes 0 and 1 are taken, so the shelf clip gets 2.
  EXPECT_EQ(shelf["videoTrack"], 1) << "next video lane after the rows' highest";
  EXPECT_EQ(shelf["audioTrack"], 2) << "next audio lane after the rows' highest";
  EXPECT_EQ(shelf["labelColor"], 4) << "the colour choice's tail colour";
  EXPECT_EQ(shelf["reason"], "NO_COMMON_AUDIO");
  // The parts must add up to the files included: 2 placed + 1 unmatched + 1 missing = 4.
  EXPECT_EQ(toJson(result->accounting), Json::parse(R"({"included":4,"placed":2,"unmatched":1,"missing":["src-d"]})"));
}

// Each case spoils one side of the join and leaves the other intact, so the code returned can be
// traced to that one change.
TEST(PremiereFromFolder, RefusesWhatCannotBeJoined) {
  struct Case {
    const char* why;
    Json report;
    Json engine;
    const char* code;
  };
  Json noDevices = inventory();
  noDevices["groups"].erase("devices");
  Json repeated = inventory();
  // Entry 2 is src-c, which now repeats the id of src-a. An id that stands for two files cannot be
  // joined.
  repeated["entries"][2]["id"] = "src-a";
  Json unknownRow = engineResult();
  // This row's nodeId is empty, so originalNodeId is the id that decides the join.
  unknownRow["plan"]["placements"][1]["originalNodeId"] = "src-zz";
  const Case cases[] = {
      {"inventory without devices", noDevices, engineResult(), "FOLDER_XML_INPUT_INVALID"},
      {"plan without placements", inventory(), Json{{"plan", Json::object()}}, "FOLDER_XML_INPUT_INVALID"},
      {"an included id repeats", repeated, engineResult(), "FOLDER_XML_ENTRY_INVALID"},
      {"a row whose file is not in the inventory", inventory(), unknownRow, "FOLDER_XML_ENTRY_MISSING"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const auto result = fromFolder(corvanite::testing::readInventory(c.report), corvanite::timeline::readCompletedResult(c.engine), FolderOptions{});
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.failure().code, c.code);
  }
}

TEST(PremiereFromFolder, ShelfColourFollowsTheChoice) {
  struct Case {
    Json choice;
    int colour;
  };
  // Without a choice the shelf colour is 11. Mode "none" gives -1 even though a tail colour is
  // set. A tail of 22 is not accepted and falls back to 11.
  const Case cases[] = {{nullptr, 11}, {Json{{"mode", "none"}, {"tail", 4}}, -1}, {Json{{"tail", 22}}, 11}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.choice.dump());
    FolderOptions options;
    options.labelColors = timeline::readColorChoice(c.choice);
    const auto result = fromFolder(corvanite::testing::readInventory(inventory()), corvanite::timeline::readCompletedResult(engineResult()), options);
    ASSERT_TRUE(result.ok());
    // Stops the test here if the shelf is empty, before the next line reads its first row.
    ASSERT_EQ(result->input.unmatched.size(), 1u);
    EXPECT_EQ(result->input.unmatched[0].labelColor, c.colour);
  }
}

}  // namespace
}  // namespace corvanite::premiere_xml
