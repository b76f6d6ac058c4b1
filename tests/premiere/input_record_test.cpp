/*
 * Checks two steps that come before a build: reading a JSON record into PremiereXmlInput and
 * writing it back, and stamping matching timecodes on its rows. The stamping test makes its input
 * through the same reader, so it relies on the fields the reader fills. Stamping changes the input
 * in place and returns that same object.
 */
#include <gtest/gtest.h>

#include "engine/export/premiere/premiere-xml-input.h"
#include "premiere-fixtures.h"

namespace corvanite::premiere_xml {
namespace {

using testing::loadFixture;

// Written back, a record reads as it was read, its unknown keys kept.
TEST(PremiereInputRecord, WriteThenReadKeepsEveryField) {
  struct Case {
    const char* why;
    Json input;
  };
  // Fields hold values of unexpected types, and unknown keys sit at several levels of the record.
  Json odd = Json::parse(R"({"fps": 25, "placements": [{"kind": "video", "syncGroupId": 7, "confidence": "x",
    "matchEvidence": "none", "audioStreams": {"index": 1, "channels": [2, 40]}, "note": "kept"}],
    "outputContract": {"schema": "s", "own": 1}, "trackLabels": [{"kind": "video", "trackIndex": 0, "name": 5,
    "colour": "red"}], "later": true})");
  const Case cases[] = {
      {"the gate fixture", loadFixture("gate-input.json")},
      {"values of other types and unknown keys", odd},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const PremiereXmlInput read = readPremiereXmlInput(c.input);
    const Json written = toJson(read);
    // The second writing is compared with the first and not with the input, because reading may
    // change a value once: the name 5 becomes "5" and channel 40 becomes 32. After that nothing
    // may move.
    EXPECT_EQ(toJson(readPremiereXmlInput(written)), written);
  }
  const PremiereXmlInput read = readPremiereXmlInput(odd);
  const Json written = toJson(read);
  EXPECT_EQ(written["later"], true);
  EXPECT_EQ(written["placements"][0]["note"], "kept");
  EXPECT_EQ(written["placements"][0]["syncGroupId"], 7) << "a group id of another type is written as given";
  EXPECT_EQ(written["placements"][0]["confidence"], "x");
  EXPECT_EQ(written["placements"][0]["matchEvidence"], "none");
  EXPECT_EQ(written["placements"][0]["audioStreams"], Json::parse(R"({"index": 1, "channels": [2, 32]})"));
  EXPECT_EQ(written["outputContract"], odd["outputContract"]);
  EXPECT_EQ(written["trackLabels"][0], Json::parse(R"({"kind": "video", "trackIndex": 0, "name": "5", "colour": "red"})"));
}

// The timecode is one hour plus atSec less inSec less the programme start, counted in the row's
// rate. At 25 fps, 12.5 s is 312.5 frames, rounded to 313, or 12 s and 13 frames. At 29.97, 60 s
// is 1798.2 frames, so 1798, which counted by 30 is 59 s and 28 frames.
TEST(StampMatchingTimecode, CountsFromTheProgrammesFirstFrameInEachCamerasOwnFrames) {
  struct Case {
    const char* why;
    Json row;
    double programmeStartSec;
    const char* timecode;
    double rate;
  };
  const Case cases[] = {
      {"25 fps camera at 12.5 s: 312.5 frames round up", {{"kind", "video"}, {"atSec", 12.5}, {"inSec", 0}, {"sourceFrameRate", 25}},
       0, "01:00:12:13", 25},
      {"29.97 camera counted at nominal 30 without drop frame",
       {{"kind", "video"}, {"atSec", 61}, {"inSec", 1}, {"sourceFrameRate", 30000.0 / 1001}}, 0, "01:00:59:28",
       30000.0 / 1001},
      {"the same clip when the programme starts at 100 s", {{"kind", "video"}, {"atSec", 112.5}, {"inSec", 0}, {"sourceFrameRate", 25}},
       100, "01:00:12:13", 25},
      {"audio counts at the sequence rate", {{"kind", "audio"}, {"atSec", 2}, {"inSec", 0}, {"sourceFrameRate", 24}},
       0, "01:00:02:00", 50},
      {"an in-point before the programme start", {{"kind", "video"}, {"atSec", 0}, {"inSec", 2}, {"sourceFrameRate", 25}},
       0, "00:59:58:00", 25},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // The audio row placed first only sets where the programme starts; the row under test is at
    // index 1.
    PremiereXmlInput input = readPremiereXmlInput(
        Json{{"placements", {{{"kind", "audio"}, {"atSec", c.programmeStartSec}, {"inSec", 0}}, c.row}},
             {"unmatched", {{{"kind", "video"}, {"inSec", 0}, {"sourceFrameRate", 25}}}}});
    PremiereXmlInput& same = stampMatchingTimecode(input, 50);
    EXPECT_EQ(&same, &input);
    EXPECT_EQ(input.placements[1].sourceTimecode, c.timecode);
    // A missing rate turns into 0, which fails against each expected rate.
    EXPECT_DOUBLE_EQ(input.placements[1].sourceFrameRate.value_or(0), c.rate);
    // An unmatched row has no place in the programme, so its in-point of 0 gives zero and not the
    // one-hour start.
    EXPECT_EQ(input.unmatched[0].sourceTimecode, "00:00:00:00");
    EXPECT_TRUE(input.matchingTimecode);
  }
}

}  // namespace
}  // namespace corvanite::premiere_xml
