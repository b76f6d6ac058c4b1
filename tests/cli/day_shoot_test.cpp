// `scan` and `sync` on the generated day: half an hour of short camera clips
// at three frame rates, a field recorder in two long takes at +31 ppm and a
// lavalier at -17 ppm. The recorders' clocks must come out of the whole
// length of their files, not out of single short links.
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <set>

#include "engine/base/atomic-file.h"
#include "tests/support/engine-run.h"
#include "tests/support/temp-folder.h"
#include "tests/support/test-media.h"

namespace corvanite {
namespace {

namespace fs = std::filesystem;
using testing::EngineRun;
using testing::runLines;
using testing::TempFolder;
using testing::testShoot;
using testing::writeText;

// An empty path means the media is not configured; SetUpTestSuite and SetUp both test for that
// before anything reads below the folder.
fs::path dayFolder() { return testShoot("day-shoot"); }

// Corrections and timeline clips are looked up by bare file name, so a truth path such as
// "a/b.wav" is reduced to "b.wav". The lookups therefore rely on recorder and clip names being
// distinct across folders.
std::string nameOf(const Json& file) { return fs::path(file["path"].get<std::string>()).filename(); }

// The two engine runs are made or loaded once for the suite and held in static pointers; the tests
// only read them.
class DayShootSync : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (dayFolder().empty()) return;
    // A set CORVANITE_DAY_SYNCED ends the setup here even when its file cannot be read, so no
    // fresh run hides a broken hand-over.
    if (loadSynced()) return;
    home_ = new TempFolder();
    const fs::path root = home_->path();
    const Json common{{"runtimesRoot", (root / "rt").string()}};
    Json scanJob = common;
    scanJob["roots"] = Json::array({dayFolder().string()});
    writeText(root / "scan.json", toJsonText(scanJob));
    scan_ = new EngineRun(runLines({ENGINE_BINARY, "scan", (root / "scan.json").string()}));
    // A failed scan has no report to hand on. sync_ then stays null, which is why SetUp asserts on
    // the scan before it touches the sync.
    if (scan_->exitCode != 0) return;
    Json syncJob = common;
    // The last output line carries the final answer; its reportPath is what ties the sync to this
    // scan.
    syncJob["reportPath"] = scan_->lines.back()["reportPath"];
    writeText(root / "sync.json", toJsonText(syncJob));
    sync_ = new EngineRun(runLines({ENGINE_BINARY, "sync", (root / "sync.json").string()}, std::chrono::seconds(900)));
  }
  // With loaded answers home_ was never created; deleting a null pointer does nothing.
  static void TearDownTestSuite() {
    delete scan_;
    delete sync_;
    delete home_;
  }
  void SetUp() override {
    if (dayFolder().empty()) GTEST_SKIP() << "CORVANITE_TEST_MEDIA is not set";
    ASSERT_EQ(scan_->exitCode, 0) << scan_->err;
    ASSERT_EQ(sync_->exitCode, 0) << toJsonText(sync_->lines.back()) << sync_->err;
  }
  // The scan's and the sync's answers another test of this run already
  // produced ([scan, sync] in CORVANITE_DAY_SYNCED), so the day syncs once.
  static bool loadSynced() {
    const char* path = std::getenv("CORVANITE_DAY_SYNCED");
    if (path == nullptr || *path == '\0') return false;
    // Both objects exist before the file is read, so SetUp can dereference them even on the
    // failure path below.
    scan_ = new EngineRun{};
    sync_ = new EngineRun{};
    const auto text = readFileText(path);
    if (!text) {
      scan_->err = std::string("no answers in ") + path;
      return true;
    }
    const Json both = parseJson(*text);
    // A single stored answer becomes a one-element list, so lines.back() reads the same as after a
    // real run.
    scan_->lines = {both.at(0)};
    scan_->exitCode = 0;
    sync_->lines = {both.at(1)};
    sync_->exitCode = 0;
    return true;
  }
  static Json truth() { return parseJson(*readFileText(dayFolder() / "truth.json")); }
  static Json report() {
    return parseJson(*readFileText(sync_->lines.back()["resultPath"].get<std::string>()))["report"];
  }

  static inline TempFolder* home_ = nullptr;
  static inline EngineRun* scan_ = nullptr;
  static inline EngineRun* sync_ = nullptr;
};

TEST_F(DayShootSync, EachRecorderIsCorrectedToItsTrueClockWithinOnePpm) {
  const Json r = report();
  std::map<std::string, Json> correctionByName;
  // Keyed by name, so a name corrected twice would count once in the size check below.
  for (const auto& c : r["corrections"]) correctionByName[c["name"].get<std::string>()] = c;
  int recorders = 0;
  // Held in a local because the loop walks a reference into it; before C++23 a temporary would be
  // gone by the first pass.
  const Json shootTruth = truth();
  for (const auto& file : shootTruth["files"]) {
    if (file["kind"].get<std::string>() != "recorder") continue;
    ++recorders;
    SCOPED_TRACE(file["path"].get<std::string>());
    // The message turns ppm into milliseconds: 31 ppm over 1800 s is 31 * 1800 / 1000 = 55.8 ms.
    // Stopping here also keeps at() below from throwing.
    ASSERT_TRUE(correctionByName.count(nameOf(file))) << "a recorder walking "
                                                      << std::fabs(file["driftPpm"].get<double>()) *
                                                             file["durationSec"].get<double>() / 1000
                                                      << " ms was left uncorrected";
    const Json& c = correctionByName.at(nameOf(file));
    // The sign counts: +17 against a true -17 is 34 ppm off and fails.
    EXPECT_NEAR(c["ppm"].get<double>(), file["driftPpm"].get<double>(), 1.0);
    ASSERT_TRUE(c.contains("standardErrorPpm"));
    EXPECT_GT(c["standardErrorPpm"].get<double>(), 0);
    EXPECT_LT(c["standardErrorPpm"].get<double>(), 0.5);
  }
  // Without this count, a truth file listing no recorders would pass the loop unchecked.
  EXPECT_EQ(recorders, 3);
  EXPECT_EQ(correctionByName.size(), 3u) << "only recorders are re-timed";
  // After the corrected copies were listened to again, each recorder's whole file holds still.
  int judged = 0;
  for (const auto& w : r["drift"]) {
    // Rows with another basis, or with none, are not judged here.
    if (w.value("basis", "") != "recorder-fit") continue;
    ++judged;
    // This ppm is the drift that remains after correction, so it is held near zero and not near
    // the true drift.
    EXPECT_LT(std::fabs(w["ppm"].get<double>()), 1.0) << toJsonText(w);
    EXPECT_TRUE(w["standardErrorPpm"].is_number());
  }
  EXPECT_EQ(judged, 3) << toJsonText(r["drift"]);
}

TEST_F(DayShootSync, SharedSoundIsLockedAndTheRestIsAccountedFor) {
  const Json& timeline = sync_->lines.back()["timeline"];
  std::map<std::string, Json> clipByName;
  for (const auto& clip : timeline["clips"]) clipByName[clip["name"].get<std::string>()] = clip;
  const Json inventory = parseJson(*readFileText(scan_->lines.back()["reportPath"].get<std::string>()));
  std::map<std::string, Json> entryByPath;
  // Duplicates and truncated files are judged by the scan's inventory, where the decision and
  // reason are recorded, and not by the timeline.
  for (const auto& e : inventory["entries"]) entryByPath[e["relativePath"].get<std::string>()] = e;

  // The programme ends with the last locked clip; the shelf starts there.
  double programmeEnd = 0;
  for (const auto& clip : timeline["clips"]) {
    if (clip["status"].get<std::string>() != "locked") continue;
    // A clip ends at its place plus the length used: at 100 s, from 2 s to 12 s of its media, it
    // ends at 110 s.
    programmeEnd = std::max(programmeEnd, clip["atSec"].get<double>() + clip["outSec"].get<double>() -
                                              clip["inSec"].get<double>());
  }
  const Json shootTruth = truth();
  int checked = 0;
  for (const auto& file : shootTruth["files"]) {
    // Counted before the kind is examined, so the total covers every truth entry, even one whose
    // kind matches no branch.
    ++checked;
    const std::string kind = file["kind"];
    const std::string path = file["path"];
    SCOPED_TRACE(path);
    if (kind == "camera" || kind == "recorder") {
      ASSERT_TRUE(clipByName.count(nameOf(file)));
      EXPECT_EQ(clipByName[nameOf(file)]["status"], "locked");
    } else if (kind == "unrelated") {
      // B-roll: kept, unlinked, on the shelf after the programme.
      ASSERT_TRUE(clipByName.count(nameOf(file)));
      EXPECT_NE(clipByName[nameOf(file)]["status"], "locked");
      // The small tolerance absorbs floating-point rounding in the sum above.
      EXPECT_GE(clipByName[nameOf(file)]["atSec"].get<double>(), programmeEnd - 1e-6);
    } else if (kind == "duplicate") {
      ASSERT_TRUE(entryByPath.count(path));
      EXPECT_EQ(entryByPath[path]["decision"], "exclude");
      EXPECT_EQ(entryByPath[path]["reason"], "exact-copy");
    } else if (kind == "truncated") {
      ASSERT_TRUE(entryByPath.count(path));
      EXPECT_EQ(entryByPath[path]["reason"], "probe-failed");
    }
  }
  EXPECT_EQ(checked, 46);
  const Json r = report();
  std::set<std::size_t> sizes;
  for (const auto& group : r["groups"]) sizes.insert(group.size());
  // The set is sorted, so its last element is the largest group; sizes {1, 27} would give 27.
  // Smaller groups are not judged.
  EXPECT_EQ(*sizes.rbegin(), 27u) << "every file that shares sound in one group";
}

}  // namespace
}  // namespace corvanite
