/*
 * Checks the Premiere XML and its manifest against known frame positions. The sample shoot takes
 * the long path, from inventory and engine result through fromFolder and build, with small files
 * on disk. The other tests mostly patch one base input, pass it to buildRecord and look at a
 * single rule, such as rounding, lanes, timecode or the shelf of unsynced clips. Results are read
 * in three ways: as parsed XML, as raw text where escaping or exact layout matters, and as the
 * manifest turned into JSON. Clip ids contain the job id and a row number that starts at 1, so
 * changing either one breaks the expected ids.
 */
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include "engine/base/process-runner.h"
#include "engine/export/premiere/premiere-xml-layout.h"
#include "engine/export/premiere/premiere-xml.h"
#include "premiere-fixtures.h"
#include "tests/support/inventory-record.h"
#include "tests/support/temp-folder.h"

namespace corvanite::premiere_xml {
namespace {

namespace fs = std::filesystem;
using testing::loadFixture;
using testing::patchedInput;
using testing::buildRecord;

using corvanite::testing::TempFolder;

// Works on the dumped text, so a placeholder is replaced wherever it stands in the document.
// `media` must not contain the placeholder itself, or the loop would not end, nor characters that
// JSON has to escape, because it goes in raw before the text is parsed again.
Json withMedia(const Json& value, const std::string& media) {
  std::string text = value.dump();
  // The 8 is the length of the placeholder. The search starts from the front after each
  // replacement and stops when none is left.
  for (std::size_t at; (at = text.find("${MEDIA}")) != std::string::npos;) text.replace(at, 8, media);
  return Json::parse(text);
}

// The edited-plan fixture with its media as small real files under `media`.
Document buildShoot(const fs::path& media) {
  const Json inventory = withMedia(loadFixture("shoot-inventory.json"), media.string());
  const Json engine = withMedia(loadFixture("shoot-result.json"), media.string());
  // The files must exist because a test later looks up the path in each file record on disk. Their
  // content is plain text, so nothing here depends on real media.
  for (const Json& e : inventory["entries"]) {
    const fs::path p = e["absolutePath"].get<std::string>();
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "media";
  }
  FolderOptions options;
  // This id is part of the clip ids in kExpectedStarts; the two must change together.
  options.jobId = "export-1765700000000";
  options.sequenceName = "Day 1 · synced";
  const auto input = fromFolder(corvanite::testing::readInventory(inventory), corvanite::timeline::readCompletedResult(engine), options);
  EXPECT_TRUE(input.ok());
  const auto built = build(input->input);
  EXPECT_TRUE(built.ok()) << built.failure().code << " " << built.failure().detail;
  // A failed build gives an empty document, which a caller can recognise by its empty xml. The
  // checks above are EXPECT because ASSERT cannot be used in a function that returns a value.
  return built.ok() ? *built : Document{};
}

// Synced positions of the fixture: content origin + in, at 25 fps.
const std::map<std::string, long long> kExpectedStarts = {
    {"clip-export-1765700000000-v-1", 0},    {"clip-export-1765700000000-a-1-c1", 0},
    {"clip-export-1765700000000-a-2-c1", 5}, {"clip-export-1765700000000-v-3", 183},
    {"clip-export-1765700000000-a-3-c2", 183}, {"clip-export-1765700000000-v-4", 1475},
    {"clip-export-1765700000000-a-4-c1", 1475}, {"clip-export-1765700000000-a-5-c1", 2505},
    {"clip-export-1765700000000-v-6", 4505}, {"clip-export-1765700000000-a-6-c1", 4505},
};

// Turns %XX escapes back into bytes, so "a%20b" becomes "a b". A percent sign with fewer than two
// characters after it is copied as it stands. Two characters that are not hex digits make stoi
// throw.
std::string percentDecode(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      // Skips the two digits; the loop's own step then passes the last of the three characters.
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// A missing child reads as empty text, on which stoll throws, so an absent element fails the test
// instead of counting as zero.
long long childNumber(const pugi::xml_node& node, const char* name) {
  return std::stoll(node.child_value(name));
}

// Walks the tracks once to check each clip and to note its place, then follows the links back to
// those places. The walk has to come first, because the link check reads the `tracks` it fills.
TEST(PremiereDocument, SampleShootIsWellFormedLinkedAndPlaced) {
  TempFolder dir;
  const Document doc = buildShoot(dir.path() / "media");
  ASSERT_FALSE(doc.xml.empty());
  const fs::path file = dir.path() / "Day1.xml";
  std::ofstream(file) << doc.xml;

  // pugixml accepts some documents that are not well formed, so a stricter parser judges the file
  // as well. The test needs xmllint on the machine.
  ProcessRequest lintRequest;
  lintRequest.argv = {"xmllint", "--noout", file.string()};
  const ProcessResult lint = systemProcessRunner().run(lintRequest);
  EXPECT_TRUE(lint.succeeded()) << lint.err;

  pugi::xml_document xml;
  ASSERT_TRUE(xml.load_string(doc.xml.c_str()));
  const pugi::xml_node media = xml.child("xmeml").child("sequence").child("media");

  std::map<std::string, std::vector<std::vector<std::string>>> tracks;  // media -> track -> clip ids
  std::set<std::string> defined;
  std::set<std::string> urls;
  int clipCount = 0;
  for (const char* kind : {"video", "audio"}) {
    for (pugi::xml_node track : media.child(kind).children("track")) {
      // Added even if the track turns out to be empty, so that positions in this list keep
      // matching the track numbers in the links.
      tracks[kind].emplace_back();
      // Starts afresh for each track, since clips on different tracks may overlap. With -1 a first
      // clip at frame 0 passes.
      long long priorEnd = -1;
      for (pugi::xml_node clip : track.children("clipitem")) {
        ++clipCount;
        const std::string id = clip.attribute("id").value();
        SCOPED_TRACE(id);
        tracks[kind].back().push_back(id);
        const long long start = childNumber(clip, "start"), end = childNumber(clip, "end");
        // The source range and the timeline range must be equally long, so a clip plays at normal
        // speed.
        EXPECT_EQ(childNumber(clip, "out") - childNumber(clip, "in"), end - start);
        EXPECT_LE(childNumber(clip, "out"), childNumber(clip, "duration"));
        // A clip may start on the very frame where the one before it ends, because `end` is the
        // first frame after the clip.
        EXPECT_GE(start, priorEnd) << "clips of one track overlap";
        priorEnd = end;
        // Stops on an unknown id before at() would throw on it.
        ASSERT_TRUE(kExpectedStarts.count(id));
        EXPECT_EQ(start, kExpectedStarts.at(id));

        const pugi::xml_node f = clip.child("file");
        const std::string fileId = f.attribute("id").value();
        const bool full = f.first_child() != nullptr;
        // A file element with children is a definition, and an empty one refers back by id.
        // insert() reports true at the first sight of an id, so both a reference before its
        // definition and a second definition fail here.
        EXPECT_EQ(full, defined.insert(fileId).second) << "full definition exactly at first use";
        if (full) {
          const std::string url = f.child_value("pathurl");
          EXPECT_TRUE(urls.insert(url).second) << "one file record per path";
          ASSERT_EQ(url.rfind("file://localhost/", 0), 0u);
          // The prefix has 17 characters. Cutting 16 keeps its last slash, which makes the rest an
          // absolute path.
          EXPECT_TRUE(fs::exists(percentDecode(url.substr(16)))) << url;
        }
      }
    }
  }
  // Ten clips is also the size of kExpectedStarts. The ids count six rows but five files are
  // defined, so two rows share one file.
  EXPECT_EQ(clipCount, 10);
  EXPECT_EQ(defined.size(), 5u);

  // Every link names a real clip at its track and position.
  for (pugi::xpath_node link : xml.select_nodes("//clipitem/link")) {
    const pugi::xml_node l = link.node();
    // A media type not met during the walk yields an empty list, which the range check then
    // rejects.
    const auto& byTrack = tracks[l.child_value("mediatype")];
    // Links count tracks and clips from 1 and the lists here from 0. A link with 0 would wrap
    // round to a huge number and fail the range check below.
    const std::size_t track = std::stoul(l.child_value("trackindex")) - 1;
    const std::size_t index = std::stoul(l.child_value("clipindex")) - 1;
    ASSERT_LT(track, byTrack.size());
    ASSERT_LT(index, byTrack[track].size());
    EXPECT_EQ(byTrack[track][index], l.child_value("linkclipref"));
  }

  // The three-stream camera: the file declares every stream, the clip reads the listened one.
  const pugi::xml_node b1 = xml.select_node("//clipitem[@id='clip-export-1765700000000-a-3-c2']").node();
  EXPECT_STREQ(b1.attribute("premiereChannelType").value(), "stereo");
  EXPECT_STREQ(b1.child("sourcetrack").child_value("trackindex"), "2");
  EXPECT_STREQ(xml.select_node("//file[@id='file-3']/media/audio/channelcount").node().child_value(), "5");
  // At 25 fps, 900000 frames are 36000 s, or 10:00:00:00.
  EXPECT_STREQ(xml.select_node("//file[@id='file-1']/timecode/frame").node().child_value(), "900000");

  // The same frame as the start of row 6 in kExpectedStarts, where the unsynced clip is placed.
  EXPECT_EQ(toJson(doc.manifest)["unmatchedBoundaryFrame"], 4505);
  EXPECT_EQ(toJson(doc.manifest)["postWritePrecision"]["relationships"], 3);
  EXPECT_EQ(toJson(doc.manifest)["postWritePrecision"]["pass"], true);
  EXPECT_EQ(toJson(doc.manifest)["version"], 2);
  // Searched in the raw text, because a parser would undo the escaping that this checks.
  EXPECT_NE(doc.xml.find("<name>Zoom &lt;mix&gt; &amp; co</name>"), std::string::npos);
  EXPECT_NE(doc.xml.find("<lognote>Not synced · NO_COMMON_AUDIO</lognote>"), std::string::npos);
}

// Writes the sample document and its media for the Python reader (CTest).
TEST(PremiereDocument, WritesSampleForReader) {
  const char* out = std::getenv("CORVANITE_PREMIERE_SAMPLE_DIR");
  if (out == nullptr) GTEST_SKIP() << "run by CTest for the reader";
  const fs::path dir = out;
  // Deletes everything in the named folder first, so the variable must point at a folder kept for
  // this sample alone.
  fs::remove_all(dir);
  fs::create_directories(dir);
  const Document doc = buildShoot(dir / "media");
  Json expected = Json::object();
  for (const auto& [id, start] : kExpectedStarts) expected[id] = start;
  const std::pair<fs::path, std::string> files[] = {{dir / "Day1.xml", doc.xml},
                                                    {dir / "expected-starts.json", expected.dump()}};
  // A short or failed write would hand the reader a truncated document and
  // its failure would then blame the reader.
  for (const auto& [path, text] : files) {
    SCOPED_TRACE(path.string());
    {
      std::ofstream file(path, std::ios::binary);
      file << text;
      // Closing flushes what is still buffered. A write that fails at that point shows in good(),
      // which is why the check comes after it.
      file.close();
      ASSERT_TRUE(file.good());
    }
    std::ifstream back(path, std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(back)), std::istreambuf_iterator<char>()), text);
  }
  pugi::xml_document parsed;
  EXPECT_TRUE(parsed.load_string(doc.xml.c_str()));
  EXPECT_EQ(expected.size(), kExpectedStarts.size());
}

// The layout the mic pass reads back by pattern, line for line.
TEST(PremiereDocument, LayoutMatchesTheGoldenText) {
  // An empty patch leaves the base input as it is. The tests below start from this same input.
  const auto built = buildRecord(patchedInput(Json::array()));
  ASSERT_TRUE(built.ok());
  std::ifstream in(std::string(CORVANITE_PREMIERE_FIXTURES) + "/gate-input.xml");
  const std::string golden((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(built->xml, golden);
}

// The earliest clip sets frame 0, and the others keep their distance from it: (12 - 10) s at 25
// fps puts the recorder at frame 50.
TEST(PremiereDocument, ProgrammeStartsAtFrameZero) {
  // The camera starts at 10 s, the recorder at 12 s.
  const auto built = buildRecord(patchedInput(Json::array()));
  ASSERT_TRUE(built.ok());
  EXPECT_EQ(toJson(built->manifest)["video"][0]["startFrame"], 0);
  EXPECT_EQ(toJson(built->manifest)["audio"][1]["startFrame"], 50);
}

// A clip that is left out must vanish from the XML together with the shelf marker, but the
// manifest still has to name it and give the reason.
TEST(PremiereDocument, UnmatchedLeftOutAreListedAsOmitted) {
  const auto built = buildRecord(patchedInput(Json::parse(R"([{"op": "replace", "path": "/includeUnmatched", "value": false}])")));
  ASSERT_TRUE(built.ok());
  EXPECT_EQ(toJson(built->manifest)["omitted"],
            Json::parse(R"([{"sourceId":"src-c","path":"/shoot/CAM_A/A002.MOV","kind":"video","reason":"NO_COMMON_AUDIO"}])"));
  EXPECT_EQ(built->xml.find("A002.MOV"), std::string::npos);
  EXPECT_EQ(built->xml.find("<marker>"), std::string::npos);
}

TEST(PremiereDocument, ShelfMarkerOnlyAfterTheProgramme) {
  // `patch` is a JSON Patch on the base input. A null `boundary` means that no marker is expected.
  struct Case {
    const char* why;
    const char* patch;
    Json boundary;
  };
  // Frames count from the camera at 10 s, and the synced part ends at frame 800. A row at 50 s
  // lands on (50 - 10) * 25 = 1000, behind that end, and gets the marker. One at 20 s lands on
  // 250, inside the programme, and gets none. The patches run in order: index 2 exists only after
  // the copy has appended a third placement.
  const Case cases[] = {
      {"build puts the file on the shelf at the synced end", "[]", 800},
      {"an unsynced plan row after the programme", R"([{"op": "remove", "path": "/unmatched/0"},
        {"op": "copy", "from": "/placements/0", "path": "/placements/-"},
        {"op": "replace", "path": "/placements/2/matchState", "value": "ambiguous"},
        {"op": "replace", "path": "/placements/2/syncGroupId", "value": null},
        {"op": "replace", "path": "/placements/2/path", "value": "/shoot/CAM_A/A009.MOV"},
        {"op": "replace", "path": "/placements/2/atSec", "value": 50}])", 1000},
      {"an unsynced plan row inside the programme", R"([{"op": "remove", "path": "/unmatched/0"},
        {"op": "copy", "from": "/placements/0", "path": "/placements/-"},
        {"op": "replace", "path": "/placements/2/matchState", "value": "ambiguous"},
        {"op": "replace", "path": "/placements/2/syncGroupId", "value": null},
        {"op": "replace", "path": "/placements/2/videoTrack", "value": 3},
        {"op": "replace", "path": "/placements/2/audioTrack", "value": 3},
        {"op": "replace", "path": "/placements/2/atSec", "value": 20}])", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const auto built = buildRecord(patchedInput(Json::parse(c.patch)));
    ASSERT_TRUE(built.ok()) << built.failure().code << built.failure().detail;
    EXPECT_EQ(toJson(built->manifest)["unmatchedBoundaryFrame"], c.boundary);
    // The marker in the XML and the boundary in the manifest must appear together or not at all.
    EXPECT_EQ(built->xml.find("<marker>") != std::string::npos, !c.boundary.is_null());
  }
}

// The shelf marker and the log notes of unsynced clips speak the export's
// language, English unless it is Hebrew, whatever language wrote the result.
TEST(PremiereDocument, ShelfTextsFollowTheExportLanguage) {
  struct Case {
    const char* language;
    const char* marker;
    const char* note;
  };
  // Hebrew is recognised by its two-letter code in upper or lower case and with a region after it.
  // A lone "h", an empty language and French all get English.
  const Case cases[] = {
      {"", "<marker><name>Not synced</name>", "<lognote>Not synced · NO_COMMON_AUDIO</lognote>"},
      {"en", "<marker><name>Not synced</name>", "<lognote>Not synced · NO_COMMON_AUDIO</lognote>"},
      {"fr-FR", "<marker><name>Not synced</name>", "<lognote>Not synced · NO_COMMON_AUDIO</lognote>"},
      {"h", "<marker><name>Not synced</name>", "<lognote>Not synced · NO_COMMON_AUDIO</lognote>"},
      {"he", "<marker><name>לא סונכרנו</name>", "<lognote>לא סונכרנו · NO_COMMON_AUDIO</lognote>"},
      {"HE-il", "<marker><name>לא סונכרנו</name>", "<lognote>לא סונכרנו · NO_COMMON_AUDIO</lognote>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    // Calls layout and render directly, because the shelf texts are an argument of layout.
    auto laid = layout(readPremiereXmlInput(patchedInput(Json::array())), shelfTexts(c.language));
    ASSERT_TRUE(laid.ok());
    const std::string xml = render(*laid).xml;
    EXPECT_NE(xml.find(c.marker), std::string::npos);
    EXPECT_NE(xml.find(c.note), std::string::npos);
  }
  EXPECT_EQ(shelfTexts("en").noMatch, "No match found");
  EXPECT_EQ(shelfTexts("he").noMatch, "לא נמצאה התאמה");

  // The window's own words win over the language's; what it leaves out or
  // gives as something else than text keeps the language's.
  const Json words = {{"notSynced", "Non synchronisé"},
                      {"noMatch", 3},
                      {"reasons", {{"NO_COMMON_AUDIO", "aucun son commun"}, {"TOO_SHORT", ""}}}};
  // Built on Hebrew so that a fallback shows: the number given for noMatch is ignored and the
  // Hebrew text stays. The empty reason for TOO_SHORT is dropped, not stored as an empty note.
  const ShelfTexts french = withWindowTexts(shelfTexts("he"), words);
  auto laid = layout(readPremiereXmlInput(patchedInput(Json::array())), french);
  ASSERT_TRUE(laid.ok());
  const std::string xml = render(*laid).xml;
  EXPECT_NE(xml.find("<marker><name>Non synchronisé</name>"), std::string::npos);
  EXPECT_NE(xml.find("<lognote>Non synchronisé · aucun son commun</lognote>"), std::string::npos);
  EXPECT_EQ(french.noMatch, "לא נמצאה התאמה");
  EXPECT_FALSE(french.reasons.count("TOO_SHORT"));
  // Words that are not an object change nothing, so the English marker stays.
  EXPECT_EQ(withWindowTexts(shelfTexts(""), Json("Nicht synchron")).marker, "Not synced");
}

// in comes from the rounded start, so the source errs by at most half a frame,
// and out never passes the clip's declared length.
TEST(PremiereDocument, SourceMappingFollowsTheRoundedStart) {
  Json input = patchedInput(Json::parse(R"([{"op": "replace", "path": "/outputContract", "value": null},
    {"op": "replace", "path": "/unmatched", "value": []}])"));
  // A reference into `input`, so the new times must be set before buildRecord reads it. This row
  // is the recorder, which the manifest lists as audio[1].
  Json& rec = input["placements"][1];
  // 50.6 frames after the camera, 10.4 frames into the file: frame 51 shows
  // source frame 10.8, so in is 11 (not round(10.4) = 10).
  rec["atSec"] = 12 + 0.6 / 25;
  rec["inSec"] = 10.4 / 25;
  rec["outSec"] = 80.0 / 25;
  const auto built = buildRecord(input);
  ASSERT_TRUE(built.ok()) << built.failure().code;
  const Json clip = toJson(built->manifest)["audio"][1];
  EXPECT_EQ(clip["startFrame"], 51);
  EXPECT_EQ(clip["inFrame"], 11);
  EXPECT_EQ(clip["outFrame"], 80) << "never past the declared 80 frames: the clip ends a frame early";
  // The end follows from the other three values: 51 + (80 - 11) = 120.
  EXPECT_EQ(clip["endFrame"], 120);
}

// Without a contract or labels, the names come from the role, the device and a number one above
// the track index. The unmatched row is left in, so video[1] is the shelf clip and shows the
// colour for rows that did not match.
TEST(PremiereDocument, DefaultTrackNamesAndColoursWithoutContract) {
  const auto built = buildRecord(patchedInput(Json::parse(R"([{"op": "replace", "path": "/outputContract", "value": null},
    {"op": "replace", "path": "/trackLabels", "value": []}])")));
  ASSERT_TRUE(built.ok());
  EXPECT_EQ(toJson(built->manifest)["trackLabels"], Json::parse(R"([
    {"kind":"video","trackIndex":0,"name":"CAM 1 — dev-a — Video"},
    {"kind":"audio","trackIndex":0,"name":"CAM 1 — dev-a — Camera Audio"},
    {"kind":"audio","trackIndex":1,"name":"REC 2 — dev-b"}])"));
  EXPECT_EQ(toJson(built->manifest)["video"][0]["labelColor"], 1) << "matched rows are Iris without a contract";
  EXPECT_EQ(toJson(built->manifest)["video"][1]["labelColor"], 6) << "others Rose";
  EXPECT_EQ(toJson(built->manifest)["version"], 1);
}

}  // namespace
}  // namespace corvanite::premiere_xml

namespace corvanite::premiere_xml {
namespace {

// A file's timecode becomes a frame count at the file's own rate. Text that is no valid timecode
// at that rate falls back to zero.
TEST(PremiereDocument, FileTimecodeReadAtTheFileRate) {
  struct Case {
    const char* timecode;
    double rate;
    const char* text;
    long long frame;
    const char* format;
  };
  // Drop-frame skips two numbers a minute except in every tenth minute: 108000 - 2 * 54 = 107892
  // for one hour. At 25 fps a semicolon does not cause dropping, so the hour stays 90000. Hour 24,
  // frame 25 at 25 fps and a one-digit hour are refused and give zero. At 12.5 fps the count is 10
  // * 25 + 12 = 262.
  const Case cases[] = {
      {"01:00:00;00", 30000.0 / 1001, "01:00:00;00", 107892, "DF"},
      {"01:00:00:00", 25, "01:00:00:00", 90000, "NDF"},
      {"01:00:00;00", 25, "01:00:00;00", 90000, "NDF"},
      {"24:00:00:00", 25, "00:00:00:00", 0, "NDF"},
      {"00:00:00:25", 25, "00:00:00:00", 0, "NDF"},
      {"1:00:00:00", 25, "00:00:00:00", 0, "NDF"},
      {"00:00:10:12", 12.5, "00:00:10:12", 262, "NDF"},  // not representable: read at the sequence rate
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.timecode);
    Json input = patchedInput(Json::array());
    // Row 0 is the camera, whose file is the file-1 looked up below.
    input["placements"][0]["sourceTimecode"] = c.timecode;
    input["placements"][0]["sourceFrameRate"] = c.rate;
    const auto built = buildRecord(input);
    ASSERT_TRUE(built.ok());
    pugi::xml_document xml;
    ASSERT_TRUE(xml.load_string(built->xml.c_str()));
    const pugi::xml_node tc = xml.select_node("//file[@id='file-1']/timecode").node();
    EXPECT_STREQ(tc.child_value("string"), c.text);
    EXPECT_EQ(std::stoll(tc.child_value("frame")), c.frame);
    EXPECT_STREQ(tc.child_value("displayformat"), c.format);
  }
}

TEST(PremiereDocument, LanesMapOntoDenseTracks) {
  // Lanes 0-2 of video and 0-1 of audio in use; a camera on video lane 3 with
  // its sound on audio lane 2 lands on video track 3 and audio track 2.
  Json input = patchedInput(Json::parse(R"([{"op": "replace", "path": "/outputContract", "value": null},
    {"op": "replace", "path": "/unmatched", "value": []}])"));
  Json rows = Json::array();
  for (int lane = 0; lane < 4; ++lane) {
    // Copies of one camera row; the separate ids and paths make them four different files.
    Json cam = input["placements"][0];
    cam["id"] = "cam" + std::to_string(lane);
    cam["path"] = "/shoot/cam" + std::to_string(lane) + ".mov";
    cam["videoTrack"] = lane == 3 ? 7 : lane * 2;  // sparse lanes
    // Audio lanes 0, 1, 2 and 5 are named, but the row on lane 2 keeps no sound. Lanes 0, 1 and 5
    // are left and close up to tracks 0, 1 and 2.
    cam["audioTrack"] = lane == 3 ? 5 : lane;
    cam["keepCameraAudio"] = lane != 2;
    rows.push_back(cam);
  }
  input["placements"] = rows;
  const auto built = buildRecord(input);
  ASSERT_TRUE(built.ok()) << built.failure().code;
  pugi::xml_document xml;
  ASSERT_TRUE(xml.load_string(built->xml.c_str()));
  const pugi::xml_node cam3 = xml.select_node("//clipitem[@id='clip-export-1765700000000-v-4']").node();
  ASSERT_TRUE(cam3);
  std::vector<std::pair<std::string, std::string>> links;
  for (pugi::xml_node l : cam3.children("link")) links.emplace_back(l.child_value("mediatype"), l.child_value("trackindex"));
  // Links count from 1, so these are video track 3 and audio track 2. An audio track reserved for
  // the silent lane would give 4 instead of 3.
  EXPECT_EQ(links, (std::vector<std::pair<std::string, std::string>>{{"video", "4"}, {"audio", "3"}}));

  // The camera that does not keep its sound: one picture clip linked to itself.
  const pugi::xml_node silent = xml.select_node("//clipitem[@id='clip-export-1765700000000-v-3']").node();
  ASSERT_TRUE(silent);
  EXPECT_EQ(std::distance(silent.children("link").begin(), silent.children("link").end()), 1);
  EXPECT_STREQ(silent.child("link").child_value("linkclipref"), "clip-export-1765700000000-v-3");
  EXPECT_FALSE(xml.select_node("//clipitem[starts-with(@id, 'clip-export-1765700000000-a-3-')]"));
}

// Unsynced clips follow each other without gaps within a lane, and a lane does not wait for
// another.
TEST(PremiereDocument, ShelfPacksEachLaneFromTheSyncedEnd) {
  Json input = patchedInput(Json::array());
  Json shelf = Json::array();
  for (int k = 0; k < 3; ++k) {
    Json cam = input["unmatched"][0];
    cam["id"] = cam["nodeId"] = "src-c" + std::to_string(k);
    cam["path"] = "/shoot/CAM_A/C00" + std::to_string(k) + ".MOV";
    // Lengths of 4, 5 and 6 s are 100, 125 and 150 frames. From 800 the starts are therefore 800,
    // 900 and 1025; unequal lengths make a wrong order visible.
    cam["outSec"] = 4 + k;
    shelf.push_back(cam);
  }
  Json rec = input["unmatched"][0];
  rec["id"] = rec["nodeId"] = "src-r9";
  rec["path"] = "/shoot/REC/ZOOM0009.WAV";
  rec["kind"] = "audio";
  // A row without a picture has video lane -1. Its audio lane differs from the camera's, so the
  // recorder does not queue behind the three clips.
  rec["videoTrack"] = -1;
  rec["audioTrack"] = 1;
  shelf.push_back(rec);
  input["unmatched"] = shelf;
  const auto built = buildRecord(input);
  ASSERT_TRUE(built.ok()) << built.failure().code;
  std::vector<long long> starts;
  const Json manifest = toJson(built->manifest);
  for (const Json& clip : manifest["video"]) starts.push_back(clip["startFrame"]);
  EXPECT_EQ(starts, (std::vector<long long>{0, 800, 900, 1025})) << "the camera's three follow each other";
  EXPECT_EQ(toJson(built->manifest)["audio"].back()["startFrame"], 800) << "the recorder also starts at the synced end";
  EXPECT_EQ(toJson(built->manifest)["unmatchedBoundaryFrame"], 800);
}

}  // namespace
}  // namespace corvanite::premiere_xml
