// The `sync` command: inventory report in, completed plan and timeline out,
// with the analysis done by the sync worker as a child process.
#include <cmath>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <regex>
#include <set>
#include <unistd.h>

#include "engine/base/atomic-file.h"
#include "engine/base/failure.h"
#include "engine/base/process-runner.h"
#include "engine/base/sequence-rate.h"
#include "engine/base/runtimes.h"
#include "engine/cli/cli-commands.h"
#include "engine/cli/cli-sync-relay.h"
#include "engine/core/plan-adapters.h"
#include "engine/media/disk-full.h"
#include "engine/core/plan-sources.h"
#include "engine/timeline/sync-finish.h"

namespace corvanite::cli {
namespace {

namespace fs = std::filesystem;

// An order that is missing, not text or not one of the two names becomes "auto" without an error.
std::string clipOrderOf(const Json& job) {
  if (job.contains("clipOrder") && job.at("clipOrder").is_string()) {
    const auto& order = job.at("clipOrder").get_ref<const std::string&>();
    if (order == "audio" || order == "name") return order;
  }
  return "auto";
}

// Job ids name files: only a plain, bounded file-name stem is accepted.
bool isSafeJobId(const std::string& id) {
  static const std::regex pattern("[A-Za-z0-9._-]{1,128}");
  // The pattern has no slash, so an id cannot lead out of the jobs folder. It also needs at least
  // one character, which makes front() valid on the right of the &&.
  return std::regex_match(id, pattern) && id.front() != '.';
}

std::string generatedJobId() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  std::random_device device;
  char hex[8];
  // The mask leaves 24 bits, so the text is six digits and a terminator, 7 of the 8 bytes: 0x1F
  // gives "00001f".
  std::snprintf(hex, sizeof hex, "%06x", device() & 0xFFFFFFu);
  return "sync-" + std::to_string(ms) + "-" + std::to_string(::getpid()) + "-" + hex;
}

// Writes a job's JSON file, making its folder first. The folder's own error is not looked at; a
// write that fails ends in a CodedError, which reaches runEngine and becomes the final line.
void writeJobFile(const fs::path& file, const Json& value) {
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  AtomicWriteOptions options;
  options.flush = false;
  if (auto failure = writeFileAtomic(file, toJsonText(value), options)) {
    throw CodedError(isDiskFull(*failure) ? "DISK_FULL" : failure->code, failure->detail);
  }
}

}  // namespace

// Checks the job and its media, plans the sources, hands the work to a child process through a
// manifest file, then finishes the worker's answer into a result file and returns the line that
// points to it. Expected failures end in die, which does not return, so each step may rely on the
// checks before it.
Json runSync(CommandContext& context) {
  // The window shows this as the sync's time: its own clock runs late when the page is busy.
  const auto started = std::chrono::steady_clock::now();
  const Json& job = context.job;
  std::string jobId;
  // A null jobId counts as missing and gets a generated id; any other value that is not an
  // accepted name ends the run.
  if (job.contains("jobId") && !job.at("jobId").is_null()) {
    if (!job.at("jobId").is_string() || !isSafeJobId(job.at("jobId").get<std::string>())) {
      die(context, "BAD_JOB", "jobId must be 1 to 128 of A-Z a-z 0-9 . _ - and not begin with a dot");
    }
    jobId = job.at("jobId").get<std::string>();
  } else {
    jobId = generatedJobId();
  }

  // The inventory is read here once; every step after takes the record.
  const InventoryReportFile reportFile = readInventoryReportFile(job);
  // A reference into reportFile, which has to stay alive to the end because the fingerprint is
  // needed there too.
  const folder_ingest::InventoryReport& inventory = reportFile.report;
  // Files deleted or replaced since the scan: their stored facts are wrong, so
  // the sync stops and names them (a new scan reads them again).
  std::set<std::string> removedPaths;
  for (const auto& p : job.value("removedSourcePaths", Json::array())) {
    if (p.is_string()) removedPaths.insert(p.get<std::string>());
  }
  // Paths the job lists as removed may be gone or changed without stopping the sync, because their
  // sources are excluded from the plan below.
  refuseChangedMedia(context, inventory.entries, removedPaths, "scan");
  const std::string clipOrder = clipOrderOf(job);

  auto snapshot = plan::analysisScan(inventory, clipOrder);
  if (!snapshot.ok()) die(context, snapshot.failure().code, snapshot.failure().code);
  const auto collected = plan::collectSources(*snapshot);
  if (!collected.ok()) die(context, collected.failure().code, "not enough media to sync");
  const std::vector<plan::PlanningSource>& sources = *collected;

  auto deviceOptions = plan::devicePlanOptions(inventory, sources);
  if (!deviceOptions.ok()) die(context, deviceOptions.failure().code, deviceOptions.failure().code);
  plan::PlanOptions planOptions = *deviceOptions;
  planOptions.clipOrder = clipOrder;
  const Json removed = job.value("removedSourcePaths", Json::array());
  // The job names removed media by path, while the plan options exclude by source id, so the paths
  // are matched against the collected sources here.
  if (!removedPaths.empty()) {
    std::vector<std::string> exclude;
    for (const auto& source : sources) {
      if (removedPaths.count(source.mediaPath.value_or(""))) exclude.push_back(source.id);
    }
    planOptions.excludeSourceIds = exclude;
  }

  // The worker gets the path of this file as its one argument, so settings it needs from the job
  // have to be put in here.
  Json manifest;
  manifest["v"] = 1;
  manifest["jobId"] = jobId;
  manifest["binariesRoot"] = context.binariesRoot.string();
  manifest["runtimesRoot"] = context.runtimesRoot.string();
  manifest["enginePath"] = runtimes::programFolder().string();
  manifest["cfg"] = context.cfg;
  manifest["scan"] = plan::toJson(*snapshot);
  manifest["names"] = plan::toJson(plan::PlanNames{"CAM", "\xC2\xB7 synced"});
  manifest["planOptions"] = plan::toJson(planOptions);
  manifest["provenance"] = Json{
      {"app", "corvanite"},
      {"version", job.contains("appVersion") && job.at("appVersion").is_string() ? job.at("appVersion")
                                                                                   : Json("0.1.0")}};
  const fs::path jobs = context.runtimesRoot / "jobs";
  // Both job files are named after the id, so a second run with the same jobId replaces the
  // manifest and result of the first.
  const fs::path manifestPath = jobs / (jobId + ".manifest.json");
  writeJobFile(manifestPath, manifest);

  WorkerRelay relay([&](const Json& line) { context.emit(line); });
  ProcessRequest request;
  request.argv = {(runtimes::programFolder() / "engine-worker").string(), manifestPath.string()};
  // Up to 64 KiB of error output is kept, but the failure message below uses at most its last 1500
  // bytes.
  request.stderrKeep = 64 * 1024;
  request.onStdout = [&](std::string_view chunk) {
    relay.consume(chunk);
    return true;
  };
  // Returns when the worker is done, so the relay's result and failure are read only after the
  // last chunk.
  const ProcessResult worker = systemProcessRunner().run(request);

  std::set<std::string> sourceIds;
  std::map<std::string, std::string> names;
  for (const auto& source : sources) {
    sourceIds.insert(source.id);
    names[source.id] = source.name.value_or("");
  }

  // A result wins over any failure, in whichever order the two lines came. The worker's exit
  // status is not consulted.
  if (!relay.result() && relay.failure()) {
    const Json& failure = *relay.failure();
    const Json detail = failure.value("detail", Json());
    const auto ids = failureSourceIds(detail, sourceIds);
    const std::string code =
        failure.contains("code") && failure.at("code").is_string() ? failure.at("code").get<std::string>()
                                                                   : "ENGINE_FAILED";
    // Cannot throw for a missing key: the relay keeps a failure only when its "error" is set. The
    // value may still be something other than text, such as true; then the log gets null as detail
    // and the code serves as the message.
    const Json errorText = failure.at("error");
    Json record;
    record["error"] = code;
    record["detail"] = errorText.is_string() ? errorText : Json();
    record["sources"] = ids;
    context.log(record);
    Json line;
    line["error"] = errorText.is_string() ? errorText.get<std::string>() : code;
    line["code"] = code;
    Json files = Json::array();
    // Names at most six files, in the order the ids were found; the log record above holds all the
    // ids.
    for (std::size_t k = 0; k < ids.size() && k < 6; ++k) files.push_back(names[ids[k]]);
    if (!files.empty()) line["files"] = files;
    context.emit(line);
    // _Exit does not flush C streams, so that is done by hand first.
    std::fflush(nullptr);
    std::_Exit(1);
  }
  if (!relay.result()) {
    // Without a result or a failure line, the end of the error output is the best explanation: of
    // 2000 bytes, those from offset 500 on are kept. A worker that never started has its start
    // error reported instead.
    std::string tail = worker.err;
    if (tail.size() > 1500) tail = tail.substr(tail.size() - 1500);
    if (!worker.started) tail = "engine-worker could not be started: " + errnoCode(worker.startErrno);
    die(context, "ENGINE_NO_RESULT", tail.empty() ? "worker produced no result" : tail);
  }

  // The job's list goes onto the answer as given, before the one read, so
  // the result file carries it unchanged whatever its entries are.
  Json result = *relay.result();
  // Added only when the worker sent a report object; a list that is not an array is stored as an
  // empty one.
  if (result.contains("report") && result.at("report").is_object()) {
    result["report"]["excludedSourcePaths"] = removed.is_array() ? removed : Json::array();
  }
  const timeline::CompletedResult workerResult = timeline::readCompletedResult(result);
  // NaN marks a scan without a known frame rate, and the default rate takes its place so that NaN
  // does not reach the finishing step.
  const double fps = std::isnan(snapshot->fps) ? kDefaultSequenceFps : snapshot->fps;
  SyncFinish finished = finishSync(inventory, workerResult, clipOrder, fps);
  const Json completed = timeline::writeCompletedResult(finished.completed);
  Json resultFile;
  resultFile["plan"] = completed.value("plan", Json());
  resultFile["report"] = completed.value("report", Json());
  // Taken from the worker's answer, not from the completed record as the two fields above are;
  // null when the worker sent none.
  resultFile["replan"] = result.value("replan", Json());
  // The export refuses this result with any other report.
  resultFile[folder_ingest::kReportFingerprintKey] = reportFile.fingerprint;
  const fs::path resultPath = jobs / (jobId + ".result.json");
  // Written before the answer is built, so a failed write ends the run and no answer points to a
  // file that is not there.
  writeJobFile(resultPath, resultFile);

  Json answer;
  answer["result"] = true;
  answer["resultPath"] = resultPath.string();
  // Made absolute so that a reader in another working folder finds the file: in /work,
  // "a/../r.json" becomes "/work/r.json". The field is known to be text, since reading the report
  // at the start required it.
  answer["reportPath"] = fs::absolute(job.at("reportPath").get<std::string>()).lexically_normal().string();
  answer["timeline"] = timeline::toJson(finished.timeline);
  answer["elapsedMs"] =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  return answer;
}

}  // namespace corvanite::cli
