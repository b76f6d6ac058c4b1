/*
 * Exports a small shoot through materialize, which copies corrected recordings into a folder named
 * after the export file plus "_media" and points the rows and inventory entries at the copies. The
 * tests hand it an inventory report, an engine result read from JSON and the export path, then
 * look at both the returned records and the folder on disk. They cover sharing and reuse of
 * copies, their bytes, the length an entry takes, and failures. Shoot supplies the starting state,
 * and tests that need another one change its JSON or files before the call.
 */
#include "engine/export/materialize.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include "tests/support/inventory-record.h"
#include "tests/support/temp-folder.h"

namespace corvanite::materialize {
namespace {

namespace fs = std::filesystem;

using corvanite::testing::TempFolder;

// One camera file and one recorder file, whose corrected version is played by rows 1 and 2. Only
// that corrected file exists on disk; the /shoot paths are mere text. The JSON members are open to
// change, so a test can bend the plan before it is read.
struct Shoot {
  TempFolder dir;
  fs::path corrected;
  folder_ingest::InventoryReport report;
  Json engine;

  Shoot() {
    fs::create_directories(dir.path() / "runtimes" / "sync-corrections");
    fs::create_directories(dir.path() / "export");
    corrected = dir.path() / "runtimes" / "sync-corrections" / "ZOOM0001.corrected.wav";
    // The unnamed stream closes at the end of the statement, so all 3000 bytes are on disk before
    // materialize looks; later checks count on that size.
    std::ofstream(corrected) << std::string(3000, 'x');
    const std::string c = corrected.string();
    report = corvanite::testing::readInventory(Json::parse(R"({"entries": [
      {"id": "src-a", "absolutePath": "/shoot/A001.MOV", "durationSec": 60},
      {"id": "src-r", "absolutePath": "/shoot/ZOOM0001.WAV", "durationSec": 100}]})"));
    // The lengths differ on purpose: the entry says 100, the correction 99.99 and the rows end at
    // 40 and 99.9, so the result shows which one was taken. The camera row's null
    // correctedMediaPath marks it as a row without a copy.
    engine = Json::parse(R"({"plan": {"placements": [
      {"id": "s0_video0", "nodeId": "src-a", "mediaPath": "/shoot/A001.MOV", "correctedMediaPath": null, "outSec": 60},
      {"id": "s1_audio0", "nodeId": "src-r", "originalNodeId": "src-r", "syncSourceId": "s1", "outSec": 40},
      {"id": "s1_audio1", "nodeId": "src-r", "originalNodeId": "src-r", "syncSourceId": "s1", "outSec": 99.9}]},
      "report": {"corrections": [{"sourceId": "s1", "correctedDurationSec": 99.99}]}})");
    // The temporary folder's path is known only at run time, so it is filled in after parsing.
    for (int i : {1, 2}) {
      engine["plan"]["placements"][i]["mediaPath"] = c;
      engine["plan"]["placements"][i]["correctedMediaPath"] = c;
    }
  }
};

// A missing folder gives an empty list, where directory_iterator alone would throw. The order of
// the paths is unspecified, so callers should rely on the count or on there being one file.
std::vector<fs::path> filesIn(const fs::path& folder) {
  std::vector<fs::path> out;
  if (fs::exists(folder)) {
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path());
  }
  return out;
}

TEST(Materialize, OneCopyForEveryRowThatPlaysIt) {
  Shoot shoot;
  // As text: the entries' unread sizes are NaN, which equals nothing.
  const Json reportBefore = toJson(shoot.report);
  const Json& engineBefore = shoot.engine;
  const auto result = materialize(shoot.report, corvanite::timeline::readCompletedResult(shoot.engine), shoot.dir.path() / "export" / "Day1.xml");
  ASSERT_TRUE(result.ok()) << result.failure().code;

  const auto copies = filesIn(shoot.dir.path() / "export" / "Day1_media");
  ASSERT_EQ(copies.size(), 1u) << "no temporary file left, one copy";
  const std::string copy = copies[0].string();
  EXPECT_EQ(copies[0].extension(), ".wav");
  // The copy's name is the source's stem, a dash and 16 more characters: 19 + 16 = 35 in the stem.
  // Only the length is checked, not which characters they are.
  EXPECT_EQ(copies[0].stem().string().size(), std::string("ZOOM0001.corrected-").size() + 16);
  EXPECT_EQ(fs::file_size(copies[0]), 3000u);

  const Json written = corvanite::timeline::writeCompletedResult(result->completed);
  const Json& rows = written["plan"]["placements"];
  EXPECT_EQ(rows[0], engineBefore["plan"]["placements"][0]) << "originals are never touched";
  for (int i : {1, 2}) {
    EXPECT_EQ(rows[i]["mediaPath"], copy);
    EXPECT_EQ(rows[i]["correctedMediaPath"], copy);
  }
  const Json reportAfter = toJson(result->report);
  EXPECT_EQ(toJsonText(reportAfter["entries"][0]), toJsonText(reportBefore["entries"][0]));
  EXPECT_EQ(reportAfter["entries"][1]["absolutePath"], copy);
  EXPECT_EQ(reportAfter["entries"][1]["durationSec"], 99.99) << "the corrected duration beats outSec 99.9";
  EXPECT_TRUE(fs::exists(shoot.corrected));

  // Only the paths of the corrected rows and entry change.
  Json engineBack = written;
  // Putting the old values back under the keys that may change lets one comparison of the whole
  // record catch a change anywhere else.
  for (int i : {1, 2}) {
    for (const char* key : {"mediaPath", "correctedMediaPath"}) {
      engineBack["plan"]["placements"][i][key] = engineBefore["plan"]["placements"][i][key];
    }
  }
  EXPECT_EQ(engineBack, engineBefore);
  Json reportBack = reportAfter;
  for (const char* key : {"absolutePath", "durationSec"}) {
    reportBack["entries"][1][key] = reportBefore["entries"][1][key];
  }
  EXPECT_EQ(toJsonText(reportBack), toJsonText(reportBefore));
}

TEST(Materialize, SecondExportReusesTheCopyAndANewNameGetsItsOwn) {
  Shoot shoot;
  const fs::path out = shoot.dir.path() / "export" / "Day1.xml";
  ASSERT_TRUE(materialize(shoot.report, corvanite::timeline::readCompletedResult(shoot.engine), out).ok());
  const fs::path copy = filesIn(shoot.dir.path() / "export" / "Day1_media").at(0);
  // The word struct is needed, since stat is also the name of the function called below.
  struct stat first {};
  ASSERT_EQ(::stat(copy.c_str(), &first), 0);

  ASSERT_TRUE(materialize(shoot.report, corvanite::timeline::readCompletedResult(shoot.engine), out).ok());
  struct stat second {};
  ASSERT_EQ(::stat(copy.c_str(), &second), 0);
  // A copy written again under a temporary name and renamed into place would have another inode
  // number.
  EXPECT_EQ(first.st_ino, second.st_ino) << "the same name and size is not copied again";

  // The folder follows the export's name, so this export cannot lean on the copy made for Day1.
  ASSERT_TRUE(materialize(shoot.report, corvanite::timeline::readCompletedResult(shoot.engine), shoot.dir.path() / "export" / "Day1 v2.xml").ok());
  EXPECT_EQ(filesIn(shoot.dir.path() / "export" / "Day1 v2_media").size(), 1u);
}

TEST(Materialize, CopiesAreWholeAndIndependentOfTheEnginesOwn) {
  Shoot shoot;
  // Three recordings, each of its own bytes and past one buffer's length.
  std::vector<fs::path> recordings = {shoot.corrected};
  std::vector<std::string> contents;
  for (int k = 0; k < 3; ++k) {
    // The sizes are 3 MiB plus 0, 4097 and 8194 bytes, so the last two end in a partly filled
    // buffer and a lost tail would show.
    std::string bytes((3 << 20) + 4097 * k, '\0');
    // The product is taken before the shift, and the cast keeps the low eight bits. The pattern
    // repeats only every 2 MiB, so a smaller block written in the wrong place shows up, and adding
    // k makes the three recordings differ at each shared position.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 2654435761u >> 13) + k);
    // Recording 0 is the fixture's own file and already has its rows; the other two need a path
    // and a row each.
    if (k > 0) {
      recordings.push_back(shoot.dir.path() / "runtimes" / "sync-corrections" / ("TASCAM" + std::to_string(k) + ".wav"));
      // A copy of the row, so the new id and paths leave row 1 as it was.
      Json row = shoot.engine["plan"]["placements"][1];
      row["id"] = "s" + std::to_string(k + 1) + "_audio0";
      row["mediaPath"] = row["correctedMediaPath"] = recordings.back().string();
      shoot.engine["plan"]["placements"].push_back(row);
    }
    // For recording 0 this replaces the 3000 bytes the fixture wrote.
    std::ofstream(recordings.back(), std::ios::binary | std::ios::trunc) << bytes;
    contents.push_back(bytes);
  }
  const auto result = materialize(shoot.report, corvanite::timeline::readCompletedResult(shoot.engine),
                                  shoot.dir.path() / "export" / "Day1.xml");
  ASSERT_TRUE(result.ok()) << result.failure().code << " " << result.failure().detail;
  // Held by value: the subscripts refer into a temporary that is gone after this statement, so a
  // reference would dangle.
  const Json rows = corvanite::timeline::writeCompletedResult(result->completed)["plan"]["placements"];
  // Four rows play corrected files, but rows 1 and 2 share one, which leaves three copies.
  ASSERT_EQ(filesIn(shoot.dir.path() / "export" / "Day1_media").size(), 3u);
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(recordings[static_cast<std::size_t>(k)].filename().string());
    // The fixture fills rows 0 to 2 and the added rows follow, so recording 0 is read from row 1,
    // recording 1 from row 3 and recording 2 from row 4.
    const fs::path copy = rows[k == 0 ? 1 : k + 2]["mediaPath"].get<std::string>();
    std::ifstream in(copy, std::ios::binary);
    const std::string got{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_TRUE(got == contents[static_cast<std::size_t>(k)]) << "the copy holds the recording's bytes";
    // An editor who changes the exported file in place leaves the engine's copy as it was.
    {
      // Opening for both reading and writing keeps the rest of the file, where output alone would
      // empty it. The enclosing block closes the stream, so the edit is written out before the
      // source is read again.
      std::fstream edit(copy, std::ios::binary | std::ios::in | std::ios::out);
      edit.seekp(100);
      edit.write("EDITED", 6);
    }
    // If the copy were a link to the source, the edit would appear here.
    std::ifstream again(recordings[static_cast<std::size_t>(k)], std::ios::binary);
    const std::string kept{std::istreambuf_iterator<char>(again), std::istreambuf_iterator<char>()};
    EXPECT_TRUE(kept == contents[static_cast<std::size_t>(k)]);
    struct stat st {};
    ASSERT_EQ(::stat(copy.c_str(), &st), 0);
    EXPECT_EQ(st.st_nlink, 1u) << "never a hard link";
  }
}

// The corrected length an entry takes from the report's corrections: the
// first entry whose source id is that text decides, and only a length given
// as a number moves the entry's own (100 s; the last row plays to 99.9 s).
TEST(Materialize, TheCorrectedLengthComesFromTheFirstCorrectionOfTheSource) {
  struct Case {
    const char* why;
    Json corrections;
    double durationSec;
  };
  // The entry takes the correction's length, or its own 100 s without a usable one, but not less
  // than the last row's end. So 120 gives 120, while 50 gives 99.9 because the second recorder row
  // plays that far.
  const Case cases[] = {
      {"the correction's length", Json::parse(R"([{"sourceId": "7", "correctedDurationSec": 120}])"), 120},
      {"no length given: the entry's own", Json::parse(R"([{"sourceId": "7"}])"), 100},
      {"a length that is not a number", Json::parse(R"([{"sourceId": "7", "correctedDurationSec": "120"}])"), 100},
      {"a length of null", Json::parse(R"([{"sourceId": "7", "correctedDurationSec": null}])"), 100},
      {"an id written as a number names no source",
       Json::parse(R"([{"sourceId": 7, "correctedDurationSec": 120}])"), 100},
      {"the first of the source decides",
       Json::parse(R"([{"sourceId": "7"}, {"sourceId": "7", "correctedDurationSec": 120}])"), 100},
      {"entries that are not records are passed by",
       Json::parse(R"(["7", {"sourceId": "7", "correctedDurationSec": 120}])"), 120},
      {"corrections that are not a list", Json::parse(R"({"sourceId": "7", "correctedDurationSec": 120})"), 100},
      {"a shorter correction leaves the row's end", Json::parse(R"([{"sourceId": "7", "correctedDurationSec": 50}])"),
       99.9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Shoot shoot;
    // Both rows take the text "7", so the case with the number 7 differs from its source in type
    // alone.
    for (int i : {1, 2}) shoot.engine["plan"]["placements"][i]["syncSourceId"] = "7";
    shoot.engine["report"]["corrections"] = c.corrections;
    const auto result = materialize(shoot.report, corvanite::timeline::readCompletedResult(shoot.engine),
                                    shoot.dir.path() / "export" / "Day1.xml");
    ASSERT_TRUE(result.ok()) << result.failure().code;
    EXPECT_EQ(toJson(result->report)["entries"][1]["durationSec"], c.durationSec);
  }
}

TEST(Materialize, PlanWithoutCorrectionsIsReturnedAsItIs) {
  Shoot shoot;
  // The later row goes first; erasing row 1 first would move row 2 down and leave index 2 out of
  // range.
  shoot.engine["plan"]["placements"].erase(2);
  shoot.engine["plan"]["placements"].erase(1);
  const auto result = materialize(shoot.report, corvanite::timeline::readCompletedResult(shoot.engine), shoot.dir.path() / "export" / "Day1.xml");
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(toJsonText(toJson(result->report)), toJsonText(toJson(shoot.report)));
  EXPECT_EQ(corvanite::timeline::writeCompletedResult(result->completed), shoot.engine);
  // With nothing to copy, not even an empty folder may appear beside the export.
  EXPECT_FALSE(fs::exists(shoot.dir.path() / "export" / "Day1_media"));
}

// Each block has its own Shoot, so the damage done to one folder cannot reach the next case. A
// failure's code is the name of the system error, such as ENOENT for a source that is gone.
TEST(Materialize, FailuresCarryTheSystemCodeAndLeaveNothing) {
  {
    Shoot shoot;
    fs::remove(shoot.corrected);
    const auto result = materialize(shoot.report, corvanite::timeline::readCompletedResult(shoot.engine), shoot.dir.path() / "export" / "Day1.xml");
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.failure().code, "ENOENT");
  }
  {
    Shoot shoot;
    // The copy folder's place is taken by a file.
    std::ofstream(shoot.dir.path() / "export" / "Day1_media") << "x";
    const auto result = materialize(shoot.report, corvanite::timeline::readCompletedResult(shoot.engine), shoot.dir.path() / "export" / "Day1.xml");
    ASSERT_FALSE(result.ok());
    // Either name fits a file standing where a folder is wanted; which one comes depends on the
    // call that meets it first.
    EXPECT_TRUE(result.failure().code == "ENOTDIR" || result.failure().code == "EEXIST") << result.failure().code;
  }
  {
    Shoot shoot;
    // A link planted at the temporary name is never followed.
    const fs::path folder = shoot.dir.path() / "export" / "Day1_media";
    // The first export only reveals the copy's name. The copy is then removed, because a file of
    // the right name and size would be reused and the temporary name never opened.
    ASSERT_TRUE(materialize(shoot.report, corvanite::timeline::readCompletedResult(shoot.engine), shoot.dir.path() / "export" / "Day1.xml").ok());
    const fs::path copy = filesIn(folder).at(0);
    fs::remove(copy);
    const fs::path victim = shoot.dir.path() / "victim.txt";
    std::ofstream(victim) << "keep";
    // materialize runs inside this process, so getpid gives the same number that goes into its
    // temporary name.
    fs::create_symlink(victim, copy.string() + "." + std::to_string(::getpid()) + ".part");
    ASSERT_TRUE(materialize(shoot.report, corvanite::timeline::readCompletedResult(shoot.engine), shoot.dir.path() / "export" / "Day1.xml").ok());
    std::ifstream in(victim);
    std::string text;
    in >> text;
    // Writing through the link would have replaced this word with the recording's bytes.
    EXPECT_EQ(text, "keep");
    // A count of one means the link is gone too, and the size of 3000 below shows that the copy
    // holds the recording and not the four bytes of the linked text.
    EXPECT_EQ(filesIn(folder).size(), 1u);
    EXPECT_EQ(fs::file_size(copy), 3000u);
  }
}

}  // namespace
}  // namespace corvanite::materialize
