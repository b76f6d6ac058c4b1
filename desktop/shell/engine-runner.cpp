/*
 * Takes one engine run from a run id to a settled outcome. executeReservedRun first locates the
 * programs and folders and writes the job file, returning a rejection at the first step that
 * fails. It then blocks in the process runner, whose callbacks feed the splitter, keep the final
 * line and tell Runs the pid. Runs is the state shared with whoever cancels, and the id must be
 * reserved in it beforehand, because the Reservation object gives it back on every way out.
 */
#include "desktop/shell/engine-runner.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <system_error>
#include <vector>

#include "desktop/common/identity.h"
#include "desktop/shell/app-data.h"
#include "desktop/shell/engine-job.h"
#include "engine/base/atomic-file.h"
#include "engine/base/process-runner.h"

namespace corvanite::shell {
namespace {

namespace fs = std::filesystem;

constexpr const char* kNoResourceDir = "unable to determine the resource folder";

// Tests the directory entry itself, so a dangling link counts as present. An entry that cannot be
// examined counts as absent, since the error code form does not throw.
bool hasEntry(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

// The first folder of `candidates` holding `entry`.
std::optional<fs::path> firstHolding(const std::vector<fs::path>& candidates, const char* entry) {
  for (const fs::path& folder : candidates) {
    // An empty folder is skipped because joining it with the entry would give a relative path,
    // looked up in the current folder.
    if (!folder.empty() && hasEntry(folder / entry)) return folder;
  }
  return std::nullopt;
}

// Best effort: a log that cannot be created or opened is passed over silently, so the run's
// outcome does not depend on it.
void appendCrashRecord(const fs::path& appData, const std::string& command,
                       const std::string& stderrText) {
  std::error_code ec;
  const fs::path logs = appData / "runtimes" / "logs";
  fs::create_directories(logs, ec);
  if (ec) return;
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const std::string line =
      crashRecordLine(command, stderrText, std::chrono::duration_cast<std::chrono::seconds>(now).count());
  // O_APPEND places the record at the current end of the file even when another run is logging
  // too, and O_NOFOLLOW makes the open fail if engine.log is a link.
  int fd = ::open((logs / "engine.log").c_str(),
                  O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return;
  ssize_t written = ::write(fd, line.data(), line.size());
  (void)written;
  ::close(fd);
}

RunOutcome reject(std::string text) {
  // resolved and crashRecord keep their false defaults, so a rejection made here never writes to
  // the engine log.
  RunOutcome out;
  out.value = std::move(text);
  return out;
}

// Frees the run id however the run ends.
class Reservation {
 public:
  Reservation(Runs& runs, std::string id) : runs_(runs), id_(std::move(id)) {}
  ~Reservation() { runs_.remove(id_); }
  // A copy would remove the same id a second time, perhaps after a new run had taken it.
  Reservation(const Reservation&) = delete;
  Reservation& operator=(const Reservation&) = delete;

 private:
  Runs& runs_;
  std::string id_;
};

}  // namespace

ShellLocations currentLocations() {
  ShellLocations where;
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  // If the link cannot be read, both folders stay empty, and executeReservedRun refuses on the
  // empty resource folder.
  if (!ec) {
    where.exeDir = exe.parent_path();
    where.resourceDir = where.exeDir;
  }
  where.appVersion = std::string(desktop::kVersion);
  return where;
}

std::string reserveEngineRun(Runs& runs, const std::string& runId) {
  // The format is checked first, so a malformed id never enters runs.
  if (!isValidRunId(runId)) return "invalid run id";
  if (!runs.reserve(runId)) return "run id already running";
  return {};
}

RunOutcome executeEngineRun(const ShellLocations& where, Runs& runs, const EngineRunRequest& request,
                            const LineSink& onLine) {
  std::string refused = reserveEngineRun(runs, request.runId);
  if (!refused.empty()) return reject(std::move(refused));
  return executeReservedRun(where, runs, request, onLine);
}

RunOutcome executeReservedRun(const ShellLocations& where, Runs& runs, const EngineRunRequest& request,
                              const LineSink& onLine) {
  const std::string& runId = request.runId;
  // Declared before the first check so that the early returns below free the id as well.
  Reservation reservation(runs, runId);

  // 1. The engine program.
  if (where.resourceDir.empty()) return reject(kNoResourceDir);
  const fs::path res = where.resourceDir;
  auto engineDir = firstHolding({where.exeDir, res / "binaries", res / "resources" / "binaries"},
                                kEngineProgram);
  if (!engineDir) return reject("ENGINE_RUNTIME_MISSING");
  // 2. The engine's own parts (one executable here: its sync worker beside it).
  if (!firstHolding({res, res / "resources"}, kEngineEntry)) return reject("ENGINE_MISSING");
  // 3. The application data folder.
  PathOrError appData = appDataRoot();
  if (!appData.ok()) return reject(appData.error);
  // 4. The job.
  JobPaths paths;
  paths.runtimesRoot = (appData.path / "runtimes").string();
  paths.appVersion = where.appVersion;
  paths.findBinariesRoot = [&](std::string& out) {
    // Unlike the engine search, this one leaves out exeDir itself. On failure the output text
    // stays untouched and empty, which completeJob turns into "FFMPEG_MISSING".
    auto found = firstHolding({res / "binaries", res / "resources" / "binaries"}, "ffmpeg");
    if (!found) return false;
    out = found->string();
    return true;
  };
  CompletedJob job = completeJob(request.jobText, paths);
  if (!job.error.empty()) return reject(job.error);
  // 5. The job file.
  const fs::path jobsDir = appData.path / "jobs";
  std::error_code ec;
  fs::create_directories(jobsDir, ec);
  if (ec) return reject(ec.message());
  // The id becomes a file name here; the check made when it was reserved allows no slash, so the
  // path stays inside the jobs folder.
  const fs::path jobFile = jobsDir / (runId + ".json");
  AtomicWriteOptions writeOptions;
  writeOptions.flush = false;  // lives only as long as the run
  if (auto failure = writeFileAtomic(jobFile, jobFileText(job.job), writeOptions)) {
    return reject(failure->detail);
  }

  // 6-11. Start, register, read, wait, clean up.
  std::optional<Json> finalLine;
  LineSplitter splitter;
  // A later line with a result or error replaces an earlier one, so the last such line settles the
  // run. Those lines are passed to onLine like the others.
  auto takeLine = [&](const std::string& line) {
    if (isBlankLine(line)) return;
    if (auto final = finalLineOf(line)) finalLine = std::move(final);
    onLine(runId, line);
  };
  ProcessRequest spawn;
  spawn.argv = {(*engineDir / kEngineProgram).string(), request.command, jobFile.string()};
  spawn.environment = {"NO_COLOR=1"};
  spawn.newProcessGroup = true;
  spawn.niceIncrement = 10;
  spawn.onStarted = [&](int pid) {
    // A cancel that came before the start is honoured now.
    if (runs.registerPid(runId, pid)) killProcessTree(pid);
  };
  spawn.onStdout = [&](std::string_view chunk) {
    for (const std::string& line : splitter.feed(chunk)) takeLine(line);
    return true;
  };
  // Unregister while the ended engine still holds its pid: a cancel racing
  // with the end can never reach a process that took the number over.
  spawn.beforeReap = [&] { runs.registerPid(runId, 0); };
  ProcessResult result;
  try {
    result = systemProcessRunner().run(spawn);
  } catch (const std::exception& e) {
    // The line sink failed: the runner has killed and reaped the engine.
    fs::remove(jobFile, ec);
    return reject(std::string("engine run failed: ") + e.what());
  }
  if (!result.started) {
    return reject("spawn failed: " + std::string(std::strerror(result.startErrno)));
  }
  // An engine may end without a newline after its last line; without this step a final line left
  // in the splitter would be lost and the run settled as a crash.
  if (auto last = splitter.finish()) takeLine(*last);
  // Read while the id is still reserved, as the Reservation removes it from runs on return.
  const bool wasCancelled = runs.isCancelled(runId);
  fs::remove(jobFile, ec);

  RunOutcome outcome =
      settleRun(finalLine, wasCancelled, result.err, result.exitCode, result.termSignal);
  if (outcome.crashRecord) appendCrashRecord(appData.path, request.command, outcome.stderrText);
  return outcome;
}

}  // namespace corvanite::shell
