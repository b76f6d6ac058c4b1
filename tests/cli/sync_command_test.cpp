// `scan`, `sync` and `export` on the generated sample shoot, as the shell runs them.
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <algorithm>
#include <atomic>
#include <map>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <thread>

#include "engine/base/atomic-file.h"
#include "tests/support/engine-run.h"
#include "tests/support/process-table.h"
#include "tests/support/shell-quote.h"
#include "tests/support/stored-run.h"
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

// An empty path means that the test media is not configured. The tests check for that first and
// skip.
fs::path shootFolder() { return testShoot("sample-shoot"); }

// FFmpeg tools that count their calls before doing the real work.
void installCountingTools(const fs::path& binariesRoot, const fs::path& counter) {
  const fs::path folder = binariesRoot / "ffmpeg" / "linux-x64";
  fs::create_directories(folder);
  for (const char* tool : {"ffmpeg", "ffprobe"}) {
    // Each call appends one line, the tool's name followed by its arguments joined by spaces. Then
    // exec replaces the shell with the real tool, so the caller gets that tool's output, exit code
    // and process id as if no script stood between.
    writeText(folder / tool, std::string("#!/bin/sh\necho ") + tool + " \"$*\" >> " + corvanite::testing::shellQuoted(counter) +
                                 "\nexec /usr/bin/" + tool + " \"$@\"\n");
    ::chmod((folder / tool).c_str(), 0755);
  }
}

// Calls of `tool` whose arguments contain `marker`.
int countCalls(const fs::path& counter, const std::string& tool, const std::string& marker = "") {
  // If the counter file cannot be opened, because no tool has been called yet, the loop does not
  // run and the count is 0.
  std::ifstream in(counter);
  int n = 0;
  for (std::string line; std::getline(in, line);) {
    // rfind with position 0 tests only the start of the line, so "ffprobe -i a.wav" does not count
    // for "ffmpeg". An empty marker is found in any line, so the default counts each call of the
    // tool. The comparison adds 0 or 1.
    n += line.rfind(tool + " ", 0) == 0 && line.find(marker) != std::string::npos;
  }
  return n;
}

// The reference points into the run, which must hold at least one line and outlive the use.
// Passing a temporary works only within the same full expression.
const Json& finalLine(const EngineRun& run) { return run.lines.back(); }

// Arguments only the envelope decoder passes: a decode of a file's sound. (A
// reused pure-delay copy is proven against its source again, which reads PCM
// through ffmpeg without decoding an envelope.)
constexpr const char* kDecoderMarker = "-filter_threads";

// The scan and the two syncs of the sample shoot run as steps of a CTest
// fixture chain; the tests below read their runs from the step folder, and the
// exports to each target run side by side.
fs::path stepRoot() { return testing::stepFolder() / "sample-shoot"; }

// Why the chain cannot run here, or empty.
std::string missingSetting() {
  if (shootFolder().empty()) return "CORVANITE_TEST_MEDIA is not set";
  if (testing::stepFolder().empty()) return "CORVANITE_STEP_FOLDER is not set";
  return "";
}

Json commonJob() {
  const fs::path root = stepRoot();
  // The scan, both syncs and the exports share this one runtimes folder. That is what lets the
  // second sync find the caches the first one left.
  return Json{{"runtimesRoot", (root / "rt").string()}, {"binariesRoot", (root / "bin-root").string()}};
}

TEST(SampleShootSteps, Scan) {
  if (const std::string why = missingSetting(); !why.empty()) GTEST_SKIP() << why;
  const fs::path root = stepRoot();
  // Clearing the step folder drops the caches, call counts and stored runs of an earlier chain.
  // Old caches would let the first sync skip its decoding, and old counts would blur the
  // comparison.
  fs::remove_all(root);
  fs::create_directories(root);
  installCountingTools(root / "bin-root", root / "calls.txt");
  Json scanJob = commonJob();
  scanJob["roots"] = Json::array({shootFolder().string()});
  writeText(root / "scan.json", toJsonText(scanJob));
  const EngineRun scan = runLines({ENGINE_BINARY, "scan", (root / "scan.json").string()});
  // The run is stored before its exit code is asserted, so the later steps can load a failed scan
  // and report it.
  testing::storeRun(root / "scan.run.json", scan);
  ASSERT_EQ(scan.exitCode, 0) << scan.err;
}

// The second sync runs right after the first, so the calls it adds are its own.
TEST(SampleShootSteps, TwoSyncs) {
  if (const std::string why = missingSetting(); !why.empty()) GTEST_SKIP() << why;
  const fs::path root = stepRoot();
  // The steps run as separate tests and share nothing in memory, so this step takes the scan's
  // report path from the stored run.
  const auto scan = testing::loadRun(root / "scan.run.json");
  ASSERT_TRUE(scan && scan->exitCode == 0) << "the scan step did not succeed";
  Json syncJob = commonJob();
  syncJob["reportPath"] = finalLine(*scan)["reportPath"];
  syncJob["jobId"] = "first";
  writeText(root / "sync1.json", toJsonText(syncJob));
  const EngineRun first = runLines({ENGINE_BINARY, "sync", (root / "sync1.json").string()}, std::chrono::seconds(600));
  // The count is taken between the two syncs. Taken any later, it would include the second sync's
  // decodes and hide a cache miss.
  const int before = countCalls(root / "calls.txt", "ffmpeg", kDecoderMarker);
  // Only the job id changes. The report and folders stay the same, so the second sync asks for the
  // same work under another name.
  syncJob["jobId"] = "second";
  writeText(root / "sync2.json", toJsonText(syncJob));
  const EngineRun second = runLines({ENGINE_BINARY, "sync", (root / "sync2.json").string()}, std::chrono::seconds(600));
  const int after = countCalls(root / "calls.txt", "ffmpeg", kDecoderMarker);
  testing::storeRun(root / "first.run.json", first);
  testing::storeRun(root / "second.run.json", second);
  // Both numbers are running totals of the same file: 12 before and 12 after means that the second
  // sync decoded nothing, while 12 and 15 means three new decodes.
  writeText(root / "decodes.json", toJsonText(Json{{"before", before}, {"after", after}}));
  // Only the first sync is asserted here. The second one's exit code is checked by the cache test,
  // so its failure does not stop the tests that need the first run alone.
  ASSERT_EQ(first.exitCode, 0) << first.err;
}

// Loads the stored runs once per suite and hands them to the tests as static members. SetUp then
// decides for each test whether to skip, fail or go on. The export suite derives from this class
// and uses the same members, loading them again for itself.
class SampleShootSync : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (shootFolder().empty() || testing::stepFolder().empty()) return;
    const fs::path root = stepRoot();
    const auto scan = testing::loadRun(root / "scan.run.json");
    const auto first = testing::loadRun(root / "first.run.json");
    const auto second = testing::loadRun(root / "second.run.json");
    const auto decodes = readFileText(root / "decodes.json");
    // If one file is missing, all the pointers stay null. The reason is not reported here but in
    // SetUp, where each test fails with a message.
    if (!scan || !first || !second || !decodes) return;
    scan_ = new EngineRun(*scan);
    first_ = new EngineRun(*first);
    second_ = new EngineRun(*second);
    ffmpegBefore_ = parseJson(*decodes)["before"].get<int>();
    ffmpegAfter_ = parseJson(*decodes)["after"].get<int>();
    common_ = commonJob();
  }
  // Exports the first sync's result to one target and returns the engine's run without judging it,
  // so the callers assert the exit code themselves.
  static EngineRun exportTo(const std::string& target, const fs::path& outPath, const std::string& jobName) {
    Json job = common_;
    job["reportPath"] = finalLine(*scan_)["reportPath"];
    job["resultPath"] = finalLine(*first_)["resultPath"];
    job["target"] = target;
    job["outPath"] = outPath.string();
    // The job name must differ between exports that may run at the same time, or one would
    // overwrite the other's job file.
    const fs::path file = stepRoot() / (jobName + ".json");
    writeText(file, toJsonText(job));
    return runLines({ENGINE_BINARY, "export", file.string()}, std::chrono::seconds(600));
  }
  static void TearDownTestSuite() {
    delete scan_;
    delete first_;
    delete second_;
    // The pointers are reset because another suite built on this class may run in the same
    // process. Its setup can return early, and SetUp must then see null and not freed memory.
    scan_ = first_ = second_ = nullptr;
  }
  void SetUp() override {
    if (const std::string why = missingSetting(); !why.empty()) GTEST_SKIP() << why;
    // A skip or a fatal failure in SetUp keeps the test body from running, so the tests can
    // dereference these pointers without checking them.
    ASSERT_TRUE(scan_ && first_ && second_) << "the scan and sync steps left no runs in " << stepRoot();
    ASSERT_EQ(scan_->exitCode, 0) << scan_->err;
    ASSERT_EQ(first_->exitCode, 0) << toJsonText(finalLine(*first_)) << first_->err;
  }
  static Json truth() { return parseJson(*readFileText(shootFolder() / "truth.json")); }
  // The engine's last line carries only the path of the result. The full report, with its links,
  // groups and corrections, is read from that file.
  static Json resultFile(const EngineRun& run) {
    return parseJson(*readFileText(finalLine(run)["resultPath"].get<std::string>()));
  }

  static inline Json common_;
  static inline EngineRun* scan_ = nullptr;
  static inline EngineRun* first_ = nullptr;
  static inline EngineRun* second_ = nullptr;
  static inline int ffmpegBefore_ = 0;
  static inline int ffmpegAfter_ = 0;
};

TEST_F(SampleShootSync, EveryFileIsAccountedForAndSharedSoundIsLockedInOneGroup) {
  const Json& timeline = finalLine(*first_)["timeline"];
  EXPECT_EQ(timeline["stats"]["files"], finalLine(*scan_)["inventory"]["files"]);

  std::map<std::string, Json> clipByName;
  // Clips are looked up by bare file name, because the truth file gives paths and the timeline
  // gives names. If a name occurs twice, the later clip replaces the earlier one.
  for (const auto& clip : timeline["clips"]) clipByName[clip["name"].get<std::string>()] = clip;
  const Json report = resultFile(*first_)["report"];
  std::set<std::string> grouped;
  for (const auto& group : report["groups"]) {
    // A group of one shares sound with nothing, so only groups of two or more count as grouped.
    // Their ids are turned into file names through sourceNames.
    if (group.size() >= 2) {
      for (const auto& id : group) grouped.insert(report["sourceNames"][id.get<std::string>()].get<std::string>());
    }
  }
  // The kinds of file that must stay unlocked, each with the reason its clip must give. A kind
  // that is neither here nor a camera or recorder is not checked by the loop below.
  const std::map<std::string, std::string> expectedReason = {
      {"unrelated", "NO_COMMON_AUDIO"}, {"short", "TOO_SHORT"}, {"silent", "SILENT_AUDIO"}};
  const Json shootTruth = truth();
  for (const auto& file : shootTruth["files"]) {
    const std::string kind = file["kind"];
    const std::string name = fs::path(file["path"].get<std::string>()).filename();
    SCOPED_TRACE(file["path"].get<std::string>());
    if (kind == "camera" || kind == "recorder") {
      ASSERT_TRUE(clipByName.count(name));
      EXPECT_EQ(clipByName[name]["status"], "locked");
      EXPECT_TRUE(grouped.count(name));
    } else if (expectedReason.count(kind)) {
      ASSERT_TRUE(clipByName.count(name));
      EXPECT_NE(clipByName[name]["status"], "locked");
      EXPECT_EQ(clipByName[name]["reason"], expectedReason.at(kind));
    }
  }
  // The set holds the names from all the larger groups. With groups of 3 and 2 it would hold 5
  // names against 3 in the first group, and the check would fail.
  EXPECT_EQ(report["groups"][0].size(), grouped.size()) << "one group holds every file that shares sound";
}

TEST_F(SampleShootSync, LinksBetweenSteadyClocksMatchTheTruth) {
  const Json report = resultFile(*first_)["report"];
  const Json shootTruth = truth();
  std::map<std::string, Json> byName;
  for (const auto& file : shootTruth["files"]) {
    // Duplicates are left out so that a file name leads to the original's truth entry and a copy
    // cannot replace it.
    if (file["kind"] != "duplicate") byName[fs::path(file["path"].get<std::string>()).filename()] = file;
  }
  int measured = 0;
  int fine = 0;
  for (const auto& link : report["links"]) {
    const std::string nameA = report["sourceNames"][link["i"].get<std::string>()];
    const std::string nameB = report["sourceNames"][link["j"].get<std::string>()];
    ASSERT_TRUE(byName.count(nameA) && byName.count(nameB)) << nameA << " " << nameB;
    const Json& a = byName.at(nameA);
    const Json& b = byName.at(nameB);
    if (a["driftPpm"] != 0 || b["driftPpm"] != 0) continue;  // judged by the clock plan instead
    // The lag is the start of the second file less the start of the first: starts at 10.0 s and
    // 12.5 s give 2.5 s. It is one constant number only because both clocks are steady.
    const double truthLag = b["startSec"].get<double>() - a["startSec"].get<double>();
    SCOPED_TRACE(a["path"].get<std::string>() + " -> " + b["path"].get<std::string>());
    // The published lag is the 10 ms envelope's; fine timing measures it again at 1 ms
    // (onset) and on the waveform, and keeps what it finds as per-window offsets.
    EXPECT_NEAR(link["lagSec"].get<double>(), truthLag, 0.005);
    const Json& witnesses = link["semanticWitnesses"];
    // Only links with three windows measured by this method are held to the finer limits. The
    // default value keeps a witness without a "measurement" key from throwing; it simply does not
    // match.
    if (witnesses.size() == 3 && witnesses[0].value("measurement", "") == "bounded-fine-onset-v5") {
      std::vector<double> onset, waveform;
      for (const auto& w : witnesses) {
        onset.push_back(w["residualSec"].get<double>());
        waveform.push_back(w["waveformLagSec"].get<double>());
      }
      // After sorting, index 1 is the median of the three windows. Residuals of 0.0009, -0.0040
      // and 0.0012 sort to -0.0040, 0.0009, 0.0012, so the stray window does not decide the
      // result.
      std::sort(onset.begin(), onset.end());
      std::sort(waveform.begin(), waveform.end());
      // The windows hold offsets from the published lag, so the two are added before the
      // comparison. A lag of 2.496 with a median of 0.0041 gives 2.5001, within 1 ms of a true
      // 2.5.
      EXPECT_NEAR(link["lagSec"].get<double>() + onset[1], truthLag, 0.001);
      EXPECT_NEAR(link["lagSec"].get<double>() + waveform[1], truthLag, 0.0005);
      ++fine;
    }
    ++measured;
  }
  // Without these minimums the test would pass on a report with no links, or with none that were
  // finely timed.
  EXPECT_GE(measured, 6);
  EXPECT_GE(fine, 5);
  EXPECT_EQ(report["precisionRefinement"]["version"], 6);
}

TEST_F(SampleShootSync, TheDriftingRecorderIsCorrectedToItsTrueClock) {
  const Json report = resultFile(*first_)["report"];
  const Json shootTruth = truth();
  int drifting = 0;
  for (const auto& file : shootTruth["files"]) {
    if (file["kind"].get<std::string>() != "recorder" || file["driftPpm"].get<double>() == 0) continue;
    ++drifting;
    const std::string name = fs::path(file["path"].get<std::string>()).filename();
    const Json* record = nullptr;
    // The loop keeps a pointer to the correction with this file's name, the last one if there were
    // several. It points into report, which must therefore stay alive and unchanged while the
    // pointer is used.
    for (const auto& c : report["corrections"]) record = c["name"] == name ? &c : record;
    ASSERT_TRUE(record) << name;
    // The tolerance is one part per million, which amounts to 3.6 ms over an hour of recording.
    EXPECT_NEAR((*record)["ppm"].get<double>(), file["driftPpm"].get<double>(), 1.0);
    EXPECT_TRUE((*record)["standardErrorPpm"].is_number());
  }
  EXPECT_EQ(drifting, 1);
  // Together with the count above, this shows that the drifting recorder is the only file
  // corrected. A correction made for a steady file would raise the number.
  EXPECT_EQ(report["corrections"].size(), 1u);
}

TEST_F(SampleShootSync, PicturesSitOnWholeFramesOfTheSequence) {
  const Json& timeline = finalLine(*first_)["timeline"];
  const double fps = timeline["fps"];
  int checked = 0;
  for (const auto& clip : timeline["clips"]) {
    if (clip["kind"] != "video" || clip["status"] != "locked") continue;
    const double frames = clip["atSec"].get<double>() * fps;
    // A start time multiplied by the frame rate must be a whole number: at 25 fps, 2.48 s is frame
    // 62, while 2.49 s would be 62.25 and fail. The small tolerance covers floating-point rounding
    // only.
    EXPECT_NEAR(frames, std::round(frames), 1e-6) << clip["name"];
    ++checked;
  }
  EXPECT_GT(checked, 0) << "no locked picture to check";
}

TEST_F(SampleShootSync, ProgressNeverGoesBackAndReachesOneBeforeTheResult) {
  double last = 0;
  ASSERT_GE(first_->lines.size(), 3u);
  EXPECT_EQ(first_->lines.front()["protocol"], 1);
  // The first line announces the protocol and the last holds the result, so only the lines between
  // them are checked as progress. Writing k + 1 < size avoids subtracting from an unsigned size.
  for (std::size_t k = 1; k + 1 < first_->lines.size(); ++k) {
    const Json& line = first_->lines[k];
    ASSERT_TRUE(line.contains("stage")) << toJsonText(line);
    // A stage may report without a number. Such a line is passed over and leaves the last known
    // progress as it was.
    if (!line["progress"].is_number()) continue;
    EXPECT_GE(line["progress"].get<double>(), last) << toJsonText(line);
    last = line["progress"].get<double>();
  }
  EXPECT_EQ(first_->lines[first_->lines.size() - 2]["progress"], 1);
  EXPECT_EQ(finalLine(*first_)["result"], true);
}

TEST_F(SampleShootSync, SecondSyncIsACacheHitThatDecodesNothing) {
  ASSERT_EQ(second_->exitCode, 0) << second_->err;
  // This guards the next check: if no decode had been counted at all, the two totals would be
  // equal without proving anything.
  EXPECT_GT(ffmpegBefore_, 0);
  EXPECT_EQ(ffmpegAfter_, ffmpegBefore_) << "the second sync decoded media again";
  // The same timeline; only the cache flags tell the runs apart.
  Json a = finalLine(*first_)["timeline"], b = finalLine(*second_)["timeline"];
  // Both fields are removed from the copies because they may differ between a fresh and a cached
  // run. The corrections are then compared by their number only.
  for (Json* t : {&a, &b}) {
    t->erase("timings");
    t->erase("corrections");
  }
  // Comparing inside EXPECT_TRUE makes a mismatch print the short message and not both timelines
  // in full.
  EXPECT_TRUE(a == b) << "the second sync placed the clips differently";
  EXPECT_EQ(finalLine(*second_)["timeline"]["corrections"].size(), finalLine(*first_)["timeline"]["corrections"].size());
  EXPECT_EQ(resultFile(*second_)["report"]["solverCacheHit"], true);
}

// Without a DTD, xmllint checks only that the file is well formed. With one, it also validates the
// structure against it. On failure its error output is added to the test's report, and the
// caller's own check fails too.
bool validXml(const fs::path& file, const std::string& dtd = "") {
  std::vector<std::string> argv = {"/usr/bin/xmllint", "--noout"};
  if (!dtd.empty()) {
    argv.push_back("--dtdvalid");
    argv.push_back(dtd);
  }
  argv.push_back(file.string());
  ProcessRequest request;
  request.argv = argv;
  request.timeLimit = std::chrono::seconds(60);
  ProcessResult result = systemProcessRunner().run(request);
  if (!result.succeeded()) ADD_FAILURE() << result.err;
  return result.succeeded();
}

// One export of the first sync per target; Premiere twice, to see its pieces reused.
class SampleShootExport : public SampleShootSync, public ::testing::WithParamInterface<std::string> {};

TEST_P(SampleShootExport, WritesAValidFileWithMicPiecesAndACleanSyncCheck) {
  // Premiere has no entry, so at() would throw for it. The branches below take Premiere first and
  // look up only the other two.
  const std::map<std::string, std::string> dtds = {{"resolve", "FCPXMLv1_10.dtd"}, {"fcp", "FCPXMLv1_11.dtd"}};
  const std::string target = GetParam();
  // Each target writes a file of its own, so the exports can run side by side without sharing an
  // output or a mic folder.
  const fs::path out = stepRoot() / "out" / ("Day1-" + target + ".xml");
  const EngineRun run = exportTo(target, out, "export-" + target);
  ASSERT_EQ(run.exitCode, 0) << run.err << (run.lines.empty() ? "" : toJsonText(finalLine(run)).substr(0, 400));
  const Json& result = finalLine(run);
  EXPECT_EQ(result["target"], target);
  EXPECT_TRUE(result["verified"]["missing"].empty());
  EXPECT_GT(result["micSplit"]["pieces"].get<int>(), 0);
  // `failed` is left out when every piece was cut.
  EXPECT_TRUE(result["micSplit"].value("failed", Json::array()).empty()) << toJsonText(result["micSplit"]);
  EXPECT_GT(result["syncCheck"]["checked"].get<int>(), 0);
  EXPECT_TRUE(result["syncCheck"]["bad"].empty()) << toJsonText(result["syncCheck"]["bad"]);
  double last = 0;
  for (std::size_t k = 1; k + 1 < run.lines.size(); ++k) {
    // Unlike in the sync's progress test, each line between the first and the last must carry a
    // number here, since get<double> throws on anything else.
    EXPECT_GE(run.lines[k]["progress"].get<double>(), last);
    last = run.lines[k]["progress"].get<double>();
  }
  const fs::path written = result["outPath"].get<std::string>();
  if (target == "premiere") {
    EXPECT_TRUE(validXml(written));
    EXPECT_TRUE(result["accounting"].is_object());
  } else if (fs::exists(DTD_FOLDER)) {
    // This check runs only where the DTD folder exists. Elsewhere the export is still judged by
    // the engine's own result, but not by its XML structure.
    EXPECT_TRUE(validXml(written, (fs::path(DTD_FOLDER) / dtds.at(target)).string()));
  }
  if (target == "fcp") {
    EXPECT_EQ(result["multicam"], true);
  }
  if (target != "premiere") return;

  // A second export to the same place reuses every mic piece the first one cut.
  std::map<std::string, fs::file_time_type> pieceTimes;
  // The piece folder takes its name from the output file: "Day1-premiere.xml" puts its pieces in
  // "Day1-premiere_mic". The times must be read before the second export starts.
  for (const auto& piece : fs::directory_iterator(stepRoot() / "out" / "Day1-premiere_mic")) {
    pieceTimes[piece.path().string()] = fs::last_write_time(piece.path());
  }
  const EngineRun second = exportTo("premiere", out, "export-premiere-again");
  ASSERT_EQ(second.exitCode, 0) << second.err;
  // With no pieces recorded the loop below would check nothing, so an empty folder has to fail
  // here.
  ASSERT_FALSE(pieceTimes.empty());
  for (const auto& [path, time] : pieceTimes) {
    ASSERT_TRUE(fs::exists(path)) << path;
    // A piece that was cut again would get a new write time even with the same content, so an
    // unchanged time shows that the file was left alone.
    EXPECT_EQ(fs::last_write_time(path), time) << path;
  }
  EXPECT_TRUE(finalLine(second)["syncCheck"]["bad"].empty());
}

// The target becomes the end of each test's name, so one target can be run by filter. GoogleTest
// allows only letters, digits and underscores there, which a new target must respect.
INSTANTIATE_TEST_SUITE_P(Targets, SampleShootExport, ::testing::Values("premiere", "resolve", "fcp"),
                         [](const auto& info) { return info.param; });

TEST_F(SampleShootSync, ExportRefusalsKeepTheirCodes) {
  const fs::path root = stepRoot();
  struct Case {
    std::string target;
    std::string outPath;
    std::string code;
  };
  // A plain file standing where the output path needs a folder. Creating "a-file/x.xml" can then
  // only fail with ENOTDIR.
  writeText(root / "a-file", "x");
  const Case cases[] = {{"avid", (root / "x.xml").string(), "UNKNOWN_TARGET"},
                        {"premiere", "", "NO_OUTPUT"},
                        {"premiere", (root / "a-file" / "x.xml").string(), "ENOTDIR"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    Json job = common_;
    job["reportPath"] = finalLine(*scan_)["reportPath"];
    job["resultPath"] = finalLine(*first_)["resultPath"];
    job["target"] = c.target;
    job["outPath"] = c.outPath;
    job["options"] = Json{{"exactMic", false}};
    // The same job file is overwritten for each case, which works because runLines has returned
    // before the next case begins.
    writeText(root / "refused.json", toJsonText(job));
    EngineRun run = runLines({ENGINE_BINARY, "export", (root / "refused.json").string()});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(finalLine(run)["code"], c.code);
    if (c.code == "UNKNOWN_TARGET") {
      EXPECT_EQ(finalLine(run)["error"], "avid");
    }
  }
}

TEST(SyncCommand, FailuresEndWithTheirCodes) {
  if (shootFolder().empty()) GTEST_SKIP() << "CORVANITE_TEST_MEDIA is not set";
  TempFolder home;
  const fs::path root = home.path();
  const Json folders{{"runtimesRoot", (root / "rt").string()}};

  // One usable file: nothing to sync against.
  fs::create_directories(root / "one");
  fs::copy_file(shootFolder() / "Zoom" / "ZOOM0001.WAV", root / "one" / "ZOOM0001.WAV");
  Json scanJob = folders;
  scanJob["roots"] = Json::array({(root / "one").string()});
  writeText(root / "scan.json", toJsonText(scanJob));
  EngineRun scan = runLines({ENGINE_BINARY, "scan", (root / "scan.json").string()});
  ASSERT_EQ(scan.exitCode, 0) << scan.err;
  Json syncJob = folders;
  syncJob["reportPath"] = finalLine(scan)["reportPath"];
  writeText(root / "sync.json", toJsonText(syncJob));
  // The scan of the single file succeeds, so the refusal comes from the sync, which needs at least
  // two files to compare.
  EngineRun tooFew = runLines({ENGINE_BINARY, "sync", (root / "sync.json").string()});
  EXPECT_EQ(tooFew.exitCode, 1);
  EXPECT_EQ(finalLine(tooFew)["code"], "TOO_FEW");
  EXPECT_EQ(finalLine(tooFew)["error"], "not enough media to sync");

  // A job id that could name a path is refused before anything is written.
  syncJob["jobId"] = "../escape";
  writeText(root / "bad-id.json", toJsonText(syncJob));
  EngineRun badId = runLines({ENGINE_BINARY, "sync", (root / "bad-id.json").string()});
  EXPECT_EQ(finalLine(badId)["code"], "BAD_JOB");
  // From a folder directly under rt, "../escape" would climb one level and put the manifest here.
  // Its absence shows that the id was refused before it was used in a path.
  EXPECT_FALSE(fs::exists(root / "rt" / "escape.manifest.json"));

  // A report that is not there.
  syncJob["jobId"] = "missing-report";
  // The job id is valid again, so the missing report is the only thing left to fail.
  syncJob["reportPath"] = (root / "nope.json").string();
  writeText(root / "missing.json", toJsonText(syncJob));
  EXPECT_EQ(finalLine(runLines({ENGINE_BINARY, "sync", (root / "missing.json").string()}))["code"], "ENOENT");
}

TEST(SyncCommand, MissingWorkerGivesNoResultWithItsReason) {
  if (shootFolder().empty()) GTEST_SKIP() << "CORVANITE_TEST_MEDIA is not set";
  TempFolder home;
  const fs::path root = home.path();
  // The engine alone, without its worker beside it.
  fs::create_directories(root / "bin");
  // Only the engine's own binary is copied. The scan below uses the regular engine, so the missing
  // worker comes into play at the sync alone.
  fs::copy_file(ENGINE_BINARY, root / "bin" / "engine");
  Json scanJob{{"runtimesRoot", (root / "rt").string()}, {"roots", Json::array({shootFolder().string()})}};
  writeText(root / "scan.json", toJsonText(scanJob));
  EngineRun scan = runLines({ENGINE_BINARY, "scan", (root / "scan.json").string()});
  ASSERT_EQ(scan.exitCode, 0);
  Json syncJob{{"runtimesRoot", (root / "rt").string()}, {"reportPath", finalLine(scan)["reportPath"]}};
  writeText(root / "sync.json", toJsonText(syncJob));
  EngineRun run = runLines({(root / "bin" / "engine").string(), "sync", (root / "sync.json").string()});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(finalLine(run)["code"], "ENGINE_NO_RESULT");
  // The code says only that no result came. The message must also carry the system's reason, here
  // that the worker's file does not exist.
  EXPECT_NE(finalLine(run)["error"].get<std::string>().find("ENOENT"), std::string::npos);
}

TEST(SyncWorker, UnreadableOrForeignManifestsAreRefused) {
  TempFolder home;
  EngineRun missing = runLines({WORKER_BINARY, (home.path() / "absent.json").string()});
  EXPECT_EQ(missing.exitCode, 1);
  ASSERT_EQ(missing.lines.size(), 1u);
  EXPECT_EQ(missing.lines[0]["code"], "BAD_MANIFEST");
  // Nothing could be read, so there is no job id to report. The next case is readable but has
  // another version, and its refusal must name the job.
  EXPECT_FALSE(missing.lines[0].contains("jobId"));

  writeText(home.path() / "v2.json", R"({"v": 2, "jobId": "j2"})");
  EngineRun v2 = runLines({WORKER_BINARY, (home.path() / "v2.json").string()});
  EXPECT_EQ(v2.exitCode, 1);
  ASSERT_EQ(v2.lines.size(), 1u);
  EXPECT_EQ(v2.lines[0]["code"], "BAD_MANIFEST");
  EXPECT_EQ(v2.lines[0]["jobId"], "j2");
  EXPECT_TRUE(v2.lines[0]["tMs"].is_number());

  // A runtimes folder the worker would read cut short, or relative to where it
  // runs, is refused before anything is written there.
  const std::string rt = (home.path() / "rt").string();
  // The explicit length of 5 keeps the zero byte and the four letters after it. Without it the
  // string would end at the zero byte, and the case would be just rt, an ordinary absolute path.
  for (const std::string& root : {std::string(), rt + std::string("\0tail", 5), std::string("relative/rt")}) {
    SCOPED_TRACE(root);
    writeText(home.path() / "root.json", toJsonText(Json{{"v", 1}, {"jobId", "j3"}, {"runtimesRoot", root}}));
    EngineRun bad = runLines({WORKER_BINARY, (home.path() / "root.json").string()});
    EXPECT_EQ(bad.exitCode, 1);
    ASSERT_EQ(bad.lines.size(), 1u);
    EXPECT_EQ(bad.lines[0]["code"], "BAD_MANIFEST");
    // A worker that read the second path only up to its zero byte would have created exactly this
    // folder, so its absence is checked after each case.
    EXPECT_FALSE(fs::exists(rt));
  }
}

// No worker or ffmpeg outlives an engine killed in the middle of a sync.
TEST(SyncCommand, KilledEngineLeavesNoChildBehind) {
  if (shootFolder().empty()) GTEST_SKIP() << "CORVANITE_TEST_MEDIA is not set";
  TempFolder home;
  const fs::path root = home.path();
  Json scanJob{{"runtimesRoot", (root / "rt").string()}, {"roots", Json::array({shootFolder().string()})}};
  writeText(root / "scan.json", toJsonText(scanJob));
  EngineRun scan = runLines({ENGINE_BINARY, "scan", (root / "scan.json").string()});
  ASSERT_EQ(scan.exitCode, 0);
  // A fresh envelope cache keeps the worker busy decoding when the kill lands.
  Json syncJob{{"runtimesRoot", (root / "rt2").string()}, {"reportPath", finalLine(scan)["reportPath"]},
               {"jobId", "killed"}};
  writeText(root / "sync.json", toJsonText(syncJob));
  // The engine leads a process group of its own, which its children join;
  // only the engine itself is killed, once its worker has a decoder of its
  // own running (the group then holds at least three). The watcher looks
  // every 20 ms, however fast or loaded the machine; the time limit is only
  // there to end a sync that never shows a worker with a child.
  ProcessRequest request;
  request.argv = {ENGINE_BINARY, "sync", (root / "sync.json").string()};
  request.timeLimit = std::chrono::minutes(5);
  request.newProcessGroup = true;
  // The token is shared: the watcher thread cancels it, and the runner blocked in run() acts on
  // that by ending the engine.
  auto kill = std::make_shared<CancelToken>();
  request.cancel = kill;
  // These three are atomic because the runner's callbacks, the watcher thread and this thread use
  // them at the same time. A group of 0 means that the engine has not started yet.
  std::atomic<int> group{0};
  std::atomic<int> mostChildren{0};
  std::atomic<bool> ended{false};
  request.onStarted = [&](int pid) { group = pid; };
  // The watcher must stop looking before the engine is reaped, because from then on the system may
  // give its id to another process.
  request.beforeReap = [&] { ended = true; };
  std::thread watcher([&] {
    while (!ended && !kill->isCancelled()) {
      if (group != 0) {
        // The engine leads the group and is counted in it, so one is taken off: three live
        // processes mean two children, the worker and its decoder. Keeping the highest count
        // preserves the evidence when a decoder ends between two looks.
        mostChildren = std::max(mostChildren.load(), testing::liveInGroup(group) - 1);
        if (mostChildren >= 2) kill->cancel();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  ProcessResult killed = systemProcessRunner().run(request);
  // Set again in case the run ended without beforeReap being called. Otherwise the watcher could
  // loop on and the join would not return.
  ended = true;
  // The thread must be joined before the counts are judged and before the local variables it
  // refers to go out of scope.
  watcher.join();
  EXPECT_TRUE(killed.cancelled) << "the sync ended before its worker was seen with a child of its own";
  // The group id is needed for the count below. Without a started engine there is no group to look
  // at, so the test stops here.
  ASSERT_NE(group, 0);
  EXPECT_GE(mostChildren, 2) << "the engine had no worker with a child of its own when it was killed";
  // Children die with the engine; wait for the group to empty (a loaded
  // machine may take a while to deliver the signals).
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  int survivors = testing::liveInGroup(group);
  // The loop ends as soon as the group is empty and waits the full two minutes only when something
  // survives. A steady clock keeps changes to the system time from moving the deadline.
  while (survivors > 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    survivors = testing::liveInGroup(group);
  }
  EXPECT_EQ(survivors, 0);
}

}  // namespace
}  // namespace corvanite
