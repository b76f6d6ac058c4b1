#include "engine/base/process-runner.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "engine/base/fd-write.h"

extern char** environ;

namespace corvanite {
namespace {

using Clock = std::chrono::steady_clock;

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// The child moves its descriptors onto 0-2 with dup2; a source already sitting
// on 0-2 (the engine closed its own standard streams) would be overwritten.
bool moveAboveStandard(Fd& fd) {
  if (fd.get() > 2) return true;
  int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3);
  if (moved < 0) return false;
  fd.reset(moved);
  return true;
}

bool makePipe(Fd& readEnd, Fd& writeEnd) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  readEnd.reset(fds[0]);
  writeEnd.reset(fds[1]);
  return moveAboveStandard(readEnd) && moveAboveStandard(writeEnd);
}

// Everything the child needs, prepared by the parent: after clone the child
// may only make async-signal-safe calls.
struct ChildSetup {
  const char* path = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  int stdinFd = -1;
  int stdoutFd = -1;
  int stderrFd = -1;
  int execErrFd = -1;
  pid_t parentPid = 0;
  int fallbackMaxFd = 1024;
  bool newProcessGroup = false;
  int niceIncrement = 0;
};

// The child runs on the stack given to clone, which AddressSanitizer does not
// know: its bookkeeping at a call that never returns reads past that stack
// (google/sanitizers issue 189), and instrumented frames there leave poisoned
// shadow behind that a later buffer mapped at the same address trips over.
// The child's few calls are left uninstrumented.
#define CORVANITE_ON_CLONE_STACK __attribute__((no_sanitize("address")))

[[noreturn]] CORVANITE_ON_CLONE_STACK void childFail(const ChildSetup& s) {
  int e = errno;
  ssize_t ignored = ::write(s.execErrFd, &e, sizeof e);
  (void)ignored;
  ::_exit(127);
}

CORVANITE_ON_CLONE_STACK int childMain(void* arg) {
  const ChildSetup& s = *static_cast<const ChildSetup*>(arg);

  // Every signal is still blocked (the parent blocked them around clone), so
  // none of the engine's handlers can run on this shared memory.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &dfl, nullptr);
  }

  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) childFail(s);
  // The starter may have died before the line above took effect.
  if (::getppid() != s.parentPid) ::_exit(127);
  if (s.newProcessGroup && ::setpgid(0, 0) != 0) childFail(s);
  // Lowering the priority cannot fail for lack of rights; other errors are harmless.
  if (s.niceIncrement != 0) (void)::nice(s.niceIncrement);

  if (::dup2(s.stdinFd, 0) < 0 || ::dup2(s.stdoutFd, 1) < 0 || ::dup2(s.stderrFd, 2) < 0) {
    childFail(s);
  }
  // Keep the exec-error pipe on 3 (close-on-exec) and close everything above.
  int errFd = s.execErrFd;
  if (errFd != 3) {
    if (::dup3(errFd, 3, O_CLOEXEC) < 0) childFail(s);
    errFd = 3;
  }
  ChildSetup moved = s;
  moved.execErrFd = errFd;
  if (::syscall(SYS_close_range, 4U, ~0U, 0U) != 0) {
    for (int fd = 4; fd < s.fallbackMaxFd; ++fd) ::close(fd);
  }

  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);

  ::execve(s.path, s.argv, s.envp);
  childFail(moved);
}

void ignoreSigpipeOnce() {
  static std::once_flag once;
  std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

int fallbackMaxFd() {
  struct rlimit lim {};
  if (::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY) {
    return static_cast<int>(std::min<rlim_t>(lim.rlim_cur, INT_MAX));
  }
  return 65536;
}

std::chrono::milliseconds sinceMs(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

// The inherited environment with `overrides` ("NAME=value") set over it.
std::vector<std::string> mergedEnvironment(const std::vector<std::string>& overrides) {
  auto nameOf = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
  std::vector<std::string> out;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view entry(*e);
    bool replaced = std::any_of(overrides.begin(), overrides.end(), [&](const std::string& o) {
      return nameOf(o) == nameOf(entry);
    });
    if (!replaced) out.emplace_back(entry);
  }
  out.insert(out.end(), overrides.begin(), overrides.end());
  return out;
}

// Starts the child; on success returns its pid, else -1 with `startErrno` set.
pid_t spawnChild(const std::string& path, const ProcessRequest& request, int stdinFd,
                 int stdoutFd, int stderrFd, int& startErrno) {
  const std::vector<std::string>& args = request.argv;
  Fd errRead, errWrite;
  if (!makePipe(errRead, errWrite)) {
    startErrno = errno;
    return -1;
  }

  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  ChildSetup setup;
  setup.path = path.c_str();
  setup.argv = argv.data();
  std::vector<std::string> envText;
  std::vector<char*> envp;
  if (request.environment.empty()) {
    setup.envp = environ;
  } else {
    envText = mergedEnvironment(request.environment);
    for (std::string& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);
    setup.envp = envp.data();
  }
  setup.newProcessGroup = request.newProcessGroup;
  setup.niceIncrement = request.niceIncrement;
  setup.stdinFd = stdinFd;
  setup.stdoutFd = stdoutFd;
  setup.stderrFd = stderrFd;
  setup.execErrFd = errWrite.get();
  setup.parentPid = ::getpid();
  setup.fallbackMaxFd = fallbackMaxFd();

  // The child shares our memory until it execs (as posix_spawn does), so it
  // runs on a stack of its own and this thread waits for the exec.
  constexpr std::size_t kStackBytes = 256 * 1024;
  void* stack = ::mmap(nullptr, kStackBytes, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (stack == MAP_FAILED) {
    startErrno = errno;
    return -1;
  }
  sigset_t all, old;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  pid_t pid = ::clone(childMain, static_cast<char*>(stack) + kStackBytes,
                      CLONE_VM | CLONE_VFORK | SIGCHLD, &setup);
  int cloneErrno = errno;
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ::munmap(stack, kStackBytes);
  if (pid < 0) {
    startErrno = cloneErrno;
    return -1;
  }

  errWrite.reset();
  int childErrno = 0;
  ssize_t n;
  do {
    n = ::read(errRead.get(), &childErrno, sizeof childErrno);
  } while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(sizeof childErrno)) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    startErrno = childErrno != 0 ? childErrno : ECHILD;
    return -1;
  }
  return pid;
}

// Kills and reaps the child on every way out of `run`, including a throwing
// stdout reader.
class ChildGuard {
 public:
  explicit ChildGuard(pid_t pid) : pid_(pid) {}
  ChildGuard(const ChildGuard&) = delete;
  ChildGuard& operator=(const ChildGuard&) = delete;
  ~ChildGuard() {
    if (pid_ > 0) {
      kill();
      reap();
    }
  }
  void kill() {
    if (pid_ > 0 && !killed_) {
      ::kill(pid_, SIGKILL);
      killed_ = true;
    }
  }
  int reap() {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0) {
      if (errno != EINTR) {
        status = -1;
        break;
      }
    }
    pid_ = -1;
    return status;
  }

 private:
  pid_t pid_;
  bool killed_ = false;
};

}  // namespace

std::string resolveProgram(const std::string& name) {
  if (name.empty()) return {};
  if (name.find('/') != std::string::npos) return name;
  const char* pathEnv = std::getenv("PATH");
  std::string_view dirs = pathEnv != nullptr ? pathEnv : "/bin:/usr/bin";
  while (true) {
    std::size_t colon = dirs.find(':');
    std::string_view dir = dirs.substr(0, colon);
    std::string candidate = dir.empty() ? std::string(".") : std::string(dir);
    candidate += '/';
    candidate += name;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::faccessat(AT_FDCWD, candidate.c_str(), X_OK, AT_EACCESS) == 0) {
      return candidate;
    }
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return {};
}

ProcessResult SystemProcessRunner::run(const ProcessRequest& request) {
  ignoreSigpipeOnce();
  const Clock::time_point start = Clock::now();
  ProcessResult result;

  if (request.argv.empty()) {
    result.startErrno = EINVAL;
    return result;
  }
  // Work asked for after a cancel never starts.
  if (request.cancel && request.cancel->isCancelled()) {
    result.cancelled = true;
    result.startErrno = ECANCELED;
    return result;
  }
  const std::string path = resolveProgram(request.argv[0]);
  if (path.empty()) {
    result.startErrno = ENOENT;
    return result;
  }

  const bool fed = static_cast<bool>(request.feedStdin);
  Fd in, inWrite, outRead, outWrite, errRead, errWrite;
  if (fed) {
    if (!makePipe(in, inWrite)) {
      result.startErrno = errno;
      return result;
    }
    // Room for a writer's burst while the child works (best effort).
    ::fcntl(inWrite.get(), F_SETPIPE_SZ, 1 << 20);
  } else {
    in.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  }
  if (!in.valid() || !moveAboveStandard(in) || !makePipe(outRead, outWrite) ||
      !makePipe(errRead, errWrite)) {
    result.startErrno = errno;
    return result;
  }

  pid_t pid = spawnChild(path, request, in.get(), outWrite.get(), errWrite.get(),
                         result.startErrno);
  in.reset();
  outWrite.reset();
  errWrite.reset();
  if (pid < 0) {
    result.elapsed = sinceMs(start);
    return result;
  }
  result.started = true;
  // Joined after the child is gone (the guard below is destroyed first): a
  // feeder blocked on a full pipe is then released by EPIPE.
  struct Feeder {
    std::thread thread;
    ~Feeder() {
      if (thread.joinable()) thread.join();
    }
  } feeder;
  ChildGuard child(pid);
  if (fed) {
    // The feeder owns the writer's end and closes it when it is done.
    const int writeFd = inWrite.release();
    try {
      feeder.thread = std::thread([&request, writeFd] {
        const Fd fd(writeFd);
        const std::function<bool(std::string_view)> write = [&](std::string_view bytes) {
          return writeAll(fd.get(), bytes) == 0;
        };
        try {
          request.feedStdin(write);
        } catch (...) {
          // The child sees the end of its input; its own exit says the rest.
        }
      });
    } catch (const std::system_error&) {
      ::close(writeFd);  // no thread: the child sees an empty input
    }
  }
  if (request.onStarted) request.onStarted(static_cast<int>(pid));

  ::fcntl(outRead.get(), F_SETFL, ::fcntl(outRead.get(), F_GETFL) | O_NONBLOCK);
  ::fcntl(errRead.get(), F_SETFL, ::fcntl(errRead.get(), F_GETFL) | O_NONBLOCK);
  // Tells us when the child itself has exited, even if something it started
  // still holds the pipes open.
  Fd pidFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));

  const bool streaming = static_cast<bool>(request.onStdout);
  const bool hasCancel = static_cast<bool>(request.cancel);
  const auto cancelPoll = std::max(request.cancelPoll, std::chrono::milliseconds(1));
  const Clock::time_point deadline = start + request.timeLimit;
  Clock::time_point lastActivity = Clock::now();
  std::size_t outBytes = 0;
  bool stop = false;

  // Takes one chunk of standard output; false when the child must stop.
  auto takeStdout = [&](const char* data, std::size_t n) -> bool {
    std::size_t keep = n;
    bool overLimit = false;
    if (request.outputLimit > 0 && outBytes + n > request.outputLimit) {
      keep = request.outputLimit - outBytes;
      overLimit = true;
    }
    outBytes += keep;
    if (keep > 0) {
      if (streaming) {
        if (!request.onStdout(std::string_view(data, keep))) {
          result.stoppedByReader = true;
          return false;
        }
      } else {
        result.out.append(data, keep);
      }
    }
    if (overLimit) {
      result.outputLimitHit = true;
      return false;
    }
    return true;
  };
  auto takeStderr = [&](const char* data, std::size_t n) {
    if (request.stderrKeep == 0) return;
    result.err.append(data, n);
    // Trim in batches so a chatty child costs linear time.
    if (result.err.size() / 2 > request.stderrKeep) {
      result.err.erase(0, result.err.size() - request.stderrKeep);
    }
  };

  std::array<char, 64 * 1024> buffer;
  // Reads once from an open pipe; returns bytes read, 0 at end, -1 when empty.
  auto readPipe = [&](Fd& fd, bool isStdout) -> ssize_t {
    ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return -1;
    if (n <= 0) {
      fd.reset();
      return 0;
    }
    lastActivity = Clock::now();
    if (isStdout) {
      if (!takeStdout(buffer.data(), static_cast<std::size_t>(n))) stop = true;
    } else {
      takeStderr(buffer.data(), static_cast<std::size_t>(n));
    }
    return n;
  };

  bool exited = false;
  bool waitFailed = false;
  // Without a pidfd (kernels before 5.3) the child is checked every 10 ms.
  const bool pollExit = !pidFd.valid();
  auto childHasExited = [&] {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid;
  };
  while (!stop && !exited) {
    if (hasCancel && request.cancel->isCancelled()) {
      result.cancelled = true;
      break;
    }
    const Clock::time_point now = Clock::now();
    if (request.timeLimit.count() > 0 && now >= deadline) {
      result.timedOut = true;
      break;
    }
    const Clock::time_point idleDeadline = lastActivity + request.idleLimit;
    if (request.idleLimit.count() > 0 && now >= idleDeadline) {
      result.idleTimedOut = true;
      break;
    }

    Clock::duration wait = Clock::duration::max();
    if (request.timeLimit.count() > 0) wait = std::min(wait, deadline - now);
    if (request.idleLimit.count() > 0) wait = std::min(wait, idleDeadline - now);
    if (hasCancel) wait = std::min<Clock::duration>(wait, cancelPoll);
    int timeoutMs = -1;
    if (wait != Clock::duration::max()) {
      auto ms = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
      timeoutMs = static_cast<int>(std::clamp<long long>(ms, 0, INT_MAX));
    }

    std::array<pollfd, 3> fds{};
    nfds_t count = 0;
    int outSlot = -1, errSlot = -1, pidSlot = -1;
    if (outRead.valid()) {
      outSlot = static_cast<int>(count);
      fds[count++] = {outRead.get(), POLLIN, 0};
    }
    if (errRead.valid()) {
      errSlot = static_cast<int>(count);
      fds[count++] = {errRead.get(), POLLIN, 0};
    }
    if (pidFd.valid()) {
      pidSlot = static_cast<int>(count);
      fds[count++] = {pidFd.get(), POLLIN, 0};
    }
    if (pollExit) timeoutMs = timeoutMs < 0 ? 10 : std::min(timeoutMs, 10);
    int ready = ::poll(fds.data(), count, timeoutMs);
    if (ready < 0) {
      if (errno == EINTR) continue;
      waitFailed = true;  // cannot wait any more: kill rather than hang
      break;
    }
    if (pollExit && childHasExited()) exited = true;
    if (ready == 0) continue;
    if (outSlot >= 0 && fds[outSlot].revents != 0) readPipe(outRead, true);
    if (!stop && errSlot >= 0 && fds[errSlot].revents != 0) readPipe(errRead, false);
    if (pidSlot >= 0 && fds[pidSlot].revents != 0) exited = true;
  }

  if (exited && !stop) {
    // All the child wrote is already queued: take at most one pipe's worth,
    // so a descendant still writing cannot keep us here.
    for (auto [fd, isStdout] : {std::pair<Fd*, bool>{&outRead, true}, {&errRead, false}}) {
      if (!fd->valid()) continue;
      int capacity = ::fcntl(fd->get(), F_GETPIPE_SZ);
      std::size_t budget = capacity > 0 ? static_cast<std::size_t>(capacity) : 1u << 20;
      std::size_t taken = 0;
      while (fd->valid() && !stop && taken < budget) {
        ssize_t n = readPipe(*fd, isStdout);
        if (n <= 0) break;
        taken += static_cast<std::size_t>(n);
      }
    }
  }

  if (result.err.size() > request.stderrKeep) {
    result.err.erase(0, result.err.size() - request.stderrKeep);
  }
  if (stop || waitFailed || result.cancelled || result.timedOut || result.idleTimedOut) {
    child.kill();
  }
  outRead.reset();
  errRead.reset();
  if (request.beforeReap) {
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 &&
           errno == EINTR) {
    }
    request.beforeReap();
  }
  int status = child.reap();
  if (status != -1) {
    if (WIFEXITED(status)) {
      result.exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
      result.termSignal = WTERMSIG(status);
    }
  }
  result.elapsed = sinceMs(start);
  return result;
}

bool ProcessResult::outOfMachine() const {
  if (!started) return startErrno == EAGAIN || startErrno == ENOMEM;
  return timedOut;
}

ProcessResult runQueryPatiently(ProcessRunner& runner, ProcessRequest request) {
  ProcessResult result = runner.run(request);
  if (!result.outOfMachine() || result.cancelled) return result;
  request.timeLimit *= 4;
  return runner.run(request);
}

ProcessRunner& systemProcessRunner() {
  static SystemProcessRunner runner;
  return runner;
}

}  // namespace corvanite
