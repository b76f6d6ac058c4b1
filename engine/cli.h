// The engine's command line: `engine <command> <job file>`.
//
// `runEngine` reads the job file (JSON object), prints the protocol line,
// settles the runtimes and binaries folders, dispatches one of `runtime`,
// `scan`, `sync`, `export`, `waveform`, and ends with exactly one final line:
// the command's result ({`result`: true, ...}, exit 0) or an error
// ({`error`, `code`}, exit 1, also appended to the engine log). An unreadable
// job file gives only the "BAD_JOB" line. A failure escaping a command keeps
// its own code (`CodedError`, errno codes of the file layer) or becomes
// "CLI_CRASH".
#pragma once

#include <filesystem>
#include <string>

#include "engine/base/json-writer.h"
#include "engine/base/line-writer.h"

namespace corvanite::cli {

inline constexpr int kProtocol = 1;
inline constexpr const char* kEngineVersion = "0.1.0";

// What a command gets. It writes progress through `emit` and returns its
// final result line, or throws (CodedError for expected failures).
struct CommandContext {
  std::string command;
  Json job;  // always an object
  Json cfg;  // the job's cfg merged over the defaults, validated
  std::filesystem::path runtimesRoot;
  std::filesystem::path binariesRoot;
  LineWriter* out = nullptr;

  void emit(const Json& line) const { out->write(line); }
  void log(const Json& fields) const;
};

// Reads the JSON file named by the job's text field `key` (a report or a
// result); a missing path or file fails with the errno code, text that is not
// JSON escapes as CLI_CRASH.
Json readJobJsonFile(const Json& job, const char* key);

// Writes the final error line and the failure record, then ends the process
// with exit code 1 at once. Safe to call from any thread.
[[noreturn]] void die(const CommandContext& context, const std::string& code, const std::string& detail);

int runEngine(int argc, char** argv);

}  // namespace corvanite::cli
