// The engine on the generated sample shoot under kills, changed media and
// out paths that would replace what it reads.
#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <gtest/gtest.h>
#include <regex>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "engine/base/atomic-file.h"
#include "engine/base/process-runner.h"
#include "tests/support/engine-run.h"
#include "tests/support/process-table.h"
#include "tests/support/shell-quote.h"
#include "tests/support/stored-run.h"
#include "tests/support/temp-folder.h"

namespace corvanite {
namespace {

namespace fs = std::filesystem;
using testing::EngineRun;
using testing::runLines;
using testing::TempFolder;

fs::path shootFolder() { return testing::testShoot("sample-shoot"); }

void writeText(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << text;
}

std::string jobFile(const fs::path& file, const Json& job) {
  writeText(file, toJsonText(job));
  return file.string();
}

// Files below `folder` named like an engine temporary.
std::vector<std::string> temporariesIn(const fs::path& folder) {
  static const std::regex kTemporary(R"((\.part-[0-9]+(-[0-9]+\.wav)?|\.tmp-?[0-9]+(-[0-9]+)?|\.[0-9a-f]{12}\.tmp|)"
                                     R"(\.[0-9]+\.[0-9a-f]{16}\.tmp|\.[0-9]+\.partial|\.[0-9]+\.part)$)");
  std::vector<std::string> found;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (std::regex_search(it->path().filename().string(), kTemporary)) found.push_back(it->path().string());
  }
  return found;
}

// Runs the engine in a session of its own and kills the whole group once
// the first line `when` accepts has come and `ready` holds. Polling `ready`
// lets a kill meant to land mid-write wait for the write instead of
// guessing how long a loaded machine takes.
ProcessResult runAndKill(const std::vector<std::string>& args, const std::function<bool(const Json&)>& when,
                         const std::function<bool()>& ready) {
  ProcessRequest request;
  request.argv = {"/usr/bin/setsid", ENGINE_BINARY};
  request.argv.insert(request.argv.end(), args.begin(), args.end());
  request.timeLimit = std::chrono::seconds(120);
  int pid = 0;
  bool killed = false;
  std::string buffered;
  request.onStdout = [&](std::string_view chunk) {
    buffered.append(chunk);
    for (auto end = buffered.find('\n'); end != std::string::npos; end = buffered.find('\n')) {
      const Json line = parseJson(buffered.substr(0, end));
      buffered.erase(0, end + 1);
      if (pid == 0 && line.contains("pid")) pid = line["pid"].get<int>();
      if (!killed && pid != 0 && when(line)) {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(300);
        while (!ready() && std::chrono::steady_clock::now() < giveUp)
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ::kill(-pid, SIGKILL);
        killed = true;
      }
    }
    return true;
  };
  ProcessResult result = systemProcessRunner().run(request);
  // The group's children die with the engine, but a loaded machine may take a
  // while to end them; the next run's sweep counts only dead writers.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (killed && testing::liveInGroup(pid) > 0 && std::chrono::steady_clock::now() < giveUp)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return result;
}

bool stageIs(const Json& line, const char* stage) { return line.value("stage", Json()) == stage; }

// A binaries folder whose ffmpeg is a script: `before` runs first (it may
// wait for a file or kill itself as the kernel's OOM killer would), then
// Debian's ffmpeg does the work. ffprobe is Debian's own.
fs::path scriptedFfmpeg(const fs::path& root, const std::string& before) {
  const fs::path tools = root / "ffmpeg" / "linux-x64";
  fs::create_directories(tools);
  writeText(tools / "ffmpeg", "#!/bin/sh\n" + before + "\nexec /usr/bin/ffmpeg \"$@\"\n");
  fs::permissions(tools / "ffmpeg", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                        fs::perms::others_read | fs::perms::others_exec);
  fs::create_symlink("/usr/bin/ffprobe", tools / "ffprobe");
  return root;
}

// The script line that kills the ffmpeg run reading a file whose name holds `name`.
std::string killedReading(const std::string& name) {
  return "for a in \"$@\"; do case \"$a\" in *" + name + "*) kill -KILL $$ ;; esac; done";
}

// Every file below `folder`, as paths relative to it.
std::set<std::string> filesBelow(const fs::path& folder) {
  std::set<std::string> files;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_regular_file()) files.insert(fs::relative(it->path(), folder).string());
  }
  return files;
}

// Waits for a file to appear (a wide limit: the machine may be busy).
bool waitForFile(const fs::path& file) {
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  while (!fs::exists(file)) {
    if (std::chrono::steady_clock::now() > giveUp) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// The scan and sync of the sample shoot run once, as the first step of a
// CTest fixture chain; each test below then runs in a process of its own and
// reads them from the step folder.
fs::path stepRoot() { return testing::stepFolder() / "sample-shoot"; }

// Why the chain cannot run here, or empty.
std::string missingSetting() {
  if (shootFolder().empty()) return "CORVANITE_TEST_MEDIA is not set";
  if (testing::stepFolder().empty()) return "CORVANITE_STEP_FOLDER is not set";
  return "";
}

TEST(SampleShootSteps, ScanAndSync) {
  if (const std::string why = missingSetting(); !why.empty()) GTEST_SKIP() << why;
  const fs::path root = stepRoot();
  fs::remove_all(root);
  const EngineRun scan = runLines({ENGINE_BINARY, "scan",
                                   jobFile(root / "scan.json", {{"runtimesRoot", (root / "rt").string()},
                                                                {"roots", Json::array({shootFolder().string()})}})});
  testing::storeRun(root / "scan.run.json", scan);
  ASSERT_EQ(scan.exitCode, 0) << scan.err;
  const EngineRun sync = runLines({ENGINE_BINARY, "sync",
                                   jobFile(root / "sync.json", {{"runtimesRoot", (root / "rt").string()},
                                                                {"reportPath", scan.lines.back()["reportPath"]},
                                                                {"jobId", "base"}})},
                                  std::chrono::seconds(600));
  testing::storeRun(root / "sync.run.json", sync);
  ASSERT_EQ(sync.exitCode, 0) << sync.err << toJsonText(sync.lines.back());
}

class SampleShoot : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (shootFolder().empty() || testing::stepFolder().empty()) return;
    home_ = new TempFolder();
    const auto scan = testing::loadRun(stepRoot() / "scan.run.json");
    const auto sync = testing::loadRun(stepRoot() / "sync.run.json");
    if (!scan || !sync) return;
    scan_ = *scan;
    sync_ = *sync;
    if (scan_.exitCode == 0) reportPath_ = scan_.lines.back()["reportPath"].get<std::string>();
    if (sync_.exitCode == 0) resultPath_ = sync_.lines.back()["resultPath"].get<std::string>();
  }
  static void TearDownTestSuite() {
    delete home_;
    home_ = nullptr;
  }
  void SetUp() override {
    if (const std::string why = missingSetting(); !why.empty()) GTEST_SKIP() << why;
    ASSERT_FALSE(scan_.lines.empty() || sync_.lines.empty()) << "the scan and sync step left no runs in " << stepRoot();
    ASSERT_EQ(scan_.exitCode, 0) << scan_.err;
    ASSERT_EQ(sync_.exitCode, 0) << sync_.err << toJsonText(sync_.lines.back());
  }
  static std::string syncJob(const fs::path& rt, const std::string& id) {
    return jobFile(home_->path() / ("sync-" + id + ".json"),
                   {{"runtimesRoot", rt.string()}, {"reportPath", reportPath_}, {"jobId", id}});
  }
  // Exports share the chain's runtimes folder, as they shared the scan's before.
  static std::string exportJob(const fs::path& outPath, const Json& options = Json::object()) {
    return jobFile(home_->path() / "export.json", {{"runtimesRoot", (stepRoot() / "rt").string()},
                                                   {"reportPath", reportPath_},
                                                   {"resultPath", resultPath_},
                                                   {"target", "premiere"},
                                                   {"outPath", outPath.string()},
                                                   {"options", options}});
  }

  static inline TempFolder* home_ = nullptr;
  static inline EngineRun scan_;
  static inline EngineRun sync_;
  static inline std::string reportPath_;
  static inline std::string resultPath_;
};

struct SyncKill {
  const char* phase;
  std::function<bool(const Json&)> when;
  bool leavesTemporary;  // the kill waits until a corrected copy is being written
};

// Each phase its own test, so the phases run side by side.
class SyncKilled : public SampleShoot, public ::testing::WithParamInterface<SyncKill> {};

TEST_P(SyncKilled, LeavesNoTemporaryTheNextRunKeeps) {
  const SyncKill& c = GetParam();
  const fs::path rt = home_->path() / "killed-rt";
  const fs::path corrections = rt / "sync-corrections";
  const ProcessResult killed = runAndKill({"sync", syncJob(rt, "killed")}, c.when, [&] {
    return !c.leavesTemporary || !temporariesIn(corrections).empty();
  });
  ASSERT_EQ(killed.termSignal, SIGKILL) << "the run ended before the kill";
  if (c.leavesTemporary) {
    ASSERT_FALSE(temporariesIn(corrections).empty()) << "the kill missed the correction";
  }
  // Any later run sweeps them; a sync then finishes as if nothing happened.
  const EngineRun next = runLines({ENGINE_BINARY, "runtime", jobFile(rt / "runtime.json", {{"runtimesRoot", rt.string()}})});
  ASSERT_EQ(next.exitCode, 0);
  EXPECT_EQ(temporariesIn(rt), std::vector<std::string>{});
  const EngineRun again = runLines({ENGINE_BINARY, "sync", syncJob(rt, "again")}, std::chrono::seconds(600));
  ASSERT_EQ(again.exitCode, 0) << toJsonText(again.lines.back());
  EXPECT_EQ(again.lines.back()["timeline"]["corrections"].size(),
            sync_.lines.back()["timeline"]["corrections"].size());
  EXPECT_EQ(temporariesIn(rt), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Phases, SyncKilled,
    ::testing::Values(
        SyncKill{"decoding", [](const Json& l) { return stageIs(l, "decoding"); }, false},
        SyncKill{"matching", [](const Json& l) { return stageIs(l, "matching"); }, false},
        SyncKill{"correcting", [](const Json& l) { return stageIs(l, "correcting") && l.value("done", -1) == 0; },
                 true}),
    [](const auto& info) { return std::string(info.param.phase); });

TEST_F(SampleShoot, ExportKilledAtEachPhaseIsSweptByTheNextExport) {
  const fs::path out = home_->path() / "killed-out" / "Day1.xml";
  auto progressFrom = [](double from) {
    return [from](const Json& l) { return stageIs(l, "exporting") && l.value("progress", 0.0) >= from; };
  };
  const fs::path copies = out.parent_path() / (out.stem().string() + "_media");
  // A finished copy: a file in the folder that is not a temporary.
  auto copyMade = [&] {
    std::error_code ec;
    std::size_t files = 0;
    for (const auto& entry : fs::directory_iterator(copies, ec)) files += entry.is_regular_file() ? 1 : 0;
    return files > temporariesIn(copies).size();
  };
  struct Case {
    const char* phase;
    std::function<bool(const Json&)> when;
    std::function<bool()> ready;  // the kill waits for it
    bool leavesTemporary;         // a portable copy is being written
  };
  // The copy comes first: later runs find it made and skip it.
  const Case cases[] = {
      {"copying the corrected recording", progressFrom(0.0),
       [&] { return !temporariesIn(copies).empty() || copyMade(); }, true},
      {"cutting the pieces", progressFrom(0.40), [] { return true; }, false},
      {"checking the file", progressFrom(0.70), [] { return true; }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.phase);
    // A short copy may be over before a loaded machine lets the kill land in
    // it; the run is then tried again from an empty folder.
    for (int attempt = 1;; ++attempt) {
      const ProcessResult killed = runAndKill({"export", exportJob(out)}, c.when, c.ready);
      if (c.leavesTemporary && temporariesIn(copies).empty() && attempt < 5) {
        fs::remove_all(out.parent_path());
        continue;
      }
      EXPECT_EQ(killed.termSignal, SIGKILL);
      if (c.leavesTemporary) {
        EXPECT_FALSE(temporariesIn(copies).empty()) << "the kill missed the copy";
      }
      break;
    }
  }
  const EngineRun next = runLines({ENGINE_BINARY, "export", exportJob(out)}, std::chrono::seconds(600));
  ASSERT_EQ(next.exitCode, 0) << toJsonText(next.lines.back());
  EXPECT_GT(next.lines.back()["micSplit"]["pieces"].get<int>(), 0);
  EXPECT_EQ(temporariesIn(out.parent_path()), std::vector<std::string>{});
}

TEST_F(SampleShoot, ExportNeverWritesOverWhatItReads) {
  const Json result = parseJson(*readFileText(resultPath_));
  std::string corrected;
  for (const auto& row : result["plan"]["placements"]) {
    const std::string media = row.value("mediaPath", "");
    if (media.find("sync-corrections") != std::string::npos) corrected = media;
  }
  ASSERT_FALSE(corrected.empty()) << "the sample shoot's drifting recorder has a corrected copy";
  struct Case {
    fs::path outPath;
    const char* code;
  };
  const Case cases[] = {
      {shootFolder() / "Zoom" / "ZOOM0001.WAV", "OUT_PATH_IS_MEDIA"},
      {shootFolder() / "Tascam" / "TASCAM_0001.WAV", "OUT_PATH_IS_MEDIA"},
      {corrected, "OUT_PATH_IS_MEDIA"},
      {reportPath_, "OUT_PATH_IS_INPUT"},
      {resultPath_, "OUT_PATH_IS_INPUT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.outPath.string());
    struct stat before {};
    ASSERT_EQ(::stat(c.outPath.c_str(), &before), 0);
    const EngineRun run = runLines({ENGINE_BINARY, "export", exportJob(c.outPath)});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.lines.back()["code"], c.code);
    struct stat after {};
    ASSERT_EQ(::stat(c.outPath.c_str(), &after), 0);
    EXPECT_EQ(after.st_size, before.st_size);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    const fs::path stem = c.outPath.parent_path() / c.outPath.stem();
    EXPECT_FALSE(fs::exists(stem.string() + "_mic"));
    EXPECT_FALSE(fs::exists(stem.string() + "_media"));
  }
}

// Names directly in `folder`, or none when it is absent.
std::set<std::string> namesIn(const fs::path& folder) {
  std::set<std::string> names;
  std::error_code ec;
  for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    names.insert(it->path().filename().string());
  }
  return names;
}

TEST_F(SampleShoot, MicPiecesLostToAFullDiskFailTheExportAndLeaveNothing) {
  const fs::path root = home_->path();
  const Json result = parseJson(*readFileText(resultPath_));
  std::uintmax_t copies = 0;  // what the portable copies need
  for (const auto& row : result["plan"]["placements"]) {
    const std::string media = row.value("mediaPath", "");
    if (media.find("sync-corrections") != std::string::npos) copies = std::max(copies, fs::file_size(media));
  }
  ASSERT_GT(copies, 0u) << "the sample shoot's drifting recorder has a corrected copy";
  std::set<std::string> cameraFiles;  // what the line may name
  const Json inventory = parseJson(*readFileText(reportPath_));
  for (const auto& entry : inventory["entries"]) {
    if (entry.value("classification", "") != "video") continue;
    cameraFiles.insert(fs::path(entry["absolutePath"].get<std::string>()).filename().string());
  }
  // Pieces of WAV recorders are written by the engine itself, so a full disk
  // is a real one: a small tmpfs where the pieces go.
  auto tmpfsAt = [](std::uintmax_t bytes, std::function<fs::path(const fs::path& folder, const fs::path& rt)> where) {
    return [bytes, where](const fs::path& folder, const fs::path& rt) -> std::optional<std::string> {
      if (::geteuid() != 0) return "mounting a tmpfs needs root";
      const fs::path at = where(folder, rt);
      fs::create_directories(at);
      ProcessRequest mount;
      mount.argv = {"/usr/bin/mount", "-t", "tmpfs", "-o", "size=" + std::to_string(bytes), "tmpfs", at.string()};
      if (!systemProcessRunner().run(mount).succeeded()) return "mount is not permitted here";
      return std::nullopt;
    };
  };
  auto exportFolder = [](const fs::path& folder, const fs::path&) { return folder; };
  auto runtimesPieces = [](const fs::path&, const fs::path& rt) { return rt / "mic-pieces"; };
  auto tmpfs = [&](std::uintmax_t bytes) { return tmpfsAt(bytes, exportFolder); };
  auto unmountAt = [](std::function<fs::path(const fs::path& folder, const fs::path& rt)> where) {
    return [where](const fs::path& folder, const fs::path& rt) {
      ProcessRequest umount;
      umount.argv = {"/usr/bin/umount", where(folder, rt).string()};
      systemProcessRunner().run(umount);
    };
  };
  const auto unmount = unmountAt(exportFolder);
  struct Case {
    const char* how;
    std::function<std::optional<std::string>(const fs::path& folder, const fs::path& rt)> prepare;  // skip reason
    std::function<void(const fs::path& folder, const fs::path& rt)> cleanUp;
    const char* code;  // of the final line
    bool listsPieces;  // the line names the cameras whose pieces are missing
  };
  const Case cases[] = {
      {"a tmpfs full inside the first piece", tmpfs(copies + 64 * 1024), unmount, "DISK_FULL", true},
      {"a small tmpfs: the copies fit, the pieces do not", tmpfs(copies + 4 * 1024 * 1024), unmount, "DISK_FULL", true},
      {"a tmpfs too small for the portable copy", tmpfs(copies / 2), unmount, "ENOSPC", false},
      // "Day1_mic" taken by a file: the pieces go to the runtimes folder's piece folder.
      {"pieces in the runtimes folder",
       [&](const fs::path& folder, const fs::path& rt) {
         writeText(folder / "Day1_mic", "not a folder");
         return tmpfsAt(64 * 1024, runtimesPieces)(folder, rt);
       },
       unmountAt(runtimesPieces), "DISK_FULL", true},
  };
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    const fs::path folder = root / ("full-" + std::to_string(i));
    const fs::path rt = root / ("full-rt-" + std::to_string(i++));
    fs::create_directories(folder);
    if (auto skip = c.prepare(folder, rt)) {
      std::cout << "skipped: " << *skip << "\n";
      continue;
    }
    const std::set<std::string> before = namesIn(folder);
    Json job = parseJson(*readFileText(exportJob(folder / "Day1.xml")));
    job["runtimesRoot"] = rt.string();
    const EngineRun run = runLines({ENGINE_BINARY, "export", jobFile(root / "full.json", job)}, std::chrono::seconds(600));
    EXPECT_EQ(run.exitCode, 1);
    const Json& last = run.lines.back();
    EXPECT_EQ(last["code"], c.code) << toJsonText(last);
    if (c.listsPieces) {
      ASSERT_TRUE(last["files"].is_array() && !last["files"].empty()) << toJsonText(last);
      EXPECT_NE(last["error"].get<std::string>().find(" mic pieces"), std::string::npos);
      // The camera files left without their piece, each once.
      std::set<std::string> named;
      for (const auto& file : last["files"]) {
        EXPECT_TRUE(cameraFiles.count(file.get<std::string>())) << file;
        named.insert(file.get<std::string>());
      }
      EXPECT_EQ(named.size(), last["files"].size()) << toJsonText(last["files"]);
    }
    // What the export made is gone: no portable copies, no pieces, no file.
    EXPECT_EQ(namesIn(folder), before) << "left behind in " << folder;
    EXPECT_EQ(namesIn(rt / "mic-pieces"), std::set<std::string>{}) << "left behind in the runtimes folder";
    c.cleanUp(folder, rt);
  }
}

// Two exports of one shoot share a runtimes folder and both put their pieces
// there (a file stands where each one's "_mic" folder would go). A fails
// after B has finished: its clean-up must not take B's pieces, which B's
// document plays.
TEST_F(SampleShoot, AFailingExportLeavesAConcurrentExportsPiecesAlone) {
  const fs::path root = home_->path() / "concurrent";
  const fs::path rt = root / "rt";
  const fs::path a = root / "a", b = root / "b";
  for (const fs::path& folder : {a, b}) writeText(folder / "Day1_mic", "not a folder");
  // A waits inside its first decode until B is done.
  const fs::path binaries = scriptedFfmpeg(
      root / "bin", "case \"$*\" in *f32le*) : > '" + (root / "blocked").string() + "'; while [ ! -e '" +
                        (root / "release").string() + "' ]; do sleep 0.05; done ;; esac");
  auto job = [&](const fs::path& out, const std::string& name, bool waits) {
    Json j = parseJson(*readFileText(exportJob(out)));
    j["runtimesRoot"] = rt.string();
    if (waits) j["binariesRoot"] = binaries.string();
    return jobFile(root / name, j);
  };
  EngineRun runA;
  std::thread exportA([&] { runA = runLines({ENGINE_BINARY, "export", job(a / "Day1.xml", "a.json", true)},
                                             std::chrono::seconds(900)); });
  ASSERT_TRUE(waitForFile(root / "blocked")) << "A never reached its decode";
  const EngineRun runB = runLines({ENGINE_BINARY, "export", job(b / "Day1.xml", "b.json", false)},
                                  std::chrono::seconds(600));
  const std::set<std::string> piecesOfB = filesBelow(rt / "mic-pieces");
  // A's document cannot be written: a folder now stands at its name.
  fs::create_directories(a / "Day1.xml");
  writeText(root / "release", "");
  exportA.join();

  ASSERT_EQ(runB.exitCode, 0) << toJsonText(runB.lines.back());
  const int pieces = runB.lines.back()["micSplit"]["pieces"].get<int>();
  EXPECT_GT(pieces, 0);
  EXPECT_EQ(piecesOfB.size(), static_cast<std::size_t>(pieces)) << "B's pieces, and nothing of A's yet";
  EXPECT_EQ(runA.exitCode, 1) << (runA.lines.empty() ? "" : toJsonText(runA.lines.back()));
  EXPECT_EQ(filesBelow(rt / "mic-pieces"), piecesOfB) << "B's pieces are all there, A's are gone";
  EXPECT_EQ(namesIn(rt / "mic-pieces").size(), 1u) << "one piece folder, B's";
  EXPECT_EQ(namesIn(a), (std::set<std::string>{"Day1_mic", "Day1.xml"})) << "A took back its copies";
}

// A decoder killed during an export (the OOM killer, a user) loses pieces the
// export should have made: it fails and names the cameras, and what it made
// is gone.
TEST_F(SampleShoot, AKilledDecodeFailsTheExportNamingTheCameras) {
  const fs::path root = home_->path() / "killed-decode";
  const fs::path binaries = scriptedFfmpeg(root / "bin", killedReading("C0002.MP4"));
  for (const char* target : {"premiere", "resolve"}) {
    SCOPED_TRACE(target);
    const fs::path folder = root / target;
    Json job = parseJson(*readFileText(exportJob(folder / "Day1.xml")));
    job["binariesRoot"] = binaries.string();
    job["target"] = target;
    const EngineRun run =
        runLines({ENGINE_BINARY, "export", jobFile(root / "job.json", job)}, std::chrono::seconds(600));
    EXPECT_EQ(run.exitCode, 1);
    const Json& last = run.lines.back();
    EXPECT_EQ(last["code"], "MIC_PIECES_FAILED") << toJsonText(last);
    ASSERT_TRUE(last["files"].is_array()) << toJsonText(last);
    EXPECT_NE(std::find(last["files"].begin(), last["files"].end(), Json("C0002.MP4")), last["files"].end())
        << toJsonText(last["files"]);
    EXPECT_NE(last["error"].get<std::string>().find("signal 9"), std::string::npos) << last["error"];
    EXPECT_EQ(namesIn(folder), std::set<std::string>{}) << "no document, no copies, no pieces";
  }
}

// An export killed while copying a corrected recording leaves its temporary
// in "<name>_media"; an export to another name in the same folder sweeps it.
TEST_F(SampleShoot, ACopyKilledMidWriteIsSweptByAnExportToAnotherName) {
  const fs::path folder = home_->path() / "killed-copy";
  const fs::path copies = folder / "First_media";
  const ProcessResult killed =
      runAndKill({"export", exportJob(folder / "First.xml")}, [](const Json& l) { return stageIs(l, "exporting"); },
                 [&] { return !temporariesIn(copies).empty(); });
  ASSERT_EQ(killed.termSignal, SIGKILL);
  ASSERT_FALSE(temporariesIn(copies).empty()) << "the kill missed the copy";
  const EngineRun next = runLines({ENGINE_BINARY, "export", exportJob(folder / "Second.xml")}, std::chrono::seconds(600));
  ASSERT_EQ(next.exitCode, 0) << toJsonText(next.lines.back());
  EXPECT_EQ(temporariesIn(folder), std::vector<std::string>{});
}

// A full runtimes disk while the sync writes a corrected recording is said as
// a full disk, not as the step that met it.
TEST_F(SampleShoot, AFullRuntimesDiskDuringASyncIsDiskFull) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  const fs::path rt = home_->path() / "full-sync-rt";
  // The step's caches, so the sync comes to its corrections at once.
  fs::create_directories(rt);
  for (const auto& item : fs::directory_iterator(stepRoot() / "rt")) {
    const std::string name = item.path().filename().string();
    if (name == "sync-corrections" || name == "jobs" || name == "logs") continue;
    fs::copy(item.path(), rt / name, fs::copy_options::recursive);
  }
  fs::create_directories(rt / "sync-corrections");
  ProcessRequest mount;
  mount.argv = {"/usr/bin/mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", (rt / "sync-corrections").string()};
  if (!systemProcessRunner().run(mount).succeeded()) GTEST_SKIP() << "mount is not permitted here";
  const EngineRun sync = runLines({ENGINE_BINARY, "sync", syncJob(rt, "full")}, std::chrono::seconds(600));
  ProcessRequest umount;
  umount.argv = {"/usr/bin/umount", (rt / "sync-corrections").string()};
  systemProcessRunner().run(umount);
  EXPECT_EQ(sync.exitCode, 1);
  EXPECT_EQ(sync.lines.back()["code"], "DISK_FULL") << toJsonText(sync.lines.back());
}

bool xmlChecks(const fs::path& file, const std::string& dtd) {
  ProcessRequest request;
  request.argv = {"/usr/bin/xmllint", "--noout"};
  if (!dtd.empty()) {
    request.argv.push_back("--dtdvalid");
    request.argv.push_back(dtd);
  }
  request.argv.push_back(file.string());
  const ProcessResult result = systemProcessRunner().run(request);
  if (!result.succeeded()) ADD_FAILURE() << result.err.substr(0, 600);
  return result.succeeded();
}

TEST(ControlCharacterNames, EveryTargetWritesCleanNamesAndGoesOn) {
  if (shootFolder().empty()) GTEST_SKIP() << "CORVANITE_TEST_MEDIA is not set";
  TempFolder home;
  const fs::path root = home.path();
  // The shoot's own name gives the default sequence names.
  const fs::path shoot = root / "Shoot\x03" "Day";
  fs::create_directories(shoot / "Cam\x01" "A");
  fs::create_directories(shoot / "Zoom");
  fs::copy_file(shootFolder() / "CamA" / "DCIM" / "100CANON" / "MVI_0001.MOV", shoot / "Cam\x01" "A" / "MVI\x02" "0001.MOV");
  fs::copy_file(shootFolder() / "Zoom" / "ZOOM0001.WAV", shoot / "Zoom" / "ZOOM\x1b" "0001.WAV");
  const fs::path rt = root / "rt";
  const EngineRun scan = runLines({ENGINE_BINARY, "scan", jobFile(root / "scan.json", {{"runtimesRoot", rt.string()},
                                                                                     {"roots", {shoot.string()}}})});
  ASSERT_EQ(scan.exitCode, 0);
  ASSERT_EQ(scan.lines.back()["inventory"]["files"], 2);
  const std::string reportPath = scan.lines.back()["reportPath"];
  const EngineRun sync = runLines({ENGINE_BINARY, "sync", jobFile(root / "sync.json", {{"runtimesRoot", rt.string()},
                                                                                     {"reportPath", reportPath}})},
                                  std::chrono::seconds(600));
  ASSERT_EQ(sync.exitCode, 0) << toJsonText(sync.lines.back());
  const std::map<std::string, std::string> dtds = {{"premiere", ""}, {"resolve", "FCPXMLv1_10.dtd"},
                                                   {"fcp", "FCPXMLv1_11.dtd"}};
  struct Naming {
    Json options;
    const char* sequence;  // the name the document carries, cleaned
  };
  const Naming namings[] = {{Json::object(), "Shoot Day"},
                            {{{"sequenceName", "Day\x01One\x1f"}}, "Day One"}};
  for (const auto& [target, dtd] : dtds) {
    for (const Naming& naming : namings) {
      SCOPED_TRACE(target + " " + toJsonText(naming.options));
      const fs::path out = root / "out" / (target + ".xml");
      const EngineRun run = runLines({ENGINE_BINARY, "export",
                                      jobFile(root / "export.json", {{"runtimesRoot", rt.string()},
                                                                     {"reportPath", reportPath},
                                                                     {"resultPath", sync.lines.back()["resultPath"]},
                                                                     {"target", target},
                                                                     {"outPath", out.string()},
                                                                     {"options", naming.options}})},
                                     std::chrono::seconds(600));
      ASSERT_EQ(run.exitCode, 0) << toJsonText(run.lines.back());
      EXPECT_GE(run.lines.back()["micSplit"]["pieces"].get<int>(), 1) << toJsonText(run.lines.back()["micSplit"]);
      const bool validated = !dtd.empty() && fs::exists(fs::path(DTD_FOLDER) / dtd);
      EXPECT_TRUE(xmlChecks(out, validated ? (fs::path(DTD_FOLDER) / dtd).string() : ""));
      const std::string text = *readFileText(out);
      EXPECT_EQ(text.find_first_of(std::string("\x01\x02\x03\x1b\x1f", 5)), std::string::npos) << "a raw control byte";
      EXPECT_NE(text.find("ZOOM 0001.WAV"), std::string::npos) << "the recorder's name, cleaned";
      EXPECT_NE(text.find(naming.sequence), std::string::npos) << "the sequence's name, cleaned";
    }
  }
}

TEST(MediaChanges, FilesDeletedOrReplacedAfterTheScanAreNamed) {
  if (shootFolder().empty()) GTEST_SKIP() << "CORVANITE_TEST_MEDIA is not set";
  struct Case {
    const char* why;
    std::function<void(const fs::path&)> change;
    const char* what;
  };
  const Case cases[] = {
      {"deleted", [](const fs::path& f) { fs::remove(f); }, "gone"},
      {"replaced by another recording",
       [](const fs::path& f) {
         fs::remove(f);
         fs::copy_file(shootFolder() / "Zoom" / "ZOOM0002.WAV", f);
       },
       "changed"},
      {"replaced by a folder",
       [](const fs::path& f) {
         fs::remove(f);
         fs::create_directory(f);
       },
       "not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    TempFolder home;
    const fs::path root = home.path();
    for (const char* name : {"ZOOM0001.WAV", "ZOOM0002.WAV"}) {
      fs::create_directories(root / "day");
      fs::copy_file(shootFolder() / "Zoom" / name, root / "day" / name);
    }
    const fs::path rt = root / "rt";
    const EngineRun scan = runLines({ENGINE_BINARY, "scan", jobFile(root / "scan.json", {{"runtimesRoot", rt.string()},
                                                                                       {"roots", {(root / "day").string()}}})});
    ASSERT_EQ(scan.exitCode, 0);
    c.change(root / "day" / "ZOOM0001.WAV");
    const EngineRun sync = runLines(
        {ENGINE_BINARY, "sync",
         jobFile(root / "sync.json", {{"runtimesRoot", rt.string()}, {"reportPath", scan.lines.back()["reportPath"]}})});
    EXPECT_EQ(sync.exitCode, 1);
    EXPECT_EQ(sync.lines.back()["code"], "MEDIA_CHANGED");
    EXPECT_EQ(sync.lines.back()["files"], Json::array({"ZOOM0001.WAV"}));
    EXPECT_NE(sync.lines.back()["error"].get<std::string>().find(std::string("ZOOM0001.WAV (") + c.what + ")"),
              std::string::npos)
        << sync.lines.back()["error"];
    EXPECT_FALSE(fs::exists(rt / "jobs") && !fs::is_empty(rt / "jobs") &&
                 std::any_of(fs::directory_iterator(rt / "jobs"), fs::directory_iterator(),
                             [](const auto& e) { return e.path().string().ends_with(".manifest.json"); }))
        << "no worker was started";
  }
}

// A small shoot of its own, scanned and synced: the named files of the
// sample shoot copied under `root/day` (as `as` when given).
struct SmallShoot {
  fs::path rt, day;
  std::string reportPath, resultPath;
  EngineRun sync;
};
struct ShootFile {
  fs::path from;  // relative to the sample shoot
  std::string as;
};
SmallShoot smallShoot(const fs::path& root, const std::vector<ShootFile>& files, const fs::path& binaries = {}) {
  SmallShoot shoot{root / "rt", root / "day", "", "", {}};
  for (const ShootFile& f : files) {
    fs::create_directories(shoot.day);
    fs::copy_file(shootFolder() / f.from, shoot.day / (f.as.empty() ? f.from.filename().string() : f.as));
  }
  const EngineRun scan = runLines({ENGINE_BINARY, "scan", jobFile(root / "scan.json", {{"runtimesRoot", shoot.rt.string()},
                                                                                     {"roots", {shoot.day.string()}}})});
  EXPECT_EQ(scan.exitCode, 0) << scan.err;
  if (scan.exitCode != 0) return shoot;
  shoot.reportPath = scan.lines.back()["reportPath"];
  Json job{{"runtimesRoot", shoot.rt.string()}, {"reportPath", shoot.reportPath}};
  if (!binaries.empty()) job["binariesRoot"] = binaries.string();
  shoot.sync = runLines({ENGINE_BINARY, "sync", jobFile(root / "sync.json", job)}, std::chrono::seconds(600));
  if (shoot.sync.exitCode == 0) shoot.resultPath = shoot.sync.lines.back()["resultPath"];
  return shoot;
}

Json exportOf(const SmallShoot& shoot, const fs::path& out, const std::string& target = "premiere") {
  return {{"runtimesRoot", shoot.rt.string()}, {"reportPath", shoot.reportPath}, {"resultPath", shoot.resultPath},
          {"target", target}, {"outPath", out.string()}};
}

// An export reads the files the sync measured. One that changed since (another
// recording copied over it, cut short, rewritten in place) is named, and the
// export writes nothing; put back as it was, the export goes on.
TEST(MediaChanges, AnExportRefusesFilesChangedSinceTheSync) {
  if (shootFolder().empty()) GTEST_SKIP() << "CORVANITE_TEST_MEDIA is not set";
  TempFolder home;
  const fs::path root = home.path();
  const SmallShoot shoot =
      smallShoot(root, {{"CamA/DCIM/100CANON/MVI_0001.MOV", ""}, {"Zoom/ZOOM0001.WAV", ""}});
  ASSERT_EQ(shoot.sync.exitCode, 0) << toJsonText(shoot.sync.lines.back());
  struct Case {
    const char* why;
    const char* file;
    std::function<void(const fs::path&)> change;
  };
  const Case cases[] = {
      {"another camera file copied over it", "MVI_0001.MOV",
       [](const fs::path& f) {
         fs::copy_file(shootFolder() / "CamA/DCIM/100CANON/MVI_0003.MOV", f, fs::copy_options::overwrite_existing);
       }},
      {"the recorder cut short", "ZOOM0001.WAV", [](const fs::path& f) { fs::resize_file(f, fs::file_size(f) / 2); }},
      {"the recorder silenced in place", "ZOOM0001.WAV",
       [](const fs::path& f) {
         std::fstream io(f, std::ios::in | std::ios::out | std::ios::binary);
         io.seekp(4096);
         const std::string zeros(std::min<std::uintmax_t>(fs::file_size(f) - 4096, 1 << 20), '\0');
         io.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
       }},
      {"deleted", "MVI_0001.MOV", [](const fs::path& f) { fs::remove(f); }},
  };
  const fs::path out = root / "out" / "Day1.xml";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const fs::path file = shoot.day / c.file;
    const fs::path saved = root / "saved";
    fs::copy_file(file, saved, fs::copy_options::overwrite_existing);
    const auto mtime = fs::last_write_time(file);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // a rewrite gets a later time
    c.change(file);
    const EngineRun run = runLines({ENGINE_BINARY, "export", jobFile(root / "export.json", exportOf(shoot, out))},
                                   std::chrono::seconds(600));
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.lines.back()["code"], "MEDIA_CHANGED") << toJsonText(run.lines.back());
    EXPECT_EQ(run.lines.back()["files"], Json::array({c.file}));
    EXPECT_FALSE(fs::exists(out.parent_path())) << "nothing written";
    fs::copy_file(saved, file, fs::copy_options::overwrite_existing);
    fs::last_write_time(file, mtime);
  }
  const EngineRun run = runLines({ENGINE_BINARY, "export", jobFile(root / "export.json", exportOf(shoot, out))},
                                 std::chrono::seconds(600));
  ASSERT_EQ(run.exitCode, 0) << toJsonText(run.lines.back());
  EXPECT_GE(run.lines.back()["micSplit"]["pieces"].get<int>(), 1);
}

// An export takes a sync result only with the report it was made from. The
// result records the report's fingerprint; one written before it did is
// judged by its rows and by the files modified after it. Every target
// refuses the same way and leaves nothing behind.
TEST(ReportPairing, EveryTargetRefusesAResultWithAnotherReport) {
  if (shootFolder().empty()) GTEST_SKIP() << "CORVANITE_TEST_MEDIA is not set";
  TempFolder home;
  const fs::path root = home.path();
  const SmallShoot shoot =
      smallShoot(root, {{"CamA/DCIM/100CANON/MVI_0001.MOV", ""}, {"Zoom/ZOOM0001.WAV", ""}});
  ASSERT_EQ(shoot.sync.exitCode, 0) << toJsonText(shoot.sync.lines.back());
  const auto scanOf = [&](const fs::path& folder, const char* name) {
    const EngineRun scan = runLines({ENGINE_BINARY, "scan", jobFile(root / name, {{"runtimesRoot", shoot.rt.string()},
                                                                                 {"roots", {folder.string()}}})});
    EXPECT_EQ(scan.exitCode, 0) << scan.err;
    return scan.lines.back()["reportPath"].get<std::string>();
  };
  // Another shoot's report: a scan is enough.
  fs::create_directories(root / "other");
  fs::copy_file(shootFolder() / "CamA/DCIM/100CANON/MVI_0002.MOV", root / "other" / "MVI_0002.MOV");
  fs::copy_file(shootFolder() / "Zoom/ZOOM0002.WAV", root / "other" / "ZOOM0002.WAV");
  const std::string otherReport = scanOf(root / "other", "scan-other.json");
  const std::string emptyReport = (root / "empty.json").string();
  writeText(emptyReport, R"({"entries":[]})");
  // The same result as a sync wrote it before results named their report.
  Json older = parseJson(*readFileText(shoot.resultPath));
  ASSERT_TRUE(older.contains("reportFingerprint"));
  older.erase("reportFingerprint");
  const std::string olderResult = (root / "older.result.json").string();
  writeText(olderResult, toJsonText(older));
  fs::last_write_time(olderResult, fs::last_write_time(shoot.resultPath));

  struct Case {
    const char* why;
    std::function<void()> change;  // done once, before the case's exports
    std::string report;            // "" for the shoot's own scan again
    std::string result;
    std::string code;  // "" for success
    Json files;
  };
  const std::string cam = (shoot.day / "MVI_0001.MOV").string();
  const std::string rec = (shoot.day / "ZOOM0001.WAV").string();
  const auto camWritten = fs::last_write_time(cam);
  const std::vector<Case> cases = {
      {"the pair the sync made", [] {}, shoot.reportPath, shoot.resultPath, "", nullptr},
      {"the day scanned again, nothing changed", [] {}, "", shoot.resultPath, "", nullptr},
      {"another shoot's report", [] {}, otherReport, shoot.resultPath, "RESULT_REPORT_MISMATCH", nullptr},
      {"a report without entries", [] {}, emptyReport, shoot.resultPath, "REPORT_UNREADABLE", nullptr},
      {"an older result with its report", [] {}, shoot.reportPath, olderResult, "", nullptr},
      {"an older result with another shoot's report", [] {}, otherReport, olderResult, "RESULT_REPORT_MISMATCH",
       nullptr},
      {"an older result with a report without entries", [] {}, emptyReport, olderResult, "REPORT_UNREADABLE",
       nullptr},
      {"an older result, the camera replaced",
       [&] { fs::copy_file(shootFolder() / "CamA/DCIM/100CANON/MVI_0003.MOV", cam, fs::copy_options::overwrite_existing); },
       shoot.reportPath, olderResult, "MEDIA_CHANGED", Json::array({"MVI_0001.MOV"})},
      {"an older result, the camera replaced and the day scanned again", [] {}, "", olderResult, "MEDIA_CHANGED",
       Json::array({"MVI_0001.MOV"})},
      {"the result, the camera replaced and the day scanned again", [] {}, "", shoot.resultPath,
       "RESULT_REPORT_MISMATCH", nullptr},
      {"an older result, the recorder cut short and the day scanned again",
       [&] {
         fs::copy_file(shootFolder() / "CamA/DCIM/100CANON/MVI_0001.MOV", cam, fs::copy_options::overwrite_existing);
         fs::last_write_time(cam, camWritten);
         fs::resize_file(rec, fs::file_size(rec) / 2);
       },
       "", olderResult, "MEDIA_CHANGED", Json::array({"ZOOM0001.WAV"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    c.change();
    const std::string report = c.report.empty() ? scanOf(shoot.day, "scan-again.json") : c.report;
    for (const char* target : {"premiere", "resolve", "fcp"}) {
      SCOPED_TRACE(target);
      const fs::path out = root / "out" / (std::string("Day1.") + target + ".xml");
      const Json job{{"runtimesRoot", shoot.rt.string()}, {"reportPath", report},    {"resultPath", c.result},
                     {"target", target},                  {"outPath", out.string()}, {"options", {{"exactMic", false}}}};
      const EngineRun run = runLines({ENGINE_BINARY, "export", jobFile(root / "export.json", job)},
                                     std::chrono::seconds(600));
      const Json& last = run.lines.back();
      if (c.code.empty()) {
        EXPECT_EQ(run.exitCode, 0) << toJsonText(last);
        EXPECT_EQ(last["verified"]["ok"], 2) << toJsonText(last);
        EXPECT_TRUE(fs::exists(out));
        fs::remove_all(out.parent_path());
        continue;
      }
      EXPECT_EQ(run.exitCode, 1);
      EXPECT_EQ(last["code"], c.code) << toJsonText(last);
      const std::string error = last.value("error", "");
      if (c.code == "RESULT_REPORT_MISMATCH") {
        EXPECT_NE(error.find(c.result), std::string::npos) << error;
        EXPECT_NE(error.find(report), std::string::npos) << error;
      }
      if (!c.files.is_null()) {
        EXPECT_EQ(last["files"], c.files);
      }
      EXPECT_FALSE(fs::exists(out.parent_path())) << "nothing written";
    }
  }
}

// A recorder whose name fills the file system's 255 bytes still gets its
// pieces in every target; and a sync given a relative report path answers
// an absolute one.
TEST(LongNames, EveryTargetCutsThePiecesOfARecorderNamedAtTheLimit) {
  if (shootFolder().empty()) GTEST_SKIP() << "CORVANITE_TEST_MEDIA is not set";
  TempFolder home;
  const fs::path root = home.path();
  std::string longName;
  for (int i = 0; i < 125; ++i) longName += "\xC3\xA9";
  longName += ".WAV";
  const SmallShoot shoot =
      smallShoot(root, {{"CamA/DCIM/100CANON/MVI_0001.MOV", ""}, {"Zoom/ZOOM0001.WAV", longName}});
  ASSERT_EQ(shoot.sync.exitCode, 0) << toJsonText(shoot.sync.lines.back());
  for (const char* target : {"premiere", "resolve", "fcp"}) {
    SCOPED_TRACE(target);
    const EngineRun run = runLines(
        {ENGINE_BINARY, "export", jobFile(root / "export.json", exportOf(shoot, root / "out" / (std::string(target) + ".xml"), target))},
        std::chrono::seconds(600));
    ASSERT_EQ(run.exitCode, 0) << toJsonText(run.lines.back());
    const Json& micSplit = run.lines.back()["micSplit"];
    EXPECT_GE(micSplit["pieces"].get<int>(), 1) << toJsonText(micSplit);
    EXPECT_FALSE(micSplit.contains("failed")) << toJsonText(micSplit);
  }
  // The same sync, asked from the report's own folder by a relative path.
  const fs::path reportFolder = fs::path(shoot.reportPath).parent_path();
  const EngineRun again =
      runLines({"/usr/bin/env", "-C", reportFolder.string(), ENGINE_BINARY, "sync",
                jobFile(root / "relative.json", {{"runtimesRoot", shoot.rt.string()},
                                                 {"reportPath", fs::path(shoot.reportPath).filename().string()}})},
               std::chrono::seconds(600));
  ASSERT_EQ(again.exitCode, 0) << toJsonText(again.lines.back());
  EXPECT_EQ(again.lines.back()["reportPath"], shoot.reportPath);
}

// The first object below `value` whose `name` is `name` and that has `key`.
const Json* recordNamed(const Json& value, const std::string& name, const char* key) {
  if (value.is_object() && value.value("name", Json()) == name && value.contains(key)) return &value;
  if (value.is_object() || value.is_array()) {
    for (const auto& item : value) {
      if (const Json* found = recordNamed(item, name, key)) return found;
    }
  }
  return nullptr;
}

// A decoder killed during a sync says nothing about the file's sound: the
// reason given is that the decode failed, not that there is no audio.
TEST(DecodeFailures, AKilledDecodeDuringASyncIsNotNoAudio) {
  if (shootFolder().empty()) GTEST_SKIP() << "CORVANITE_TEST_MEDIA is not set";
  TempFolder home;
  const fs::path root = home.path();
  const fs::path binaries = scriptedFfmpeg(root / "bin", killedReading("MVI_0002.MOV"));
  const SmallShoot shoot = smallShoot(root,
                                      {{"CamA/DCIM/100CANON/MVI_0001.MOV", ""},
                                       {"CamA/DCIM/100CANON/MVI_0002.MOV", ""},
                                       {"Zoom/ZOOM0001.WAV", ""}},
                                      binaries);
  ASSERT_FALSE(shoot.sync.lines.empty());
  const Json& last = shoot.sync.lines.back();
  Json all = Json::array();
  for (const auto& line : shoot.sync.lines) all.push_back(line);
  if (!shoot.resultPath.empty()) all.push_back(parseJson(*readFileText(shoot.resultPath)));
  const Json* record = recordNamed(all, "MVI_0002.MOV", "reason");
  ASSERT_NE(record, nullptr) << toJsonText(last);
  EXPECT_EQ((*record)["reason"], "DECODE_FAILED") << toJsonText(*record);
}

// A duration ffprobe reads from a file's headers ("format" or "stream" for its sound).
double headerSec(const fs::path& file, const std::string& of) {
  ProcessRequest probe;
  probe.argv = {"/usr/bin/ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries", of + "=duration",
                "-of", "default=nw=1:nk=1", file.string()};
  const ProcessResult r = systemProcessRunner().run(probe);
  return r.succeeded() ? std::stod(r.out) : 0.0;
}

void setBytes(std::string& bytes, std::size_t at, std::uint32_t value, bool bigEndian) {
  for (int i = 0; i < 4; ++i) {
    const int shift = bigEndian ? 24 - 8 * i : 8 * i;
    bytes[at + i] = static_cast<char>((value >> shift) & 0xFF);
  }
}

// A header that claims hours does not make an hours-long clip: a clip is as
// long as its sound and picture. A movie or a sound file whose container says
// 24 h is as long as its streams.
TEST(HeaderDurations, AHeaderClaimingHoursPlacesTheClipAtItsTrueLength) {
  if (shootFolder().empty()) GTEST_SKIP() << "CORVANITE_TEST_MEDIA is not set";
  // The movie header's duration, in its own time scale, set to 24 hours.
  auto claimADay = [](std::string& bytes) {
    const auto mvhd = bytes.find("mvhd");
    ASSERT_NE(mvhd, std::string::npos);
    ASSERT_EQ(bytes[mvhd + 4], '\0') << "a version 0 header";
    std::uint32_t scale = 0;
    for (int i = 0; i < 4; ++i) scale = (scale << 8) | static_cast<unsigned char>(bytes[mvhd + 16 + i]);
    setBytes(bytes, mvhd + 20, scale * 86400u, true);
  };
  struct Case {
    const char* why;
    fs::path source, partner;          // relative to the sample shoot
    const char* name;                  // of the patched copy
    std::vector<std::string> making;   // ffmpeg's options for the copy
  };
  const Case cases[] = {
      {"a 25 s movie", "CamA/DCIM/100CANON/MVI_0001.MOV", "Zoom/ZOOM0001.WAV", "MVI_0001.MOV",
       {"-t", "25", "-map", "0:v", "-map", "0:a", "-c", "copy"}},
      {"a sound file", "Zoom/ZOOM0001.WAV", "CamA/DCIM/100CANON/MVI_0001.MOV", "ZOOM0001.M4A",
       {"-c:a", "aac", "-b:a", "128k"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    TempFolder home;
    const fs::path root = home.path();
    const fs::path copy = root / ("source" + fs::path(c.name).extension().string());
    ProcessRequest make;
    make.argv = {"/usr/bin/ffmpeg", "-v", "error", "-nostdin", "-y", "-i", (shootFolder() / c.source).string()};
    make.argv.insert(make.argv.end(), c.making.begin(), c.making.end());
    make.argv.push_back(copy.string());
    ASSERT_TRUE(systemProcessRunner().run(make).succeeded());
    const double trueSec = headerSec(copy, "stream");
    ASSERT_GT(trueSec, 1.0);
    std::string bytes = *readFileText(copy);
    claimADay(bytes);
    fs::create_directories(root / "patched");
    { std::ofstream(root / "patched" / c.name, std::ios::binary) << bytes; }
    ASSERT_GT(headerSec(root / "patched" / c.name, "format"), trueSec + 3600) << "the header claims hours";
    const SmallShoot shoot = smallShoot(root, {{c.partner, ""}, {root / "patched" / c.name, ""}});
    ASSERT_EQ(shoot.sync.exitCode, 0) << toJsonText(shoot.sync.lines.back());
    const Json inventory = parseJson(*readFileText(shoot.reportPath));
    for (const auto& entry : inventory["entries"]) {
      if (!entry.value("relativePath", "").ends_with(c.name)) continue;
      EXPECT_LT(entry["durationSec"].get<double>(), trueSec + 2) << toJsonText(entry);
    }
    const Json result = parseJson(*readFileText(shoot.resultPath));
    double lastEnd = 0;
    bool found = false;
    for (const auto& row : result["plan"]["placements"]) {
      const double length = row.value("outSec", 0.0) - row.value("inSec", 0.0);
      lastEnd = std::max(lastEnd, row.value("atSec", 0.0) + length);
      if (fs::path(row.value("mediaPath", "")).filename() == c.name) {
        found = true;
        EXPECT_LT(length, trueSec + 2) << toJsonText(row);
      }
    }
    EXPECT_TRUE(found);
    EXPECT_LT(lastEnd, 3600.0) << "nothing pushed hours later";
  }
}

}  // namespace
}  // namespace corvanite
