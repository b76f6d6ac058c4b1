/*
 * Checks when a stored sync result is exported as it stands, when its plan is completed again
 * first, and when it is refused because it came from another inventory report. The tests share two
 * JSON fixtures: an inventory of two files and a result that places only the first. Completing
 * that result gives a plan with two placements, and the cases then alter the plan, the inventory
 * or the recorded fingerprint. Small helpers turn JSON into the engine's types and the outcome
 * back into JSON, so whole results can be compared at once.
 */
#include <gtest/gtest.h>

#include "engine/cli/cli-export.h"
#include "engine/export/export-pairing.h"
#include "engine/timeline/unplaced.h"

namespace corvanite::cli {
namespace {

using folder_ingest::inventoryReportFromJson;
using timeline::readCompletedResult;
using timeline::writeCompletedResult;

// An inventory of a camera file and a recorder file; the sync placed the
// camera and dropped the recorder (no usable sound).
Json inventory() {
  // The relative path is the absolute one without its first character: "/m/cam.mov" gives
  // "m/cam.mov". A path passed here therefore has to begin with a slash.
  auto entry = [](const char* id, const char* path, const char* kind) {
    return Json{{"id", id},
                {"absolutePath", path},
                {"relativePath", path + 1},
                {"classification", kind},
                {"decision", "include"},
                {"durationSec", 30},
                {"deviceId", std::string("dev-") + kind},
                {"audio", Json::object()}};
  };
  return Json{
      {"entries", Json::array({entry("src-cam", "/m/cam.mov", "video"), entry("src-rec", "/m/rec.wav", "audio")})},
      {"groups", Json{{"devices", Json::array()}}}};
}

// The row points to the inventory twice, by nodeId and by mediaPath. The dropped s1 has no row,
// and what it shares with the inventory is its path, /m/rec.wav, found through sourcePaths.
Json syncResult() {
  Json row{{"id", "p0"},
           {"sourceId", "s0"},
           {"syncSourceId", "s0"},
           {"nodeId", "src-cam"},
           {"mediaPath", "/m/cam.mov"},
           {"kind", "video"},
           {"inSec", 0},
           {"outSec", 30},
           {"atSec", 0},
           {"videoTrack", 0},
           {"audioTrack", 0},
           {"matchState", "matched"}};
  return Json{{"plan", Json{{"placements", Json::array({row})}, {"trackLabels", Json::array()}}},
              {"report", Json{{"sequenceFps", 25},
                              {"sourcePaths", Json{{"s0", "/m/cam.mov"}, {"s1", "/m/rec.wav"}}},
                              {"dropped", Json::array({Json{{"id", "s1"}, {"reason", "NO_AUDIO"}}})},
                              {"unmatchedReasons", Json::object()}}}};
}

// The completion of a result given as JSON, written back.
Json completeJson(const Json& inventoryRecord, const Json& result, const std::optional<std::string>& clipOrder) {
  return writeCompletedResult(
      unplaced::complete(inventoryReportFromJson(inventoryRecord), readCompletedResult(result), clipOrder));
}

// The caller says whether the inventory is newer, so these tests need no files or file times.
Json planForExportJson(const Json& inventoryRecord, const Json& stored, bool inventoryNewer) {
  return writeCompletedResult(
      planForExport(inventoryReportFromJson(inventoryRecord), readCompletedResult(stored), inventoryNewer));
}

TEST(ExportPlan, ACompletedPlanIsReusedAsItIs) {
  const Json completed = completeJson(inventory(), syncResult(), "auto");
  // One row comes from the sync and one from completion, which gives the dropped recorder file a
  // place.
  ASSERT_EQ(completed.at("plan").at("placements").size(), 2u);
  EXPECT_TRUE(storedPlanIsComplete(inventoryReportFromJson(inventory()), readCompletedResult(completed), false));
  // Compares the whole JSON, so a field lost between reading and writing fails here as surely as a
  // moved clip.
  EXPECT_EQ(planForExportJson(inventory(), completed, false), completed);
  EXPECT_EQ(completeJson(inventory(), completed, std::nullopt), completed) << "completion moves nothing";
}

TEST(ExportPlan, APlanIsCompletedAgainWhenItOrItsInventorySaySo) {
  const Json completed = completeJson(inventory(), syncResult(), "auto");
  // Both the path and the id change, so the placed camera row cannot be matched to this inventory
  // by either.
  Json renamed = inventory();
  renamed["entries"][0]["absolutePath"] = "/n/cam.mov";
  renamed["entries"][0]["id"] = "src-other";
  struct Case {
    Json inventory;
    Json stored;
    bool inventoryNewer;
    const char* why;
  };
  // The second row uses the same inventory and plan that were accepted as complete above. Only the
  // flag differs, so the flag alone must force a new completion.
  const Case cases[] = {
      {inventory(), syncResult(), false, "the worker's plan was never completed"},
      {inventory(), completed, true, "the inventory was written after the result"},
      {renamed, completed, false, "a placed file is not in this inventory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_FALSE(
        storedPlanIsComplete(inventoryReportFromJson(c.inventory), readCompletedResult(c.stored), c.inventoryNewer));
    // Planning must give just what completion with no clip order gives, so the export adds no
    // rules of its own.
    EXPECT_EQ(planForExportJson(c.inventory, c.stored, c.inventoryNewer), completeJson(c.inventory, c.stored, std::nullopt));
  }
  // A dropped file that the inventory now includes without a row.
  Json unplacedDrop = completed;
  // Leaves one placement for two included files.
  unplacedDrop["plan"]["placements"].erase(1);
  EXPECT_FALSE(storedPlanIsComplete(inventoryReportFromJson(inventory()), readCompletedResult(unplacedDrop), false));
}

// A result is exported only with the report it was made from: by the
// fingerprint it records, or, for a result written before it recorded one,
// by every row's file being in the report.
TEST(ExportPairing, AResultIsRefusedWithAReportItWasNotMadeFrom) {
  const Json completed = completeJson(inventory(), syncResult(), "auto");
  // Works on a copy, so completed itself stays without a fingerprint and can stand for the older
  // results.
  const auto recording = [&](const Json& fingerprint) {
    Json result = completed;
    result[folder_ingest::kReportFingerprintKey] = fingerprint;
    return result;
  };
  // Only the path changes here and the id stays src-cam. The last row is still refused, so an
  // older result is matched by file path and a equal id does not save it.
  Json elsewhere = inventory();
  elsewhere["entries"][0]["absolutePath"] = "/n/cam.mov";
  const std::string own = folder_ingest::reportFingerprint(inventory());
  struct Case {
    const char* why;
    Json inventory;
    Json stored;
    bool refused;
  };
  // A fingerprint that is present but not text is refused, although every file of that result is
  // in the report. It does not fall back to the path check meant for results that record none.
  const Case cases[] = {
      {"the fingerprint of this report", inventory(), recording(own), false},
      {"the fingerprint of another report", inventory(), recording(folder_ingest::reportFingerprint(elsewhere)), true},
      {"a fingerprint that is not text", inventory(), recording(7), true},
      {"an older result whose files are all in the report", inventory(), completed, false},
      {"an older result placing a file the report does not hold", elsewhere, completed, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const auto refused = exporting::checkPairing(inventoryReportFromJson(c.inventory), readCompletedResult(c.stored),
                                                 {"/r/report.json", "/r/result.json", own});
    // Stops the test on a mismatch, so the lines below read a refusal only where there is one.
    ASSERT_EQ(refused.has_value(), c.refused);
    if (!refused) continue;
    EXPECT_EQ(refused->code, "RESULT_REPORT_MISMATCH");
    // The message has to name both files, since either of them may be the wrong one of the pair.
    EXPECT_NE(refused->detail.find("/r/report.json"), std::string::npos) << refused->detail;
    EXPECT_NE(refused->detail.find("/r/result.json"), std::string::npos) << refused->detail;
  }
}

}  // namespace
}  // namespace corvanite::cli
