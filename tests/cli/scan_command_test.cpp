// The scan command as the shell sees it: lines, exit codes, the log, the
// report copy, the cache across runs, and a kill in the middle of a scan.
#include <algorithm>
#include <atomic>
#include <csignal>
#include <gtest/gtest.h>
#include <regex>
#include <thread>

#include "engine/base/atomic-file.h"
#include "tests/cli/scan-command-support.h"
#include "tests/support/unprivileged.h"
#include "tests/support/temp-folder.h"

namespace corvanite {
namespace {

using namespace corvanite::testing;

// Without the variable this gives the relative path "sample-shoot". The caller checks for
// truth.json before it scans, so a missing fixture is reported as such and not as wrong counts.
fs::path sampleShoot() {
  const char* media = std::getenv("CORVANITE_TEST_MEDIA");
  return fs::path(media ? media : "") / "sample-shoot";
}

// The name is fixed, so a second call in the same folder replaces the earlier job.
std::string jobFile(const fs::path& folder, const Json& job) {
  const fs::path file = folder / "job.json";
  writeText(file, toJsonText(job));
  return file.string();
}

// A line counts as progress when it has a "stage" key. The order is kept, which the check that
// progress never goes back relies on.
std::vector<Json> progressLines(const EngineRun& run) {
  std::vector<Json> out;
  for (const auto& line : run.lines) {
    if (line.contains("stage")) out.push_back(line);
  }
  return out;
}

// Takes its own copy, so the caller's report keeps its metrics. They are dropped because timings
// differ between two runs that found the same things.
Json reportWithoutTimings(Json report) {
  report.erase("metrics");
  return report;
}

// Runs one job twice. The first run checks the summary against the fixture and fills the cache;
// the second must give the same answer without starting a probe.
TEST(ScanCommand, SampleShootSummaryAndARescanWithoutProbes) {
  const fs::path shoot = sampleShoot();
  ASSERT_TRUE(fs::exists(shoot / "truth.json")) << "needs the test-media fixture";
  TempFolder temp;
  const fs::path log = temp.path() / "probes.log";
  // The job's binariesRoot points at this wrapper, so every ffprobe taken from there leaves one
  // line in the log, and counting lines counts probes.
  installLoggingProbe(temp.path() / "bin", log);
  const std::string job = jobFile(temp.path(), {{"roots", {shoot.string()}},
                                                {"runtimesRoot", (temp.path() / "rt").string()},
                                                {"binariesRoot", (temp.path() / "bin").string()}});
  const EngineRun first = runEngine(temp.path(), {"scan", job});
  ASSERT_EQ(first.exitCode, 0) << first.err;
  const Json& answer = first.lines.back();
  ASSERT_EQ(answer["result"], true) << toJsonText(answer);
  const Json& inv = answer["inventory"];
  EXPECT_EQ(inv["roots"], Json::array({shoot.string()}));
  EXPECT_EQ(inv["folderCount"], 1);
  EXPECT_EQ(inv["files"], 12);
  EXPECT_EQ(inv["recorders"], 2);
  EXPECT_EQ(inv["timecodeDevices"], 1);
  EXPECT_EQ(inv["timecodeClips"], 4);
  EXPECT_EQ(inv["noAudio"], 0);
  EXPECT_NEAR(inv["footageSec"].get<double>(), 660.27, 0.05);
  // Compared as text, which also fixes the order of the messages and of their keys.
  EXPECT_EQ(toJsonText(inv["messages"]),
            R"([{"code":"exact-copy","count":1},{"code":"metadata-sidecar","count":7},{"code":"probe-failed","count":1}])");
  // Cameras by card folder: CamA's card is one device; on CamB's card the
  // unrelated and silent clips carry capture times inside C0001's window, so
  // the overlap split sets them on a second lane.
  std::map<std::string, int> devices;
  // The counts add up to the 12 files above: 4 + 4 + 1 + 1 + 2. The split second lane of CamB is a
  // device of its own, which is why two camera cards give three cameras.
  for (const Json& d : inv["devices"]) devices[d["title"]] = d["count"];
  EXPECT_EQ(devices, (std::map<std::string, int>{{"Canon EOS 5D Mark III / CamA", 4},
                                                {"Sony ILCE-7M3 / CamB", 4},
                                                {"Sony ILCE-7M3 / CamB 2", 1},
                                                {"TASCAM DR-10L / Tascam", 1},
                                                {"ZOOM F6 / Zoom", 2}}));
  EXPECT_EQ(inv["cameras"], 3);
  const fs::path reportPath = answer["reportPath"].get<std::string>();
  EXPECT_EQ(reportPath.parent_path(), temp.path() / "rt" / "jobs");
  const Json report = parseJson(readText(reportPath));
  EXPECT_EQ(report["schema"], "corvanite-sync-folder-inventory");
  EXPECT_EQ(report["selectedRoots"], Json::array({shoot.string()}));

  const std::size_t probes = lineCount(log);
  // A lower bound, because files beyond the twelve counted ones, such as the one whose probe
  // failed, may start a probe too.
  EXPECT_GE(probes, 12u);
  const EngineRun second = runEngine(temp.path(), {"scan", job});
  ASSERT_EQ(second.exitCode, 0) << second.err;
  // The log is only ever appended to, so an equal count means that the second run started no
  // logged probe.
  EXPECT_EQ(lineCount(log), probes) << "the rescan started an ffprobe";
  for (const Json& line : progressLines(second)) EXPECT_EQ(line["cacheHit"], true);
  const Json again = parseJson(readText(second.lines.back()["reportPath"].get<std::string>()));
  // Each run writes a report under a new name, so the first one is still there to compare with.
  EXPECT_NE(second.lines.back()["reportPath"], answer["reportPath"]);
  EXPECT_EQ(reportWithoutTimings(again), reportWithoutTimings(report));
  EXPECT_EQ(second.lines.back()["inventory"], inv);
}

TEST(ScanCommand, ProgressIsThrottledAndNeverGoesBack) {
  TempFolder temp;
  // Two folders of 1500 files make 3000 in all. With two roots, a count that started again at the
  // second folder would show up as a step back.
  for (int folder = 0; folder < 2; ++folder) {
    for (int i = 0; i < 1500; ++i) {
      writeText(temp.path() / ("src" + std::to_string(folder)) / ("n" + std::to_string(i) + ".txt"), "x");
    }
  }
  const std::string job =
      jobFile(temp.path(), {{"roots", {(temp.path() / "src0").string(), (temp.path() / "src1").string()}},
                            {"runtimesRoot", (temp.path() / "rt").string()}});
  // The rescan is held to the same limits, since answers from the cache could otherwise come fast
  // enough to flood the output.
  for (const char* pass : {"first scan", "rescan"}) {
    SCOPED_TRACE(pass);
    const EngineRun run = runEngine(temp.path(), {"scan", job});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const auto lines = progressLines(run);
    ASSERT_FALSE(lines.empty());
    // Far below one line per file. The exact number depends on the speed of the machine, so only a
    // ceiling is set.
    EXPECT_LT(lines.size(), 1000u);
    std::int64_t done = 0;
    for (const Json& line : lines) {
      EXPECT_EQ(line["stage"], "scan");
      // Equal values are allowed; only a smaller one fails.
      EXPECT_GE(line["done"].get<std::int64_t>(), done);
      done = line["done"];
    }
    EXPECT_EQ(lines.back()["done"], 3000);
    EXPECT_EQ(lines.back()["total"], 3000);
    EXPECT_EQ(run.lines.back()["inventory"]["files"], 0) << "nothing usable still answers a result";
  }
}

TEST(ScanCommand, RefusalsEndWithOneErrorLineAndTouchNothing) {
  TempFolder temp;
  const fs::path src = temp.path() / "src";
  writeWav(src / "Zoom" / "a.wav", 0.5, 1);
  writeText(src / "notes.txt", "n");
  // The target is a readable folder that would scan normally, so FOLDER_UNSAFE can only be about
  // the link.
  fs::create_directory_symlink(src, temp.path() / "link");
  writeText(temp.path() / "broken.json", "{not json");
  // The runtimes field says where the engine is expected to log. With protocolLine set, one line
  // comes before the error; without it the error is the only line.
  struct Case {
    Json job;  // null: the broken job file
    const char* code;
    bool protocolLine;
    fs::path runtimes;
  };
  const fs::path rt = temp.path() / "rt";
  // The broken job cannot say where its runtimes folder is, so that row expects the log under the
  // home folder, which the run sets to the temp folder. The row before it puts the runtimes inside
  // the source, where the refusal is still logged.
  const std::vector<Case> cases = {
      {{{"roots", Json::array({"", ""})}, {"runtimesRoot", rt.string()}}, "NO_ROOTS", true, rt},
      {{{"runtimesRoot", rt.string()}}, "NO_ROOTS", true, rt},
      {{{"roots", {(temp.path() / "missing").string()}}, {"runtimesRoot", rt.string()}}, "FOLDER_UNREADABLE", true, rt},
      {{{"roots", {(temp.path() / "link").string()}}, {"runtimesRoot", rt.string()}}, "FOLDER_UNSAFE", true, rt},
      {{{"roots", {src.string()}}, {"runtimesRoot", (src / "app" / "runtimes").string()}},
       "CACHE_INSIDE_SOURCE",
       true,
       src / "app" / "runtimes"},
      {nullptr, "BAD_JOB", false, temp.path() / ".corvanite" / "runtimes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    const auto mediaBefore = treeDigest(src / "Zoom");
    const std::string job = c.job.is_null() ? (temp.path() / "broken.json").string() : jobFile(temp.path(), c.job);
    // Taken after the job file is written, so that file does not count as something the engine
    // changed.
    const auto afterJob = treeDigest(temp.path());
    const EngineRun run = runEngine(temp.path(), {"scan", job});
    EXPECT_EQ(run.exitCode, 1);
    ASSERT_EQ(run.lines.size(), c.protocolLine ? 2u : 1u);
    EXPECT_EQ(run.lines.back()["code"], c.code);
    EXPECT_TRUE(run.lines.back().contains("error"));
    const auto records = lineCount(c.runtimes / "logs" / "engine.log");
    // The first four rows share one runtimes folder and its log grows from row to row. That is why
    // the count is a minimum and the last record is the one checked.
    EXPECT_GE(records, 1u);
    const Json last = parseJson([&] {
      std::ifstream in(c.runtimes / "logs" / "engine.log");
      std::string line, lastLine;
      while (std::getline(in, line)) lastLine = line;
      return lastLine;
    }());
    EXPECT_EQ(last["error"], c.code);
    EXPECT_EQ(treeDigest(src / "Zoom"), mediaBefore);
    // Everything that changed lies in the runtimes folder.
    for (const auto& [path, digest] : treeDigest(temp.path())) {
      auto it = std::find_if(afterJob.begin(), afterJob.end(), [&](const auto& p) { return p.first == path; });
      // Entries with the same path and digest were there before the run and are passed over. Only
      // new or changed ones go on to the location check.
      if (it != afterJob.end() && it->second == digest) continue;
      // For runtimes at src/app/runtimes, the new folder src/app is accepted because its path plus
      // a slash begins the runtimes path. The slash keeps a sibling such as src/ap from matching,
      // and a file is never excused this way.
      const bool runtimesParent = digest == "dir" && c.runtimes.string().rfind(path + "/", 0) == 0;
      if (runtimesParent) continue;  // the runtimes folder is created with its parents
      EXPECT_EQ(path.rfind(c.runtimes.string(), 0), 0u) << path << " written outside the runtimes folder";
    }
  }
}

// A scan that could not read a file must not store that as a lasting result. The same job runs
// before and after the permission changes, with the cache kept in between.
TEST(ScanCommand, AFileDeniedToUsIsLookedAtAgainOnceReadable) {
  TempFolder temp;
  // The engine runs as another user here and has to create its runtimes folder inside this one.
  fs::permissions(temp.path(), fs::perms::all);
  const fs::path src = temp.path() / "src";
  writeWav(src / "a.wav", 0.3, 1);
  writeWav(src / "b.wav", 0.3, 2);
  fs::permissions(src, fs::perms::all);
  // Closed only after the file is written. Permission bits do not hold back root, so the scan has
  // to run unprivileged for this to deny anything.
  fs::permissions(src / "b.wav", fs::perms::none);
  const std::string job =
      jobFile(temp.path(), {{"roots", {src.string()}}, {"runtimesRoot", (temp.path() / "rt").string()}});
  fs::permissions(temp.path() / "job.json", fs::perms::all);
  // A copy within the opened temp folder spares the other user from needing access to the build
  // folder.
  const std::string engine = reachableCopy(ENGINE_BINARY, temp.path());
  auto runAsNobody = [&] {
    ProcessRequest request = engineRequest(temp.path(), {"scan", job});
    // Swaps the binary by value, wherever it stands in the argument list. The user-switching
    // prefix then goes in front of everything, including the env call.
    std::replace(request.argv.begin(), request.argv.end(), std::string(ENGINE_BINARY), engine);
    const auto prefix = asNobody();
    request.argv.insert(request.argv.begin(), prefix.begin(), prefix.end());
    return parseRun(systemProcessRunner().run(request));
  };
  const EngineRun denied = runAsNobody();
  ASSERT_EQ(denied.exitCode, 0) << denied.err;
  // One unreadable file costs only itself: the run still ends with exit code 0 and counts the
  // other.
  EXPECT_EQ(denied.lines.back()["inventory"]["files"], 1);
  // Changing permissions leaves size and modification time as they were, so a cache that compared
  // just those two would repeat the denial.
  fs::permissions(src / "b.wav", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  const EngineRun readable = runAsNobody();
  ASSERT_EQ(readable.exitCode, 0) << readable.err;
  EXPECT_EQ(readable.lines.back()["inventory"]["files"], 2) << "the denial was cached as a fact about the file";
}

// Reads the state letter from Linux's /proc. The process name stands in parentheses and may itself
// contain one, so the search runs from the end: in "412 (ffprobe) S 1" the last parenthesis is at
// 12 and the state at 14. A zombie, Z, has already ended and waits only to be collected, so it
// counts as not running.
bool stillRunning(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return false;
  const auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

// A scan of `files` small recordings through the logging probe, every probe
// slowed (SCAN_TEST_SLOW), run on a thread of its own; the engine's pid is
// taken from its first line.
class SlowScan {
 public:
  // The thread starts last, once the recordings, the probe wrapper and the job file are all in
  // place for the engine to read.
  SlowScan(unsigned files, const std::string& slow, bool ownGroup) {
    for (unsigned i = 0; i < files; ++i) writeWav(src / ("t" + std::to_string(i) + ".wav"), 0.2, i);
    installLoggingProbe(temp.path() / "bin", log);
    job = jobFile(temp.path(), {{"roots", {src.string()}},
                                {"runtimesRoot", (temp.path() / "rt").string()},
                                {"binariesRoot", (temp.path() / "bin").string()}});
    ProcessRequest request = engineRequest(temp.path(), {"scan", job}, {"SCAN_TEST_SLOW=" + slow});
    // In a process group of its own, so the whole group can be killed.
    if (ownGroup) request.argv.insert(request.argv.begin(), "/usr/bin/setsid");
    // Output arrives in chunks that may end inside a line, so nothing is parsed until a newline is
    // in the buffer. Zero means the pid is not known yet, and once set it is not read again.
    request.onStdout = [this](std::string_view chunk) {
      buffered.append(chunk);
      if (pid.load() == 0 && buffered.find('\n') != std::string::npos) {
        pid = parseJson(buffered.substr(0, buffered.find('\n')))["pid"].get<int>();
      }
      return true;
    };
    // The request is copied into the thread because the local one ends with the constructor. The
    // lambdas keep this object's address, so it must stay where it was built.
    engine = std::thread([this, request] { result = systemProcessRunner().run(request); });
  }
  // Destroying a thread that can still be joined ends the whole program. A failed ASSERT returns
  // from the test early, and this join covers that path.
  ~SlowScan() { finish(); }

  // Waits until `ready` holds (limit wide enough for a loaded machine); says whether it did.
  template <class Ready>
  bool waitFor(Ready ready) {
    // A steady clock, so a change of the system time cannot shorten or stretch the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(300);
    while (!ready() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Asks once more, so a condition that came true during the last sleep still counts.
    return ready();
  }
  // May be called twice, by the test and again by the destructor. The output buffer and the result
  // are plain members filled during the run, so tests read them only after this; the pid is atomic
  // because it is read while the engine runs.
  void finish() {
    if (engine.joinable()) engine.join();
  }

  // Declared first because src and log are built from it, and members are initialised in the order
  // they are declared.
  TempFolder temp;
  const fs::path src = temp.path() / "src";
  const fs::path log = temp.path() / "probes.log";
  std::string job;
  std::atomic<int> pid{0};
  std::string buffered;
  ProcessResult result;

 private:
  std::thread engine;
};

TEST(ScanCommand, KilledMidScanLeavesNoProbeAndTheNextScanResumes) {
  // Sixty probes that each sleep 0.5 s hold 30 s of waiting between them, which leaves time to
  // stop the engine partway.
  SlowScan scan(60, "0.5", true);
  const TempFolder& temp = scan.temp;
  const fs::path& log = scan.log;
  const std::string& job = scan.job;
  std::atomic<int>& pid = scan.pid;
  // Kill once the probe cache has been written at least once.
  auto cacheWritten = [&] {
    // The cache folder does not exist until the engine makes it. With an error code the loop
    // simply runs zero times and the wait goes on, where the other form would throw.
    std::error_code ec;
    for (const auto& item : fs::directory_iterator(temp.path() / "rt" / "inventory-cache", ec)) {
      // Unfinished writes end in .tmp, so a .json file shows that a cache write was completed.
      if (item.path().extension() == ".json") return true;
    }
    return false;
  };
  scan.waitFor([&] { return pid.load() != 0 && cacheWritten(); });
  // Must come before the kill: with a pid of 0, the call below would signal the test's own process
  // group.
  ASSERT_NE(pid.load(), 0);
  // The negative number addresses a process group. It fits because setsid made the engine the
  // leader of its group, so its pid is also the group's id.
  ASSERT_EQ(::kill(-pid.load(), SIGKILL), 0);
  scan.finish();
  EXPECT_EQ(scan.result.termSignal, SIGKILL);

  std::vector<int> probes;
  {
    std::ifstream in(log);
    for (int p; in >> p;) probes.push_back(p);
  }
  // With all 60 probes started there would be little left for the second run to resume.
  ASSERT_LT(probes.size(), 60u) << "killed before the end";
  // Gives killed processes up to 40 times 50 ms, two seconds, to disappear before the check.
  for (int attempt = 0; attempt < 40; ++attempt) {
    if (std::none_of(probes.begin(), probes.end(), stillRunning)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  for (int p : probes) EXPECT_FALSE(stillRunning(p)) << "ffprobe " << p << " survived";

  // A cache write the kill cut short, under the killed engine's id.
  const fs::path cutShort = temp.path() / "rt" / "inventory-cache" /
                            (".inventory-" + std::to_string(pid.load()) + "-0123456789ab.tmp");
  // Written by hand because the kill comes at no fixed moment and may leave no such file of its
  // own. The name has the form the pattern below looks for: a process id, then twelve hex digits.
  writeText(cutShort, "{\"entr");
  const std::size_t before = lineCount(log);
  const EngineRun next = runEngine(temp.path(), {"scan", job});
  ASSERT_EQ(next.exitCode, 0) << next.err;
  // The log still holds the first run's lines, so the second run's share is the difference.
  const std::size_t again = lineCount(log) - before;
  EXPECT_LT(again, 60u) << "nothing was taken from the cache";
  std::size_t hits = 0;
  // Each comparison adds 0 or 1, so this counts the files answered from the cache.
  for (const Json& line : progressLines(next)) hits += line["cacheHit"] == true;
  EXPECT_GE(hits, 1u);
  // The interrupted scan must not cost a file: cached and newly probed ones together make 60.
  EXPECT_EQ(next.lines.back()["inventory"]["files"], 60);
  // Every cache write the kill cut short is swept by the next run.
  EXPECT_FALSE(fs::exists(cutShort));
  static const std::regex kTemporary(R"(^\.(inventory|report)-[0-9]+-[0-9a-f]{12}\.tmp$)");
  for (const auto& item : fs::recursive_directory_iterator(temp.path() / "rt")) {
    EXPECT_FALSE(std::regex_match(item.path().filename().string(), kTemporary)) << item.path();
  }
}

TEST(ScanCommand, NamesThatAreNotUtf8AreCountedAndShownPerFile) {
  TempFolder temp;
  const fs::path src = temp.path() / "src";
  writeWav(src / "good.wav", 0.2, 1);
  // The bytes FF and FE never occur in valid UTF-8, so these names cannot be put into JSON as they
  // are.
  writeWav(src / "take\xff.wav", 0.2, 2);
  writeWav(src / "Day\xfe" / "inner.wav", 0.2, 3);
  const std::string job = jobFile(temp.path(), {{"roots", {src.string()}},
                                                {"runtimesRoot", (temp.path() / "rt").string()}});
  const EngineRun run = runEngine(temp.path(), {"scan", job});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const Json& inventory = run.lines.back()["inventory"];
  EXPECT_EQ(inventory["files"], 1);
  // Two, not three: the badly named folder counts once, and inner.wav beneath it gets no entry of
  // its own.
  EXPECT_EQ(toJsonText(inventory["messages"]), R"([{"code":"unsupported-name","count":2}])");
  const Json report = parseJson(*readFileText(run.lines.back()["reportPath"].get<std::string>()));
  std::vector<std::string> shown;
  for (const auto& error : report["errors"]) {
    EXPECT_EQ(error["code"], "unsupported-name");
    shown.push_back(error["relativePath"].get<std::string>());
  }
  // Sorted because a folder lists its entries in no fixed order.
  std::sort(shown.begin(), shown.end());
  // The doubled backslash stands for a real one: the report shows the bad byte as the four
  // characters \xFE, which makes the name readable and valid text.
  EXPECT_EQ(shown, (std::vector<std::string>{"Day\\xFE", "take\\xFF.wav"}));
}

TEST(ScanCommand, TerminationSignalCancelsTheScan) {
  SlowScan scan(30, "0.3", false);
  // Waiting for the third probe puts the signal in the middle of the scan, with most of the 30
  // recordings still to come.
  const bool reached = scan.waitFor([&] { return scan.pid.load() != 0 && lineCount(scan.log) >= 3; });
  // The wrapper is /usr/bin/env, which execs the engine: same pid.
  if (reached) ::kill(scan.pid.load(), SIGTERM);
  // Joined before the assertion, so the engine has ended whether or not the signal was sent.
  scan.finish();
  ASSERT_TRUE(reached) << "the scan never got to its third probe";
  // An exit code of 1 means the engine caught the signal and ended by itself, which also gave it
  // time to print its last line.
  EXPECT_EQ(scan.result.exitCode, 1);
  std::istringstream in(scan.buffered);
  std::string line, lastLine;
  while (std::getline(in, line)) lastLine = line;
  EXPECT_EQ(parseJson(lastLine)["code"], "CANCELLED");
}

}  // namespace
}  // namespace corvanite
