// Both FCPXML exports of a realistic edited plan, and the Final Cut document.
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <fstream>
#include <map>

#include "../support/inventory-record.h"
#include "../support/temp-folder.h"
#include "engine/export/fcpxml/fcpxml-finalcut.h"
#include "engine/export/fcpxml/fcpxml-media-start.h"
#include "engine/export/export-file.h"
#include "engine/export/fcpxml/fcpxml.h"
#include "fcpxml-test-support.h"

namespace corvanite::fcpxml {
namespace {

using testing::fixture;
using testing::parseTime;
using testing::Rational;

// Two cameras (29.97 and 25 fps files) and a recorder in one sync group at
// sub-frame offsets, a second take of camera A, an unsynced recorder file
// placed by timecode and an unsynced camera file on the shelf. The media are
// small real files in a private folder.
class FcpxmlShoot : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fixtures' media paths point into this folder, so every file has to exist before an
    // export checks its media; the counts of 6 found files rest on it.
    for (const char* name : {"A001.mov", "A002.mov", "B001.mov", "B002.mov", "R001.wav", "R002.wav"}) {
      std::ofstream(temp.path() / name) << "media " << name;
    }
    inventory = fixture("shoot-inventory.json", temp.path().string());
    engine = fixture("shoot-edited.json", temp.path().string());
  }
  // Puts the document on disk because xmllint reads a file. A failed write is reported with
  // EXPECT, since ASSERT cannot be used in a function that returns a value.
  std::string save(const std::string& name, const std::string& xml) {
    const auto path = temp.path() / name;
    EXPECT_TRUE(exporting::writeExportFile(path, xml).ok());
    return path.string();
  }
  // Builds from the inventory and engine members as they are at the time of the call, so a test
  // changes those first. After a failed build it returns an empty export, and the caller's checks
  // then fail without reading a result that is not there.
  FinalCutExport finalCut(FinalCutOptions options = {}) {
    if (options.name.empty()) options.name = "Shoot Day 1";
    auto built = buildFinalCut(corvanite::testing::inventoryEntries(inventory), corvanite::timeline::readCompletedResult(engine), options);
    EXPECT_TRUE(built.ok()) << built.failure().detail;
    return built.ok() ? *built : FinalCutExport{};
  }
  corvanite::testing::TempFolder temp;
  // Each test gets its own fixture object and SetUp loads both again, so edits made by one test do
  // not reach the next.
  Json inventory, engine;
};

// Asset ids that carry a picture. Clips name their asset by id in "ref", so this set tells picture
// clips from sound-only ones.
std::set<std::string> pictureAssets(const pugi::xml_document& doc) {
  std::set<std::string> ids;
  for (auto a : doc.select_nodes("//asset[@hasVideo='1']")) ids.insert(a.node().attribute("id").value());
  return ids;
}

TEST_F(FcpxmlShoot, ResolveIsValidAndKeepsPicturesOnNtscFrames) {
  SKIP_WITHOUT_DTD("FCPXMLv1_10.dtd");
  ResolveOptions options;
  // The two escaped bytes are a middle dot in UTF-8, so the name also takes a non-ASCII character
  // through the writer and the DTD check.
  options.name = "Shoot Day 1 \xC2\xB7 synced";
  auto built = buildResolve(corvanite::testing::inventoryEntries(inventory), corvanite::timeline::readCompletedResult(engine), options);
  ASSERT_TRUE(built.ok()) << built.failure().detail;
  EXPECT_EQ(built->mediaCount, 6);
  EXPECT_EQ(built->verified.total, 6);
  EXPECT_EQ(built->verified.ok, 6);
  const std::string path = save("resolve.fcpxml", built->xml);
  EXPECT_EQ(testing::dtdProblems(path, testing::dtdPath("FCPXMLv1_10.dtd")), "");

  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(built->xml.c_str()));
  int pictures = 0;
  for (auto v : doc.select_nodes("//spine/gap/video")) {
    SCOPED_TRACE(v.node().attribute("name").value());
    const Rational offset = parseTime(v.node().attribute("offset").value());
    // A frame at 29.97 lasts 1001/30000 s, so a time on the grid has a numerator divisible by
    // 1001: 2002/30000s is frame 2. The check needs the fraction unreduced, as 1001/15000s would
    // fail it.
    EXPECT_EQ(offset.den, 30000);
    EXPECT_EQ(offset.num % 1001, 0);
    ++pictures;
  }
  // Both takes of camera A and both files of camera B, the unsynced one included.
  EXPECT_EQ(pictures, 4);
  EXPECT_STREQ(doc.select_node("//audio[@name='R001.wav']").node().attribute("srcID").value(), "2");
}

TEST_F(FcpxmlShoot, FinalCutIsValidWithFramesLanesAndMulticam) {
  SKIP_WITHOUT_DTD("FCPXMLv1_11.dtd");
  const FinalCutExport fc = finalCut();
  EXPECT_TRUE(fc.multicam);
  EXPECT_EQ(fc.mediaCount, 6);
  EXPECT_EQ(fc.verified.ok, 6);
  const std::string path = save("finalcut.fcpxml", fc.xml);
  EXPECT_EQ(testing::dtdProblems(path, testing::dtdPath("FCPXMLv1_11.dtd")), "");

  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(fc.xml.c_str()));
  const auto pictures = pictureAssets(doc);
  EXPECT_STREQ(doc.select_node("//format").node().attribute("frameDuration").value(), "1001/30000s");
  EXPECT_STREQ(doc.select_node("//format").node().attribute("name").value(), "FFVideoFormat1080p2997");

  // Every picture, in the project and in the angles, on a 29.97 frame.
  for (auto c : doc.select_nodes("//asset-clip")) {
    const pugi::xml_node clip = c.node();
    // Sound-only clips are left out because recorders may sit between frames; the grid is a rule
    // for pictures.
    if (!pictures.contains(clip.attribute("ref").value())) continue;
    SCOPED_TRACE(clip.attribute("name").value());
    for (const char* attr : {"offset", "duration"}) {
      const Rational t = parseTime(clip.attribute(attr).value());
      EXPECT_EQ(t.den, 30000);
      EXPECT_EQ(t.num % 1001, 0) << attr;
    }
  }

  // No two clips of one lane overlap.
  std::map<std::string, std::vector<std::pair<long long, long long>>> lanes;
  const pugi::xml_node gap = doc.select_node("//project/sequence/spine/gap").node();
  for (pugi::xml_node clip : gap.children("asset-clip")) {
    const Rational at = parseTime(clip.attribute("offset").value());
    const Rational dur = parseTime(clip.attribute("duration").value());
    // Offset and duration must share a denominator, or adding their numerators would not give the
    // clip's end.
    ASSERT_EQ(at.den, dur.den);
    lanes[clip.attribute("lane").value()].push_back({at.num, at.num + dur.num});
  }
  EXPECT_EQ(lanes.size(), 3u);  // v1, v2, and the recorders after two camera-sound lanes
  EXPECT_TRUE(lanes.contains("-3"));
  for (auto& [lane, spans] : lanes) {
    std::sort(spans.begin(), spans.end());
    // After sorting by start, comparing neighbours is enough. A clip may begin exactly where the
    // one before it ends.
    for (std::size_t k = 1; k < spans.size(); ++k) EXPECT_GE(spans[k].first, spans[k - 1].second) << lane;
  }

  // Multicam: one angle per synced device; its times are the project's.
  std::map<std::string, std::string> projectOffset;
  for (pugi::xml_node clip : gap.children("asset-clip")) {
    projectOffset[clip.attribute("name").value()] = clip.attribute("offset").value();
  }
  std::vector<std::string> angleNames;
  int angleClips = 0;
  for (auto a : doc.select_nodes("//multicam/mc-angle")) {
    angleNames.push_back(a.node().attribute("name").value());
    for (pugi::xml_node clip : a.node().children("asset-clip")) {
      // Clips are matched by name and their offsets compared as text. A name that is not in the
      // project looks up an empty string, which no written offset equals, so a stray clip fails
      // here too.
      EXPECT_EQ(projectOffset[clip.attribute("name").value()], clip.attribute("offset").value());
      ++angleClips;
    }
  }
  // The recorder's angle comes before the cameras. The ampersand is read back through the parser,
  // so it must have been escaped in the document.
  EXPECT_EQ(angleNames, (std::vector<std::string>{"REC 1 \u2014 Zoom & Co", "CAM 1 \u2014 A7S", "CAM 2 \u2014 GH5"}));
  EXPECT_EQ(angleClips, 4);  // the synced rows; the two unsynced files stay out
  EXPECT_STREQ(doc.select_node("//mc-angle").node().attribute("angleID").value(), "a-dev-rec");
  // The gap before camera A's second take closes exactly on it.
  const pugi::xml_node angleA = doc.select_node("//mc-angle[@angleID='v-dev-camA']").node();
  // The gap is looked for after the first clip, because an angle may also open with a gap.
  const pugi::xml_node secondGap = angleA.child("asset-clip").next_sibling("gap");
  const Rational gapAt = parseTime(secondGap.attribute("offset").value());
  const Rational gapDur = parseTime(secondGap.attribute("duration").value());
  // Adds the gap's start and length over 30000 and compares the text with the next clip's offset,
  // so even a rounding difference of one unit would show.
  EXPECT_EQ(std::to_string(gapAt.num + gapDur.num) + "/30000s",
            secondGap.next_sibling("asset-clip").attribute("offset").value());

  // Unsynced files carry the role; a camera file without sound plays picture only.
  const pugi::xml_node shelf = doc.select_node("//spine/gap/asset-clip[@name='B002.mov']").node();
  EXPECT_STREQ(shelf.attribute("videoRole").value(), "Not Synced");
  // The picture-only setting is separate from the clip being enabled, which is checked on the next
  // line: the shelf file still plays.
  EXPECT_STREQ(shelf.attribute("srcEnable").value(), "video");
  EXPECT_STREQ(shelf.attribute("enabled").value(), "1");
  EXPECT_STREQ(doc.select_node("//spine/gap/asset-clip[@name='R002.wav']").node().attribute("audioRole").value(),
               "Not Synced");
  EXPECT_STREQ(doc.select_node("//spine/gap/asset-clip[@name='R001.wav']").node().attribute("audioRole").value(),
               "dialogue");
  const pugi::xml_node recorder = doc.select_node("//asset[@name='R001.wav']").node();
  // The recorder's two sources hold three channels together, so neither count can stand in for the
  // other.
  EXPECT_STREQ(recorder.attribute("audioSources").value(), "2");
  EXPECT_STREQ(recorder.attribute("audioChannels").value(), "3");
  EXPECT_STREQ(recorder.attribute("audioRate").value(), "48000");
  EXPECT_EQ(std::string(recorder.attribute("uid").value()).size(), 32u);
}

// The event takes the name as given. The project adds the "synced" ending unless the name already
// has it, so it is never doubled. The multicam always adds its own ending to the full name, even
// after "synced". The clip that plays the multicam must carry the same name as its media.
TEST_F(FcpxmlShoot, FinalCutNames) {
  struct Case {
    std::string name, event, project, multicam;
  } cases[] = {
      {"Day 1", "Day 1", "Day 1 \xC2\xB7 synced", "Day 1 \xC2\xB7 Multicam"},
      {"Day 1 \xC2\xB7 synced", "Day 1 \xC2\xB7 synced", "Day 1 \xC2\xB7 synced",
       "Day 1 \xC2\xB7 synced \xC2\xB7 Multicam"},
      {"A & B", "A & B", "A & B \xC2\xB7 synced", "A & B \xC2\xB7 Multicam"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FinalCutOptions options;
    options.name = c.name;
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(finalCut(options).xml.c_str()));
    EXPECT_EQ(std::string(doc.select_node("//event").node().attribute("name").value()), c.event);
    EXPECT_EQ(std::string(doc.select_node("//project").node().attribute("name").value()), c.project);
    EXPECT_EQ(std::string(doc.select_node("//media[@id='rMC']").node().attribute("name").value()), c.multicam);
    EXPECT_EQ(std::string(doc.select_node("//mc-clip").node().attribute("name").value()), c.multicam);
  }
}

TEST_F(FcpxmlShoot, MulticamNeedsTwoSyncedDevices) {
  // A reference into the engine member, so the rows replaced below are the ones that finalCut()
  // exports.
  Json& rows = engine["plan"]["placements"];
  struct Case {
    std::vector<int> keep;  // plan rows left
    bool multicamWanted;
    bool multicam;
  } cases[] = {
      {{1, 3}, true, false},        // one synced camera (two takes)
      {{0, 1}, true, true},         // one camera and one recorder
      {{0, 1, 2, 3, 4, 5}, false, false},
  };
  // A copy taken before the loop empties the rows; each case picks its rows from it by index.
  const Json all = rows;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keep.size());
    rows = Json::array();
    for (int k : c.keep) rows.push_back(all[static_cast<std::size_t>(k)]);
    FinalCutOptions options;
    // Asking is not enough: two takes of one camera give no multicam although it is wanted, while
    // all six rows give none when it is not.
    options.multicam = c.multicamWanted;
    const FinalCutExport fc = finalCut(options);
    EXPECT_EQ(fc.multicam, c.multicam);
    // The flag and the document have to agree, since the flag is what gets reported about the
    // file.
    EXPECT_EQ(fc.xml.find("<mc-clip") != std::string::npos, c.multicam);
  }
}

// A device whose clips overlap (a recorder's own pieces under two cameras
// rolling together) is laid on as many angles as it needs: every clip is in
// the multicam, at its project time, and no angle plays two clips at once.
TEST_F(FcpxmlShoot, OverlapInsideOneDeviceGetsAnotherAngle) {
  SKIP_WITHOUT_DTD("FCPXMLv1_11.dtd");
  Json& rows = engine["plan"]["placements"];
  rows[3]["atSec"] = 30.0;  // camera A's second take now starts inside its first
  const std::string xml = finalCut().xml;
  EXPECT_EQ(testing::dtdProblems(save("overlap.fcpxml", xml), testing::dtdPath("FCPXMLv1_11.dtd")), "");
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(xml.c_str()));
  // Returns the angle's display name with the names of its children in order, gaps included, so
  // one comparison covers both what is in the angle and how it is laid out.
  auto namesIn = [&](const char* angleId) {
    std::vector<std::string> names;
    const pugi::xml_node angle = doc.select_node(("//mc-angle[@angleID='" + std::string(angleId) + "']").c_str()).node();
    for (pugi::xml_node n : angle.children()) names.push_back(n.attribute("name").value());
    return std::make_pair(std::string(angle.attribute("name").value()), names);
  };
  // The first take keeps the device's plain angle id and name. The take that overlaps it moves to
  // a second angle, marked with "-2" in the id and "2" after a dot in the name.
  EXPECT_EQ(namesIn("v-dev-camA"),
            std::make_pair(std::string("CAM 1 \u2014 A7S"), std::vector<std::string>{"Gap", "A001.mov"}));
  EXPECT_EQ(namesIn("v-dev-camA-2"),
            std::make_pair(std::string("CAM 1 \u2014 A7S \u00b7 2"), std::vector<std::string>{"Gap", "A002.mov"}));
  const pugi::xml_node inProject = doc.select_node("//spine/gap/asset-clip[@name='A002.mov']").node();
  // The clip in the extra angle must have the project's offset and start, because switching to
  // that angle would otherwise shift the picture.
  const pugi::xml_node inAngle = doc.select_node("//mc-angle[@angleID='v-dev-camA-2']/asset-clip").node();
  EXPECT_STREQ(inAngle.attribute("offset").value(), inProject.attribute("offset").value());
  EXPECT_STREQ(inAngle.attribute("start").value(), inProject.attribute("start").value());
  // Four clips in all angles together: the split neither drops a synced clip nor writes one twice.
  EXPECT_EQ(doc.select_nodes("//multicam/mc-angle/asset-clip").size(), 4u);
}

TEST_F(FcpxmlShoot, SyncedOnlyKeepsTheTimecodePlacedFile) {
  FinalCutOptions options;
  // Leaves out the file on the shelf, which has no place in time. The recorder file placed by its
  // timecode is unsynced too, yet it stays.
  options.includeUnmatched = false;
  const std::string xml = finalCut(options).xml;
  EXPECT_EQ(xml.find("B002.mov"), std::string::npos);
  EXPECT_NE(xml.find("R002.wav"), std::string::npos);
}

TEST_F(FcpxmlShoot, RowCallbackShapesTheWrittenRows) {
  // The piece has to exist on disk before the export, since the media check at the end counts it
  // among the files found.
  const auto piece = temp.path() / "Shoot_mic" / "R001-cam-0123456789abcdef.wav";
  std::filesystem::create_directories(piece.parent_path());
  std::ofstream(piece) << "RIFF";
  FinalCutOptions options;
  // The callback gets the rows as read-only and hands back a changed copy, which is then what the
  // document is written from.
  options.adjustRows = [&](const std::vector<ExportRow>& rows, double) -> std::optional<std::vector<ExportRow>> {
    std::vector<ExportRow> out = rows;
    for (ExportRow& r : out) {
      if (r.name != "R001.wav") continue;
      r.mediaPath = piece.string();
      r.micPiece = true;
      // The row now points at another file, so the stream layout recorded for R001.wav must not be
      // carried over to it.
      r.audioStreams.reset();
    }
    return out;
  };
  const FinalCutExport fc = finalCut(options);
  EXPECT_NE(fc.xml.find("R001-cam-0123456789abcdef.wav"), std::string::npos);
  // The slash and the closing quote limit the search to the end of a path. The clip may still be
  // named R001.wav, and that must not count as a reference to the file.
  EXPECT_EQ(fc.xml.find("/R001.wav\""), std::string::npos);
  // The total stays at 6 because the piece takes the recorder file's place and is not added beside
  // it.
  EXPECT_EQ(fc.verified.total, 6);
  EXPECT_EQ(fc.verified.ok, 6);
}

TEST_F(FcpxmlShoot, FinalCutRefusesWhatWouldNotParse) {
  struct Case {
    const char* why;
    // Each case changes either the plan or the options, whichever holds the value to be refused.
    // The detail repeats the code and, where there is something to name, adds it after a colon:
    // "INVALID_NUMBER: fps" appears for a bad option and for a bad report rate alike.
    std::function<void(Json&, FinalCutOptions&)> change;
    std::string code, message;
  } cases[] = {
      {"control character in the name", [](Json&, FinalCutOptions& o) { o.name = "Day\x01"; }, "INVALID_XML_TEXT",
       "INVALID_XML_TEXT"},
      {"line feed in the name", [](Json&, FinalCutOptions& o) { o.name = "Day\n1"; }, "INVALID_TIMELINE_NAME",
       "INVALID_TIMELINE_NAME"},
      {"a rate of 0", [](Json&, FinalCutOptions& o) { o.fps = 0.0; }, "INVALID_NUMBER", "INVALID_NUMBER: fps"},
      {"a report rate that is not a number",
       [](Json& e, FinalCutOptions&) { e["report"]["sequenceFps"] = "fast"; }, "INVALID_NUMBER",
       "INVALID_NUMBER: fps"},
      {"a relative media path", [](Json& e, FinalCutOptions&) { e["plan"]["placements"][0]["mediaPath"] = "R.wav"; },
       "MEDIA_PATH_NOT_ABSOLUTE", "MEDIA_PATH_NOT_ABSOLUTE: R.wav"},
      {"nothing placed", [](Json& e, FinalCutOptions&) { e["plan"]["placements"] = Json::array(); },
       "NO_PLACEMENTS", ""},
  };
  const Json original = engine;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // Undoes the previous case's change; without this, the relative path of one case would still
    // be in the plan of the next.
    engine = original;
    FinalCutOptions options;
    options.name = "Day 1";
    c.change(engine, options);
    // Calls the builder directly, because the finalCut() helper treats a failed build as a test
    // failure.
    const auto built = buildFinalCut(corvanite::testing::inventoryEntries(inventory), corvanite::timeline::readCompletedResult(engine), options);
    ASSERT_FALSE(built.ok());
    EXPECT_EQ(built.failure().code, c.code);
    EXPECT_EQ(built.failure().detail, c.message);
  }
  // A control character in a clip name is cleaned, not a refusal of the whole file.
  engine = original;
  // The escape character is not allowed in XML 1.0. In a clip's name it is removed and the export
  // goes on, whereas in the timeline's name a control character stops it.
  engine["plan"]["placements"][1]["name"] = "A\x1b";
  FinalCutOptions options;
  options.name = "Day 1";
  const auto built = buildFinalCut(corvanite::testing::inventoryEntries(inventory), corvanite::timeline::readCompletedResult(engine), options);
  ASSERT_TRUE(built.ok()) << built.failure().detail;
  EXPECT_EQ(built->xml.find('\x1b'), std::string::npos);
}

// A recorder file referenced as it is starts at the sequence frame its time
// reference falls in; a piece cut from it, or a picture, does not.
TEST(FcpxmlMediaStart, BroadcastWavStartsAtItsTimeReference) {
  struct Case {
    std::optional<std::int64_t> reference;
    double sampleRate;
    double sequenceFps;
    bool piece;
    const char* kind;
    const char* start;
    const char* why;
  };
  // The sample count becomes a whole sequence frame, rounded down. At 25 fps a frame is 1920
  // samples, so 1919 extra samples change nothing and 1920 give frame 90001. At 29.97 an hour is
  // 107892.1 frames; frame 107892 times 1001/30000 s is 8999991/2500 s, a little under 3600 s.
  const Case cases[] = {
      {3600LL * 48000, 48000, 25, false, "audio", "3600s", "01:00:00 at 25"},
      {3600LL * 48000 + 1919, 48000, 25, false, "audio", "3600s", "a sample short of a frame on: still 3600 s"},
      {3600LL * 48000 + 1920, 48000, 25, false, "audio", "90001/25s", "a whole frame on at 25"},
      {3600LL * 48000, 48000, 30000.0 / 1001, false, "audio", "8999991/2500s", "frame 107892 at 29.97"},
      {36000LL * 96000, 96000, 24, false, "audio", "36000s", "10:00:00 at 96 kHz"},
      {3600LL * 48000, 48000, 25, true, "audio", "0s", "a piece cut from the file: 0"},
      {3600LL * 48000, 48000, 25, false, "video", "0s", "a picture without timecode: 0"},
      {std::nullopt, 48000, 25, false, "audio", "0s", "no time reference: 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // Just the fields that decide the start are set; the row has no timecode, so the time
    // reference is the one possible source of a start.
    ExportRow row;
    row.kind = c.kind;
    row.timeReferenceSamples = c.reference;
    row.sampleRate = c.sampleRate;
    row.micPiece = c.piece;
    EXPECT_EQ(timeText(mediaStart(row, c.sequenceFps)), c.start);
  }
}

TEST(FcpxmlMediaStart, TimecodeIsTheMediaStartAtItsOwnRate) {
  struct Case {
    std::optional<std::int64_t> frames;
    std::optional<double> fps;
    const char* start;
    const char* in;
    const char* clip;
    const char* why;
  };
  // "start" is frames divided by the file's rate, and "clip" adds the in-point to it exactly. For
  // the drop-frame case, 107999892/30000 plus 1001/30000 is 108000893/30000. The off-grid case
  // adds 2.0004 s to 3600 s and keeps 9005001/2500 s, so the sum is not moved to a frame.
  const Case cases[] = {
      {900151, 25, "900151/25s", "0s", "900151/25s", "10:00:06:01 at 25"},
      {900151, 25, "900151/25s", "100/2500s", "900152/25s", "an in-point of one frame"},
      {107892, 30000.0 / 1001, "8999991/2500s", "1001/30000s", "108000893/30000s",
       "01:00:00;00 drop-frame is 107892 frames of 1001/30000 s"},
      {86400, 24, "3600s", "2000400/1000000s", "9005001/2500s", "whole rate, off-grid in-point"},
      {std::nullopt, 25, "0s", "50/25s", "2s", "no timecode: 0"},
      {900151, std::nullopt, "0s", "0s", "0s", "no rate: 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    ExportRow row;
    row.kind = "video";
    row.timecodeFrames = c.frames;
    row.fps = c.fps;
    // The sequence runs at 25 in every case, yet the 29.97 and 24 fps files are counted at their
    // own rate. A file without a rate starts at 0 and does not borrow the sequence's.
    const RationalTime start = mediaStart(row, 25);
    EXPECT_EQ(timeText(start), c.start);
    EXPECT_EQ(clipStart(start, c.in), c.clip);
  }
  // Text that is not a time reads as zero and raises no error.
  EXPECT_EQ(timeText(parseTimeText("nonsense")), "0s");
  // Fractions are reduced, with the sign kept on the numerator.
  EXPECT_EQ(timeText(parseTimeText("-3/6s")), "-1/2s");
}

// Timecoded camera files start at their timecode in both documents, and every
// clip of them, on the timeline and in the angles, starts that far on from
// its in-point; a file without timecode stays at 0.
TEST_F(FcpxmlShoot, TimecodedMediaStartAtTheirTimecode) {
  ResolveOptions ro;
  ro.name = "Shoot";
  // Captures by reference, so the second call sees the metadata added in between. Index 0 is the
  // Resolve document and index 1 the Final Cut one.
  auto build = [&] {
    auto resolve = buildResolve(corvanite::testing::inventoryEntries(inventory), corvanite::timeline::readCompletedResult(engine), ro);
    EXPECT_TRUE(resolve.ok());
    return std::vector<std::string>{resolve.ok() ? resolve->xml : "", finalCut().xml};
  };
  // Has to be built before the metadata changes: these documents supply the in-points that the
  // later ones are measured against.
  const std::vector<std::string> before = build();
  for (Json& e : inventory["entries"]) {
    const std::string path = e["absolutePath"].get<std::string>();
    if (path.ends_with("A001.mov")) e["metadata"] = {{"timecode", "01:00:00;00"}};
    if (path.ends_with("B001.mov")) e["metadata"] = {{"timecode", "10:00:06:01"}};
    // 01:00:00.000 in a Broadcast-WAV file: frame 107892 at 29.97.
    if (path.ends_with("R001.wav")) e["metadata"] = {{"timeReference", 3600 * 48000}};
  }
  // The fractions are left unreduced, as they are compared by cross-multiplying. The recorder has
  // no timecode, so its hour is rounded down to frame 107892 of the 29.97 sequence, the same start
  // as camera A.
  const std::map<std::string, Rational> expected = {{"A001.mov", {107892 * 1001, 30000}},
                                                    {"B001.mov", {900151, 25}},
                                                    {"R001.wav", {107892 * 1001, 30000}}};
  const std::vector<std::string> after = build();
  for (std::size_t d = 0; d < 2; ++d) {
    SCOPED_TRACE(d == 0 ? "Resolve" : "Final Cut");
    pugi::xml_document was, doc;
    ASSERT_TRUE(was.load_string(before[d].c_str()));
    ASSERT_TRUE(doc.load_string(after[d].c_str()));
    std::map<std::string, Rational> startOf;
    for (auto a : doc.select_nodes("//asset")) {
      const std::string name = a.node().attribute("name").value();
      const Rational start = parseTime(a.node().attribute("start").value());
      startOf[a.node().attribute("id").value()] = start;
      // A file that was given no timecode or time reference must still start at 0.
      const Rational want = expected.count(name) ? expected.at(name) : Rational{0, 1};
      // Cross-multiplying lets 8999991/2500 equal 107999892/30000 without reducing either of them.
      EXPECT_EQ(start.num * want.den, want.num * start.den) << name;
    }
    // Each clip: start = asset start + the in-point it had without timecode.
    auto clips = doc.select_nodes("//*[@ref][@start]");
    auto wasClips = was.select_nodes("//*[@ref][@start]");
    // The two documents are compared clip by clip in document order, which works just as long as
    // timecode neither adds, removes nor reorders clips. The assets themselves have no "ref" and
    // are not selected.
    ASSERT_EQ(clips.size(), wasClips.size());
    int timecoded = 0;
    for (std::size_t i = 0; i < clips.size(); ++i) {
      const pugi::xml_node clip = clips[i].node();
      SCOPED_TRACE(clip.attribute("name").value());
      // A "ref" that names something other than an asset finds no entry and reads as 0/1, so the
      // start of that element must be unchanged.
      const Rational a = startOf[clip.attribute("ref").value()];
      const Rational in = parseTime(wasClips[i].node().attribute("start").value());
      const Rational s = parseTime(clip.attribute("start").value());
      // The sum a + in = s with the denominators multiplied out, so it is checked in whole numbers
      // with no rounding.
      EXPECT_EQ(s.num * a.den * in.den, (a.num * in.den + in.num * a.den) * s.den);
      if (a.num != 0) ++timecoded;
    }
    // Guards against an empty pass: at least three clips, as many as there are files with a new
    // start, must really have been moved.
    EXPECT_GE(timecoded, 3);
  }
}

}  // namespace
}  // namespace corvanite::fcpxml
