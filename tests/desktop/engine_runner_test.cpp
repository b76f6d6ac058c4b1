// The engine runner and the command table against fake engines.
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "desktop/shell/commands.h"
#include "desktop/shell/engine-job.h"
#include "desktop/shell/engine-runner.h"
#include "tests/desktop/shell-support.h"
#include "tests/support/shell-quote.h"

namespace corvanite::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using corvanite::testing::DataHome;
using corvanite::testing::makeResources;
using corvanite::testing::readText;
using corvanite::testing::writeText;

// Runs small shell scripts in place of the engine and checks what the runner and the command table
// make of their output, exit status and signals. A run reserves its id in Runs, writes a job file,
// starts the engine, passes each non-blank line to a sink and settles with one outcome; the id is
// freed at the end. Cancelling marks the id and kills the engine's process group. The first half
// calls the runner directly with a shared Runs, the second goes through ShellCommands, where
// replies arrive by callback. Tests that need an order between processes use marker files or the
// registered pid.
struct Recorded {
  std::vector<std::string> lines;
  RunOutcome outcome;
};

// Each test gets a new fixture, so run ids and the data folder are not shared between tests.
// Within one test all runs share runs_, which is what makes refusing a duplicate id and cancelling
// from another thread possible.
class EngineRunnerTest : public ::testing::Test {
 protected:
  // The script becomes the body of the fake engine. It sees the command as $1 and the path of the
  // job file as $2. The version set here shows up again in the job file the engine is given.
  ShellLocations with(const std::string& script) {
    ShellLocations where;
    where.resourceDir = makeResources(home_.base() / "res", script);
    where.exeDir = where.resourceDir;
    where.appVersion = "0.2.9";
    return where;
  }
  // Blocks until the run has settled, so the returned lines are complete. Tests that have to act
  // during a run call it from std::async.
  Recorded run(const ShellLocations& where, const std::string& runId, const std::string& job,
               const std::string& command = "scan") {
    Recorded rec;
    rec.outcome = executeEngineRun(where, runs_, {runId, command, job},
                                   [&](const std::string& id, const std::string& line) {
                                     EXPECT_EQ(id, runId);
                                     rec.lines.push_back(line);
                                   });
    return rec;
  }
  DataHome home_;
  Runs runs_;
};

// The outcome comes from the last line that is a JSON object with a result or an error, together
// with how the process ended. A result counts only with a clean exit: with exit 3 or a signal the
// run fails and the text quotes the line. Without a final line even exit 0 is a crash. Lines such
// as {"stage":...} or {"protocol":1} are passed on but settle nothing.
TEST_F(EngineRunnerTest, SettlesFromWhatTheEnginePrinted) {
  struct Case {
    const char* why;
    std::string script;
    std::vector<std::string> lines;
    // True: the value is the parsed final line. False: the value is an error text.
    bool resolved;
    Json value;
  };
  const Case cases[] = {
      {"blank and space-only lines give no event; words are no final line",
       "printf '\\n   \\nplain words\\n'", {"plain words"}, false, "ENGINE_CRASHED: exit 0"},
      {"the last of two error lines decides",
       "echo '{\"error\":\"first\",\"code\":\"A\"}'; echo '{\"error\":\"second\",\"code\":\"B\"}'; exit 1",
       {"{\"error\":\"first\",\"code\":\"A\"}", "{\"error\":\"second\",\"code\":\"B\"}"}, false, "second"},
      {"an error that is not text", "echo '{\"error\":5}'", {"{\"error\":5}"}, false, "engine error"},
      {"a result line resolves with the whole line, spaces kept in the event",
       "echo '{\"protocol\":1}'; echo '  {\"result\":true,\"n\":2}  '",
       {"{\"protocol\":1}", "  {\"result\":true,\"n\":2}  "}, true, Json{{"result", true}, {"n", 2}}},
      {"CRLF endings and a last line without LF", "printf '{\"stage\":\"a\"}\\r\\n{\"result\":null}'",
       {"{\"stage\":\"a\"}", "{\"result\":null}"}, true, Json{{"result", nullptr}}},
      {"standard error is trimmed into the crash text", "printf '\\n\\n  boom here \\n\\n' >&2; exit 3", {},
       false, "ENGINE_CRASHED: boom here"},
      {"a signal death is named as such", "kill -9 $$", {}, false, "ENGINE_CRASHED: signal 9"},
      {"invalid UTF-8 is replaced and reading goes on",
       "printf 'bad \\377 byte\\n{\"result\":true}\\n'", {"bad \xEF\xBF\xBD byte", "{\"result\":true}"},
       true, Json{{"result", true}}},
      {"a result line the engine did not live up to (exit 3) is a failure carrying the line",
       "echo '{\"result\":true,\"n\":2}'; exit 3", {"{\"result\":true,\"n\":2}"}, false,
       "ENGINE_CRASHED: exit 3 after its final line {\"result\":true,\"n\":2}"},
      {"a result line and then a signal death", "echo '{\"result\":1}'; kill -9 $$", {"{\"result\":1}"}, false,
       "ENGINE_CRASHED: signal 9 after its final line {\"result\":1}"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // Each case gets a new id (case-0, case-1 and so on), so no case depends on the one before
    // having freed its id.
    Recorded rec = run(with(c.script), "case-" + std::to_string(n++), "{}");
    // Events keep a line as printed, inner and outer spaces included; only the line ending is
    // taken off. Trimming matters for deciding whether a line is blank and for reading its JSON.
    EXPECT_EQ(rec.lines, c.lines);
    EXPECT_EQ(rec.outcome.resolved, c.resolved);
    EXPECT_EQ(rec.outcome.value, c.value);
  }
}

// A run that exits with 0 but prints no final line is logged as a crash as well, with empty error
// text. The log takes one JSON object per line, so the second run must add to the file and not
// replace it.
TEST_F(EngineRunnerTest, CrashAppendsARecordToTheEngineLog) {
  run(with("exit 0"), "quiet", "{}", "sync");
  run(with("echo '  stack trace  ' >&2; exit 2"), "loud", "{}", "export");
  std::istringstream log(readText(home_.appData() / "runtimes" / "logs" / "engine.log"));
  std::string first, second;
  std::getline(log, first);
  std::getline(log, second);
  Json a = Json::parse(first), b = Json::parse(second);
  // Compared as text up to the time, which pins the key order and the spacing that parsing would
  // hide.
  EXPECT_EQ(first.substr(0, first.find(",\"t\"")), R"({"crash":"sync","stderr":"")");
  EXPECT_EQ(b["crash"], "export");
  EXPECT_EQ(b["stderr"], "stack trace");
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch()).count();
  // The time is in whole or fractional seconds since the epoch; five seconds leave room for the
  // second run on a slow machine.
  EXPECT_NEAR(a["t"].get<double>(), static_cast<double>(now), 5.0);
}

// The script writes 100,000 letters and then " the end", more than the 65,536 bytes that are kept.
// The start has to go and the end has to stay, since the cause of a crash is usually printed last.
TEST_F(EngineRunnerTest, CrashTextKeepsTheLast64KiBOfStandardError) {
  Recorded rec = run(with("head -c 100000 /dev/zero | tr '\\0' 'a' >&2; echo ' the end' >&2; exit 1"),
                     "noisy", "{}");
  const std::string text = rec.outcome.value.get<std::string>();
  ASSERT_EQ(text.rfind("ENGINE_CRASHED: ", 0), 0u) << text.substr(0, 80);
  // 16 is the length of the prefix "ENGINE_CRASHED: ". The lower bound on the next line leaves
  // some slack, so the limit need not be hit to the byte.
  EXPECT_LE(text.size() - 16, 64u * 1024);
  EXPECT_GT(text.size() - 16, 60u * 1024);
  // Nine characters: the last of the filler letters and the closing words, with the line end
  // trimmed.
  EXPECT_EQ(text.substr(text.size() - 9), "a the end");
}

// An id passes through three states: reserved without a pid, started with a pid, and removed. A
// second reserve fails as long as the id is held, started or not.
TEST(Runs, OnlyStartedEnginesAreKillable) {
  Runs runs;
  EXPECT_TRUE(runs.reserve("a"));
  EXPECT_FALSE(runs.reserve("a"));
  EXPECT_FALSE(runs.find("a").has_value()) << "reserved, not started";
  EXPECT_TRUE(runs.pids().empty()) << "the exit kill never sees a pid of 0 (our own group)";
  // Just a number here; nothing in this test sends a signal.
  runs.registerPid("a", 4242);
  EXPECT_EQ(runs.find("a"), 4242);
  EXPECT_EQ(runs.pids(), std::vector<pid_t>{4242});
  // Setting the pid back to 0 takes the engine out of reach of a kill again. The id itself is
  // freed by remove.
  runs.registerPid("a", 0);
  EXPECT_TRUE(runs.pids().empty());
  runs.remove("a");
  EXPECT_TRUE(runs.reserve("a"));
}

// The engine reports on itself through files: its arguments, a copy of its job file, its pid, and
// fields 5 and 19 of /proc/$$/stat, which are the process group and the nice value. The job has to
// be copied during the run because the runner deletes it afterwards.
TEST_F(EngineRunnerTest, EngineGetsCommandAndSortedJobFileInItsOwnGroupAtLowerPriority) {
  const fs::path seen = home_.base() / "seen";
  ShellLocations where = with(
      "cp \"$2\" " + corvanite::testing::shellQuoted(seen / "job.json") + "; echo \"$#|$1|$2|$NO_COLOR\" > " +
      corvanite::testing::shellQuoted(seen / "args") + "; cut -d' ' -f5,19 /proc/$$/stat > " +
      corvanite::testing::shellQuoted(seen / "stat") + "; echo $$ > " + corvanite::testing::shellQuoted(seen / "pid") +
      "; echo '{\"result\":true}'");
  // Made before the run, since the script's redirections do not create folders.
  fs::create_directories(seen);
  Recorded rec = run(where, "job-1",
                     R"({"z":1,"roots":["/a"],"cfg":{"b":1.50,"a":{"y":true,"x":null}},"runtimesRoot":"/mine"})",
                     "sync");
  ASSERT_TRUE(rec.outcome.resolved) << rec.outcome.value;

  const fs::path jobFile = home_.appData() / "jobs" / "job-1.json";
  // Two arguments, the command, the job path, and NO_COLOR set to 1.
  EXPECT_EQ(readText(seen / "args"), "2|sync|" + jobFile.string() + "|1\n");
  // Keys are sorted at every level, 1.50 is written as 1.5 and null is kept. The shell adds
  // appVersion and binariesRoot, while the job's own runtimesRoot stays as it was given.
  EXPECT_EQ(readText(seen / "job.json"),
            R"({"appVersion":"0.2.9","binariesRoot":")" + (where.resourceDir / "binaries").string() +
                R"(","cfg":{"a":{"x":null,"y":true},"b":1.5},"roots":["/a"],"runtimesRoot":"/mine","z":1})");
  EXPECT_FALSE(fs::exists(jobFile)) << "the job file is gone after the run";
  std::istringstream stat(readText(seen / "stat"));
  long pgrp = 0, nice = 0;
  stat >> pgrp >> nice;
  EXPECT_EQ(std::to_string(pgrp) + "\n", readText(seen / "pid")) << "the engine leads its own group";
  // Measured against the test process, because nice values are inherited: started at 0, the engine
  // runs at 10.
  EXPECT_EQ(nice, ::getpriority(PRIO_PROCESS, 0) + 10);
  EXPECT_FALSE(runs_.find("job-1").has_value());
}

// Unlike runtimesRoot, a binariesRoot in the job is overwritten whatever its type: a path, a
// number or nothing at all. Otherwise a page could choose which programs the engine runs.
TEST_F(EngineRunnerTest, TheShellAloneChoosesTheBinariesFolder) {
  const fs::path seen = home_.base() / "seen.json";
  ShellLocations where = with("cp \"$2\" " + corvanite::testing::shellQuoted(seen) + "; echo '{\"result\":true}'");
  for (const char* job : {R"({"binariesRoot":"/tmp/page-tools"})", R"({"binariesRoot":7})", "{}"}) {
    SCOPED_TRACE(job);
    // The same id three times in a row works because each run frees it when it ends.
    Recorded rec = run(where, "tools", job);
    ASSERT_TRUE(rec.outcome.resolved) << rec.outcome.value;
    EXPECT_EQ(Json::parse(readText(seen))["binariesRoot"], (where.resourceDir / "binaries").string());
  }
}

// Each refusal has to come before the engine runs and must leave no job file behind. The job, the
// id and the installation are each broken in turn, and the error says which one it was.
TEST_F(EngineRunnerTest, RefusalsBeforeTheEngineStarts) {
  struct Case {
    const char* why;
    std::string runId;
    std::string job;
    // Removes a part of the resources after they were made; null where the job or the id is at
    // fault.
    std::function<void(const fs::path& res)> breakIt;
    // Empty means a parser message, which is checked for the words "parse error" and not for its
    // full text.
    std::string error;
  };
  const Case cases[] = {
      {"job text that is not JSON", "r1", "{nope", nullptr, ""},
      {"job nested 257 deep", "r5", "{\"x\":" + std::string(256, '[') + std::string(256, ']') + "}", nullptr, ""},
      {"job nested 100,000 deep", "r6", std::string(100000, '[') + std::string(100000, ']'), nullptr, ""},
      {"no binaries folder holding ffmpeg, even with a binariesRoot", "r2",
       R"({"binariesRoot":"/usr/bin"})", [](const fs::path& res) { fs::remove_all(res / "binaries"); },
       "FFMPEG_MISSING"},
      {"no engine program", "r3", "{}", [](const fs::path& res) { fs::remove(res / "engine"); },
       "ENGINE_RUNTIME_MISSING"},
      {"no engine worker", "r4", "{}", [](const fs::path& res) { fs::remove(res / "engine-worker"); },
       "ENGINE_MISSING"},
      {"empty run id", "", "{}", nullptr, "invalid run id"},
      {"run id with a slash", "a/b", "{}", nullptr, "invalid run id"},
      {"run id climbing up", "..", "{}", nullptr, "invalid run id"},
      {"hidden run id", ".x", "{}", nullptr, "invalid run id"},
      {"run id too long", std::string(129, 'a'), "{}", nullptr, "invalid run id"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // Resources are made anew for each case, so none starts with what the case before removed. The
    // engine would leave the file "ran" if it were started after all.
    ShellLocations where = with("touch " + corvanite::testing::shellQuoted(home_.base() / "ran"));
    if (c.breakIt) c.breakIt(where.resourceDir);
    Recorded rec = run(where, c.runId, c.job);
    EXPECT_FALSE(rec.outcome.resolved);
    ASSERT_TRUE(rec.outcome.value.is_string());
    if (c.error.empty()) {
      EXPECT_NE(rec.outcome.value.get<std::string>().find("parse error"), std::string::npos)
          << rec.outcome.value;
    } else {
      EXPECT_EQ(rec.outcome.value, c.error);
    }
    EXPECT_FALSE(fs::exists(home_.base() / "ran"));
    // Either the folder was never made or nothing is left in it; both are fine.
    EXPECT_TRUE(!fs::exists(home_.appData() / "jobs") || fs::is_empty(home_.appData() / "jobs"));
  }
  // A valid run id of full length is taken.
  Recorded ok = run(with("echo '{\"result\":1}'"), std::string(128, 'a') + "", "{}");
  EXPECT_TRUE(ok.outcome.resolved) << ok.outcome.value;
  // A job nested as deep as allowed is taken.
  Recorded deep = run(with("echo '{\"result\":1}'"), "deep",
                      "{\"x\":" + std::string(255, '[') + std::string(255, ']') + "}");
  EXPECT_TRUE(deep.outcome.resolved) << deep.outcome.value;
}

// The engine file is there but has no execute permission, so the run passes the check for a
// missing engine and fails at the start itself. The job file is written before that point and
// stays.
TEST_F(EngineRunnerTest, EngineThatCannotStartLeavesItsJobFile) {
  ShellLocations where = with("");
  ::chmod((where.resourceDir / "engine").c_str(), 0644);
  Recorded rec = run(where, "nostart", "{}");
  EXPECT_EQ(rec.outcome.value, "spawn failed: Permission denied");
  EXPECT_TRUE(fs::exists(home_.appData() / "jobs" / "nostart.json"));
}

TEST_F(EngineRunnerTest, RunIdAlreadyRunningIsRefusedWithoutTouchingItsJob) {
  const fs::path started = home_.base() / "started";
  ShellLocations where =
      with("touch " + corvanite::testing::shellQuoted(started) + "; sleep 30; echo '{\"result\":true}'");
  // On its own thread, because run blocks until the engine ends.
  auto first = std::async(std::launch::async, [&] { return run(where, "same", "{\"n\":1}"); });
  while (!runs_.find("same")) std::this_thread::sleep_for(5ms);
  // The pid is registered by now, so the first run's job file has been written and can be compared
  // later.
  const std::string jobBefore = readText(home_.appData() / "jobs" / "same.json");
  // The refusal has to come before the job is written: both runs would use same.json, and the
  // first engine could otherwise read the second one's job.
  Recorded second = run(where, "same", "{\"n\":2}");
  EXPECT_EQ(second.outcome.value, "run id already running");
  EXPECT_EQ(readText(home_.appData() / "jobs" / "same.json"), jobBefore);
  // Ends the 30-second sleep. The id was not marked as cancelled, so the outcome is a crash by
  // signal 9 and not "CANCELLED".
  killProcessTree(*runs_.find("same"));
  EXPECT_EQ(first.get().outcome.value, "ENGINE_CRASHED: signal 9");
}

TEST_F(EngineRunnerTest, CancelBeforeTheStartKillsRightAfterIt) {
  const fs::path pidFile = home_.base() / "engine-pid";
  // An engine that would outlive any test unless killed; it leaves a child in its group.
  ShellLocations where = with("echo $$ > " + corvanite::testing::shellQuoted(pidFile) + "; sleep 600; true");
  // Requested, then cancelled before its engine started.
  ASSERT_EQ(reserveEngineRun(runs_, "early"), "");
  EXPECT_TRUE(runs_.markCancelled("early").known);
  const auto t0 = std::chrono::steady_clock::now();
  // Runs on its own thread so that the wait below can be limited. The runner has to notice the
  // mark once it has a pid, as the cancel itself had nothing to kill.
  auto pending = std::async(std::launch::async, [&] {
    return executeReservedRun(where, runs_, {"early", "scan", "{}"},
                              [](const std::string&, const std::string&) {});
  });
  // Well below the script's 600 seconds, so settling in time cannot come from the engine ending by
  // itself.
  const bool settled = pending.wait_for(180s) == std::future_status::ready;
  // The engine leads its own group: a group still alive holds what the cancel missed.
  // No number written: killed before its first command, so no child either.
  auto group = [&]() -> pid_t {
    // The file can exist and still be empty: the shell creates it before echo writes to it.
    const std::string text = fs::exists(pidFile) ? readText(pidFile) : "";
    return text.empty() ? 0 : static_cast<pid_t>(std::stol(text));
  };
  // Signal 0 is not delivered; it only asks whether the group still has a member. The check for a
  // positive number matters, as kill(0, 0) would ask about the test's own group.
  auto groupAlive = [&] { return group() > 0 && ::kill(-group(), 0) == 0; };
  // On a failure the engine has to be ended here. The future of std::async waits for its task when
  // destroyed, so leaving the test would otherwise block until the script is over.
  if (!settled && group() > 0) ::kill(-group(), SIGKILL);
  ASSERT_TRUE(settled) << "the run waited for its engine";
  EXPECT_EQ(pending.get().value, "CANCELLED");
  std::printf("cancelled before the start: settled after %lld ms\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now() - t0).count()));
  EXPECT_FALSE(runs_.isCancelled("early")) << "the run removes its id at its end";
  EXPECT_FALSE(runs_.markCancelled("early").known) << "and a later cancel finds nothing to mark";
  // A killed child still counts as a member of its group until it has been reaped, so the group
  // may take a moment to vanish after the run has settled.
  const auto limit = std::chrono::steady_clock::now() + 60s;
  while (groupAlive() && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(groupAlive()) << "the engine's own children died with its group";
}

// A cancel does not undo finished work. The result was printed before the kill, so the run
// resolves with that line, neither as "CANCELLED" nor as a death by signal.
TEST_F(EngineRunnerTest, CancelAfterTheFinalLineSettlesFromIt) {
  const fs::path printed = home_.base() / "printed";
  ShellLocations where = with("echo '{\"result\":true,\"done\":1}'; touch " +
                              corvanite::testing::shellQuoted(printed) + "; exec sleep 30");
  auto pending = std::async(std::launch::async, [&] { return run(where, "late", "{}"); });
  // The line is in the pipe once the marker exists; the runner drains it after the kill.
  while (!fs::exists(printed) || !runs_.find("late")) std::this_thread::sleep_for(5ms);
  // For a started engine the mark also returns its pid. Marking and killing are separate steps,
  // and the caller does the second.
  const Runs::CancelMark mark = runs_.markCancelled("late");
  ASSERT_TRUE(mark.running.has_value());
  killProcessTree(*mark.running);
  Recorded rec = pending.get();
  EXPECT_TRUE(rec.outcome.resolved);
  EXPECT_EQ(rec.outcome.value["done"], 1);
}

// --- the command table ---

class CommandsTest : public ::testing::Test {
 protected:
  // Waits for the reply, which may come from another thread. Meant for names the table knows: for
  // others dispatch returns false and does not call the reply, so the wait would not end.
  Reply call(ShellCommands& shell, const std::string& name, const Json& args) {
    std::promise<Reply> promise;
    bool handled = shell.dispatch(name, args, [&](Reply r) { promise.set_value(std::move(r)); });
    EXPECT_TRUE(handled) << name;
    return promise.get_future().get();
  }
  DataHome home_;
};

TEST_F(CommandsTest, ExportPathSanitisesTheName) {
  ShellCommands shell(ShellLocations{}, [](const std::string&, const Json&) {});
  const std::string exports = (home_.appData() / "exports").string();
  struct Case {
    std::string name, last;
  };
  const Case cases[] = {
      {"day 1/cam:A", "day 1_cam_A"},
      {"a\\b*c?d\"e<f>g|h", "a_b_c_d_e_f_g_h"},
      {"  שלום, world.xml\t", "  שלום, world.xml\t"},
      {"", ""},
  };
  for (const Case& c : cases) {
    Reply r = call(shell, "export_path", {{"name", c.name}});
    ASSERT_TRUE(r.ok) << r.value;
    // An empty name gives the folder followed by a slash.
    EXPECT_EQ(r.value, exports + "/" + c.last);
  }
  // Asking for a path also creates the exports folder, so the caller can write there at once.
  EXPECT_TRUE(fs::is_directory(exports));
}

// Covers a key in the wrong letter case, missing keys, wrong types, a wrong type inside a list,
// and arguments that are no object at all. Each one is answered with a failed reply; none of them
// throws out of dispatch.
TEST_F(CommandsTest, ArgumentsAreCheckedBeforeTheBody) {
  std::vector<std::string> events;
  ShellCommands shell(ShellLocations{}, [&](const std::string& e, const Json&) { events.push_back(e); });
  struct Case {
    const char* name;
    Json args;
  };
  const Case cases[] = {
      {"run_engine", {{"runid", "a"}, {"command", "scan"}, {"job", "{}"}}},
      {"run_engine", {{"runId", "a"}, {"command", "scan"}, {"job", Json::object()}}},
      {"cancel_engine", Json::object()},
      {"export_path", {{"name", 3}}},
      {"pick_media", nullptr},
      {"send_to_editor", {{"target", "premiere"}}},
      {"editor_running", Json::array()},
      {"folder_size", {{"paths", "/x"}}},
      {"folder_size", {{"paths", {"/x", 3}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reply r = call(shell, c.name, c.args);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.value.get<std::string>().rfind("invalid args `", 0), 0u) << r.value;
  }
  // The jobs folder appears with the first job written, so its absence shows that no run got that
  // far.
  EXPECT_FALSE(fs::exists(home_.appData() / "jobs"));
  // Command names are matched with their letter case. An unknown one is reported by the return
  // value and its reply must not be called.
  EXPECT_FALSE(shell.dispatch("Run_Engine", Json::object(), [](Reply) { FAIL(); }));
}

TEST_F(CommandsTest, TheCloseQuestionIsKeptUntilCleared) {
  ShellCommands shell(ShellLocations{}, [](const std::string&, const Json&) {});
  // Without a question there is nothing to ask when the window closes.
  EXPECT_FALSE(shell.closeQuestion());
  const Json asked = {{"title", "A sync is running"}, {"body", "Close anyway?"}, {"yes", "Close"}, {"no", "Keep"}};
  ASSERT_TRUE(call(shell, "set_close_question", {{"question", asked}}).ok);
  const auto kept = shell.closeQuestion();
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->title, "A sync is running");
  EXPECT_EQ(kept->body, "Close anyway?");
  EXPECT_EQ(kept->yes, "Close");
  EXPECT_EQ(kept->no, "Keep");

  // A malformed question is refused and leaves the kept one in place.
  struct Case {
    const char* why;
    Json args;
  };
  // Both variants start from the valid question and change one field, so that field alone can be
  // the reason for the refusal.
  Json blank = asked;
  blank["no"] = "";
  Json numeric = asked;
  numeric["yes"] = 1;
  const Case refused[] = {
      {"no question key", Json::object()},
      {"a string", {{"question", "close?"}}},
      {"an empty button", {{"question", blank}}},
      {"a number for a text", {{"question", numeric}}},
      {"not an object", Json::array()},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.why);
    Reply r = call(shell, "set_close_question", c.args);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.value.get<std::string>().rfind("invalid args `question`", 0), 0u) << r.value;
    EXPECT_TRUE(shell.closeQuestion());
  }

  // An explicit null clears the question. Leaving the key out is refused above, so a forgotten
  // argument cannot clear it by accident.
  ASSERT_TRUE(call(shell, "set_close_question", {{"question", nullptr}}).ok);
  EXPECT_FALSE(shell.closeQuestion());
}

TEST_F(CommandsTest, SmallCommandsAnswer) {
  ShellCommands shell(ShellLocations{}, [](const std::string&, const Json&) {});
  // Cancelling an unknown id succeeds with null, so a caller need not know whether the run has
  // already ended.
  Reply cancel = call(shell, "cancel_engine", {{"runId", "never-started"}});
  EXPECT_TRUE(cancel.ok);
  EXPECT_TRUE(cancel.value.is_null());
  EXPECT_FALSE(shell.runs().isCancelled("never-started")) << "an unknown id is not kept";
  EXPECT_TRUE(call(shell, "refresh_shadow", Json::object()).value.is_null());
  EXPECT_EQ(call(shell, "editor_running", {{"target", "premiere"}}).value, false);
  Reply send = call(shell, "send_to_editor", {{"target", "premiere"}, {"path", "/x.xml"}});
  EXPECT_FALSE(send.ok);
  EXPECT_EQ(send.value, "PREMIERE_NOT_FOUND");
  Reply pick = call(shell, "pick_media", {{"title", "Add"}});
  EXPECT_FALSE(pick.ok);
  EXPECT_EQ(pick.value, "current webview is not a WebviewWindow");  // no window to show a picker
}

// A number is the sum of file sizes, null means there is no folder to measure. An empty folder
// therefore gives 0 and a missing one null. For day_media the sum is 1000 + 234 = 1234; following
// link.xml would add the 50 bytes of day.xml.
TEST_F(CommandsTest, FolderSizeSumsFilesUnderEachFolder) {
  ShellCommands shell(ShellLocations{}, [](const std::string&, const Json&) {});
  const fs::path base = home_.base() / "export";
  fs::create_directories(base / "day_media" / "deep");
  fs::create_directories(base / "empty_mic");
  // The temporary stream is closed at the end of the statement, so the size on disk is final
  // before anything is measured.
  const auto write = [](const fs::path& p, std::size_t n) { std::ofstream(p, std::ios::binary) << std::string(n, 'x'); };
  write(base / "day_media" / "a.wav", 1000);
  write(base / "day_media" / "deep" / "b.wav", 234);
  write(base / "day.xml", 50);
  fs::create_symlink(base / "day.xml", base / "day_media" / "link.xml");  // not followed, not counted
  // A link given as the path itself: it points to a folder of 1234 bytes and still has to give
  // null.
  fs::create_symlink(base / "day_media", base / "linked_mic");
  struct Case {
    std::string path;
    Json bytes;
    const char* why;
  };
  const Case cases[] = {
      {(base / "day_media").string(), 1234, "files at every level"},
      {(base / "empty_mic").string(), 0, "an empty folder"},
      {(base / "none_mic").string(), nullptr, "no such folder"},
      {(base / "day.xml").string(), nullptr, "a file, not a folder"},
      {(base / "linked_mic").string(), nullptr, "a link to a folder is not followed"},
      {"day_media", nullptr, "a relative path"},
  };
  // All paths go into one call, which shows that a path without an answer does not fail the others
  // and that the results keep the order of the request.
  Json paths = Json::array();
  for (const Case& c : cases) paths.push_back(c.path);
  Reply r = call(shell, "folder_size", {{"paths", paths}});
  ASSERT_TRUE(r.ok) << r.value;
  ASSERT_EQ(r.value.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].why);
    EXPECT_EQ(r.value[i], cases[i].bytes);
  }
}

TEST_F(CommandsTest, ACancelReachesOnlyARunRequestedOrRunning) {
  // The engine sleeps unless its job says "quick": a cancel that reaches it
  // settles its run as cancelled, one that does not lets it finish.
  ShellLocations where;
  where.resourceDir = makeResources(home_.base() / "res",
                                    "grep -q quick \"$2\" || sleep 30; echo '{\"result\":true}'");
  where.exeDir = where.resourceDir;
  ShellCommands shell(where, [](const std::string&, const Json&) {});
  struct Step {
    const char* command;  // run_engine, cancel_engine, or wait (for the last run to settle)
    const char* runId;
    const char* job;  // run_engine only
  };
  struct Case {
    const char* why;
    std::vector<Step> steps;
    Json settle;  // of the last run_engine
  };
  // In the first two cases a remembered cancel would wrongly hit the later run with the same id.
  // In the third, run_engine has to reserve the id before dispatch returns, or the cancel right
  // behind it would find nothing and the engine would sleep on and finish.
  const Case cases[] = {
      {"a cancel of an id that never ran, then a run of that id",
       {{"cancel_engine", "x1", ""}, {"run_engine", "x1", R"({"quick":1})"}}, Json{{"result", true}}},
      {"a cancel after that id's run ended, then a run of it again",
       {{"run_engine", "x2", R"({"quick":1})"}, {"wait", "", ""}, {"cancel_engine", "x2", ""},
        {"run_engine", "x2", R"({"quick":1})"}},
       Json{{"result", true}}},
      {"a cancel right after the request, before the engine can have started",
       {{"run_engine", "x3", "{}"}, {"cancel_engine", "x3", ""}}, "CANCELLED"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    std::vector<std::future<Reply>> runs;
    for (const Step& step : c.steps) {
      const std::string command = step.command;
      if (command == "wait") {
        runs.back().wait();
        continue;
      }
      if (command == "cancel_engine") {
        Reply r = call(shell, "cancel_engine", {{"runId", step.runId}});
        EXPECT_TRUE(r.ok);
        continue;
      }
      // Shared with the callback because the reply may come after this turn of the loop has ended.
      auto promise = std::make_shared<std::promise<Reply>>();
      runs.push_back(promise->get_future());
      shell.dispatch("run_engine", {{"runId", step.runId}, {"command", "scan"}, {"job", step.job}},
                     [promise](Reply r) { promise->set_value(std::move(r)); });
    }
    Reply last = runs.back().get();
    // An object stands for a resolved run, a text for a failed one.
    EXPECT_EQ(last.ok, c.settle.is_object());
    EXPECT_EQ(last.value, c.settle);
  }
}

// The page may stop listening once the run has settled, so a line that came later would be lost.
// Both kinds of event go into one list, which makes their order visible.
TEST_F(CommandsTest, EveryEngineLineIsEmittedBeforeRunEngineSettles) {
  ShellLocations where;
  where.resourceDir = makeResources(home_.base() / "res",
                                    "for i in 1 2 3 4 5; do echo \"{\\\"stage\\\":$i}\"; done; "
                                    "echo '{\"result\":true}'");
  where.exeDir = where.resourceDir;
  std::mutex m;
  std::vector<std::string> order;
  ShellCommands shell(where, [&](const std::string& event, const Json& payload) {
    // The sink may be called from the run's thread, so the list is locked there and here.
    std::lock_guard lock(m);
    EXPECT_EQ(event, "engine-line");
    // "line" sorts before "runId", so this holds only while the payload keeps its keys in the
    // order they were added.
    EXPECT_EQ(payload.begin().key(), "runId");
    order.push_back(payload["runId"].get<std::string>() + " " + payload["line"].get<std::string>());
  });
  Reply r = call(shell, "run_engine", {{"runId", "s1"}, {"command", "scan"}, {"job", "{}"}});
  std::lock_guard lock(m);
  order.push_back(r.ok ? "settled" : "rejected");
  const std::vector<std::string> expected = {
      "s1 {\"stage\":1}", "s1 {\"stage\":2}", "s1 {\"stage\":3}",       "s1 {\"stage\":4}",
      "s1 {\"stage\":5}", "s1 {\"result\":true}", "settled"};
  EXPECT_EQ(order, expected);
}

// The sink throws on the first line the engine prints. The run has to turn that into an ordinary
// failed reply and still do its whole clean-up: kill the engine, delete the job file and free the
// id.
TEST_F(CommandsTest, AFailingLineSinkEndsTheRunWithoutLeftovers) {
  const fs::path marker = home_.base() / "late";
  ShellLocations where;
  where.resourceDir = makeResources(home_.base() / "res", "echo $$; echo '{\"stage\":1}'; sleep 1; touch " +
                                                              corvanite::testing::shellQuoted(marker));
  where.exeDir = where.resourceDir;
  ShellCommands shell(where, [](const std::string&, const Json&) { throw std::runtime_error("window gone"); });
  Reply r = call(shell, "run_engine", {{"runId", "sink"}, {"command", "scan"}, {"job", "{}"}});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.value, "engine run failed: window gone");
  EXPECT_FALSE(shell.runs().find("sink").has_value());
  EXPECT_TRUE(fs::is_empty(home_.appData() / "jobs")) << "the job file went with the run";
  // The engine would touch the marker one second after its second line; 1.5 seconds are enough to
  // see it if it had survived.
  std::this_thread::sleep_for(1500ms);
  EXPECT_FALSE(fs::exists(marker)) << "the engine was killed";
  // The same message again means that the second run got as far as its first line. An id still
  // held would have given "run id already running".
  Reply again = call(shell, "run_engine", {{"runId", "sink"}, {"command", "scan"}, {"job", "{}"}});
  EXPECT_EQ(again.value, "engine run failed: window gone") << "the id was freed";
}

TEST_F(CommandsTest, ConcurrentRunsInterleaveEachUnderItsOwnId) {
  // Two engines take turns through a shared folder of markers, so their lines
  // are bound to interleave; each line names the engine that printed it.
  const fs::path turns = home_.base() / "turns";
  fs::create_directories(turns);
  ShellLocations where;
  where.resourceDir = makeResources(
      home_.base() / "res",
      "me=$(basename \"$2\" .json); for i in 1 2 3; do echo \"{\\\"who\\\":\\\"$me\\\",\\\"i\\\":$i}\"; "
      "touch " + corvanite::testing::shellQuoted(turns) + "/$me-$i; "
      "other=$([ $me = left ] && echo right || echo left); n=0; "
      "while [ ! -e " + corvanite::testing::shellQuoted(turns) + "/$other-$i ] && [ $n -lt 200 ]; do sleep 0.01; n=$((n+1)); done; "
      "done; echo '{\"result\":true}'");
  where.exeDir = where.resourceDir;
  std::mutex m;
  std::vector<std::pair<std::string, std::string>> events;
  ShellCommands shell(where, [&](const std::string&, const Json& payload) {
    std::lock_guard lock(m);
    events.emplace_back(payload["runId"].get<std::string>(), payload["line"].get<std::string>());
  });
  std::promise<Reply> left, right;
  // Both are dispatched before either reply is awaited, since each engine waits for the other's
  // marker. That wait gives up after 200 short sleeps, so a missing partner fails the test and
  // does not hang it.
  shell.dispatch("run_engine", {{"runId", "left"}, {"command", "scan"}, {"job", "{}"}},
                 [&](Reply r) { left.set_value(std::move(r)); });
  shell.dispatch("run_engine", {{"runId", "right"}, {"command", "scan"}, {"job", "{}"}},
                 [&](Reply r) { right.set_value(std::move(r)); });
  EXPECT_TRUE(left.get_future().get().ok);
  EXPECT_TRUE(right.get_future().get().ok);
  std::lock_guard lock(m);
  // Three turns and one result line from each of the two engines.
  ASSERT_EQ(events.size(), 8u);
  int switches = 0;
  for (std::size_t i = 0; i < events.size(); ++i) {
    const Json line = Json::parse(events[i].second);
    if (!line.contains("result")) {
      // The engine takes its name from its job file, so this ties the id on the event to the
      // process that printed the line.
      EXPECT_EQ(line["who"], events[i].first) << events[i].second;
    }
    if (i > 0 && events[i].first != events[i - 1].first) ++switches;
  }
  // An engine starts its next turn after seeing the other's marker, so both lines of a turn are
  // printed before any line of the next. Each of the three turns thus holds at least one change,
  // even in the order left, right, right, left, left, right.
  EXPECT_GE(switches, 3) << "the two runs' lines interleave";
}

}  // namespace
}  // namespace corvanite::shell
