/*
 * Takes one engine run from its arguments to its final line, and holds the helpers that commands
 * share for reading reports, refusing changed media and failing. runEngine fills a CommandContext
 * step by step, looks the command up in a table and calls it with that context. Failures meet in
 * die, either called directly or reached when an exception leaves a command and is turned into a
 * code. The order of the setup matters, because logging and the commands rely on the settled
 * folders.
 */
#include "engine/cli/cli.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iostream>
#include <system_error>
#include <unistd.h>

#include "engine/base/atomic-file.h"
#include "engine/base/failure.h"
#include "engine/base/runtimes.h"
#include "engine/cli/cli-commands.h"
#include "engine/cli/engine-config.h"
#include "engine/cli/engine-log.h"
#include "engine/cli/job-keys.h"
#include "engine/cli/stale-temps.h"
#include "engine/media/ffmpeg-tools.h"
#include "engine/media/media-changes.h"

namespace corvanite::cli {
namespace {

namespace fs = std::filesystem;

using CommandFn = Json (*)(CommandContext&);

struct CommandEntry {
  const char* name;
  CommandFn run;
  // When false, the merged cfg is not validated, so a bad cfg in the job cannot stop that command.
  bool readsCfg;
};

// A new command needs an entry here to be reachable; its name is matched exactly, including case.
constexpr CommandEntry kCommands[] = {
    {"runtime", runRuntime, false}, {"scan", runScan, false},         {"sync", runSync, true},
    {"export", runExport, false},   {"waveform", runWaveform, true},
};

const CommandEntry* findCommand(const std::string& name) {
  for (const auto& entry : kCommands) {
    if (name == entry.name) return &entry;
  }
  return nullptr;
}

// A folder that is missing, empty or not text in the job falls back to the default without an
// error.
fs::path settledFolder(const Json& job, const char* key, const fs::path& fallback) {
  if (job.contains(key) && job.at(key).is_string() && !job.at(key).get_ref<const std::string&>().empty()) {
    return fs::path(job.at(key).get<std::string>());
  }
  return fallback;
}

struct Escaped {
  std::string code;
  std::string detail;
};

// Turns any exception into a code and a message. The handlers run from the most derived type to
// the most general: filesystem_error is a system_error, and both are std::exception, so another
// order would hide the specific codes.
Escaped describe(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const CodedError& e) {
    return {e.code(), e.what()};
  } catch (const fs::filesystem_error& e) {
    return {errnoCode(e.code().value()), e.what()};
  } catch (const std::system_error& e) {
    // Only these two categories hold errno numbers. A stream failure, for example, has the value 1
    // in its own category and would otherwise be reported as EPERM.
    if (e.code().category() == std::generic_category() || e.code().category() == std::system_category()) {
      return {errnoCode(e.code().value()), e.what()};
    }
    return {"CLI_CRASH", e.what()};
  } catch (const std::exception& e) {
    return {"CLI_CRASH", e.what()};
  } catch (...) {
    return {"CLI_CRASH", "unknown failure"};
  }
}

// Creates the runtimes folder with its parents; a path that is not a folder
// (a file, below a file, a device) fails with its errno code.
std::optional<Failure> prepareRuntimesFolder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  const auto status = fs::status(folder, ec);
  // The folder itself is the test, not the error of the creation, so a folder that already exists
  // passes. status follows links, so a link to a folder passes too.
  if (fs::is_directory(status)) return std::nullopt;
  std::error_code created;
  // Tried again only to learn the reason, as status has overwritten the first error. No error, or
  // EEXIST, means that something other than a folder has the name, which is reported as ENOTDIR.
  fs::create_directories(folder, created);
  int err = ENOTDIR;
  if (created && created.value() != EEXIST) err = created.value();
  return Failure{errnoCode(err), "runtimes folder unusable: " + folder.string() + ": " + std::strerror(err)};
}

}  // namespace

Json readJobJsonFile(const Json& job, const char* key, const char* unreadableCode) {
  // A missing, empty or non-text path gives the same code as a file that does not exist, so
  // callers handle one case.
  if (!job.contains(key) || !job.at(key).is_string() || job.at(key).get_ref<const std::string&>().empty()) {
    throw CodedError("ENOENT", std::string(key) + " is missing");
  }
  const std::string path = job.at(key).get<std::string>();
  auto text = readFileText(path);
  // A file that cannot be read keeps its own error code; unreadableCode is for content that was
  // read but is not a JSON object.
  if (!text.ok()) throw CodedError(text.failure().code, text.failure().detail);
  Json parsed;
  try {
    parsed = parseJson(*text);
  } catch (const std::exception& e) {
    throw CodedError(unreadableCode, std::string(key) + " " + path + " is not JSON: " + e.what());
  }
  if (!parsed.is_object()) throw CodedError(unreadableCode, std::string(key) + " " + path + " is not a JSON object");
  return parsed;
}

InventoryReportFile readInventoryReportFile(const Json& job) {
  const Json read = readJobJsonFile(job, "reportPath", "REPORT_UNREADABLE");
  // The fingerprint is computed from the JSON as read, not from the converted report.
  InventoryReportFile file{folder_ingest::inventoryReportFromJson(read), folder_ingest::reportFingerprint(read)};
  if (!file.report.entriesListed || file.report.entries.empty()) {
    throw CodedError("REPORT_UNREADABLE",
                     "reportPath " + job.at("reportPath").get<std::string>() +
                         (file.report.entriesListed ? " lists no files" : " is not an inventory (no list of entries)"));
  }
  return file;
}

void refuseChangedMedia(const CommandContext& context, const std::vector<folder_ingest::InventoryEntry>& entries,
                        const std::set<std::string>& ignoredPaths, const std::string& since,
                        std::optional<double> notAfterMs) {
  // Returns quietly when nothing changed; otherwise the run ends here and the caller does not
  // continue.
  const auto changed = changedMedia(entries, ignoredPaths, notAfterMs);
  if (changed.empty()) return;
  std::string detail = "media changed since the " + since + ":";
  Json files = Json::array();
  for (std::size_t i = 0; i < changed.size(); ++i) {
    // Builds one sentence from the changes: two files a and b give "...since the scan: a (...), b
    // (...)".
    detail += (i ? ", " : " ") + changed[i].relativePath + " (" + changed[i].what + ")";
    files.push_back(changed[i].relativePath);
  }
  die(context, "MEDIA_CHANGED", detail, files);
}

void CommandContext::log(const Json& fields) const { appendEngineLog(runtimesRoot, command, fields); }

void die(const CommandContext& context, const std::string& code, const std::string& detail, const Json& files) {
  // exchange returns the old value, so exactly one thread gets past this. onFailure must not call
  // die itself: the flag is already set, and the thread would wait for ever.
  static std::atomic<bool> dying{false};
  if (dying.exchange(true)) {
    // Another thread is already ending the run; its line is the final one.
    for (;;) ::pause();
  }
  if (context.onFailure) {
    // An exception from the undo step is dropped, so the error line is still written.
    try {
      context.onFailure();
    } catch (...) {
    }
  }
  Json record;
  record["error"] = code;
  record["detail"] = detail.empty() ? Json() : Json(detail);
  context.log(record);
  Json line;
  // An empty detail puts the code in its place, so the line always has a message; the log record
  // has null there instead.
  line["error"] = detail.empty() ? code : detail;
  line["code"] = code;
  if (files.is_array() && !files.empty()) line["files"] = files;
  context.emit(line);
  // Ends without running destructors or exit handlers, so cleanup that must happen on failure
  // belongs in onFailure.
  std::_Exit(1);
}

// An unusable tool is no failure here: the command still succeeds and reports it as false in the
// Ok fields.
Json runRuntime(CommandContext& context) {
  const std::string ffmpeg = envelope::ffmpegPath();
  const std::string ffprobe = envelope::ffprobePath();
  Json result;
  result["result"] = true;
  result["ffmpeg"] = ffmpeg;
  result["ffprobe"] = ffprobe;
  result["ffmpegOk"] = envelope::toolUsable(ffmpeg);
  result["ffprobeOk"] = envelope::toolUsable(ffprobe);
  result["runtime"] = std::string("corvanite-engine ") + kEngineVersion + " (C++, " + envelope::platformArch() + ")";
  result["runtimesRoot"] = context.runtimesRoot.string();
  result["binariesRoot"] = context.binariesRoot.string();
  result["platformArch"] = envelope::platformArch();
  return result;
}

int runEngine(int argc, char** argv) {
  // Static, so the writer lives until the process ends and the pointer in the context stays valid.
  static LineWriter out(STDOUT_FILENO);
  CommandContext context;
  context.out = &out;
  const bool hasCommand = argc > 1;
  context.command = hasCommand ? argv[1] : "";
  // A default for now, so that a failure while reading the job already has a log to go to; the
  // job's own folder replaces it below.
  context.runtimesRoot = runtimes::defaultRuntimesRoot();
  context.job = Json::object();

  if (argc > 2) {
    auto text = readFileText(argv[2]);
    if (!text.ok()) die(context, "BAD_JOB", "job unreadable: " + text.failure().detail);
    try {
      context.job = parseJson(*text);
    } catch (const std::exception& e) {
      die(context, "BAD_JOB", std::string("job unreadable: ") + e.what());
    }
    if (!context.job.is_object()) die(context, "BAD_JOB", "job unreadable: the job is not a JSON object");
    if (auto problem = checkJobKeys(context.job)) die(context, "BAD_JOB", "job unreadable: " + *problem);
  }

  // Built only once the job has passed its checks, so a bad job produces no protocol line before
  // its error.
  Json protocol;
  protocol["protocol"] = kProtocol;
  if (hasCommand) protocol["command"] = context.command;
  protocol["pid"] = static_cast<std::int64_t>(::getpid());
  out.write(protocol);

  context.runtimesRoot = settledFolder(context.job, "runtimesRoot", runtimes::defaultRuntimesRoot());
  context.binariesRoot = settledFolder(context.job, "binariesRoot", runtimes::defaultBinariesRoot());
  // Must come before the install, the sweep and the log calls below, which all use this folder.
  if (auto unusable = prepareRuntimesFolder(context.runtimesRoot)) die(context, unusable->code, unusable->detail);
  runtimes::install(context.binariesRoot, context.runtimesRoot);
  sweepRuntimes(context.runtimesRoot);
  // A refused tool is only logged and does not end the run.
  for (const auto& refused : envelope::refusedTools()) {
    context.log(Json{{"warning", "BINARIES_UNTRUSTED"}, {"tool", refused.path}, {"detail", refused.reason}});
  }

  const CommandEntry* entry = findCommand(context.command);
  // Looked up after the folders are settled, so the failure is logged in the job's own runtimes
  // folder. A run without a command searches for empty text, which matches no entry.
  if (!entry) die(context, "UNKNOWN_COMMAND", hasCommand ? context.command : "no command given");

  context.cfg = mergeConfig(context.job.contains("cfg") ? context.job.at("cfg") : Json());
  if (entry->readsCfg) {
    if (auto failure = validateConfig(context.cfg)) die(context, failure->code, failure->detail);
  }

  Json result;
  try {
    result = entry->run(context);
  } catch (...) {
    // die does not return, so the line after this block is reached only with a result from the
    // command.
    const Escaped escaped = describe(std::current_exception());
    die(context, escaped.code, escaped.detail);
  }
  out.write(result);
  return 0;
}

}  // namespace corvanite::cli
