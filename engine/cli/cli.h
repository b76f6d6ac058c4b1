// The engine's command line: `engine <command> <job file>`.
//
// `runEngine` reads the job file (JSON object), prints the protocol line,
// settles the runtimes and binaries folders, dispatches one of `runtime`,
// `scan`, `sync`, `export`, `waveform`, and ends with exactly one final line:
// the command's result ({`result`: true, ...}, exit 0) or an error
// ({`error`, `code`}, exit 1, also appended to the engine log). A job file
// that cannot be read (a FIFO or device is refused without waiting), does not
// parse, or has a key of the wrong type gives only the "BAD_JOB" line. A
// runtimes folder that cannot be a folder ends with its errno code. Every run
// first sweeps temporaries of dead runs from the runtimes folder. A failure
// escaping a command keeps its own code (`CodedError`, errno codes of the
// file layer) or becomes "CLI_CRASH".
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "engine/base/folder-ingest-entry.h"
#include "engine/base/inventory-report.h"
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
  // Called once by `die` before the error line: a command undoes what it made.
  std::function<void()> onFailure;

  void emit(const Json& line) const { out->write(line); }
  void log(const Json& fields) const;
};

// Reads the JSON object file named by the job's text field `key` (a report or
// a result); a missing path or file fails with the errno code, anything but a
// JSON object with `unreadableCode` ("REPORT_UNREADABLE", "RESULT_UNREADABLE").
Json readJobJsonFile(const Json& job, const char* key, const char* unreadableCode);

// Ends the run with "MEDIA_CHANGED" naming the files (their relative paths in
// `files`) when any included media file of `entries` whose path is not in
// `ignoredPaths` is gone or has another size or modification time than the
// scan saw; `since` ends the first words ("media changed since the scan").
// With `notAfterMs`, a file modified after that time is changed too.
void refuseChangedMedia(const CommandContext& context, const std::vector<folder_ingest::InventoryEntry>& entries,
                        const std::set<std::string>& ignoredPaths, const std::string& since,
                        std::optional<double> notAfterMs = std::nullopt);

// The inventory report a sync or an export reads, and its fingerprint. Besides
// the failures of `readJobJsonFile`, a report without a list of entries, or
// with an empty one, is "REPORT_UNREADABLE": it is no inventory of a shoot,
// and going on would sync or export nothing as if it were an empty day.
struct InventoryReportFile {
  folder_ingest::InventoryReport report;
  std::string fingerprint;  // folder_ingest::reportFingerprint
};
InventoryReportFile readInventoryReportFile(const Json& job);

// Runs the context's `onFailure`, writes the final error line (with `files`
// when it is a non-empty list) and the failure record, then ends the process
// with exit code 1 at once.
[[noreturn]] void die(const CommandContext& context, const std::string& code, const std::string& detail,
                      const Json& files = Json());

int runEngine(int argc, char** argv);

}  // namespace corvanite::cli
