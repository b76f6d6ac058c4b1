/*
 * Runs one sync job from its manifest to its exit code. `runWorker` checks the manifest, builds a
 * `SyncState` and sends it with a `StageIo` through the stages in table order; the stages hand
 * their results on through that state and report progress as they go. `solveRows` answers either
 * from the solver cache or with a new alignment, which can start from links already verified. A
 * stage that cannot go on throws `WorkerStop`, which `runWorker` turns into an error line and exit
 * code 1.
 */
#include "engine/worker/worker-pipeline.h"

#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <unistd.h>

#include "engine/base/atomic-file.h"
#include "engine/base/json-read.h"
#include "engine/base/runtimes.h"
#include "engine/core/align.h"
#include "engine/core/clock-correction.h"
#include "engine/core/drift-policy.h"
#include "engine/core/plan-frame-grid.h"
#include "engine/core/plan-semantic-gate.h"
#include "engine/core/plan-sources.h"
#include "engine/media/envelope-batch.h"
#include "engine/base/sync.h"
#include "engine/media/solver-cache.h"
#include "engine/worker/worker-output.h"
#include "engine/worker/worker-stages.h"
#include "engine/worker/worker-steps.h"

namespace corvanite::worker {
namespace {

namespace fs = std::filesystem;
using envelope::AnalysedRow;

// Solver configuration keys the cache must not see.
Json solverConfigFor(const Json& cfg, const plan::PlanOptions& planOptions, const std::string& mode,
                     const Json& refusedPairs) {
  Json config = cfg;
  config["deviceKeyBySourceId"] = plan::toJson(planOptions.deviceKeyBySourceId);
  config["contentModeByDeviceKey"] = plan::toJson(planOptions.contentModeByDeviceKey);
  config["solverCacheMode"] = mode;
  // A retry carries its refused pairs and a mode that ends in their count: two pairs turn
  // `original` into `original-retry-v2-2`. A null or empty list leaves the config as for a solve
  // without refusals.
  if (refusedPairs.is_array() && !refusedPairs.empty()) {
    config["refusedPairs"] = refusedPairs;
    config["solverCacheMode"] = mode + "-retry-v2-" + std::to_string(refusedPairs.size());
  }
  return config;
}


// Reduces each row to what the solver cache is given, in row order. A row without a fingerprint
// still takes part, with empty text in its place.
std::vector<solvercache::CacheRow> cacheRowsOf(const std::vector<AnalysedRow>& rows) {
  std::vector<solvercache::CacheRow> out;
  for (const auto& row : rows) out.push_back({row.id, row.kind, row.rate, row.fingerprint.value_or("")});
  return out;
}

// Analysis can succeed and still yield no onset data; such a row has nothing to align and counts
// as unusable too.
bool isUsable(const AnalysedRow& row) { return row.ok && !row.onset.empty(); }

// How a solve was reached, carried in its written form.
struct SolveOrigin {
  bool solverCacheHit = false;
  // On a cache hit `reusedVerifiedLinks` is the number of tree links in the stored solve; after a
  // new solve it is the number of preverified links the solver reports.
  int reusedSourceCount = 0, reusedVerifiedLinks = 0;
};

// The solve the gates read: its written form (the stored text on a cache
// hit), or the recall's seeded solve, with how it was reached and the clips
// the recall found at two places flagged.
plan::Solve publishedSolve(const Json& written, const RecallOutcome& recalled, const SolveOrigin& origin) {
  // A solve settled by the recall replaces the written one. The origin fields are set afterwards,
  // so they hold for either.
  Json out = recalled.resolved ? align::toJson(*recalled.resolved) : written;
  out["solverCacheHit"] = origin.solverCacheHit;
  out["reusedSourceCount"] = origin.reusedSourceCount;
  out["reusedVerifiedLinks"] = origin.reusedVerifiedLinks;
  if (!recalled.ambiguous.empty()) {
    Json amb = out.value("ambiguousSources", Json::object());
    // Flags already in the solve are kept and the recall's are added to them. A stored value that
    // is not an object is dropped, as ids are added by key.
    if (!amb.is_object()) amb = Json::object();
    for (const std::string& id : recalled.ambiguous) amb[id] = true;
    out["ambiguousSources"] = amb;
  }
  // Cached, new and recalled solves all come back through this one reader, so the gates get the
  // same form from each.
  return plan::solveFromJson(out);
}

}  // namespace

// Optional values are copied only when the row has them; otherwise the field keeps its
// `AlignSource` default. The wall clock and its source are filled independently, so one can be
// present without the other.
align::AlignSource alignSourceOf(const AnalysedRow& row) {
  align::AlignSource s;
  s.id = row.id;
  s.kind = row.kind;
  s.onset = row.onset;
  if (row.timbre) s.timbre = *row.timbre;
  s.rate = row.rate;
  s.durationSec = row.durationSec;
  if (row.startWallClock) s.startWallClockMs = *row.startWallClock;
  if (row.metadata) {
    if (row.metadata->wallClockSource) s.wallClockSource = *row.metadata->wallClockSource;
    if (row.metadata->timecode) s.timecodeSec = row.metadata->timecode->seconds;
  }
  return s;
}

Json toJson(const DeviceOverlap& o) {
  // An absent value is written as null instead of being left out, so the object has the same four
  // keys in each case.
  auto orNull = [](const auto& v) { return v ? Json(*v) : Json(nullptr); };
  return Json{{"deviceKey", o.deviceKey},
              {"firstSourceId", orNull(o.firstSourceId)},
              {"secondSourceId", orNull(o.secondSourceId)},
              {"overlapSec", orNull(o.overlapSec)}};
}

DeviceOverlap deviceOverlapOf(const plan::placement::DeviceOverlapDetail& detail) {
  return {detail.deviceKey, detail.firstSourceId, detail.secondSourceId, detail.overlapSec};
}

// A section absent from the manifest is read as an empty object, which leaves its reader to fill
// in the settings.
SyncState stateFromManifest(const Json& manifest) {
  SyncState s;
  s.cfg = sync_settings::readSyncSettings(manifest.value("cfg", Json::object()));
  s.planOptions = plan::readPlanOptions(manifest.value("planOptions", Json::object()));
  s.scan = plan::readAnalysisScan(manifest.value("scan", Json::object()));
  s.names = plan::readPlanNames(manifest.value("names", Json::object()));
  // A scan rate of NaN is passed on as 0, so `rateOrDefault` is not handed a NaN.
  s.fps = rateOrDefault(std::isnan(s.scan.fps) ? 0 : s.scan.fps);
  s.runtimesRoot = manifest.value("runtimesRoot", std::string());
  return s;
}

// An exact cache hit is published without aligning. Otherwise a new job runs, starting from
// verified links found in the cache or, in a correcting run, from links of this run's previous
// solve. Both ways leave their links and rows in `s.previous` for the next call and let the recall
// look at lone clips before publishing.
plan::Solve solveRows(SyncState& s, StageIo& io, const Rows& rows, bool correcting, const Json& refusedPairs) {
  Json config = solverConfigFor(sync_settings::toJson(s.cfg), s.planOptions, correcting ? "corrected" : "original", refusedPairs);
  const auto cacheRows = cacheRowsOf(rows);
  solvercache::LoadResult cached = solvercache::load(s.runtimesRoot, cacheRows, config);
  const bool retry = refusedPairs.is_array() && !refusedPairs.empty();
  int reusedSourceCount = cached.reusedSourceCount;
  Json preverifiedLinks = Json::array();
  // A retry takes no verified links from the cache, so none of them can bring a refused pair back
  // in.
  if (!retry && !cached.preverifiedLinks.empty()) {
    preverifiedLinks = cached.preverifiedLinks;
    config["preverifiedLinks"] = cached.preverifiedLinks;
    config["preverifiedSourceIds"] = cached.preverifiedSourceIds;
  }
  const std::string startStage = correcting ? "rematching" : "matching";

  // Applies only when the cache gave neither an exact solve nor links to start from, and an
  // earlier solve exists in this run.
  if (correcting && !cached.exact && preverifiedLinks.empty() && !retry && s.previous) {
    // Seed from this run's previous solve: links between files whose sound did not change.
    std::map<std::string, std::string> before;
    for (const auto& row : s.previous->rows) {
      // Rows without a fingerprint are left out, so they cannot pass as unchanged below.
      if (row.fingerprint) before[row.id] = *row.fingerprint;
    }
    std::set<std::string> unchanged;
    for (const auto& row : rows) {
      auto it = before.find(row.id);
      if (row.fingerprint && it != before.end() && it->second == *row.fingerprint) unchanged.insert(row.id);
    }
    // A stored link whose tree flag is not a flag reads with no lag: it is left out with the unmeasured ones.
    Json seeded = Json::array();
    for (const align::Edge& link : s.previous->links) {
      // Both ends must be unchanged. If A and B kept their sound and C was corrected, the link A-B
      // can be seeded while A-C and B-C are dropped.
      if (!unchanged.count(link.i) || !unchanged.count(link.j)) continue;
      if (!link.witnesses || link.witnesses->size() != 3) continue;
      // JSON has no number for NaN or infinity, so a link with such a value could not keep it on
      // its way through the config.
      if (std::isfinite(link.lagSec) && std::isfinite(link.confidence) && std::isfinite(link.peakRatio))
        seeded.push_back(align::solverJson(link));
    }
    // If no link qualifies, the config and the reuse count stay as the cache left them.
    if (!seeded.empty()) {
      preverifiedLinks = seeded;
      config["preverifiedLinks"] = seeded;
      config["preverifiedSourceIds"] = Json(std::vector<std::string>(unchanged.begin(), unchanged.end()));
      // Counts the unchanged files, including those that no seeded link touches.
      reusedSourceCount = static_cast<int>(unchanged.size());
      io.progress.stage("rematching", Json{{"progress", 0},
                                           {"total", 0},
                                           {"reusedVerifiedLinks", seeded.size()},
                                           {"reusedSourceCount", reusedSourceCount},
                                           {"detail", "seeded-from-first-listen"}});
    }
  }

  if (cached.exact) {
    // The stored solve is published as stored: it is not written again from what it reads as.
    const align::SolveResult stored = align::solveResultFromJson(cached.raw);
    // Kept for a later correcting call, which compares fingerprints with these rows to decide
    // which of these links it may reuse.
    s.previous = PreviousSolve{stored.links, rows};
    io.progress.stage(startStage, Json{{"progress", 0},
                                       {"total", 0},
                                       {"candidateMode", stored.candidateMode},
                                       {"candidatePairs", stored.candidatePairs},
                                       {"timecodeCandidatePairs", stored.timecodeCandidatePairs},
                                       {"prunedPairs", stored.prunedPairs},
                                       {"solverCacheHit", true},
                                       {"reusedSourceCount", reusedSourceCount}});
    int treeLinks = 0;
    // Only tree links count as reused: a stored solve with five links, three of them in the tree,
    // reports 3.
    for (const align::Edge& link : stored.links) treeLinks += link.tree ? 1 : 0;
    Json counters = solverCounters(stored, true);
    counters["reusedSourceCount"] = reusedSourceCount;
    counters["reusedVerifiedLinks"] = treeLinks;
    io.progress.stage(correcting ? "solver-correction" : "solver-result", counters);
    const RecallOutcome recalled = recallLoneClips(s, io, rows, stored, align::alignConfigFromJson(config));
    return publishedSolve(cached.raw, recalled, {true, reusedSourceCount, treeLinks});
  }

  std::vector<align::AlignSource> alignSources;
  for (const auto& row : rows) alignSources.push_back(alignSourceOf(row));
  // Built at the first new solve and kept for later ones; a run answered wholly by the cache never
  // builds it.
  static const sync::SyncEngine engine;
  // Has to be read after the seeding above, because the verified links reach the job through
  // `config`.
  const align::AlignConfig alignConfig = align::alignConfigFromJson(config);
  align::AlignJob job = align::createJob(std::move(alignSources), engine, alignConfig);
  io.progress.stage(startStage, Json{{"progress", 0},
                                     {"total", job.total()},
                                     {"candidateMode", job.candidateMode()},
                                     {"candidatePairs", job.candidatePairs()},
                                     {"timecodeCandidatePairs", job.timecodeCandidatePairs()},
                                     {"prunedPairs", job.prunedPairs()},
                                     {"solverCacheHit", false},
                                     {"reusedSourceCount", reusedSourceCount},
                                     {"reusedVerifiedLinks", job.preverifiedLinkCount()}});
  std::string lastPhase = "matching";
  long long steps = 0;
  while (!job.done()) {
    job.step();
    ++steps;
    const std::string phase = job.phase();
    // Reports each hundredth step and each change of phase: 250 steps spent in `matching` give
    // lines at 100 and 200. As `lastPhase` starts as `matching`, a job still in that phase after
    // its first step adds no line there.
    if (steps % 100 == 0 || phase != lastPhase) {
      // A correcting run keeps the stage name `rematching` throughout, and only the `phase` field
      // tells its phases apart. In a first run, a phase other than `matching` is shown as
      // `rescuing`.
      const std::string stage = correcting ? "rematching" : (phase == "matching" ? "matching" : "rescuing");
      io.progress.stage(stage, Json{{"progress", job.progress()}, {"total", job.total()}, {"phase", phase}});
    }
    lastPhase = phase;
  }
  const std::string finishStage = correcting ? "verifying-correction" : "drift";
  io.progress.stage(finishStage);
  align::SolveResult solved = job.finish([&](const std::string&, int done, int total) {
    io.progress.stage(finishStage, Json{{"done", done}, {"total", total}});
  });
  const Json raw = align::toJson(solved);
  // Stored before the recall runs, so the cache holds the solver's own answer. This is why the
  // cache-hit path has to run the recall again.
  solvercache::write(s.runtimesRoot, cacheRows, config, raw);
  s.previous = PreviousSolve{solved.links, rows};
  Json counters = solverCounters(solved, false);
  counters["reusedSourceCount"] = reusedSourceCount;
  counters["reusedVerifiedLinks"] = solved.preverifiedLinkCount;
  io.progress.stage(correcting ? "solver-correction" : "solver-result", counters);
  const RecallOutcome recalled = recallLoneClips(s, io, rows, solved, alignConfig);
  return publishedSolve(raw, recalled, {false, reusedSourceCount, solved.preverifiedLinkCount});
}

// Counters for the solver's result line. A cached solve ran no correlations now, so a stored count
// of 120 is reported as 0 `correlations` and 120 `cachedCorrelations`. The clock rescue fields are
// given only for a new solve.
Json solverCounters(const align::SolveResult& solved, bool fromCache) {
  Json c;
  c["candidateMode"] = solved.candidateMode;
  c["candidatePairs"] = solved.candidatePairs;
  c["timecodeCandidatePairs"] = solved.timecodeCandidatePairs;
  if (fromCache) {
    c["correlations"] = 0;
    c["cachedCorrelations"] = solved.correlations;
  } else {
    c["correlations"] = solved.correlations;
  }
  c["components"] = solved.nComponents;
  c["rejectedEdges"] = solved.rejectedEdges;
  c["rescuedSources"] = solved.rescuedSources;
  c["rescueCandidatePairs"] = solved.rescueCandidatePairs;
  if (!fromCache) {
    c["clockRescuedSources"] = solved.clockRescuedSources;
    c["clockRescueCandidatePairs"] = solved.clockRescueCandidatePairs;
    c["clockModel"] = solved.clockModel ? align::toJson(*solved.clockModel) : Json(nullptr);
    c["clockRescueSkips"] = align::toJson(solved.clockRescueSkips);
  }
  c["prunedPairs"] = solved.prunedPairs;
  c["solverCacheHit"] = fromCache;
  return c;
}

// With sources A, B, C and rows C, X, A the result is A, C, X: B has no row and is left out, and X
// follows as a row without a source.
std::vector<clock_correction::ClockSource> modelSourceRecords(const SyncState& s, const Rows& rows) {
  // Rows of collected sources in source order, then any other row in row order.
  std::vector<clock_correction::ClockSource> out;
  std::set<std::string> seen;
  auto add = [&](const AnalysedRow& row) {
    // The first row for an id wins, which also keeps the second pass from repeating rows added by
    // the first.
    if (!seen.insert(row.id).second) return;
    clock_correction::ClockSource source;
    source.id = row.id;
    source.kind = row.kind;
    source.durationSec = row.durationSec;
    out.push_back(std::move(source));
  };
  // Holds pointers into `rows`, which must stay unchanged while the map is in use. For a repeated
  // id, `emplace` keeps the first row.
  std::map<std::string, const AnalysedRow*> byId;
  for (const auto& row : rows) byId.emplace(row.id, &row);
  for (const auto& source : s.sources) {
    auto it = byId.find(source.id);
    if (it != byId.end()) add(*it->second);
  }
  for (const auto& row : rows) add(row);
  return out;
}

Json modelSources(const SyncState& s, const Rows& rows) { return clock_correction::toJson(modelSourceRecords(s, rows)); }

Rows analyseFiles(SyncState& s, StageIo& io, const std::vector<envelope::AnalysisFile>& files, const std::string& stage,
                  bool firstAnalysis) {
  const auto& config = s.cfg.analysis;
  envelope::AnalyseOptions options;
  options.envelope = &io.envelope;
  return envelope::analyseAll(
      files, config,
      [&](std::size_t done, std::size_t total, const envelope::AnalysisFile& item, double fraction) {
        // The fraction is reported for the first analysis only; other calls show progress by file
        // counts.
        if (firstAnalysis) {
          io.progress.stage(stage, Json{{"done", done}, {"total", total}, {"fraction", fraction}, {"file", item.name}});
        } else {
          io.progress.stage(stage, Json{{"done", done}, {"total", total}, {"file", item.name}});
        }
      },
      {}, options);
}

// Fills the state the later stages start from: `firstRows` keeps each analysed row, usable or not,
// while `currentRows` gets only those that can be aligned. The rest are listed in
// `analysisFailures`.
void analyseSources(SyncState& s, StageIo& io) {
  io.progress.stage("reading", Json{{"protocol", 1}, {"pid", static_cast<long long>(::getpid())}});

  auto collected = plan::collectSources(s.scan);
  if (!collected.ok()) throw WorkerStop{"collect failed", collected.failure().code, {}};
  s.sources = std::move(*collected);

  std::vector<envelope::AnalysisFile> files;
  for (const auto& source : s.sources) {
    // A source without a name or path is still passed on, with empty text in its place, so it is
    // not lost silently before the analysis.
    files.push_back({source.id, source.name.value_or(""), source.mediaPath.value_or(""), source.kind, std::nullopt,
                     plan::listedDurationSec(source)});
  }
  s.firstRows = analyseFiles(s, io, files, "analysing", true);

  // Merged from all rows, before the unusable ones are split off, so planning also sees what was
  // learned about those.
  s.planningSources = plan::mergeAnalysisEvidence(s.sources, s.firstRows);

  Rows usable;
  s.analysisFailures.clear();
  int cachedRows = 0;
  for (const auto& row : s.firstRows) {
    cachedRows += row.cached ? 1 : 0;
    if (isUsable(row)) {
      usable.push_back(row);
    } else {
      // A dropped row without error text is listed as `PROBE_FAILED`, even when its only lack is
      // an empty onset.
      s.analysisFailures.push_back(
          plan::droppedSource(row.id, row.kind, row.name, row.error.empty() ? "PROBE_FAILED" : row.error));
    }
  }
  io.progress.stage("cache", Json{{"cached", cachedRows}, {"total", s.firstRows.size()}});
  s.cachedCount = cachedRows;
  // Alignment needs a pair. If two of three files fail, the one left cannot be placed against
  // anything, so the run ends here and names the dropped files under `unsynced`.
  if (usable.size() < 2) {
    throw WorkerStop{"not enough usable audio", "NO_ALIGNMENT", Json{{"unsynced", toJson(s.analysisFailures)}}};
  }
  io.progress.stage("candidates", Json{{"files", usable.size()}});
  s.currentRows = std::move(usable);
}

// The null in place of refused pairs makes this an ordinary solve in mode `original`, not a retry.
void solveFirst(SyncState& s, StageIo& io) { s.solve = solveRows(s, io, s.currentRows, false, Json()); }

void measureClocks(SyncState& s, StageIo& io) {
  measureRecorderClocks(s, io, s.currentRows);
  s.evidence = driftEvidence(s, s.currentRows);
  // A blocking gate does not end the run here. The answer is only noted, and `correctDrift` uses
  // it to decide whether the correction loop must run.
  s.driftGateBlocks = drift_policy::evaluate(s.evidence, s.fps).block;
}

void planCorrections(SyncState& s, StageIo& io) {
  s.correctionPlan = nextCorrectionPlan(s, io, s.currentRows, s.evidence);
  // Only a blocking plan stops the run. A plan without corrections is a normal result and goes on
  // to `correctDrift`.
  if (s.correctionPlan.block()) {
    throw WorkerStop{"clock/phase correction refused", s.correctionPlan.code().value_or("CLOCK_PLAN_REFUSED"),
                     Json{{"detail", clock_correction::toJson(s.correctionPlan.detail())}}};
  }
}

void correctDrift(SyncState& s, StageIo& io) {
  s.finalEvidence = s.evidence;
  // Either reason is enough: a blocking gate starts the loop even with an empty plan, and planned
  // corrections start it even when the gate lets the evidence pass. With neither, the first
  // evidence is final.
  if (s.driftGateBlocks || !s.correctionPlan.corrections().empty()) {
    s.finalEvidence = correctionLoop(s, io, s.correctionPlan, s.evidence);
  }
  // `placeClips` later classifies the drift from the solve, so the final evidence has to be put
  // there.
  s.solve.drift = s.finalEvidence;
}

void placeClips(SyncState& s, StageIo& io) {
  plan::FrameGridOptions frameOptions;
  frameOptions.lastResortFrameRounding = true;
  // The semantic limits are applied first and the frame grid works on their result. The solve is
  // moved out of the state within this same expression; that does not disturb
  // `modelSourceRecords`, which reads only the sources and rows, whichever argument is evaluated
  // first.
  s.solve = plan::constrainFramePrecision(plan::constrainSemanticPrecision(std::move(s.solve), s.fps), s.fps,
                                          modelSourceRecords(s, s.currentRows), frameOptions);
  // Checked before grouping and placing, so no clip is placed from a solve that failed on frame
  // precision.
  if (s.solve.framePrecisionFailed()) {
    const plan::FramePrecisionError& e = *s.solve.framePrecisionError;
    throw WorkerStop{"frame precision failed", e.code.value_or("FRAME_PRECISION_FAILED"),
                     Json{{"detail", e.detail ? plan::toJson(*e.detail) : Json()}}};
  }
  // Comes before `place`, which receives the state with this classified drift in it.
  s.solve.drift = classifyDrift(s.solve.driftList(), s.videoWarnings);

  io.progress.stage("grouping", Json{{"components", s.solve.nComponents.value_or(0)}});
  s.placement = place(s, io);
  io.progress.stage("tracks", Json{{"cameras", s.placement.cameras}, {"recorders", s.placement.recorders}});
}

// The order is a rule, not a convenience: `solveFirst` needs the usable rows from
// `analyseSources`, `planCorrections` needs the evidence from `measureClocks`, and `correctDrift`
// needs both the plan and the gate's answer. `placeClips` stays last because it consumes the solve
// that earlier stages may still change.
const std::vector<Stage>& pipelineStages() {
  static const std::vector<Stage> stages = {
      {"analyseSources", analyseSources},   {"solveFirst", solveFirst},     {"measureClocks", measureClocks},
      {"planCorrections", planCorrections}, {"correctDrift", correctDrift}, {"retryStranded", retryStranded},
      {"placeClips", placeClips},
  };
  return stages;
}

// Nothing is checked between stages; a stage ends the run by throwing, and the ones after it are
// then not started.
void runStages(SyncState& state, StageIo& io) {
  for (const Stage& stage : pipelineStages()) stage.run(state, io);
}

int runWorker(const std::string& manifestPath) {
  Json manifest;
  try {
    auto text = readFileText(manifestPath);
    if (!text.ok()) throw std::runtime_error(text.failure().detail);
    manifest = parseJson(*text);
    if (!manifest.is_object()) throw std::runtime_error("the manifest is not a JSON object");
  } catch (const std::exception& e) {
    // No job id can be relied on yet, so this line goes out through a bare `LineWriter`, without
    // the job id and time stamp.
    LineWriter out;
    out.write(Json{{"error", std::string("manifest unreadable: ") + e.what()}, {"code", "BAD_MANIFEST"}});
    return 1;
  }
  // Built outside the `try` below, so its handlers can still write through it. A job id that is
  // missing or not a string is left empty instead of ending the run.
  WorkerOutput out(manifest.contains("jobId") && manifest.at("jobId").is_string() ? manifest.at("jobId").get<std::string>()
                                                                                    : std::string());
  // A manifest without `v` reads as null, which is not 1, so it is refused like any other version.
  if (manifest.value("v", Json()) != 1) {
    out.error("unsupported manifest version", "BAD_MANIFEST");
    return 1;
  }
  const Json& root = json_read::member(manifest, "runtimesRoot");
  // A root that is missing or of another type becomes empty text and is left for `rootProblem` to
  // judge.
  const std::string runtimesRoot = root.is_string() ? root.get<std::string>() : std::string();
  if (auto problem = runtimes::rootProblem(runtimesRoot)) {
    out.error("runtimesRoot " + *problem, "BAD_MANIFEST");
    return 1;
  }
  // Done only after the root has passed its check, and before the state and `StageIo` that the
  // stages work with are built.
  runtimes::install(manifest.value("binariesRoot", std::string()), runtimesRoot);
  out.stage("runtime", Json{{"provenance", manifest.value("provenance", Json())}});
  try {
    SyncState state = stateFromManifest(manifest);
    StageIo io(systemProcessRunner(), out, state.runtimesRoot);
    runStages(state, io);
    out.write(resultLine(state));
    out.stage("ready", Json{{"rssMb", residentMiB()}});
    return 0;
  } catch (const WorkerStop& stop) {
    // A stop brings its own code and fields, such as `NO_ALIGNMENT` with the dropped files. Other
    // exceptions that escape the stages are reported as `ENGINE_CRASH`; the exit code is 1 for
    // both.
    out.error(stop.text, stop.code, stop.fields);
    return 1;
  } catch (const std::exception& e) {
    out.error(e.what(), "ENGINE_CRASH");
    return 1;
  } catch (...) {
    out.error("unknown failure", "ENGINE_CRASH");
    return 1;
  }
}

}  // namespace corvanite::worker
