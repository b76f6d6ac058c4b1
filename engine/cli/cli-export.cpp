// The `export` command: the synced result as an interchange file for one
// editor, with sample-exact mic pieces and a measured check of the result.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <unistd.h>

#include "engine/base/atomic-file.h"
#include "engine/base/clean-text.h"
#include "engine/base/failure.h"
#include "engine/base/process-runner.h"
#include "engine/cli/cli-commands.h"
#include "engine/cli/cli-export.h"
#include "engine/cli/export-guard.h"
#include "engine/cli/export-leftovers.h"
#include "engine/cli/stale-temps.h"
#include "engine/core/placement-row.h"
#include "engine/media/disk-full.h"
#include "engine/media/ffmpeg-tools.h"
#include "engine/media/folder-ingest-entry.h"
#include "engine/export/premiere/premiere-xml-layout.h"
#include "engine/export/fcpxml/fcpxml.h"
#include "engine/export/materialize.h"
#include "engine/export/name-limit.h"
#include "engine/export/mic-split/mic-split-losses.h"
#include "engine/export/mic-split/mic-split-premiere.h"
#include "engine/export/mic-split/mic-split-rows.h"
#include "engine/export/mic-split/mic-split.h"
#include "engine/timeline/timeline-edits.h"
#include "engine/timeline/timeline-json.h"
#include "engine/timeline/unplaced.h"

namespace corvanite::cli {
namespace {

namespace fs = std::filesystem;

bool optionOff(const Json& options, const char* key) {
  return options.contains(key) && options.at(key).is_boolean() && !options.at(key).get<bool>();
}

// Export progress: one bar, bands for measuring, cutting and checking.
struct ExportProgress {
  const CommandContext& context;
  void at(double value) const { context.emit(Json{{"stage", "exporting"}, {"progress", value}}); }
  mic_split::ProgressFn band(double from, double to) const {
    return [this, from, to](int done, int total) { at(total > 0 ? from + (to - from) * done / total : to); };
  }
};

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

void removeIfEmpty(const fs::path& folder) {
  std::error_code ec;
  if (fs::is_directory(folder, ec) && fs::is_empty(folder, ec)) fs::remove(folder, ec);
}

void logSyncCheck(const CommandContext& context, const Json& syncCheck, const std::string& target) {
  const bool failed = syncCheck.contains("error") || !syncCheck.value("bad", Json::array()).empty();
  if (!failed) return;
  Json record;
  record["warning"] = "SYNC_CHECK";
  if (!target.empty()) record["target"] = target;
  record["syncCheck"] = syncCheck;
  context.log(record);
}

// The finished document measured against its recorders (2 ms), as a report.
using SyncCheckFn = Expected<mic_split::SyncCheckReport> (*)(const std::string&, const mic_split::VerifyOptions&);
Json checkSync(SyncCheckFn check, const std::string& xml, const mic_split::StreamFor& streams,
               mic_split::MediaDecoder& decoder, const ExportProgress& progress) {
  mic_split::VerifyOptions options;
  options.ffmpeg = decoder.ffmpeg();
  options.decoder = &decoder;
  options.limitMs = 2.0;
  options.streamFor = streams;
  options.onProgress = progress.band(0.70, 0.98);
  auto verified = check(xml, options);
  return verified.ok() ? mic_split::toJson(*verified) : mic_split::failureReport(verified.failure());
}

// A piece that could not be made fails the export: the editor would find the
// recorder missing under those cameras, or out of sync there. A full disk is
// "DISK_FULL" (freeing space mends it), any other loss "MIC_PIECES_FAILED";
// both name the camera files left without their piece, each once.
[[noreturn]] void dieForPieces(const CommandContext& context, bool disk, const std::string& detail,
                               const std::vector<std::string>& files) {
  die(context, disk ? "DISK_FULL" : "MIC_PIECES_FAILED", detail, Json(files));
}

void refuseMissingPieces(const CommandContext& context, const mic_split::MicSplitReport& report) {
  if (report.failed.empty()) return;
  const bool disk = std::any_of(report.failed.begin(), report.failed.end(),
                                [](const mic_split::FailedRecord& f) { return isDiskFull({f.code, ""}); });
  const std::size_t lost = report.failed.size();
  const std::string count =
      std::to_string(lost) + " of " + std::to_string(static_cast<std::size_t>(report.pieces) + lost) + " mic pieces";
  const auto& first = report.failed.front();
  dieForPieces(context, disk,
               disk ? "no space left on the disk for " + count
                    : count + " could not be made (" + first.code + (first.detail.empty() ? "" : ": " + first.detail) + ")",
               mic_split::lostPieceFiles(report));
}

// The pass could not run at all (a decode failed, ffmpeg missing, no piece
// folder): every camera over a recorder is left without its piece.
[[noreturn]] void refuseFailedPass(const CommandContext& context, const Failure& failure,
                                   const mic_split::MicInput& input) {
  dieForPieces(context, isDiskFull(failure),
               "mic pieces could not be made: " + failure.code + (failure.detail.empty() ? "" : ": " + failure.detail),
               mic_split::filesWithPieces(input));
}

std::string rootNameOf(const Json& report) {
  const Json name = report.value("rootName", Json());
  return name.is_string() && !name.get_ref<const std::string&>().empty() ? name.get<std::string>() : "Corvanite";
}

// The sequence name the options give, else `fallback`, cleaned like every
// name the documents carry: a control character would break the file.
std::string sequenceNameOf(const Json& options, const std::string& fallback) {
  const Json named = options.value("sequenceName", Json());
  const std::string given = named.is_string() ? cleanText(named.get<std::string>(), std::string::npos) : "";
  return given.empty() ? cleanText(fallback, std::string::npos) : given;
}

// Paths the Premiere document leaves out: files the user removed entirely.
Json excludedPaths(const Json& completed, const Json& edited, const Json& options) {
  std::set<std::string> removedIds;
  for (const auto& id : options.value("removedClipIds", Json::array())) {
    if (id.is_string()) removedIds.insert(id.get<std::string>());
  }
  std::set<std::string> candidates;
  const Json& report = completed.value("report", Json::object());
  for (const auto& path : report.value("excludedSourcePaths", Json::array())) {
    if (path.is_string()) candidates.insert(path.get<std::string>());
  }
  for (const plan::PlacementRow& row : plan::planPlacementRows(completed)) {
    if (removedIds.count(row.id.valueOr("")) && row.mediaPath.present()) candidates.insert(row.mediaPath.value);
  }
  const Json sourcePaths = report.value("sourcePaths", Json::object());
  for (const auto& id : removedIds) {
    if (id.rfind("tail-", 0) != 0) continue;
    const Json path = sourcePaths.value(id.substr(5), Json());
    if (path.is_string()) candidates.insert(path.get<std::string>());
  }
  std::set<std::string> stillPlayed;
  for (const plan::PlacementRow& row : plan::planPlacementRows(edited)) {
    if (row.mediaPath.present()) stillPlayed.insert(row.mediaPath.value);
  }
  Json out = Json::array();
  for (const auto& path : candidates) {
    if (!stillPlayed.count(path)) out.push_back(path);
  }
  return out;
}

Json exportPremiere(CommandContext& context, const Json& report, const Json& completed, const Json& edited,
                    const Json& options, const fs::path& outPath, const std::string& sequenceName,
                    const mic_split::StreamFor& streams, const ExportProgress& progress, ExportLeftovers& leftovers) {
  premiere_xml::FolderOptions folder;
  folder.excludePaths = excludedPaths(completed, edited, options);
  folder.jobId = "export-" + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                std::chrono::system_clock::now().time_since_epoch())
                                                .count());
  folder.sequenceName = sequenceName;
  folder.includeUnmatched = !optionOff(options, "includeUnmatched");
  folder.labelColors = options.value("labelColors", Json());
  auto input = premiere_xml::fromFolder(report, edited, folder);
  if (!input.ok()) {
    const std::string code = input.failure().code.empty() ? "XML_INPUT_INVALID" : input.failure().code;
    die(context, code, code);
  }
  const bool matching = options.value("matchingTimecode", Json()) == true;
  if (matching) {
    timeline::stampMatchingTimecode(input->input, edited.value("report", Json::object()).value("sequenceFps", 25.0));
  }
  auto laid = premiere_xml::layout(input->input);
  if (!laid.ok()) {
    const std::string code = laid.failure().code.empty() ? "XML_BUILD_FAILED" : laid.failure().code;
    die(context, code, code);
  }
  premiere_xml::Layout layout = std::move(*laid);

  // One decoder for the pass and the check: each file's sound is read once.
  mic_split::MediaDecoder decoder(systemProcessRunner(), envelope::ffmpegPath());
  Json micSplit;
  if (!optionOff(options, "exactMic")) {
    auto folder = micFolder(outPath, context.runtimesRoot, leftovers);
    if (!folder) refuseFailedPass(context, folder.failure(), mic_split::layoutInput(layout).input);
    mic_split::SplitOptions split;
    split.ffmpeg = decoder.ffmpeg();
    split.decoder = &decoder;
    split.outDir = *folder;
    split.matchingTimecode = matching;
    split.streamFor = streams;
    split.onMeasure = progress.band(0.03, 0.40);
    split.onProgress = progress.band(0.40, 0.70);
    split.onMade = [&leftovers](const fs::path& piece) { leftovers.made(piece); };
    auto pieces = mic_split::splitLayout(layout, split);
    if (!pieces.ok()) refuseFailedPass(context, pieces.failure(), mic_split::layoutInput(layout).input);
    refuseMissingPieces(context, pieces->report);
    layout = std::move(pieces->layout);
    micSplit = mic_split::toJson(pieces->report);
    removeIfEmpty(split.outDir);
  }
  const premiere_xml::Document document = premiere_xml::render(layout);
  const std::string& xml = document.xml;
  const Json syncCheck = checkSync(mic_split::verify, xml, streams, decoder, progress);
  logSyncCheck(context, syncCheck, "");

  auto written = fcpxml::writeAtomic(outPath, xml);
  if (!written.ok()) throw CodedError(written.failure().code, written.failure().detail);
  auto media = fcpxml::verifyMedia(document.manifest);

  Json result;
  result["result"] = true;
  result["target"] = "premiere";
  result["outPath"] = outPath.string();
  result["verified"] = media ? fcpxml::toJson(*media) : Json();
  result["accounting"] = input->accounting.is_null() ? Json() : input->accounting;
  result["matchingTimecode"] = matching;
  result["micSplit"] = micSplit;
  result["syncCheck"] = syncCheck;
  return result;
}

Json exportFcpxml(CommandContext& context, const std::string& target, const Json& report, const Json& edited,
                  const Json& options, const fs::path& outPath, const std::string& sequenceName,
                  const mic_split::StreamFor& streams, const ExportProgress& progress, ExportLeftovers& leftovers) {
  const double fps = edited.value("report", Json::object()).value("sequenceFps", 25.0);
  mic_split::MediaDecoder decoder(systemProcessRunner(), envelope::ffmpegPath());  // for the pass and the check
  Json micSplit;
  fs::path pieceFolder;
  fcpxml::AdjustRows adjust;
  if (!optionOff(options, "exactMic")) {
    adjust = [&](const std::vector<fcpxml::ExportRow>& rows, double rate) -> std::optional<std::vector<fcpxml::ExportRow>> {
      auto passInput = [&] {
        auto clips = mic_split::rowsInput(rows, rate);
        return clips ? clips->input : mic_split::MicInput{};
      };
      if (pieceFolder.empty()) {  // one folder however many times the rows are adjusted
        auto folder = micFolder(outPath, context.runtimesRoot, leftovers);
        if (!folder) refuseFailedPass(context, folder.failure(), passInput());
        pieceFolder = *folder;
      }
      mic_split::SplitRowsOptions split;
      split.fps = rate;
      split.ffmpeg = decoder.ffmpeg();
      split.decoder = &decoder;
      split.outDir = pieceFolder;
      split.streamFor = streams;
      split.onMeasure = progress.band(0.03, 0.40);
      split.onProgress = progress.band(0.40, 0.70);
      split.onMade = [&leftovers](const fs::path& piece) { leftovers.made(piece); };
      auto pieces = mic_split::splitRows(rows, split);
      if (!pieces.ok()) refuseFailedPass(context, pieces.failure(), passInput());
      refuseMissingPieces(context, pieces->report);
      micSplit = mic_split::toJson(pieces->report);
      return pieces->rows;
    };
  }

  std::string xml;
  Json result;
  result["result"] = true;
  result["target"] = target;
  result["outPath"] = outPath.string();
  if (target == "resolve") {
    fcpxml::ResolveOptions build;
    build.name = sequenceName;
    build.fps = fps;
    build.includeUnmatched = !optionOff(options, "includeUnmatched");
    build.adjustRows = adjust;
    auto built = fcpxml::buildResolve(report, edited, build);
    if (!built.ok()) die(context, built.failure().code, built.failure().detail.empty() ? built.failure().code : built.failure().detail);
    xml = built->xml;
    result["verified"] = fcpxml::toJson(built->verified);
    result["media"] = built->mediaCount;
  } else {
    fcpxml::FinalCutOptions build;
    build.name = sequenceNameOf(options, rootNameOf(report));
    build.fps = fps;
    build.multicam = !optionOff(options, "multicam");
    build.includeUnmatched = !optionOff(options, "includeUnmatched");
    build.adjustRows = adjust;
    auto built = fcpxml::buildFinalCut(report, edited, build);
    if (!built.ok()) die(context, built.failure().code, built.failure().detail.empty() ? built.failure().code : built.failure().detail);
    xml = built->xml;
    result["verified"] = fcpxml::toJson(built->verified);
    result["media"] = built->mediaCount;
    result["multicam"] = built->multicam;
  }
  if (!pieceFolder.empty()) removeIfEmpty(pieceFolder);

  const Json syncCheck = checkSync(mic_split::verifyFcpxml, xml, streams, decoder, progress);
  logSyncCheck(context, syncCheck, target);

  auto written = fcpxml::writeAtomic(outPath, xml);
  if (!written.ok()) throw CodedError(written.failure().code, written.failure().detail);
  result["micSplit"] = micSplit;
  result["syncCheck"] = syncCheck;
  return result;
}

// The inventory's paths the export does not play: the media check skips them.
std::set<std::string> unreferencedPaths(const Json& inventory, const Json& edited) {
  std::set<std::string> played;
  for (const plan::PlacementRow& row : plan::planPlacementRows(edited)) {
    if (row.mediaPath.present()) played.insert(row.mediaPath.value);
  }
  std::set<std::string> unplayed;
  for (const auto& entry : folder_ingest::reportEntries(inventory)) {
    if (!played.count(entry.absolutePath)) unplayed.insert(entry.absolutePath);
  }
  return unplayed;
}

// The inventory the export reads: a JSON object without a list of `entries`
// is not one, and would export nothing as if it were an empty day.
Json readInventoryReport(const Json& job) {
  Json report = readJobJsonFile(job, "reportPath", "REPORT_UNREADABLE");
  if (!report.contains("entries") || !report.at("entries").is_array()) {
    throw CodedError("REPORT_UNREADABLE",
                     "reportPath " + job.at("reportPath").get<std::string>() + " is not an inventory (no list of entries)");
  }
  return report;
}

// Whether the file at `a` was modified after the one at `b` (true when either
// cannot be read: the plan is then completed again).
bool modifiedAfter(const std::string& a, const std::string& b) {
  std::error_code ea, eb;
  const auto ta = fs::last_write_time(a, ea);
  const auto tb = fs::last_write_time(b, eb);
  return ea || eb || ta > tb;
}

}  // namespace

bool storedPlanIsComplete(const Json& inventory, const Json& stored, bool inventoryNewer) {
  using namespace timeline_json;
  if (inventoryNewer) return false;
  const Json& report = member(stored, "report");
  if (!member(report, "clipOrder").is_string()) return false;
  const EntryIndex entries(inventory);
  std::set<std::string> placed;
  for (const Json& row : list(member(stored, "plan"), "placements")) {
    if (!entries.atPath(text(row, "mediaPath")) && !entries.withId(text(row, "nodeId"))) return false;
    placed.insert(rowSource(row));
  }
  const Json& sourcePaths = member(report, "sourcePaths");
  for (const Json& dropped : list(report, "dropped")) {
    const std::string id = asText(member(dropped, "id"));
    const auto* entry = entries.atPath(text(sourcePaths, id));
    if (entry && entry->isMedia() && entry->durationSec().value_or(0) > 0 && !placed.count(id)) return false;
  }
  return true;
}

Json planForExport(const Json& inventory, const Json& stored, bool inventoryNewer) {
  if (storedPlanIsComplete(inventory, stored, inventoryNewer)) return stored;
  return unplaced::complete(inventory, stored, std::nullopt);
}

Json runExport(CommandContext& context) {
  const Json& job = context.job;
  ExportProgress progress{context};
  progress.at(0.02);
  Json report = readInventoryReport(job);
  const Json stored = readJobJsonFile(job, "resultPath", "RESULT_UNREADABLE");

  const Json completed = planForExport(
      report, stored, modifiedAfter(job.at("reportPath").get<std::string>(), job.at("resultPath").get<std::string>()));
  const std::string target =
      job.contains("target") && job.at("target").is_string() ? job.at("target").get<std::string>() : "premiere";
  const std::string outText =
      job.contains("outPath") && job.at("outPath").is_string() ? job.at("outPath").get<std::string>() : "";
  if (outText.empty()) die(context, "NO_OUTPUT", "");
  if (target != "premiere" && target != "resolve" && target != "fcp") die(context, "UNKNOWN_TARGET", target);
  const fs::path outPath = fs::absolute(outText);
  if (auto refused = checkOutPath(outPath, {report, stored, {job.at("reportPath").get<std::string>(),
                                                              job.at("resultPath").get<std::string>()}})) {
    die(context, refused->code, refused->detail);
  }
  // From here on a failure takes back what this export made.
  auto leftovers = std::make_shared<ExportLeftovers>();
  sweepExportFolder(outPath.parent_path(), outPath.filename().string());
  context.onFailure = [leftovers] { leftovers->undo(); };
  const Json options = job.contains("options") && job.at("options").is_object() ? job.at("options") : Json::object();

  auto edited = timeline::applyEdits(completed, options);
  if (!edited.ok()) die(context, edited.failure().code, edited.failure().detail.empty() ? edited.failure().code : edited.failure().detail);
  refuseChangedMedia(context, report, unreferencedPaths(report, *edited), "sync");
  const mic_split::StreamFor streams =
      mic_split::streamLookup(report, completed.value("report", Json::object()));

  auto copied = materialize::materialize(report, *edited, outPath, [&](const fs::path& made) { leftovers->made(made); });
  if (!copied.ok()) throw CodedError(copied.failure().code, copied.failure().detail);
  report = copied->report;
  const Json editedResult = copied->engine;

  const std::string sequenceName = sequenceNameOf(options, rootNameOf(report) + " \xC2\xB7 synced");
  if (target == "premiere") {
    return exportPremiere(context, report, completed, editedResult, options, outPath, sequenceName, streams, progress,
                          *leftovers);
  }
  return exportFcpxml(context, target, report, editedResult, options, outPath, sequenceName, streams, progress,
                      *leftovers);
}

}  // namespace corvanite::cli
