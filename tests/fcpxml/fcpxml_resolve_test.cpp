// The Resolve writer: its refusals as one table, and its document.
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include "engine/export/fcpxml/fcpxml-resolve.h"
#include "fcpxml-test-support.h"

namespace corvanite::fcpxml_resolve {
namespace {

using fcpxml::testing::fixture;

// Checks build(), which turns export rows and options into a Resolve document and a report. A JSON
// table, where each case is a patch on one base input, fixes which inputs are refused and with
// what code and text. The fixture class works from hand-made rows instead: it parses the returned
// XML with pugixml and reads lanes, offsets and assets back from it. buildDoc() has to run before
// a test looks at built or doc, because it fills both.
struct Input {
  std::vector<ExportRow> rows;
  BuildOptions options;
};

// Every key is read with at(), which throws when it is absent, so an incomplete base fails the
// test instead of running on default options.
Input inputFrom(const Json& j) {
  Input in;
  for (const Json& r : j.at("rows")) in.rows.push_back(fcpxml::rowFromJson(r));
  const Json& o = j.at("options");
  in.options.fps = o.at("fps").get<double>();
  in.options.width = o.at("width").get<double>();
  in.options.height = o.at("height").get<double>();
  in.options.name = o.at("name").get<std::string>();
  in.options.eventName = o.at("eventName").get<std::string>();
  return in;
}

TEST(FcpxmlResolveWriter, RefusalsFromFixtures) {
  const Json table = fixture("resolve-cases.json");
  for (const Json& c : table.at("cases")) {
    SCOPED_TRACE(c.at("why").get<std::string>());
    // patch() returns a changed copy, so the base stays as it was and no case sees the edits of
    // another.
    const Input in = inputFrom(table.at("base").patch(c.at("patch")));
    const auto built = build(in.rows, in.options);
    const std::string code = c.at("code").get<std::string>();
    // An empty code marks a case that must be accepted after its patch.
    if (code.empty()) {
      EXPECT_TRUE(built.ok()) << built.failure().detail;
    } else {
      // This has to be an ASSERT: the lines below read failure(), which needs a refused result. It
      // also ends the whole table at the first case that is wrongly accepted.
      ASSERT_FALSE(built.ok());
      EXPECT_EQ(built.failure().code, code);
      EXPECT_EQ(built.failure().detail, c.at("message").get<std::string>());
    }
  }
}

class FcpxmlResolveDocument : public ::testing::Test {
 protected:
  // The tests pass -1 for a track the row does not use. Fields not listed here, such as
  // keepCameraAudio, durationSec and audioStreams, keep their ExportRow defaults until a test sets
  // them.
  static ExportRow row(const char* kind, const char* name, const char* path, double at, double in, double out,
                       double videoTrack, double audioTrack) {
    ExportRow r;
    r.kind = kind;
    r.name = name;
    r.mediaPath = path;
    r.atSec = at;
    r.inSec = in;
    r.outSec = out;
    r.videoTrack = videoTrack;
    r.audioTrack = audioTrack;
    return r;
  }
  pugi::xml_node sequenceGap() const { return doc.select_node("/fcpxml/library/event/project/sequence/spine/gap").node(); }
  // The ASSERT macros need a function returning void, and they leave only this helper, not the
  // test that called it.
  void buildDoc(const std::vector<ExportRow>& rows, double fps = 25) {
    BuildOptions options;
    options.fps = fps;
    options.name = "Day 1";
    auto r = build(rows, options);
    ASSERT_TRUE(r.ok()) << r.failure().detail;
    built = *r;
    ASSERT_TRUE(doc.load_string(built.xml.c_str()));
  }
  Built built;
  pugi::xml_document doc;
};

TEST_F(FcpxmlResolveDocument, DenseLanesSourcesAndDurations) {
  ExportRow camA = row("video", "A\tone", "/s/A.mov", 2, 10, 20, 2, -1);
  camA.keepCameraAudio = false;
  ExportRow camB = row("video", "B", "/s/B.mov", 2.0004, 0, 5, 5, -1);
  camB.keepCameraAudio = false;
  camB.durationSec = 60;
  ExportRow rec1 = row("audio", "R1", "/s/R1.wav", 2, 0, 4, -1, 1);
  // The second of two stereo streams: the index counts from 0, while the srcID expected below
  // counts from 1 and so is 2.
  rec1.audioStreams = fcpxml::StreamLayout{1, {2, 2}};
  ExportRow rec3 = row("audio", "", "/s/R3.wav", 2, 0, 4, -1, 3);
  ExportRow camC = row("video", "C", "/s/A.mov", 30, 40, 45, 2, -1);
  camC.keepCameraAudio = false;
  // Only this row states how long A.mov is. camA uses the same file without a length, and the
  // shared asset must still come out at 60 s.
  camC.durationSec = 60;
  buildDoc({camA, camB, rec1, rec3, camC});

  // Names are cleaned like every name the documents carry: a tab becomes a space.
  EXPECT_NE(built.xml.find("name=\"A one\""), std::string::npos);
  EXPECT_EQ(built.xml.find("<!DOCTYPE"), std::string::npos);
  std::vector<std::string> lanes, offsets, srcIds;
  for (pugi::xml_node n : sequenceGap().children()) {
    lanes.push_back(n.attribute("lane").value());
    offsets.push_back(n.attribute("offset").value());
    srcIds.push_back(n.attribute("srcID").value());
  }
  // Used tracks are packed without gaps: picture tracks 2 and 5 become lanes 0 and 1, sound tracks
  // 1 and 3 become -1 and -2.
  EXPECT_EQ(lanes, (std::vector<std::string>{"0", "1", "-1", "-2", "0"}));
  EXPECT_EQ(offsets[0], "0/25s");
  EXPECT_EQ(offsets[1], "400/1000000s");  // 0.4 ms off the frame
  // C starts at 30 s and the origin is 2 s, so 28 s at 25 fps gives 700 frames.
  EXPECT_EQ(offsets[4], "700/25s");
  EXPECT_EQ(srcIds, (std::vector<std::string>{"", "", "2", "", ""}));
  // The second audio element is rec3, whose empty name is replaced by its file name.
  EXPECT_EQ(std::string(sequenceGap().child("audio").next_sibling("audio").attribute("name").value()), "R3.wav");

  // One asset per file, declared as long as the whole file.
  pugi::xml_node asset = doc.select_node("//asset[@name='A.mov']").node();
  EXPECT_STREQ(asset.attribute("duration").value(), "60000000/1000000s");
  EXPECT_STREQ(asset.attribute("hasVideo").value(), "1");
  // Both rows that use A.mov have camera sound switched off, so the attribute is left out
  // altogether.
  EXPECT_TRUE(asset.attribute("hasAudio").empty());
  EXPECT_EQ(built.report.assets, 4);
  EXPECT_EQ(built.report.videoLanes, 2);
  EXPECT_EQ(built.report.audioLanes, 2);
  EXPECT_DOUBLE_EQ(built.report.originSec, 2);
  EXPECT_DOUBLE_EQ(built.report.durationSec, 33);  // from 2 s to the end of C at 35 s
  EXPECT_EQ(toJson(built.report)["format"], "FCPXML 1.10");
}

// The camera row has a picture track and a sound track and leaves keepCameraAudio at its default,
// so one row yields a video and an audio element. Sound tracks 0 and 1 then fill lanes -1 and -2.
TEST_F(FcpxmlResolveDocument, CameraSoundGetsItsOwnElementOnItsLane) {
  ExportRow cam = row("video", "A", "/s/A.mov", 0, 0, 4, 0, 0);
  ExportRow rec = row("audio", "R", "/s/R.wav", 0, 0, 4, -1, 1);
  buildDoc({cam, rec});
  std::vector<std::string> seen;
  for (pugi::xml_node n : sequenceGap().children()) seen.push_back(std::string(n.name()) + n.attribute("lane").value());
  EXPECT_EQ(seen, (std::vector<std::string>{"video0", "audio-1", "audio-2"}));
  EXPECT_STREQ(doc.select_node("//asset[@name='A.mov']").node().attribute("hasAudio").value(), "1");
}

TEST_F(FcpxmlResolveDocument, OriginTakenDownToAFrameKeepsPicturesOnFrames) {
  const double fps = 30000.0 / 1001;
  // The recorder starts first, at about frame 284.87, and so sets the origin. Taken down to frame
  // 284, it puts the picture of frame 300 at exactly 16 frames; unrounded, the picture would sit
  // at about 15.13.
  ExportRow rec = row("audio", "R", "/s/R.wav", 9.50501, 0, 20, -1, 0);
  ExportRow cam = row("video", "A", "/s/A.mov", 300 * 1001.0 / 30000, 0, 90 * 1001.0 / 30000, 0, -1);
  cam.keepCameraAudio = false;
  buildDoc({rec, cam}, fps);
  const auto offset = fcpxml::testing::parseTime(sequenceGap().child("video").attribute("offset").value());
  EXPECT_EQ(offset.den, 30000);
  // One frame is 1001/30000 s, so a numerator divisible by 1001 means a whole number of frames.
  EXPECT_EQ(offset.num % 1001, 0);
  EXPECT_STREQ(doc.select_node("//format").node().attribute("frameDuration").value(), "1001/30000s");
}

}  // namespace
}  // namespace corvanite::fcpxml_resolve
