// The shell driven through corvanite-shellctl with the real engine: streamed
// lines, cancel of a running sync, and exit with runs still going.
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <iostream>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "desktop/shell/commands.h"
#include "engine/base/json-writer.h"
#include "engine/base/process-runner.h"
#include "tests/desktop/shell-support.h"
#include "tests/support/process-table.h"
#include "tests/support/shell-quote.h"
#include "tests/support/unprivileged.h"

namespace corvanite {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::DataHome;

using testing::liveGroupMembers;
using testing::ProcessEntry;
using testing::processTable;

// Runs the driver, handing each output line to `onLine` as it arrives.
std::vector<Json> drive(const std::vector<std::string>& steps,
                        const std::function<void(const Json&)>& onLine = nullptr) {
  ProcessRequest request;
  request.argv = {SHELLCTL_BINARY};
  request.argv.insert(request.argv.end(), steps.begin(), steps.end());
  request.timeLimit = 240s;
  std::string pending;
  std::vector<Json> lines;
  // Chunks can end in the middle of a line, so text waits in `pending` until its newline comes. A
  // chunk `{"a":1}\n{"b"` yields one parsed line and leaves `{"b"` for the next chunk. Text after
  // the last newline is dropped when the driver ends.
  request.onStdout = [&](std::string_view chunk) {
    pending.append(chunk);
    for (std::size_t lf; (lf = pending.find('\n')) != std::string::npos;) {
      lines.push_back(parseJson(pending.substr(0, lf)));
      pending.erase(0, lf + 1);
      // `onLine` gets a reference into `lines`, good for the length of the call: the next
      // push_back may move the elements.
      if (onLine) onLine(lines.back());
    }
    return true;
  };
  ProcessResult r = systemProcessRunner().run(request);
  // A failed driver is an EXPECT, not an ASSERT, so the lines read so far still reach the caller,
  // who has to allow for an empty result before using back().
  EXPECT_TRUE(r.succeeded()) << r.err;
  return lines;
}

// An unset variable gives an empty path, which RunningSync::SetUp turns into a skip.
fs::path shootFolder() {
  const char* media = std::getenv("CORVANITE_TEST_MEDIA");
  return media ? fs::path(media) / "sample-shoot" : fs::path();
}

TEST(Shellctl, RuntimeJobStreamsEveryLineBeforeItSettles) {
  DataHome home;
  std::vector<Json> lines = drive({"invoke", "run_engine",
                                   R"({"runId":"rt-1","command":"runtime","job":"{}"})", "wait"});
  // The protocol line, the event with the result and the reply are three separate lines; without
  // them the indexing below would read out of range or compare a line with itself.
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0]["event"], "engine-line");
  // The payload carries the engine's line as a string of JSON text, so it needs a second parse.
  Json protocol = parseJson(lines[0]["payload"]["line"].get<std::string>());
  EXPECT_EQ(protocol["protocol"], 1);
  EXPECT_EQ(protocol["command"], "runtime");
  const Json& settle = lines.back();
  EXPECT_EQ(settle["reply"], "run_engine");
  ASSERT_TRUE(settle["ok"].get<bool>()) << settle;
  EXPECT_EQ(settle["value"]["runtimesRoot"], (home.appData() / "runtimes").string());
  EXPECT_EQ(settle["value"]["ffmpegOk"], true);
  // The last event holds the result as text and the reply holds it as a value. Writing the value
  // back to text and wrapping it with the run id lets the two be compared whole.
  EXPECT_EQ(toJsonText(lines[lines.size() - 2]["payload"]),
            toJsonText(Json{{"runId", "rt-1"}, {"line", toJsonText(settle["value"])}}))
      << "the final line had its event before the settle";
  // is_empty throws when the folder does not exist, so this also shows that the run made the
  // folder and then removed its job file from it.
  EXPECT_TRUE(fs::is_empty(home.appData() / "jobs"));
}

// Nesting past 256 levels, in the job or in the arguments themselves, is
// refused with a reply; the real engine still takes a job nested 256 deep.
TEST(Shellctl, JsonNestedTooDeepIsRefusedWithAReply) {
  DataHome home;
  // The object counts as one level, so depth - 1 arrays go inside it: nested(3) is `{"x":[[]]}`.
  const auto nested = [](std::size_t depth) {
    return R"({"x":)" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
  };
  // The job travels as a string, so the arguments stay one level deep however deep the job is.
  // These cases therefore reach the check on the job, not the one on the arguments.
  const auto runArgs = [](const std::string& job) {
    return toJsonText(Json{{"runId", "deep"}, {"command", "runtime"}, {"job", job}});
  };
  struct Case {
    std::string args;
    bool ok;
    const char* error;  // the start of the reply's text when refused
    const char* why;
  };
  // 256 and 257 pin the limit from both sides. The two very deep inputs would exhaust the stack of
  // a parser that recursed without a bound, and have to end in a reply too.
  const Case cases[] = {
      {runArgs(nested(256)), true, "", "a job 256 deep"},
      {runArgs(nested(257)), false, "[json.exception.parse_error.101] parse error", "a job 257 deep"},
      {runArgs(nested(40000)), false, "[json.exception.parse_error.101] parse error", "a job 40,000 deep"},
      {std::string(60000, '[') + std::string(60000, ']'), false, "invalid args", "arguments 60,000 deep"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    std::vector<Json> lines = drive({"invoke", "run_engine", c.args, "wait"});
    ASSERT_FALSE(lines.empty());
    const Json& settle = lines.back();
    EXPECT_EQ(settle["reply"], "run_engine");
    ASSERT_EQ(settle["ok"], c.ok) << settle;
    if (c.ok) {
      EXPECT_EQ(settle["value"]["result"], true);
    } else {
      // rfind with position 0 can match at the very start alone, so this is a prefix test; the
      // rest of the parser's message is left open.
      EXPECT_EQ(settle["value"].get<std::string>().rfind(c.error, 0), 0u) << settle;
    }
  }
}

TEST(Shellctl, ACancelOfAnIdThatIsNotRunningChangesNothing) {
  DataHome home;
  // The cancel is waited for before the run starts under the same id. A cancel remembered for "x1"
  // would then show up as a cancelled run.
  std::vector<Json> lines = drive({"invoke", "cancel_engine", R"({"runId":"x1"})", "wait", "invoke", "run_engine",
                                   R"({"runId":"x1","command":"runtime","job":"{}"})", "wait"});
  ASSERT_FALSE(lines.empty());
  const Json& settle = lines.back();
  EXPECT_EQ(settle["reply"], "run_engine");
  EXPECT_TRUE(settle["ok"].get<bool>()) << settle;
  EXPECT_EQ(settle["value"]["ffmpegOk"], true);
}

TEST(Shellctl, ACancelRightAfterTheRequestStopsTheRunBeforeItsEngineIsRegistered) {
  // The window's order: run, then cancel at once. A fake engine that would
  // print its result only after a long sleep.
  DataHome home;
  const fs::path res = testing::makeResources(home.base() / "res", "sleep 30; echo '{\"result\":true}'");
  const auto t0 = std::chrono::steady_clock::now();
  // There is no "wait" between the run and its cancel, so the cancel is sent while the run is
  // still starting.
  std::vector<Json> lines = drive({"--resource-dir", res.string(), "invoke", "run_engine",
                                   R"({"runId":"x1","command":"scan","job":"{}"})", "invoke", "cancel_engine",
                                   R"({"runId":"x1"})", "wait"});
  // Two commands reply here and their order is not fixed, so the run's reply is looked up by name.
  // value() gives "" for event lines, which have no "reply".
  auto settle = std::find_if(lines.begin(), lines.end(), [](const Json& l) { return l.value("reply", "") == "run_engine"; });
  ASSERT_NE(settle, lines.end());
  EXPECT_EQ((*settle)["value"], "CANCELLED");
  // The limit lies below the engine's 30 s sleep, so a run that reported the cancel after waiting
  // for its engine to finish would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 25s) << "the engine did not sleep its 30 s";
}

// Scans the sample shoot and starts its sync; once the engine's worker and
// an FFmpeg child run in the engine's group, `act` is called with the group.
class RunningSync : public ::testing::Test {
 protected:
  // A skip or a failed ASSERT in SetUp keeps the test body from running, so the tests can rely on
  // `reportPath_` being set. The fixture is built anew for each test, and so is the scan.
  void SetUp() override {
    if (shootFolder().empty()) GTEST_SKIP() << "no test media";
    Json scanJob = {{"roots", Json::array({shootFolder().string()})}};
    std::vector<Json> scan = drive({"invoke", "run_engine",
                                    toJsonText(Json{{"runId", "scan-1"}, {"command", "scan"},
                                                    {"job", toJsonText(scanJob)}}),
                                    "wait"});
    ASSERT_TRUE(scan.back()["ok"].get<bool>()) << scan.back();
    reportPath_ = scan.back()["value"]["reportPath"].get<std::string>();
  }
  std::string syncArgs(const std::string& runId) const {
    return toJsonText(Json{{"runId", runId},
                           {"command", "sync"},
                           {"job", toJsonText(Json{{"reportPath", reportPath_}})}});
  }
  // Waits until the group led by `pid` holds an engine-worker and an ffmpeg.
  static bool waitForWorkerAndFfmpeg(pid_t pid) {
    // 1200 rounds of 25 ms give about 30 s before giving up.
    for (int i = 0; i < 1200; ++i) {
      // The flags start afresh each round, so the worker and ffmpeg have to show up in the same
      // listing; one seen earlier and gone since does not count.
      bool worker = false, ffmpeg = false;
      for (const ProcessEntry& p : liveGroupMembers(pid)) {
        worker |= p.comm == "engine-worker";
        ffmpeg |= p.comm == "ffmpeg";
      }
      if (worker && ffmpeg) return true;
      std::this_thread::sleep_for(25ms);
    }
    return false;
  }
  // Sets XDG_DATA_HOME before SetUp runs and clears it after the test, so the scan and the sync
  // that uses its report share one data folder.
  DataHome home_;
  std::string reportPath_;
};

// How soon the tree goes is printed, not asserted: on a loaded machine the
// kernel's reaping alone can take over a second.
TEST_F(RunningSync, CancelKillsEngineWorkerAndFfmpeg) {
  // The shell library itself, so the cancel comes the moment the tree is seen.
  shell::ShellLocations where;
  where.exeDir = where.resourceDir = ENGINE_DIR;
  where.appVersion = "0.2.9";
  // The callbacks below capture these by reference and may run on other threads. They are declared
  // before `commands` so that they outlive it: locals are destroyed in reverse order.
  std::mutex m;
  std::condition_variable cv;
  pid_t enginePid = 0;
  std::optional<shell::Reply> settle;
  std::chrono::steady_clock::time_point settledAt;
  shell::ShellCommands commands(where, [&](const std::string&, const Json& payload) {
    Json line = parseJson(payload["line"].get<std::string>());
    std::lock_guard lock(m);
    // Lines without a "pid" give 0 and leave the slot open; the first line that has one fills it,
    // and later ones do not change it.
    if (enginePid == 0) enginePid = line.value("pid", 0);
    cv.notify_all();
  });
  commands.dispatch("run_engine", parseJson(syncArgs("sync-1")), [&](shell::Reply r) {
    std::lock_guard lock(m);
    settle = std::move(r);
    settledAt = std::chrono::steady_clock::now();
    cv.notify_all();
  });
  {
    std::unique_lock lock(m);
    // A run that settles early also ends the wait, so a failed start is reported at once by the
    // check on `enginePid` instead of after a minute.
    ASSERT_TRUE(cv.wait_for(lock, 60s, [&] { return enginePid > 0 || settle; }));
  }
  ASSERT_GT(enginePid, 0);
  ASSERT_TRUE(waitForWorkerAndFfmpeg(enginePid)) << "worker and ffmpeg never ran together";
  // Taken before the cancel, because afterwards the group's listing is empty and the pids to look
  // for would be lost.
  const std::vector<ProcessEntry> treeBefore = liveGroupMembers(enginePid);

  shell::Reply cancel;
  const auto cancelAt = std::chrono::steady_clock::now();
  // `cancel` is checked on the next line without any wait, so the test relies on cancel_engine
  // replying before dispatch returns.
  commands.dispatch("cancel_engine", Json{{"runId", "sync-1"}}, [&](shell::Reply r) { cancel = r; });
  EXPECT_TRUE(cancel.ok);
  {
    std::unique_lock lock(m);
    // The predicate is tested before sleeping, so a reply that came before this wait began is not
    // missed.
    ASSERT_TRUE(cv.wait_for(lock, 60s, [&] { return settle.has_value(); }));
  }
  EXPECT_EQ(settle->value, "CANCELLED");

  // Every process of the tree, by group and by parent, is gone.
  std::set<pid_t> tree;
  for (const ProcessEntry& p : treeBefore) tree.insert(p.pid);
  // At least the engine, its worker and one ffmpeg.
  EXPECT_GE(tree.size(), 3u);
  bool workerIsChild = false;
  for (const ProcessEntry& p : treeBefore) workerIsChild |= p.comm == "engine-worker" && p.ppid == enginePid;
  EXPECT_TRUE(workerIsChild) << "the worker is the engine's child";
  while (!liveGroupMembers(enginePid).empty() && std::chrono::steady_clock::now() - cancelAt < 60s) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(liveGroupMembers(enginePid).empty()) << "the tree outlived the cancel by a minute";
  const auto ms = [&](auto t) { return std::chrono::duration_cast<std::chrono::milliseconds>(t - cancelAt).count(); };
  std::cout << "cancel: settled after " << ms(settledAt) << " ms, tree of " << treeBefore.size()
            << " gone after " << ms(std::chrono::steady_clock::now()) << " ms\n";
  // The group listing would miss a process that had moved to another group, so the whole table is
  // searched for the remembered pids, both as processes and as parents. A zombie, state Z, has
  // already ended and just waits to be reaped, so it does not count.
  for (const ProcessEntry& p : processTable()) {
    EXPECT_FALSE(tree.count(p.pid) && p.state != 'Z') << p.comm << " " << p.pid << " still runs";
    EXPECT_FALSE(tree.count(p.ppid) && p.state != 'Z') << p.comm << " " << p.pid << " outlived its parent";
  }
  EXPECT_TRUE(fs::is_empty(home_.appData() / "jobs"));
}

TEST_F(RunningSync, ExitWithTwoRunsActiveLeavesNoProcessBehind) {
  // The sleep gives both runs time to start and register before "exit", which lists the runs it
  // finds active.
  std::vector<Json> lines = drive({"invoke", "run_engine", syncArgs("a"), "invoke", "run_engine",
                                   syncArgs("b"), "sleep", "2000", "exit"});
  // The runners may still settle (as crashes) between the kill and the end.
  auto exitLine = std::find_if(lines.begin(), lines.end(), [](const Json& l) { return l.contains("exit"); });
  ASSERT_NE(exitLine, lines.end());
  const Json exit = *exitLine;
  ASSERT_EQ(exit["exit"].size(), 2u) << "both runs were still registered";
  // Allows about a second, 40 rounds of 25 ms, for the groups to go. Each number in the "exit"
  // array is an engine's pid and also the id of its process group.
  for (int i = 0; i < 40; ++i) {
    bool any = false;
    for (const Json& pid : exit["exit"]) any |= !liveGroupMembers(pid.get<pid_t>()).empty();
    if (!any) break;
    std::this_thread::sleep_for(25ms);
  }
  for (const Json& pid : exit["exit"]) {
    EXPECT_TRUE(liveGroupMembers(pid.get<pid_t>()).empty()) << "group " << pid << " outlived the shell";
  }
}

TEST_F(RunningSync, ShellKilledOutrightTakesItsEnginesAlong) {
  // No exit path runs: the engines die with the thread that started them
  // (PR_SET_PDEATHSIG), and their children with them.
  std::mutex m;
  // A set, so an engine that prints its pid on several lines is counted once and a size of 2 means
  // two different engines.
  std::set<pid_t> engines;
  // Written by the onStarted callback and read by the killer thread, hence atomic.
  std::atomic<int> shellPid{0};
  ProcessRequest request;
  request.argv = {SHELLCTL_BINARY, "invoke", "run_engine", syncArgs("a"), "invoke", "run_engine", syncArgs("b"),
                  "sleep", "120000"};
  request.timeLimit = 180s;
  request.onStarted = [&](int pid) { shellPid = pid; };
  std::string pending;
  request.onStdout = [&](std::string_view chunk) {
    pending.append(chunk);
    // The erase sits in the loop header so that the `continue` for lines without a payload still
    // removes the line; otherwise the loop would find the same newline forever.
    for (std::size_t lf; (lf = pending.find('\n')) != std::string::npos; pending.erase(0, lf + 1)) {
      const Json line = parseJson(pending.substr(0, lf));
      if (!line.contains("payload")) continue;
      const Json engineLine = parseJson(line["payload"]["line"].get<std::string>());
      std::lock_guard lock(m);
      if (engineLine.contains("pid")) engines.insert(engineLine["pid"].get<pid_t>());
    }
    return true;
  };
  // run() below blocks until the shell ends, so the kill has to come from a second thread started
  // beforehand.
  std::thread killer([&] {
    // Waits up to about 60 s for both pids and then goes on regardless, so the shell is killed
    // even when an engine did not start; the ASSERT on the count reports that case.
    for (int i = 0; i < 2400; ++i) {
      {
        std::lock_guard lock(m);
        // The lock is released before each sleep, or the output callback could not add the pids
        // being waited for.
        if (engines.size() == 2) break;
      }
      std::this_thread::sleep_for(25ms);
    }
    std::set<pid_t> seen;
    {
      std::lock_guard lock(m);
      // Works on a copy, since waiting for the trees can take 30 s for each engine and must not
      // hold up the output callback.
      seen = engines;
    }
    for (pid_t pid : seen) waitForWorkerAndFfmpeg(pid);
    ::kill(shellPid, SIGKILL);
  });
  ProcessResult r = systemProcessRunner().run(request);
  killer.join();
  // Shows that the shell was ended by the signal and did not leave through its own exit code.
  EXPECT_EQ(r.termSignal, SIGKILL);
  ASSERT_EQ(engines.size(), 2u);
  const auto killedAt = std::chrono::steady_clock::now();
  // With the shell ended and the killer joined, nothing else changes `engines`, so it is read
  // without the lock from here on.
  auto anyLeft = [&] {
    for (pid_t pid : engines) {
      if (!liveGroupMembers(pid).empty()) return true;
    }
    return false;
  };
  // Each group dies when the kernel tells its engine that the shell is gone;
  // on a loaded machine that took over 2 s, so the limit is only a hang's.
  while (anyLeft() && std::chrono::steady_clock::now() - killedAt < 60s) std::this_thread::sleep_for(10ms);
  std::cout << "groups gone after "
            << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - killedAt).count()
            << " ms\n";
  for (pid_t pid : engines) {
    EXPECT_TRUE(liveGroupMembers(pid).empty()) << "group " << pid << " outlived the killed shell";
  }
}

TEST(Shellctl, HousekeepingRunsWithAnInjectedClock) {
  DataHome home;
  testing::writeText(home.appData() / "jobs" / "old.json", "{}");
  testing::writeText(home.appData() / "jobs" / "new.json", "{}");
  struct stat st {};
  // The clock handed to the driver counts nanoseconds since the Unix epoch. stat gives the file's
  // time on that scale, while the epoch of std::filesystem's file clock is not fixed by the
  // standard.
  ASSERT_EQ(::stat((home.appData() / "jobs" / "old.json").c_str(), &st), 0);
  const long long mtime = st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec;
  // Seven days after the file's own time plus one nanosecond: it goes.
  const long long clock = mtime + 7LL * 86400 * 1'000'000'000 + 1;
  // One hour younger than its own writing, this file is about 6 days and 23 hours old at `clock`,
  // just inside the seven days.
  fs::last_write_time(home.appData() / "jobs" / "new.json",
                      fs::last_write_time(home.appData() / "jobs" / "new.json") + 1h);
  drive({"housekeeping", home.appData().string(), std::to_string(clock)});
  EXPECT_FALSE(fs::exists(home.appData() / "jobs" / "old.json"));
  EXPECT_TRUE(fs::exists(home.appData() / "jobs" / "new.json"));
}

TEST(Shellctl, HousekeepingSkipsWhatItCannotDeleteAndGoesOn) {
  // Run as an unprivileged user, for whom a read-only folder holds on to its files.
  DataHome home;
  const fs::path jobs = home.appData() / "jobs";
  testing::writeText(jobs / "locked" / "a", "{}");
  testing::writeText(jobs / "z-old", "{}");
  struct stat st {};
  ASSERT_EQ(::stat((jobs / "z-old").c_str(), &st), 0);
  // Thirty days past the time of z-old, and locked/a was written before it, so both are old enough
  // to go and the folder's mode alone makes the difference.
  const long long clock = st.st_mtim.tv_sec * 1'000'000'000LL + 30LL * 86400 * 1'000'000'000;
  std::vector<std::string> argv;
  std::string program = SHELLCTL_BINARY;
  // Root ignores permission bits and could delete from the read-only folder, so under root the
  // driver is started as another user.
  if (::geteuid() == 0) {
    const fs::path bin = home.base() / "bin";
    fs::create_directories(bin);
    program = testing::reachableCopy(SHELLCTL_BINARY, bin);
    argv = testing::asNobody();
    // Walks from jobs up to and including the temporary folder: jobs, com.corvanite.desktop, data,
    // base. The other user needs search permission on each of them, and write permission on jobs
    // to remove z-old.
    for (fs::path p = jobs; p != home.base().parent_path(); p = p.parent_path()) {
      fs::permissions(p, fs::perms::all, fs::perm_options::add);
    }
  }
  // Mode 0555: the folder can be listed and entered, but removing an entry needs write permission
  // on the folder itself. It is set after the file inside has been written.
  fs::permissions(jobs / "locked", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                       fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  argv.push_back(program);
  // The full command is the optional prefix that changes the user, then the program, then its
  // arguments, so `program` has to be pushed before these.
  argv.insert(argv.end(), {"housekeeping", home.appData().string(), std::to_string(clock)});
  ProcessRequest request;
  request.argv = argv;
  request.timeLimit = 30s;
  ProcessResult r = systemProcessRunner().run(request);
  // Write permission comes back so that the temporary folder can be removed at the end of the
  // test.
  fs::permissions(jobs / "locked", fs::perms::owner_all);
  EXPECT_TRUE(r.succeeded()) << r.err;
  EXPECT_TRUE(fs::exists(jobs / "locked" / "a")) << "could not be deleted: skipped";
  EXPECT_FALSE(fs::exists(jobs / "z-old")) << "the sweep went on past it";
}

// Housekeeping in a mount namespace of its own (root only): what is mounted
// below a swept folder, from another file system or bound from elsewhere on
// this one, is passed over whole, while the sweep goes on beside it.
TEST(Shellctl, HousekeepingNeverCrossesAMount) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting needs root";
  ProcessRequest probe;
  // Being root is not enough, as a container may still refuse a new mount namespace; running
  // `true` in one finds out.
  probe.argv = {"unshare", "-m", "true"};
  probe.timeLimit = 30s;
  if (!systemProcessRunner().run(probe).succeeded()) GTEST_SKIP() << "no mount namespace here";
  DataHome home;
  const fs::path root = home.appData();
  const fs::path outside = home.base() / "outside";
  struct Case {
    const char* why;
    std::string mount;   // the shell command that mounts
    fs::path kept;       // a file reached only through the mount
    fs::path swept;      // an old file of ours beside it, which goes
  };
  testing::writeText(outside / "folder" / "old.bin", "theirs\n");
  testing::writeText(outside / "file.bin", "theirs\n");
  // Each `kept` file reads "theirs", whether bound from outside or written into the tmpfs, so one
  // comparison of the output serves all three cases.
  const Case cases[] = {
      {"a folder of the same file system bound below waves",
       "mount --bind " + testing::shellQuoted(outside / "folder") + " " + testing::shellQuoted(root / "waves" / "mnt"),
       root / "waves" / "mnt" / "old.bin", root / "waves" / "own.bin"},
      {"one file bound in place of an export",
       "mount --bind " + testing::shellQuoted(outside / "file.bin") + " " + testing::shellQuoted(root / "exports" / "x.xml"),
       root / "exports" / "x.xml", root / "exports" / "own.xml"},
      {"another file system below jobs",
       "mount -t tmpfs none " + testing::shellQuoted(root / "jobs" / "tmp") + " && echo theirs > " +
           testing::shellQuoted(root / "jobs" / "tmp" / "old.json"),
       root / "jobs" / "tmp" / "old.json", root / "jobs" / "own.json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // Set up again in each round, because the sweep of an earlier round may have removed these
    // folders and the export that serve as mount points.
    fs::create_directories(root / "waves" / "mnt");
    fs::create_directories(root / "jobs" / "tmp");
    testing::writeText(root / "exports" / "x.xml", "");
    testing::writeText(c.swept, "ours");
    struct stat st {};
    ASSERT_EQ(::stat(c.swept.c_str(), &st), 0);
    // 400 days after the swept file's own time. The kept files were written within the same test
    // and are about as old, so age does not explain why they stay.
    const long long clock = st.st_mtim.tv_sec * 1'000'000'000LL + 400LL * 86400 * 1'000'000'000;
    // The sweep runs inside the namespace, and reports what it left there.
    ProcessRequest request;
    // `set -e` ends the script before the sweep if a bind fails. The final cat has to run in this
    // same shell, because the mount exists in this namespace alone and goes away with it.
    request.argv = {"unshare", "-m", "sh", "-c",
                    "set -e; " + c.mount + "; " + testing::shellQuoted(std::string(SHELLCTL_BINARY)) + " housekeeping " +
                        testing::shellQuoted(root) + " " + std::to_string(clock) + "; cat " + testing::shellQuoted(c.kept)};
    request.timeLimit = 60s;
    const ProcessResult r = systemProcessRunner().run(request);
    EXPECT_TRUE(r.succeeded()) << r.err;
    EXPECT_EQ(r.out, "theirs\n") << "the mounted file is still there";
    EXPECT_FALSE(fs::exists(c.swept)) << "the sweep ran beside the mount";
  }
  // A bind mount shows the same files under a second path, so a deletion or change made through
  // the mount would be visible here.
  EXPECT_EQ(testing::readText(outside / "folder" / "old.bin"), "theirs\n");
  EXPECT_EQ(testing::readText(outside / "file.bin"), "theirs\n");
}

}  // namespace
}  // namespace corvanite
