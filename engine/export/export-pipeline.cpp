// The export sequence shared by the three targets; each target lays out,
// cuts its mic pieces and renders in its own way, the rest is one path.
#include "engine/export/export-pipeline.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>
#include <variant>
#include <vector>

#include "engine/base/allocator-arenas.h"
#include "engine/base/clean-text.h"
#include "engine/base/folder-ingest-entry.h"
#include "engine/base/process-runner.h"
#include "engine/base/sequence-rate.h"
#include "engine/core/placement-row.h"
#include "engine/export/export-file.h"
#include "engine/export/fcpxml/fcpxml.h"
#include "engine/export/materialize.h"
#include "engine/export/media-check.h"
#include "engine/export/mic-split/pass/mic-split-losses.h"
#include "engine/export/mic-split/mic-split-premiere.h"
#include "engine/export/mic-split/mic-split-rows.h"
#include "engine/export/mic-split/mic-split.h"
#include "engine/export/premiere/premiere-xml-layout.h"
#include "engine/media/disk-full.h"
#include "engine/media/ffmpeg-tools.h"
#include "engine/timeline/clip-id.h"
#include "engine/timeline/completed-plan.h"

namespace corvanite::exporting {
namespace {

namespace fs = std::filesystem;

// One bar, with bands for measuring, cutting and checking.
struct Progress {
  ExportSink& sink;
  void at(double value) const { sink.progress(value); }
  mic_split::ProgressFn band(double from, double to) const {
    return [this, from, to](int done, int total) { at(total > 0 ? from + (to - from) * done / total : to); };
  }
};

// What a target hands the shared check and write.
struct Rendered {
  std::unique_ptr<mic_split::MediaDecoder> decoder;  // the pass's, reused by the check
  std::string xml;
  // The FCPXML build's own media check, or Premiere's manifest, whose media are checked after writing.
  std::variant<MediaCheckResult, premiere_xml::ReadbackManifest> media;
  std::variant<PremiereResultFields, FcpxmlResultFields> fields;
  std::optional<mic_split::MicSplitReport> micSplit;  // none: the pass did not run
  Expected<mic_split::SyncCheckReport> (*check)(const std::string&, const mic_split::VerifyOptions&) = nullptr;
  std::string logTarget;          // "" leaves the target out of a log record
};

// Everything a target needs from the run.
struct Run {
  const ExportRequest& request;
  ExportSink& sink;
  Progress progress;
  mic_split::StreamFor streams;
  mic_split::RateFor rates;  // the recorders' clocks, as the sync fitted them
};

// A smaller held-sound budget for small machines and tests; the line that
// tells how it fared is written only when it is set.
constexpr const char* kHeldSoundSetting = "CORVANITE_HELD_SOUND_MB";

std::unique_ptr<mic_split::MediaDecoder> newDecoder() {
  // Every thread allocates from one arena, so what a measurement frees is
  // reused by the next on any thread instead of staying in a thread's own
  // arena: the export's peak is what it holds at once, not its history.
  allocator::limitArenas(1);
  mic_split::MediaDecoder::Limits limits;
  if (const char* mib = std::getenv(kHeldSoundSetting))
    if (const auto bytes = mic_split::heldSoundBudget(mib)) limits = mic_split::MediaDecoder::Limits::within(*bytes);
  auto decoder = std::make_unique<mic_split::MediaDecoder>(systemProcessRunner(), envelope::ffmpegPath(), limits);
  decoder->readKeptProbes();  // the scan's answers: no ffprobe per camera
  return decoder;
}

// On stderr: the result line stays the same whatever the budget.
void reportHeldSound(const mic_split::MediaDecoder& decoder, int passLetGo) {
  if (!std::getenv(kHeldSoundSetting)) return;
  const auto counts = decoder.counts();
  const auto mib = [](std::size_t bytes) { return (bytes + (1u << 19)) >> 20; };
  std::fprintf(stderr, "held sound: peak %zu MiB of %zu MiB, let go %d times (%d in the mic pass)\n",
               mib(counts.peakHeldBytes), mib(decoder.limits().keptBytes), counts.letGo, passLetGo);
  std::fflush(stderr);
}

void removeIfEmpty(const fs::path& folder) {
  std::error_code ec;
  if (fs::is_directory(folder, ec) && fs::is_empty(folder, ec)) fs::remove(folder, ec);
}

// A failure's detail, else its code: the error line always says something.
std::string detailOrCode(const Failure& failure) { return failure.detail.empty() ? failure.code : failure.detail; }

// A piece that could not be made fails the export: the editor would find the
// recorder missing under those cameras, or out of sync there. A full disk is
// "DISK_FULL" (freeing space mends it), any other loss "MIC_PIECES_FAILED";
// both name the camera files left without their piece, each once.
[[noreturn]] void failForPieces(ExportSink& sink, bool disk, const std::string& detail,
                                const std::vector<std::string>& files) {
  sink.fail(disk ? "DISK_FULL" : "MIC_PIECES_FAILED", detail, files);
}

void refuseMissingPieces(ExportSink& sink, const mic_split::MicSplitReport& report) {
  if (report.failed.empty()) return;
  const bool disk = std::any_of(report.failed.begin(), report.failed.end(),
                                [](const mic_split::FailedRecord& f) { return isDiskFull({f.code, ""}); });
  const std::size_t lost = report.failed.size();
  const std::string count =
      std::to_string(lost) + " of " + std::to_string(static_cast<std::size_t>(report.pieces) + lost) + " mic pieces";
  const auto& first = report.failed.front();
  failForPieces(sink, disk,
                disk ? "no space left on the disk for " + count
                     : count + " could not be made (" + first.code + (first.detail.empty() ? "" : ": " + first.detail) + ")",
                mic_split::lostPieceFiles(report));
}

// The pass could not run at all (a decode failed, ffmpeg missing, no piece
// folder): every camera over a recorder is left without its piece.
[[noreturn]] void refuseFailedPass(ExportSink& sink, const Failure& failure, const mic_split::MicInput& input) {
  failForPieces(sink, isDiskFull(failure),
                "mic pieces could not be made: " + failure.code + (failure.detail.empty() ? "" : ": " + failure.detail),
                mic_split::filesWithPieces(input));
}

std::string rootNameOf(const folder_ingest::InventoryReport& report) {
  return report.rootName && !report.rootName->empty() ? *report.rootName : "Corvanite";
}

// The sequence name asked for, else `fallback`, cleaned like every name the
// documents carry: a control character would break the file.
std::string sequenceNameOf(const ExportRequest& request, const std::string& fallback) {
  const std::string given = request.sequenceName.empty() ? "" : cleanText(request.sequenceName, std::string::npos);
  return given.empty() ? cleanText(fallback, std::string::npos) : given;
}

std::set<std::string> playedPaths(const timeline::CompletedPlan& plan) {
  std::set<std::string> played;
  for (const timeline::PlanRow& row : plan.rows) {
    if (row.fields.mediaPath.present()) played.insert(row.fields.mediaPath.value);
  }
  return played;
}

// The report's sequence rate, the default when it names none; a rate of
// another type, or a report that is not a record, is refused as it always was.
double sequenceFpsOf(const timeline::CompletedResult& result) {
  return timeline::sequenceFpsOr(result, kDefaultSequenceFps);
}

// Paths the Premiere document leaves out: files the user removed entirely.
std::vector<std::string> excludedPaths(const timeline::CompletedResult& completed,
                                       const timeline::CompletedResult& edited,
                                       const timeline::Edits& edits) {
  const timeline::CompletedReport& report = completed.report;
  std::set<std::string> candidates(report.excludedSourcePaths.begin(), report.excludedSourcePaths.end());
  for (const timeline::PlanRow& r : completed.plan.rows) {
    const plan::PlacementRow& row = r.fields;
    if (edits.removedClipIds.count(row.id.valueOr("")) && row.mediaPath.present()) candidates.insert(row.mediaPath.value);
  }
  for (const auto& id : edits.removedClipIds) {
    const auto source = timeline::tailClipSource(id);
    if (!source) continue;
    if (const auto path = report.sourcePaths.find(*source); path != report.sourcePaths.end())
      candidates.insert(path->second);
  }
  const std::set<std::string> stillPlayed = playedPaths(edited.plan);
  std::vector<std::string> out;
  for (const auto& path : candidates) {
    if (!stillPlayed.count(path)) out.push_back(path);
  }
  return out;
}

// The inventory's paths the export does not play: the media check skips them.
std::set<std::string> unreferencedPaths(const std::vector<folder_ingest::InventoryEntry>& inventory,
                                        const timeline::CompletedResult& edited) {
  const std::set<std::string> played = playedPaths(edited.plan);
  std::set<std::string> unplayed;
  for (const auto& entry : inventory) {
    if (!played.count(entry.absolutePath)) unplayed.insert(entry.absolutePath);
  }
  return unplayed;
}

std::string newJobId() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return "export-" + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

Rendered renderPremiere(const Run& run, const folder_ingest::InventoryReport& report,
                        const timeline::CompletedResult& completed, const timeline::CompletedResult& edited,
                        const std::string& sequenceName) {
  const ExportRequest& request = run.request;
  premiere_xml::FolderOptions folder;
  folder.excludePaths = excludedPaths(completed, edited, request.edits);
  folder.jobId = newJobId();
  folder.sequenceName = sequenceName;
  folder.includeUnmatched = request.edits.includeUnmatched;
  folder.labelColors = request.edits.labelColors;
  auto input = premiere_xml::fromFolder(report, edited, folder);
  if (!input.ok()) {
    const std::string code = input.failure().code.empty() ? "XML_INPUT_INVALID" : input.failure().code;
    run.sink.fail(code, code);
  }
  if (request.matchingTimecode) {
    premiere_xml::stampMatchingTimecode(input->input, sequenceFpsOf(edited));
  }
  auto laid = premiere_xml::layout(input->input, request.shelf);
  if (!laid.ok()) {
    const std::string code = laid.failure().code.empty() ? "XML_BUILD_FAILED" : laid.failure().code;
    run.sink.fail(code, code);
  }
  premiere_xml::Layout layout = std::move(*laid);

  Rendered out;
  out.decoder = newDecoder();  // one for the pass and the check: each file's sound is read once
  if (request.exactMic) {
    auto folder = run.sink.pieceFolder();
    if (!folder) refuseFailedPass(run.sink, folder.failure(), mic_split::layoutInput(layout).input);
    mic_split::SplitOptions split;
    split.ffmpeg = out.decoder->ffmpeg();
    split.decoder = out.decoder.get();
    split.outDir = *folder;
    split.matchingTimecode = request.matchingTimecode;
    split.streamFor = run.streams;
    split.rateFor = run.rates;
    split.onMeasure = run.progress.band(0.03, 0.40);
    split.onProgress = run.progress.band(0.40, 0.70);
    split.onMade = [&sink = run.sink](const fs::path& piece) { sink.made(piece); };
    auto pieces = mic_split::splitLayout(layout, split);
    if (!pieces.ok()) refuseFailedPass(run.sink, pieces.failure(), mic_split::layoutInput(layout).input);
    refuseMissingPieces(run.sink, pieces->report);
    layout = std::move(pieces->layout);
    out.micSplit = std::move(pieces->report);
    removeIfEmpty(split.outDir);
  }
  premiere_xml::Document document = premiere_xml::render(layout);
  out.xml = std::move(document.xml);
  out.media = std::move(document.manifest);
  out.fields = PremiereResultFields{input->accounting, request.matchingTimecode};
  out.check = mic_split::verify;
  return out;
}

Rendered renderFcpxml(const Run& run, const folder_ingest::InventoryReport& report,
                      const timeline::CompletedResult& edited,
                      const std::string& sequenceName) {
  const ExportRequest& request = run.request;
  const double fps = sequenceFpsOf(edited);
  Rendered out;
  out.decoder = newDecoder();  // for the pass and the check
  FcpxmlResultFields fields;
  mic_split::MediaDecoder& decoder = *out.decoder;
  fs::path pieceFolder;
  fcpxml::AdjustRows adjust;
  if (request.exactMic) {
    adjust = [&](const std::vector<fcpxml::ExportRow>& rows, double rate) -> std::optional<std::vector<fcpxml::ExportRow>> {
      auto passInput = [&] {
        auto clips = mic_split::rowsInput(rows, rate);
        return clips ? clips->input : mic_split::MicInput{};
      };
      if (pieceFolder.empty()) {  // one folder however many times the rows are adjusted
        auto folder = run.sink.pieceFolder();
        if (!folder) refuseFailedPass(run.sink, folder.failure(), passInput());
        pieceFolder = *folder;
      }
      mic_split::SplitRowsOptions split;
      split.fps = rate;
      split.ffmpeg = decoder.ffmpeg();
      split.decoder = &decoder;
      split.outDir = pieceFolder;
      split.streamFor = run.streams;
      split.rateFor = run.rates;
      split.onMeasure = run.progress.band(0.03, 0.40);
      split.onProgress = run.progress.band(0.40, 0.70);
      split.onMade = [&sink = run.sink](const fs::path& piece) { sink.made(piece); };
      auto pieces = mic_split::splitRows(rows, split);
      if (!pieces.ok()) refuseFailedPass(run.sink, pieces.failure(), passInput());
      refuseMissingPieces(run.sink, pieces->report);
      out.micSplit = std::move(pieces->report);
      return pieces->rows;
    };
  }

  // Both builds take the same options but their name, and answer alike.
  const auto build = [&](auto options, const std::string& name, auto builder) {
    options.name = name;
    options.fps = fps;
    options.includeUnmatched = request.edits.includeUnmatched;
    options.adjustRows = adjust;
    auto built = builder(report.entries, edited, options);
    if (!built.ok()) run.sink.fail(built.failure().code, detailOrCode(built.failure()));
    out.xml = std::move(built->xml);
    out.media = built->verified;
    fields.media = built->mediaCount;
    return built;
  };
  if (request.target == Target::resolve) {
    build(fcpxml::ResolveOptions{}, sequenceName, fcpxml::buildResolve);
  } else {
    fcpxml::FinalCutOptions options;
    options.multicam = request.multicam;
    const auto built = build(options, sequenceNameOf(request, rootNameOf(report)), fcpxml::buildFinalCut);
    fields.multicam = built->multicam;
  }
  out.fields = fields;
  if (!pieceFolder.empty()) removeIfEmpty(pieceFolder);
  out.check = mic_split::verifyFcpxml;
  out.logTarget = targetName(request.target);
  return out;
}

// The finished document measured against its recorders (2 ms).
Expected<mic_split::SyncCheckReport> checkSync(const Run& run, const Rendered& rendered) {
  mic_split::VerifyOptions options;
  options.ffmpeg = rendered.decoder->ffmpeg();
  options.decoder = rendered.decoder.get();
  options.limitMs = 2.0;
  options.streamFor = run.streams;
  options.onProgress = run.progress.band(0.70, 0.98);
  return rendered.check(rendered.xml, options);
}

Json syncCheckJson(const Expected<mic_split::SyncCheckReport>& check) {
  return check.ok() ? mic_split::toJson(*check) : mic_split::toJson(check.failure());
}

void logSyncCheck(ExportSink& sink, const Expected<mic_split::SyncCheckReport>& check, const std::string& target) {
  const bool failed = !check.ok() || check->error || !check->bad.empty();
  if (failed) sink.log(SyncCheckWarning{target, check});
}

}  // namespace

Json toJson(const SyncCheckWarning& warning) {
  Json record;
  record["warning"] = "SYNC_CHECK";
  if (!warning.target.empty()) record["target"] = warning.target;
  record["syncCheck"] = syncCheckJson(warning.syncCheck);
  return record;
}

Json toJson(const ExportResult& result) {
  Json line;
  line["result"] = true;
  line["target"] = targetName(result.target);
  line["outPath"] = result.outPath.string();
  line["verified"] = toJson(result.verified);
  if (const auto* premiere = std::get_if<PremiereResultFields>(&result.fields)) {
    line["accounting"] = toJson(premiere->accounting);
    line["matchingTimecode"] = premiere->matchingTimecode;
  } else if (const auto* fcpxml = std::get_if<FcpxmlResultFields>(&result.fields)) {
    line["media"] = fcpxml->media;
    if (fcpxml->multicam) line["multicam"] = *fcpxml->multicam;
  }
  line["micSplit"] = result.micSplit ? mic_split::toJson(*result.micSplit) : Json();
  line["syncCheck"] = syncCheckJson(result.syncCheck);
  return line;
}

std::optional<Target> targetNamed(std::string_view name) {
  for (const Target target : {Target::premiere, Target::resolve, Target::finalCut}) {
    if (name == targetName(target)) return target;
  }
  return std::nullopt;
}

const char* targetName(Target target) {
  switch (target) {
    case Target::premiere: return "premiere";
    case Target::resolve: return "resolve";
    case Target::finalCut: return "fcp";
  }
  return "premiere";
}

ExportRequest readExportOptions(const Json& options) {
  const auto flag = [&](const char* key) { return options.is_object() ? options.value(key, Json()) : Json(); };
  ExportRequest request;
  request.edits = timeline::readEdits(options);
  request.exactMic = flag("exactMic") != Json(false);
  request.multicam = flag("multicam") != Json(false);
  request.matchingTimecode = flag("matchingTimecode") == true;
  const Json name = flag("sequenceName");
  if (name.is_string()) request.sequenceName = name.get<std::string>();
  if (const Json lang = flag("lang"); lang.is_string()) request.language = lang.get<std::string>();
  request.shelf = premiere_xml::withWindowTexts(premiere_xml::shelfTexts(request.language), flag("texts"));
  return request;
}

ExportResult runExport(const ExportRequest& request, const folder_ingest::InventoryReport& inventory,
                       const timeline::CompletedResult& stored, ExportSink& sink) {
  // Edit.
  const auto applied = timeline::applyEdits(stored, request.edits);
  if (!applied.ok()) sink.fail(applied.failure().code, detailOrCode(applied.failure()));
  const timeline::CompletedResult& edited = *applied;
  sink.checkMedia(inventory.entries, unreferencedPaths(inventory.entries, edited));
  const Run run{request, sink, Progress{sink}, mic_split::streamLookup(inventory.entries, stored.report),
                mic_split::rateLookup(stored.report)};

  // Materialize: portable copies beside the export, and the plan pointing at them.
  auto copied = materialize::materialize(inventory, edited, request.outPath,
                                         [&sink](const fs::path& made) { sink.made(made); });
  if (!copied.ok()) throw CodedError(copied.failure().code, copied.failure().detail);
  const folder_ingest::InventoryReport& report = copied->report;
  const timeline::CompletedResult& engine = copied->completed;

  // Lay out, mic pass, render.
  const std::string sequenceName = sequenceNameOf(request, rootNameOf(report) + " \xC2\xB7 synced");
  Rendered rendered = request.target == Target::premiere
                          ? renderPremiere(run, report, stored, engine, sequenceName)
                          : renderFcpxml(run, report, engine, sequenceName);

  // Check, write.
  const int passLetGo = rendered.decoder->counts().letGo;
  const auto syncCheck = checkSync(run, rendered);
  reportHeldSound(*rendered.decoder, passLetGo);
  logSyncCheck(sink, syncCheck, rendered.logTarget);
  auto written = writeExportFile(request.outPath, rendered.xml);
  if (!written.ok()) throw CodedError(written.failure().code, written.failure().detail);
  const auto* manifest = std::get_if<premiere_xml::ReadbackManifest>(&rendered.media);
  MediaCheckResult verified = manifest ? verifyMedia(*manifest) : std::get<MediaCheckResult>(rendered.media);
  return ExportResult{request.target, request.outPath, std::move(verified), std::move(rendered.fields),
                      std::move(rendered.micSplit), syncCheck};
}

}  // namespace corvanite::exporting
