// One engine job, start to settle: the shell's `run_engine`.
//
// `executeEngineRun` checks and reserves the run id, finds the engine and
// the FFmpeg binaries folder, writes the job file into the application data
// folder's `jobs`, starts the engine (own process group, nice +10,
// NO_COLOR=1, the command and the job file path as its last two arguments),
// registers it in `Runs` (killing it at once when a cancel came first), hands every non-blank standard-output line to `onLine` the moment it
// is complete, and settles from the final line. It blocks the calling thread
// for the whole run; every `onLine` call happens before it returns. The job
// file is gone after a run that started; a crash appends a record to the
// engine log. Failures are rejection texts in the returned outcome; an
// `onLine` that throws ends the run ("engine run failed: ..."), engine
// killed and job file removed.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "desktop/shell/engine-output.h"
#include "desktop/shell/runs.h"

namespace corvanite::shell {

// Where the shell finds its parts. Linux form: the resource folder is the
// folder of the program itself, which holds `engine`, its worker and
// `binaries`.
struct ShellLocations {
  std::filesystem::path exeDir;       // empty: unknown
  std::filesystem::path resourceDir;  // empty: unknown
  std::string appVersion;
};

// The locations of the running program (/proc/self/exe).
ShellLocations currentLocations();

using LineSink = std::function<void(const std::string& runId, const std::string& line)>;

struct EngineRunRequest {
  std::string runId;
  std::string command;
  std::string jobText;
};

// Takes the run id in `runs` for a run about to start: "" or the refusal
// text ("invalid run id", "run id already running").
std::string reserveEngineRun(Runs& runs, const std::string& runId);

// Runs a job whose id `reserveEngineRun` took; the id is freed at its end,
// however it ends.
RunOutcome executeReservedRun(const ShellLocations& where, Runs& runs, const EngineRunRequest& request,
                              const LineSink& onLine);

// Both of the above.
RunOutcome executeEngineRun(const ShellLocations& where, Runs& runs, const EngineRunRequest& request,
                            const LineSink& onLine);

inline constexpr const char* kEngineProgram = "engine";
inline constexpr const char* kEngineEntry = "engine-worker";

}  // namespace corvanite::shell
