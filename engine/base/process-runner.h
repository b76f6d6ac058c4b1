// The one way the engine starts a child process.
//
// A child gets an argument vector (never a shell), standard input from
// /dev/null or fed by the caller (`feedStdin`), no inherited descriptors
// beyond 0-2, and stays in the engine's process group; it receives SIGKILL
// when the thread that started it dies (PR_SET_PDEATHSIG), so killing the
// engine's group or the engine leaves no orphan. Standard output and standard error are drained together. Limits:
// total time, time without any output, bytes of standard output, and a cancel
// token polled at a given period; a limit kills the child with SIGKILL and is
// reported in the result. `run` blocks the calling thread until the child has
// been reaped, so no zombie is left behind. Once the child itself has exited,
// what it wrote is read and the run ends, even if a descendant still holds
// the pipes open.
//
// A program that cannot be started gives `started` false with `startErrno`
// (ENOENT, EACCES, ...); a cancel token already set before the start gives
// `started` false, `cancelled` true and ECANCELED, and nothing is run.
// An exception thrown by `onStdout` or `onStarted` leaves `run` after the
// child has been killed and reaped (without `beforeReap`). `run` is safe to call from many threads at once. SIGPIPE is ignored
// process-wide from the first run on; children start with default signal
// dispositions and an empty signal mask.
//
// `ProcessRunner` is the seam: `SystemProcessRunner` runs real programs, tests
// give a fake that records what was asked of it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/cancel-token.h"

namespace corvanite {

struct ProcessRequest {
  // argv[0] is the program: a path, or a bare name looked up in PATH.
  std::vector<std::string> argv;
  std::chrono::milliseconds timeLimit{0};   // 0: none
  std::chrono::milliseconds idleLimit{0};   // kill after this long with no output; 0: none
  // Bytes of stdout kept/allowed (streamed or not); 0: none. One byte more
  // kills the child; the first `outputLimit` bytes are still delivered.
  std::size_t outputLimit = 0;
  std::size_t stderrKeep = 64 * 1024;       // last bytes of stderr kept
  std::shared_ptr<const CancelToken> cancel;
  std::chrono::milliseconds cancelPoll{25};
  // When set, stdout is streamed here chunk by chunk instead of being kept in
  // `out`; return false to stop the child (reported as `stoppedByReader`).
  std::function<bool(std::string_view chunk)> onStdout;
  // When set, standard input is a pipe: `feedStdin` is called once, on a
  // thread of its own, with a writer that passes bytes on (false once the
  // child reads no more), and the pipe is closed when it returns. `run` waits
  // for it, so it must return soon after the writer said false.
  using StdinFeed = std::function<void(const std::function<bool(std::string_view bytes)>& write)>;
  StdinFeed feedStdin;

  // Start options for a child that must be killable as a whole tree: it then
  // leads a process group of its own (its pid is the group id), so
  // kill(-pid, SIGKILL) reaches it and everything it starts.
  bool newProcessGroup = false;
  int niceIncrement = 0;                  // added to the child's nice value
  std::vector<std::string> environment;   // "NAME=value", set over the inherited ones
  // Called with the child's pid right after the start, before any output is read.
  std::function<void(int pid)> onStarted;
  // Called once the child has ended (exited or killed) and before it is
  // reaped: its pid, and so its process group id, cannot be reused meanwhile.
  std::function<void()> beforeReap;
};

struct ProcessResult {
  bool started = false;     // false: the program could not be started
  int startErrno = 0;       // errno of the failed start (ENOENT, EACCES, ...)
  int exitCode = -1;        // exit status when it exited normally, else -1
  int termSignal = 0;       // signal that ended it, else 0
  bool timedOut = false;
  bool idleTimedOut = false;
  bool outputLimitHit = false;
  bool cancelled = false;
  bool stoppedByReader = false;
  std::string out;          // stdout (empty when streamed through onStdout)
  std::string err;          // the last `stderrKeep` bytes of stderr
  std::chrono::milliseconds elapsed{0};

  // Stopped by a limit, the cancel token or the reader (its exit status may
  // still read 0 when it ended just before the kill).
  bool stoppedEarly() const {
    return timedOut || idleTimedOut || outputLimitHit || cancelled || stoppedByReader;
  }
  // Exited on its own with status 0.
  bool succeeded() const { return started && exitCode == 0 && !stoppedEarly(); }
  // Out of time or of processes: says how busy the machine was, not what the child was given.
  bool outOfMachine() const;
};

class ProcessRunner {
 public:
  virtual ~ProcessRunner() = default;
  virtual ProcessResult run(const ProcessRequest& request) = 0;
};

class SystemProcessRunner : public ProcessRunner {
 public:
  ProcessResult run(const ProcessRequest& request) override;
};

// The process-wide real runner.
ProcessRunner& systemProcessRunner();

// Runs a short query; one that ran out of time or processes on a busy machine runs once more
// with four times the time, so load alone does not turn into a verdict on a file.
ProcessResult runQueryPatiently(ProcessRunner& runner, ProcessRequest request);

// Resolves a bare program name through PATH (as execvp would); a name with a
// slash is returned as it is. Empty when nothing executable is found.
std::string resolveProgram(const std::string& name);

}  // namespace corvanite
