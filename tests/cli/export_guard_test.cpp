// The export's out path against the files it reads: media, inputs, scanned folders.
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

#include "engine/cli/export-guard.h"
#include "tests/support/temp-folder.h"

namespace corvanite::cli {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

// Parent folders come first because an output stream never creates them and would fail without a
// word. The unnamed stream closes at the end of its statement, so the text is on disk before the
// next line can look at the file.
void writeText(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << text;
}

// One folder tree serves the whole table. Rows differ only in the out path, so each expected code
// has to follow from what that path is, what the inventory or result says of it, or what lies
// beside it.
TEST(ExportGuard, RefusesEveryOutPathThatWouldReplaceWhatTheExportReads) {
  TempFolder tmp;
  const fs::path shoot = tmp.path() / "Shoot";
  const fs::path out = tmp.path() / "out";
  writeText(shoot / "Cam A" / "C0001.MP4", "video");
  writeText(shoot / "Zoom" / "ZOOM0001.WAV", "audio");
  writeText(shoot / "Zoom" / "notes.txt", "side file");
  writeText(shoot / "Day1.xml", "<?xml version=\"1.0\"?>\n<!DOCTYPE xmeml>\n<xmeml version=\"4\"></xmeml>");
  writeText(shoot / "Day3.xml", "<?xml version=\"1.0\"?>\n<fcpxml version=\"1.11\"></fcpxml>");
  writeText(shoot / "Day1_mic" / "take.wav", "recorder files under an export-like name");
  writeText(tmp.path() / "rt" / "sync-corrections" / "ZOOM0001-sync-abc.wav", "corrected");
  writeText(tmp.path() / "rt" / "jobs" / "inventory-1.json", "{}");
  writeText(tmp.path() / "rt" / "jobs" / "r.result.json", "{}");
  writeText(out / "old.xml", "an unrelated file outside the shoot");
  // A folder that ends in .xml, so the EISDIR row cannot be met by looking at the extension.
  fs::create_directories(out / "folder.xml");
  // Through this link a recording gets a second path whose text matches nothing in the inventory.
  // Comparing path strings alone would let the export write over it.
  fs::create_directory_symlink(shoot / "Zoom", out / "zoom-link");
  fs::create_symlink(shoot / "Zoom" / "ZOOM0001.WAV", out / "link.xml");
  // A hard link has no target to resolve: both names are the same file, and only file identity
  // shows it. Some file systems refuse such links, so the outcome is kept and the row is added
  // only when the link exists.
  const bool hardLinked = ::link((shoot / "Cam A" / "C0001.MP4").c_str(), (out / "hard.xml").c_str()) == 0;

  // Day1.xml and notes.txt are both listed as excluded sidecars, yet their rows expect different
  // codes: the text file is refused as media, while the earlier export gets as far as the check of
  // its _mic folder. Day3.xml is left out of the entries.
  const Json report{
      {"root", shoot.string()},
      {"selectedRoots", Json::array({shoot.string()})},
      {"entries", Json::array({
                      {{"absolutePath", (shoot / "Cam A" / "C0001.MP4").string()}, {"decision", "include"},
                       {"classification", "video"}},
                      {{"absolutePath", (shoot / "Zoom" / "ZOOM0001.WAV").string()}, {"decision", "include"},
                       {"classification", "audio"}},
                      {{"absolutePath", (shoot / "Zoom" / "notes.txt").string()}, {"decision", "exclude"},
                       {"classification", "sidecar"}},
                      {{"absolutePath", (shoot / "Day1.xml").string()}, {"decision", "exclude"},
                       {"classification", "sidecar"}},
                      {{"absolutePath", (shoot / "Day1_mic" / "take.wav").string()}, {"decision", "include"},
                       {"classification", "audio"}},
                  })},
  };
  // The corrected copy lies outside the shoot and is in no inventory entry, so only the plan's
  // placements can protect it.
  const Json result{
      {"plan", {{"placements", Json::array({{{"mediaPath", (tmp.path() / "rt" / "sync-corrections" /
                                                            "ZOOM0001-sync-abc.wav").string()}}})}}},
      {"report", {{"sourcePaths", {{"s1", (shoot / "Cam A" / "C0001.MP4").string()}}}}},
  };
  const folder_ingest::InventoryReport inventory = folder_ingest::inventoryReportFromJson(report);
  const timeline::CompletedResult stored = timeline::readCompletedResult(result);
  // Neither the report nor the result mentions these two job files. The OUT_PATH_IS_INPUT row
  // depends on their being passed here.
  const ExportInputs inputs{inventory, stored,
                            {tmp.path() / "rt" / "jobs" / "inventory-1.json", tmp.path() / "rt" / "jobs" / "r.result.json"}};

  struct Case {
    fs::path outPath;
    const char* code;  // "" when the export may go on
    const char* why;
  };
  // The rows that pass matter as much as the refusals. Shoot.xml starts with the same text as the
  // folder Shoot, so a plain prefix test would take it for a file inside. Day1.xml is refused in
  // the shoot, where Day1_mic holds take.wav, and allowed in out, where no such folder exists.
  std::vector<Case> cases = {
      {shoot / "Zoom" / "ZOOM0001.WAV", "OUT_PATH_IS_MEDIA", "a source recording"},
      {shoot / "Cam A" / ".." / "Cam A" / "C0001.MP4", "OUT_PATH_IS_MEDIA", "a source clip named the long way"},
      {out / "zoom-link" / "ZOOM0001.WAV", "OUT_PATH_IS_MEDIA", "a source reached through a folder link"},
      {out / "link.xml", "OUT_PATH_IS_MEDIA", "a link to a source"},
      {shoot / "Zoom" / "notes.txt", "OUT_PATH_IS_MEDIA", "a side file of the inventory"},
      {tmp.path() / "rt" / "sync-corrections" / "ZOOM0001-sync-abc.wav", "OUT_PATH_IS_MEDIA",
       "a corrected copy the result plays"},
      {tmp.path() / "rt" / "jobs" / "r.result.json", "OUT_PATH_IS_INPUT", "the result file"},
      {shoot / "Cam A" / "MEDIAPRO.xml", "", "a new file inside the shoot"},
      {shoot / "Day1.xml", "OUT_FOLDER_HOLDS_MEDIA", "a previous export whose _mic folder holds recordings"},
      {shoot / "Day3.xml", "", "a previous export inside the shoot"},
      {shoot / "Cam A", "EISDIR", "a folder"},
      {out / "folder.xml", "EISDIR", "a folder named like a file"},
      {out / "old.xml", "", "an existing file outside the shoot, chosen by the user"},
      {out / "Day1.xml", "", "a new file outside the shoot"},
      {shoot.parent_path() / "Shoot.xml", "", "beside the shoot folder, not inside it"},
      {tmp.path() / "Shoot_media.xml", "", "a name that only begins like a folder"},
  };
  if (hardLinked) cases.push_back({out / "hard.xml", "OUT_PATH_IS_MEDIA", "a hard link to a source clip"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    auto refused = checkOutPath(c.outPath, inputs);
    // An absent refusal is turned into the empty text, so one comparison catches a wrong code, a
    // missing refusal and an unwanted one.
    EXPECT_EQ(refused ? refused->code : "", c.code) << (refused ? refused->detail : "");
    if (refused) {
      EXPECT_FALSE(refused->detail.empty());
    }
  }

  // An existing file inside the shoot that is not an interchange file.
  writeText(shoot / "Cam A" / "keep.xml", "<?xml version=\"1.0\"?><NonRealTimeMeta/>");
  // Day3.xml is just as unlisted and in the same shoot, but it passes because its root element is
  // fcpxml. This file is XML as well, so the refusal has to come from the root element.
  auto inSource = checkOutPath(shoot / "Cam A" / "keep.xml", inputs);
  ASSERT_TRUE(inSource);
  EXPECT_EQ(inSource->code, "OUT_PATH_IN_SOURCE");

  // Folders beside the out path that are, or hold, scanned media.
  Json withMic = report;
  // Added to a copy, so the shared report keeps its single root. Day2_mic stays empty: the refusal
  // must come from its being a scanned root, not from a file found in it.
  withMic["roots"] = Json::array({shoot.string(), (tmp.path() / "Day2_mic").string()});
  fs::create_directories(tmp.path() / "Day2_mic");
  const folder_ingest::InventoryReport micInventory = folder_ingest::inventoryReportFromJson(withMic);
  auto micIsRoot = checkOutPath(tmp.path() / "Day2.xml", {micInventory, stored, {}});
  ASSERT_TRUE(micIsRoot);
  EXPECT_EQ(micIsRoot->code, "OUT_FOLDER_HOLDS_MEDIA");
}

// The report's source paths as the guard takes them: in the report's own key
// order (the first file inside a folder beside the out path is the one named),
// texts only; a result or a report that is not a record is refused with the
// JSON library's own error, as reading it by key always was.
TEST(ExportGuard, ReportSourcePathsAtTheEdges) {
  TempFolder tmp;
  // This folder is never created. The refusals below come from the recorded paths alone, whether
  // or not the files exist.
  const fs::path media = tmp.path() / "Day_media";
  const std::string second = (media / "2.wav").string(), first = (media / "1.wav").string();
  // An empty inventory leaves the result's source paths as the one possible ground for a refusal.
  const folder_ingest::InventoryReport inventory = folder_ingest::inventoryReportFromJson(Json::object());
  struct Case {
    const char* why;
    Json result;
    std::string named;   // the file the refusal names; "" when the export may go on
    std::string thrown;  // the error's text when it is refused by a throw
  };
  // In the first row key b comes before key a and holds 2.wav, so sorting the keys would name
  // 1.wav instead. In the second, b holds a number and is skipped, which leaves 1.wav to be named.
  const Case cases[] = {
      {"the report's order, not sorted", Json{{"report", {{"sourcePaths", {{"b", second}, {"a", first}}}}}}, second, ""},
      {"a path that is not text is passed by", Json{{"report", {{"sourcePaths", {{"b", 2}, {"a", first}}}}}}, first, ""},
      {"source paths that are not a record", Json{{"report", {{"sourcePaths", Json::array({second})}}}}, "", ""},
      {"no report", Json{{"plan", Json::object()}}, "", ""},
      {"a report that is null", Json{{"report", nullptr}}, "",
       "[json.exception.type_error.306] cannot use value() with null"},
      {"a report that is a list", Json{{"report", Json::array()}}, "",
       "[json.exception.type_error.306] cannot use value() with array"},
      {"a result that is text", Json("result"), "", "[json.exception.type_error.306] cannot use value() with string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // Reading stays outside the try block: an exception here fails the test, so the expected error
    // texts can only be met by checkOutPath.
    const timeline::CompletedResult stored = timeline::readCompletedResult(c.result);
    try {
      const auto refused = checkOutPath(tmp.path() / "Day.xml", {inventory, stored, {}});
      // Reached only when nothing was thrown, so a row that expects an error fails here. An
      // unexpected error fails in the handler, where its text is compared with the empty one.
      EXPECT_EQ(c.thrown, "");
      EXPECT_EQ(refused ? refused->code : "", c.named.empty() ? "" : "OUT_FOLDER_HOLDS_MEDIA");
      if (refused) {
        EXPECT_EQ(refused->detail, media.string() + " holds media: " + c.named);
      }
    } catch (const std::exception& e) {
      EXPECT_EQ(e.what(), c.thrown);
    }
  }
}

TEST(ExportGuard, InterchangeFilesAreKnownByTheirFirstBytes) {
  TempFolder tmp;
  struct Case {
    const char* content;
    bool interchange;
  };
  // The second row puts a byte order mark and two spaces before the declaration. The third is
  // well-formed XML with another root, so the declaration by itself is not enough.
  const Case cases[] = {
      {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE xmeml>\n<xmeml version=\"4\">", true},
      {"\xEF\xBB\xBF  <?xml version=\"1.0\"?>\n<fcpxml version=\"1.11\">", true},
      {"<?xml version=\"1.0\"?><NonRealTimeMeta/>", false},
      {"RIFF....WAVEfmt ", false},
      {"", false},
  };
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    // A new name for each row, so no row reads another's file. The empty text still creates a
    // file, of zero bytes.
    const fs::path file = tmp.path() / ("f" + std::to_string(i++));
    writeText(file, c.content);
    EXPECT_EQ(looksLikeInterchangeFile(file), c.interchange);
  }
}

}  // namespace
}  // namespace corvanite::cli
