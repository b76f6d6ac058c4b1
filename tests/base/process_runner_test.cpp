/*
 * Starts real child processes through the engine's runner and checks their output, exit status,
 * limits, cancellation, signals, descriptors and cleanup. A test fills a ProcessRequest, often
 * through shell(), passes it to run(), which blocks until the run is over, and then reads the
 * ProcessResult. Callbacks in the request let a test act while the child is still there. Many
 * checks read /proc, so they need Linux. Some tests change state of the whole process, such as
 * PATH, other variables or the signal mask, and put it back before their checks can end the test.
 */
#include "engine/base/process-runner.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>
#include "tests/support/temp-folder.h"
#include "tests/support/shell-quote.h"

namespace corvanite {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The script is a single argument after -c, so the shell parses it, and $$ inside it is the pid of
// that shell.
ProcessRequest shell(const std::string& script) {
  ProcessRequest request;
  request.argv = {"/bin/sh", "-c", script};
  return request;
}

ProcessResult run(const ProcessRequest& request) { return systemProcessRunner().run(request); }

using testing::TempFolder;

// The stream is a temporary that closes at the end of its statement. The file is therefore written
// and closed before anyone runs it; executing a file still open for writing fails on Linux.
void writeFile(const fs::path& path, const std::string& text, fs::perms perms) {
  std::ofstream(path) << text;
  fs::permissions(path, perms);
}

// The count includes the descriptor the iterator itself holds open, so only the difference between
// two calls means something.
int countOpenFds() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

// A pid counts as gone once it no longer exists or is a zombie nobody reaps.
bool processGone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  std::string line;
  std::getline(stat, line);
  // The command name stands in parentheses and may contain spaces or a ')' of its own, so the
  // search starts from the end. The state letter is two characters further on: in "42 (sleep) Z 1"
  // that is Z. A line without ')', as when the process vanishes between open and read, counts as
  // gone.
  auto close = line.rfind(')');
  return close == std::string::npos || line.substr(close + 2, 1) == "Z";
}

TEST(ProcessRunner, ExitStatusAndOutput) {
  struct Case {
    std::vector<std::string> argv;
    int exitCode;
    int termSignal;
    std::string out;
    std::string err;
    bool succeeded;
    const char* why;
  };
  // A child ended by a signal has no exit status, so exitCode is -1 and termSignal holds the
  // signal. In the printf row the empty argument must survive as an element of its own, which
  // gives the two bars in a row after "a b".
  const Case cases[] = {
      {{"true"}, 0, 0, "", "", true, "bare name found through PATH"},
      {{"/bin/sh", "-c", "printf hello; printf oops >&2; exit 3"}, 3, 0, "hello", "oops", false,
       "exit status and both streams"},
      {{"/bin/sh", "-c", "kill -TERM $$"}, -1, SIGTERM, "", "", false, "ended by a signal"},
      {{"printf", "%s|", "-n", "a b", "", "--x=1 2", "$HOME", "*"}, 0, 0,
       "-n|a b||--x=1 2|$HOME|*|", "", true, "arguments pass untouched, no shell"},
      {{"cat"}, 0, 0, "", "", true, "standard input is empty, not the terminal"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    ProcessRequest request;
    request.argv = c.argv;
    ProcessResult r = run(request);
    EXPECT_TRUE(r.started);
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_EQ(r.termSignal, c.termSignal);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.succeeded(), c.succeeded);
    EXPECT_FALSE(r.stoppedEarly());
  }
}

TEST(ProcessRunner, ProgramPathWithSpacesAndLeadingDash) {
  TempFolder dir;
  fs::create_directory(dir.path() / "a dir");
  fs::path program = dir.path() / "a dir" / "-prog name";
  // The script prints $0 and then each argument with a bar behind it, so a split, dropped or
  // reinterpreted argument changes the output.
  writeFile(program, "#!/bin/sh\nprintf '%s|' \"$0\" \"$@\"\n", fs::perms::owner_all);
  ProcessRequest request;
  request.argv = {program.string(), "-", "- x", "--"};
  ProcessResult r = run(request);
  ASSERT_TRUE(r.started) << r.startErrno;
  EXPECT_EQ(r.out, program.string() + "|-|- x|--|");
  EXPECT_TRUE(r.succeeded());
}

TEST(ProcessRunner, LargeStdoutAndStderrDrainedTogether) {
  // Each stream alone overfills a pipe; stderr first, so a reader that only
  // drained stdout would deadlock.
  ProcessRequest request = shell(
      "head -c 1048576 /dev/zero | tr '\\0' e >&2;"
      "head -c 1048576 /dev/zero | tr '\\0' o;"
      "head -c 1048576 /dev/zero | tr '\\0' e >&2; printf END >&2");
  // Turns a deadlock between the two pipes into a failed test instead of a hang.
  request.timeLimit = 60s;
  ProcessResult r = run(request);
  EXPECT_TRUE(r.succeeded());
  EXPECT_EQ(r.out, std::string(1048576, 'o'));
  // More than 2 MiB went to standard error, but only stderrKeep bytes remain. They are the last
  // ones, which the trailing END shows.
  ASSERT_EQ(r.err.size(), request.stderrKeep);
  EXPECT_EQ(r.err.substr(r.err.size() - 4), "eEND");

  // The same script runs again with nothing to keep, so the error text must be empty however much
  // the child wrote.
  request.stderrKeep = 0;
  EXPECT_EQ(run(request).err, "");
}

TEST(ProcessRunner, LimitsKillTheChild) {
  struct Case {
    const char* script;
    std::chrono::milliseconds timeLimit;
    std::chrono::milliseconds idleLimit;
    std::size_t outputLimit;
    bool timedOut;
    bool idleTimedOut;
    bool outputLimitHit;
    std::string out;
    const char* why;
  };
  // A limit of zero means no limit, so each row arms just one. In the second row both pipes are
  // closed early, so the runner gets no more events from them and has to watch the clock by
  // itself.
  const Case cases[] = {
      {"sleep 10", 200ms, 0ms, 0, true, false, false, "", "time limit"},
      {"exec >&- 2>&-; sleep 10", 200ms, 0ms, 0, true, false, false, "",
       "time limit holds after the child closed both pipes"},
      {"echo a; sleep 10", 0ms, 1000ms, 0, false, true, false, "a\n", "idle limit"},
      {"head -c 100000 /dev/zero | tr '\\0' x", 0ms, 0ms, 1000, false, false, true,
       std::string(1000, 'x'), "output limit keeps the first bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    ProcessRequest request = shell(c.script);
    request.timeLimit = c.timeLimit;
    request.idleLimit = c.idleLimit;
    request.outputLimit = c.outputLimit;
    ProcessResult r = run(request);
    EXPECT_TRUE(r.started);
    EXPECT_EQ(r.timedOut, c.timedOut);
    EXPECT_EQ(r.idleTimedOut, c.idleTimedOut);
    EXPECT_EQ(r.outputLimitHit, c.outputLimitHit);
    EXPECT_EQ(r.out, c.out);
    EXPECT_FALSE(r.succeeded());
    // Catches a limit that fires too early; the upper side is left open because a loaded machine
    // may be late.
    if (c.timedOut) {
      EXPECT_GE(r.elapsed, c.timeLimit);
    }
    // The output-limit child may die of the broken pipe before our kill lands.
    if (!c.outputLimitHit) {
      // SIGKILL cannot be caught, so the child has no chance to leave an exit status.
      EXPECT_EQ(r.termSignal, SIGKILL);
      EXPECT_EQ(r.exitCode, -1);
    }
  }
}

TEST(ProcessRunner, LimitsNotReachedLeaveTheChildAlone) {
  struct Case {
    const char* script;
    std::chrono::milliseconds idleLimit;
    std::size_t outputLimit;
    const char* why;
  };
  // Eight rounds of 0.3 s last at least 2.4 s, longer than the 2 s idle limit, so a clock that was
  // not reset by output would stop the child. The last row writes 1000 bytes against a limit of
  // 1000: only a byte beyond the limit counts as hitting it.
  const Case cases[] = {
      // Gaps of 0.3 s against a 2 s limit leave room for a loaded machine;
      // the whole run outlasts the limit.
      {"for i in 1 2 3 4 5 6 7 8; do echo $i; sleep 0.3; done", 2000ms, 0,
       "output keeps resetting the idle clock"},
      {"for i in 1 2 3 4 5 6 7 8; do echo $i >&2; sleep 0.3; done", 2000ms, 0,
       "standard error counts as output too"},
      {"head -c 1000 /dev/zero", 0ms, 1000, "exactly the output limit is allowed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    ProcessRequest request = shell(c.script);
    request.idleLimit = c.idleLimit;
    request.outputLimit = c.outputLimit;
    ProcessResult r = run(request);
    EXPECT_TRUE(r.succeeded());
    EXPECT_FALSE(r.stoppedEarly());
  }
}

TEST(ProcessRunner, CancelTokenStopsARunningChild) {
  auto token = std::make_shared<CancelToken>();
  ProcessRequest request = shell("sleep 10");
  request.cancel = token;
  // A short interval lets the runner notice the token soon after it is set, long before the ten
  // seconds of sleep are over.
  request.cancelPoll = 25ms;
  // run() blocks this thread, so the cancel has to come from another one. The lambda holds the
  // token by reference, hence the join before the test leaves its scope.
  std::thread canceller([&] {
    std::this_thread::sleep_for(100ms);
    token->cancel();
  });
  ProcessResult r = run(request);
  canceller.join();
  EXPECT_TRUE(r.started);
  EXPECT_TRUE(r.cancelled);
  EXPECT_EQ(r.termSignal, SIGKILL);
  EXPECT_FALSE(r.succeeded());
}

TEST(ProcessRunner, CancelTokenSetBeforeStartRunsNothing) {
  TempFolder dir;
  auto token = std::make_shared<CancelToken>();
  token->cancel();
  // The script would leave a file behind, so its absence below proves that the child never ran.
  // The path is quoted because the shell parses it.
  ProcessRequest request = shell("touch " + corvanite::testing::shellQuoted(dir.path() / "ran"));
  request.cancel = token;
  ProcessResult r = run(request);
  EXPECT_FALSE(r.started);
  EXPECT_TRUE(r.cancelled);
  // ECANCELED tells a run cancelled in advance from a program that could not be started.
  EXPECT_EQ(r.startErrno, ECANCELED);
  EXPECT_FALSE(fs::exists(dir.path() / "ran"));
}

TEST(ProcessRunner, StreamingDeliversEveryByteInOrder) {
  ProcessRequest request;
  request.argv = {"seq", "1", "200000"};
  std::string streamed;
  // Chunk borders can fall inside a number, so the pieces are joined before comparing. The view is
  // copied at once, since it need not outlive the call.
  request.onStdout = [&](std::string_view chunk) {
    streamed.append(chunk);
    return true;
  };
  ProcessResult r = run(request);
  EXPECT_TRUE(r.succeeded());
  // With a reader set, the bytes go to it alone and out stays empty.
  EXPECT_EQ(r.out, "");

  std::ostringstream expected;
  for (int i = 1; i <= 200000; ++i) expected << i << '\n';
  EXPECT_EQ(streamed, expected.str());
}

TEST(ProcessRunner, StreamingReaderStopsTheChild) {
  ProcessRequest request;
  request.argv = {"yes"};
  std::size_t seen = 0;
  request.onStdout = [&](std::string_view chunk) {
    seen += chunk.size();
    // Returning false asks the runner to stop. The child never ends by itself, so the run can only
    // finish because the runner kills it.
    return seen < 10000;
  };
  ProcessResult r = run(request);
  EXPECT_TRUE(r.stoppedByReader);
  EXPECT_EQ(r.termSignal, SIGKILL);
  EXPECT_GE(seen, 10000u);
  EXPECT_FALSE(r.succeeded());
}

// Fed standard input arrives whole and in order, and the child sees its end
// when the feed returns; a child that stops reading early turns the writer
// false instead of blocking it, and the run still ends.
TEST(ProcessRunner, FedStandardInputReachesTheChild) {
  std::string sent;
  for (int i = 0; i < 300000; ++i) sent += std::to_string(i) + '\n';
  ProcessRequest request;
  request.argv = {"cat"};
  request.timeLimit = 60s;
  // The child echoes while it is still being fed, so the runner has to write and read at the same
  // time. Writing the nearly 2 MB first would fill both pipes and leave the two processes waiting
  // for each other.
  request.feedStdin = [&](const auto& write) {
    // Uneven pieces, one of them larger than a pipe holds.
    for (std::size_t at = 0, n = 1; at < sent.size(); at += n, n = n * 7 % 200003 + 1) {
      // The sizes run 1, 8, 57, 400, 2801, 19608, 137257 and so on, and substr shortens the last
      // piece to what is left. A failed assert returns from this lambda only, which ends the feed
      // but not the test.
      ASSERT_TRUE(write(std::string_view(sent).substr(at, n)));
    }
  };
  ProcessResult r = run(request);
  EXPECT_TRUE(r.succeeded()) << r.err;
  EXPECT_EQ(r.out, sent);

  ProcessRequest early;
  early.argv = {"head", "-c", "5"};
  early.timeLimit = 60s;
  bool refused = false;
  early.feedStdin = [&](const auto& write) {
    const std::string block(1 << 16, 'x');
    // All 10000 blocks would be about 655 MB, so a writer that never says false fails the test
    // instead of looping forever.
    for (int i = 0; i < 10000 && !refused; ++i) refused = !write(block);
  };
  ProcessResult stopped = run(early);
  EXPECT_TRUE(refused) << "the writer said false once the child stopped reading";
  // A child that reads only part of its input has not failed, so the refused write must not spoil
  // the result.
  EXPECT_TRUE(stopped.succeeded()) << stopped.err;
  EXPECT_EQ(stopped.out, "xxxxx");
}

TEST(ProcessRunner, StreamingHonoursTheOutputLimit) {
  ProcessRequest request = shell("head -c 5000 /dev/zero");
  request.outputLimit = 100;
  std::size_t seen = 0;
  request.onStdout = [&](std::string_view chunk) {
    seen += chunk.size();
    return true;
  };
  ProcessResult r = run(request);
  EXPECT_TRUE(r.outputLimitHit);
  // The chunk that crosses the limit is cut, so the reader gets exactly 100 of the 5000 bytes.
  EXPECT_EQ(seen, 100u);
  EXPECT_FALSE(r.succeeded());
}

TEST(ProcessRunner, ThrowingReaderLeavesNoChildBehind) {
  ProcessRequest request;
  request.argv = {"yes"};
  // The return type has to be spelled out: a body that only throws would deduce void, which does
  // not fit a callback returning bool.
  request.onStdout = [](std::string_view) -> bool { throw std::runtime_error("reader broke"); };
  EXPECT_THROW(run(request), std::runtime_error);
  // Every child of this process has been reaped.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  // A child still running would make waitpid return 0, and an unreaped one its pid. ECHILD means
  // there is neither.
  EXPECT_EQ(errno, ECHILD);
}

TEST(ProcessRunner, StartFailuresReportErrno) {
  TempFolder dir;
  // The content is a working script, so the missing execute bit is the only reason why it cannot
  // start.
  writeFile(dir.path() / "not-executable", "#!/bin/sh\necho hi\n",
            fs::perms::owner_read | fs::perms::owner_write);
  struct Case {
    std::vector<std::string> argv;
    int startErrno;
    const char* why;
  };
  const Case cases[] = {
      {{"/nonexistent/dir/prog"}, ENOENT, "absolute path that does not exist"},
      {{"no-such-program-corvanite"}, ENOENT, "bare name not on PATH"},
      {{(dir.path() / "not-executable").string()}, EACCES, "file without execute permission"},
      {{dir.path().string()}, EACCES, "a folder"},
      {{}, EINVAL, "no program at all"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    ProcessRequest request;
    request.argv = c.argv;
    ProcessResult r = run(request);
    EXPECT_FALSE(r.started);
    EXPECT_EQ(r.startErrno, c.startErrno);
    EXPECT_FALSE(r.succeeded());
  }
}

TEST(ProcessRunner, ChildSeesOnlyStandardDescriptors) {
  // Descriptors opened without close-on-exec must still not reach the child.
  int leakyFile = ::open("/dev/null", O_RDONLY);
  int leakyPipe[2];
  ASSERT_GE(leakyFile, 0);
  ASSERT_EQ(::pipe(leakyPipe), 0);

  // The shell's descriptor folder is listed, so a number above 2 would be a descriptor that
  // slipped through.
  ProcessResult r = run(shell("ls /proc/$$/fd"));
  EXPECT_TRUE(r.succeeded());
  EXPECT_EQ(r.out, "0\n1\n2\n");

  ::close(leakyFile);
  ::close(leakyPipe[0]);
  ::close(leakyPipe[1]);
}

TEST(ProcessRunner, RunsLeakNoDescriptors) {
  const int before = countOpenFds();
  // The loop mixes three ways a run can end: normal exit, failed start and a kill at the time
  // limit. Five rounds let even a single lost descriptor per round show in the count.
  ProcessRequest failing;
  failing.argv = {"/nonexistent/prog"};
  ProcessRequest killed = shell("sleep 10");
  killed.timeLimit = 50ms;
  for (int i = 0; i < 5; ++i) {
    run(shell("echo hi; echo ho >&2"));
    run(failing);
    run(killed);
  }
  EXPECT_EQ(countOpenFds(), before);
}

TEST(ProcessRunner, ConcurrentRunsStayApart) {
  // Pipes of one thread's child must never leak into another's.
  constexpr int kThreads = 8;
  constexpr int kRuns = 10;
  // The threads only count bad runs, and the main thread reports them after the joins.
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while earlier threads are still running.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRuns; ++i) {
        // The tag, such as "3-7", is unique to one run, so output that ends up with the wrong
        // thread is noticed as well as an extra descriptor.
        std::string tag = std::to_string(t) + "-" + std::to_string(i);
        ProcessResult r = run(shell("echo " + tag + "; ls /proc/$$/fd"));
        if (!r.succeeded() || r.out != tag + "\n0\n1\n2\n") ++bad;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(bad.load(), 0);
}

TEST(ProcessRunner, ChildStartsWithDefaultSignalsInOurProcessGroup) {
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGTERM);
  // Blocked and ignored signals are inherited through fork and survive exec. With SIGTERM blocked
  // and SIGINT ignored here, a child that was not reset would show non-zero masks below.
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &block, &old), 0);
  auto oldInt = std::signal(SIGINT, SIG_IGN);

  // exec: a shell that forks blocks signals for a moment, so read the masks
  // of the program the runner started, not of a forking shell.
  ProcessResult status = run(shell("exec grep -E '^Sig(Blk|Ign)' /proc/self/status"));
  ProcessResult stat = run(shell("cat /proc/$$/stat"));

  // Both settings go back before the checks, so a failing check cannot leave them changed for
  // later tests.
  std::signal(SIGINT, oldInt);
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);

  // SIGPIPE, ignored by the runner in this process, is back to default too.
  EXPECT_EQ(status.out, "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n");
  // After the name the fields are state, parent pid and process group. By default the child is a
  // direct child of this process and stays in its group.
  std::istringstream fields(stat.out.substr(stat.out.rfind(')') + 2));
  std::string state;
  long ppid = 0, pgrp = 0;
  fields >> state >> ppid >> pgrp;
  EXPECT_EQ(ppid, ::getpid());
  EXPECT_EQ(pgrp, ::getpgrp());
}

TEST(ProcessRunner, TreeChildLeadsItsOwnGroupAtLowerPriorityWithItsEnvironment) {
  ::setenv("RUNNER_TEST_KEEP", "kept", 1);
  ::setenv("RUNNER_TEST_OVER", "old", 1);
  ProcessRequest request = shell("cat /proc/$$/stat; echo \"$RUNNER_TEST_KEEP $RUNNER_TEST_OVER $RUNNER_TEST_NEW\"");
  request.newProcessGroup = true;
  request.niceIncrement = 10;
  // These entries are laid over the inherited environment: KEEP comes through, OVER is replaced
  // and NEW is added, which gives "kept new 1".
  request.environment = {"RUNNER_TEST_OVER=new", "RUNNER_TEST_NEW=1"};
  int startedPid = 0;
  request.onStarted = [&](int pid) { startedPid = pid; };
  ProcessResult r = run(request);
  ::unsetenv("RUNNER_TEST_KEEP");
  ::unsetenv("RUNNER_TEST_OVER");
  // Stops here on failure, because std::stol below throws when there is no output to parse. The
  // variables are already unset by then.
  ASSERT_TRUE(r.succeeded()) << r.err;

  std::istringstream lines(r.out);
  std::string stat, env;
  std::getline(lines, stat);
  std::getline(lines, env);
  // The stat line starts with the pid, and stol stops at the space after it.
  long pid = std::stol(stat);
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string state;
  // The nice value is field 19 of the line, so everything before it has to be read in order to
  // reach it.
  long ppid = 0, pgrp = 0, session = 0, tty = 0, tpgid = 0, flags = 0, minflt = 0, cminflt = 0,
       majflt = 0, cmajflt = 0, utime = 0, stime = 0, cutime = 0, cstime = 0, priority = 0,
       niceValue = 0;
  fields >> state >> ppid >> pgrp >> session >> tty >> tpgid >> flags >> minflt >> cminflt >>
      majflt >> cmajflt >> utime >> stime >> cutime >> cstime >> priority >> niceValue;
  EXPECT_EQ(startedPid, pid);
  EXPECT_EQ(pgrp, pid) << "the child leads a group of its own";
  // The kernel caps niceness at 19, so the sum holds only while the tests themselves run at 9 or
  // lower.
  EXPECT_EQ(niceValue, ::getpriority(PRIO_PROCESS, 0) + 10);
  EXPECT_EQ(env, "kept new 1");
}

TEST(ProcessRunner, BeforeReapRunsWhileTheEndedChildStillHoldsItsPid) {
  ProcessRequest request = shell("exit 3");
  int startedPid = 0;
  std::string stateSeen;
  request.onStarted = [&](int pid) { startedPid = pid; };
  // The hook runs after the child has ended but before it is waited for. Until then the kernel
  // keeps the pid, so it cannot pass to another process.
  request.beforeReap = [&] {
    std::ifstream in("/proc/" + std::to_string(startedPid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A reaped pid has no stat file. Without this guard substr would throw on the empty text; with
    // it stateSeen stays empty and the check below fails with its message.
    if (!stat.empty()) stateSeen = stat.substr(stat.rfind(')') + 2, 1);
  };
  ProcessResult r = run(request);
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_EQ(stateSeen, "Z") << "not yet reaped while the hook runs";
  EXPECT_TRUE(processGone(startedPid));
}

TEST(ProcessRunner, ChildDiesWithTheProcessThatStartedIt) {
  ProcessRequest request;
  // The helper's path comes from a macro that has to be defined at build time.
  request.argv = {PROCESS_RUNNER_PROBE};
  request.timeLimit = 30s;
  pid_t sleepPid = 0;
  request.onStdout = [&](std::string_view chunk) {
    std::istringstream in{std::string(chunk)};
    pid_t probePid = 0;
    in >> probePid >> sleepPid;
    // SIGKILL gives the helper no chance to clean up, so its sleep has to end without its help.
    // The pid check matters because kill with pid 0 would hit this whole process group.
    if (probePid > 0) ::kill(probePid, SIGKILL);
    return true;
  };
  ProcessResult r = run(request);
  EXPECT_EQ(r.termSignal, SIGKILL);
  // The time limit kills with the same signal, so this shows that the kill came from the reader.
  EXPECT_FALSE(r.timedOut);
  ASSERT_GT(sleepPid, 0);

  // The sleep is no child of this process and cannot be waited for, so /proc is polled for up to
  // 100 times 20 ms, about two seconds.
  bool gone = false;
  for (int i = 0; i < 100 && !gone; ++i) {
    gone = processGone(sleepPid);
    if (!gone) std::this_thread::sleep_for(20ms);
  }
  // A failing test still must not leave the sleep running.
  if (!gone) ::kill(sleepPid, SIGKILL);
  EXPECT_TRUE(gone) << "sleep " << sleepPid << " outlived the process that started it";
}

TEST(ProcessRunner, RunEndsWhenTheChildExitsEvenIfADescendantHoldsThePipes) {
  // The background sleep inherits both pipes and keeps them open for 30 s. A runner waiting for
  // their end would run into the 20 s limit; one that watches the child returns at once.
  ProcessRequest request = shell("sleep 30 & echo $!");
  request.timeLimit = 20s;
  ProcessResult r = run(request);
  pid_t descendant = static_cast<pid_t>(std::stol(r.out));
  ::kill(descendant, SIGKILL);
  EXPECT_TRUE(r.succeeded());
  EXPECT_FALSE(r.timedOut);
}

TEST(ProcessRunner, ResolveProgramLooksUpPathLikeExecvp) {
  TempFolder dir;
  fs::create_directory(dir.path() / "first");
  fs::create_directory(dir.path() / "second");
  fs::create_directory(dir.path() / "first" / "tool-dir");
  // The first folder holds only decoys: a "tool" without execute permission and a folder named
  // "tool-dir". A lookup that stopped at the first matching name would return one of them.
  writeFile(dir.path() / "first" / "tool", "", fs::perms::owner_read);
  writeFile(dir.path() / "second" / "tool", "", fs::perms::owner_all);
  writeFile(dir.path() / "second" / "tool-dir", "", fs::perms::owner_all);

  const char* oldPath = std::getenv("PATH");
  // The value is copied because setenv may invalidate the pointer that getenv returned.
  std::string saved = oldPath != nullptr ? oldPath : "";
  std::string path = (dir.path() / "first").string() + ":" + (dir.path() / "second").string();
  ::setenv("PATH", path.c_str(), 1);
  // Skips what is not an executable file, as execvp would.
  EXPECT_EQ(resolveProgram("tool"), (dir.path() / "second" / "tool").string());
  EXPECT_EQ(resolveProgram("tool-dir"), (dir.path() / "second" / "tool-dir").string());
  // PATH holds only the two temporary folders here, so even the shell is not found, and the result
  // is empty.
  EXPECT_EQ(resolveProgram("sh"), "");
  ::setenv("PATH", saved.c_str(), 1);

  // A name with a slash comes back unchanged without a PATH search, and it need not exist.
  EXPECT_EQ(resolveProgram("./relative/x"), "./relative/x");
  EXPECT_EQ(resolveProgram("/abs/x"), "/abs/x");
  EXPECT_EQ(resolveProgram(""), "");
}

}  // namespace
}  // namespace corvanite
