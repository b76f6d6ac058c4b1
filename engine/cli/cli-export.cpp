// The `export` command: the synced result as an interchange file for one
// editor. The command reads the job, guards the output path, builds the
// request and turns the export's progress, log records and refusals into
// its lines; the export itself is `exporting::runExport`.
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/base/json-read.h"
#include "engine/base/failure.h"
#include "engine/cli/cli-commands.h"
#include "engine/cli/cli-export.h"
#include "engine/cli/export-guard.h"
#include "engine/cli/export-leftovers.h"
#include "engine/cli/stale-temps.h"
#include "engine/export/export-pairing.h"
#include "engine/export/export-pipeline.h"
#include "engine/export/name-limit.h"

namespace corvanite::cli {
namespace {

namespace fs = std::filesystem;

// "<folder>/<name without its last extension><suffix>"
fs::path besideExport(const fs::path& outPath, const std::string& suffix) {
  return outPath.parent_path() / (outPath.stem().string() + suffix);
}

// The piece folder beside the export, else a folder of this run's own under
// the runtimes folder's "mic-pieces": two exports never share a fallback.
Expected<fs::path> micFolder(const fs::path& outPath, const fs::path& runtimesRoot, ExportLeftovers& leftovers) {
  const fs::path beside = besideExport(outPath, "_mic");
  if (leftovers.makeFolder(beside) && ::access(beside.c_str(), W_OK | X_OK) == 0) return beside;
  const fs::path shared = runtimesRoot / "mic-pieces";
  std::error_code ec;
  fs::create_directories(shared, ec);
  std::string name = (shared / (shortenStem(outPath.stem().string(), 64) + "-XXXXXX")).string();
  if (::mkdtemp(name.data()) == nullptr) {
    const int err = errno;
    return Failure{errnoCode(err), "cannot make a piece folder in " + shared.string() + ": " + std::strerror(err)};
  }
  leftovers.madePrivateFolder(name);
  return fs::path(name);
}

// The export's side of the command: progress and log lines, what it made
// (taken back by a failure), and its refusals as the final error line.
class CommandSink final : public exporting::ExportSink {
 public:
  CommandSink(const CommandContext& context, ExportLeftovers& leftovers, fs::path outPath,
              std::optional<double> syncedAtMs)
      : context_(context), leftovers_(leftovers), outPath_(std::move(outPath)), syncedAtMs_(syncedAtMs) {}

  void progress(double value) override { context_.emit(Json{{"stage", "exporting"}, {"progress", value}}); }
  void log(const exporting::SyncCheckWarning& record) override { context_.log(toJson(record)); }
  void made(const fs::path& path) override { leftovers_.made(path); }
  Expected<fs::path> pieceFolder() override { return micFolder(outPath_, context_.runtimesRoot, leftovers_); }
  void checkMedia(const std::vector<folder_ingest::InventoryEntry>& inventory,
                  const std::set<std::string>& unplayed) override {
    refuseChangedMedia(context_, inventory, unplayed, "sync", syncedAtMs_);
  }

 protected:
  void refuse(const std::string& code, const std::string& detail, const std::vector<std::string>& files) override {
    die(context_, code, detail, Json(files));
  }

 private:
  const CommandContext& context_;
  ExportLeftovers& leftovers_;
  fs::path outPath_;
  std::optional<double> syncedAtMs_;  // set for a result without the report's fingerprint
};

// Whether the file at `a` was modified after the one at `b` (true when either
// cannot be read: the plan is then completed again).
bool modifiedAfter(const std::string& a, const std::string& b) {
  std::error_code ea, eb;
  const auto ta = fs::last_write_time(a, ea);
  const auto tb = fs::last_write_time(b, eb);
  return ea || eb || ta > tb;
}

// A file's modification time in milliseconds since 1970; nullopt when unreadable.
std::optional<double> modifiedMs(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<double>(st.st_mtim.tv_sec) * 1000.0 + static_cast<double>(st.st_mtim.tv_nsec) / 1e6;
}

// A result whose report is not a record, or whose sequence rate is not a
// number, is refused by its own code rather than failing inside the export.
void refuseUnreadableResult(const timeline::CompletedResult& result, const std::string& resultPath) {
  std::string why;
  if (result.notARecord) {
    why = "its report is " + *result.notARecord + ", not a record";
  } else if (const auto& fps = result.report.sequenceFps;
             fps.state == plan::FieldState::null || fps.state == plan::FieldState::wrongType) {
    why = "its sequenceFps is not a number";
  }
  if (!why.empty()) throw CodedError("RESULT_UNREADABLE", "resultPath " + resultPath + " " + why);
}

}  // namespace

Json runExport(CommandContext& context) {
  const Json& job = context.job;
  context.emit(Json{{"stage", "exporting"}, {"progress", 0.02}});
  const InventoryReportFile reportFile = readInventoryReportFile(job);
  const folder_ingest::InventoryReport& inventory = reportFile.report;
  const timeline::CompletedResult stored =
      timeline::readCompletedResult(readJobJsonFile(job, "resultPath", "RESULT_UNREADABLE"));
  const std::string reportPath = job.at("reportPath").get<std::string>();
  const std::string resultPath = job.at("resultPath").get<std::string>();
  refuseUnreadableResult(stored, resultPath);
  if (auto refused = exporting::checkPairing(inventory, stored, {reportPath, resultPath, reportFile.fingerprint})) {
    die(context, refused->code, refused->detail);
  }
  // A result without the report's fingerprint cannot tell a report scanned
  // again after a change: a played file modified after the result was
  // written counts as changed.
  const std::optional<double> syncedAtMs =
      exporting::recordedReportFingerprint(stored) ? std::nullopt : modifiedMs(resultPath);
  const timeline::CompletedResult completed = planForExport(inventory, stored, modifiedAfter(reportPath, resultPath));

  const std::string targetText = json_read::textOr(job, "target", "premiere");
  const std::string outText = json_read::textOr(job, "outPath", "");
  if (outText.empty()) die(context, "NO_OUTPUT", "");
  const auto target = exporting::targetNamed(targetText);
  if (!target) die(context, "UNKNOWN_TARGET", targetText);
  const fs::path outPath = fs::absolute(outText);
  if (auto refused = checkOutPath(outPath, {inventory, stored, {reportPath, resultPath}})) {
    die(context, refused->code, refused->detail);
  }
  // From here on a failure takes back what this export made.
  auto leftovers = std::make_shared<ExportLeftovers>();
  sweepExportFolder(outPath.parent_path(), outPath.filename().string());
  context.onFailure = [leftovers] { leftovers->undo(); };

  exporting::ExportRequest request =
      exporting::readExportOptions(job.contains("options") && job.at("options").is_object() ? job.at("options")
                                                                                             : Json::object());
  request.target = *target;
  request.outPath = outPath;
  CommandSink sink(context, *leftovers, outPath, syncedAtMs);
  return toJson(exporting::runExport(request, inventory, completed, sink));
}

}  // namespace corvanite::cli
