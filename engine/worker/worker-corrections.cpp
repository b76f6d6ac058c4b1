// The worker's passes over work already done: the clock/phase correction
// loop and the one retry of sources stranded by the publication gate.
#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <set>

#include "engine/media/disk-full.h"
#include "engine/media/audio-correction.h"
#include "engine/core/clock-witnesses.h"
#include "engine/core/clock-correction.h"
#include "engine/core/drift-policy.h"
#include "engine/media/envelope-batch.h"
#include "engine/media/envelope-reader.h"
#include "engine/media/envelope-window-reader.h"
#include "engine/media/ffmpeg-tools.h"
#include "engine/core/plan-phase-correction.h"
#include "engine/core/plan-semantic-gate.h"
#include "engine/core/plan-sources.h"
#include "engine/core/recorder-clock.h"
#include "engine/base/json-read.h"
#include "engine/base/ordered-pool.h"
#include "engine/base/sync.h"
#include "engine/worker/worker-steps.h"

namespace corvanite::worker {
namespace {

using envelope::AnalysedRow;
// Counts passes with at least one directive that is more than a pure delay; once four are done, a
// plan for a fifth stops the worker.
constexpr int kMaxTempoPasses = 4;
// Counted per source over the whole loop and not reset by a tempo pass between; a third phase pass
// for one source stops the worker.
constexpr int kMaxPhasePassesPerSource = 2;

using clock_correction::CorrectionPlan;

// How a row is analysed again once corrected: its own request, at `path`.
envelope::AnalysisFile analysisFileOf(const AnalysedRow& row, const std::string& path) {
  return {row.id, row.name, path, row.kind, row.channelMode, row.durationSec};
}

Json planJson(const clock_correction::ClockPlan& plan) { return clock_correction::toJson(CorrectionPlan{plan, {}}); }

// The solve's clock edges as the lines carry them.
Json clockEdgesJson(const SyncState& s) { return clock_correction::toJson(s.solve.clockEdgeList()); }

// Members of groups of two or more.
std::set<std::string> published(const plan::Solve& solved) {
  std::set<std::string> out;
  // A group entry may be empty and is skipped. A source alone in its group counts as unpublished,
  // which is what retryStranded goes by.
  for (const plan::IdGroup& group : solved.groupList())
    if (group && group->size() >= 2) out.insert(group->begin(), group->end());
  return out;
}

// Pairs measured at once for the recorder clocks: the configured fine-timing
// concurrency when one is set, else the pool's worker count (at least the
// fine-timing pool). Their windows are mostly cut from kept samples in
// memory, so the work is this process's own arithmetic; the samples and
// their order do not depend on it.
int clockWitnessConcurrency(const sync_settings::SyncSettings& cfg) {
  const int fine = precision::concurrencyFor(cfg);
  // NaN means no concurrency was configured. With a fine-timing value of 2 and 8 pool workers, the
  // unset case gives 8; a configured one stays at what concurrencyFor returns.
  if (!std::isnan(cfg.precisionConcurrency)) return fine;
  return std::max(fine, static_cast<int>(poolWorkers()));
}

}  // namespace

// Runs fine timing over `solved` and hands back the refined solve or the failure. It does not
// assign s.solve, so a caller can look at the result first and drop it, as retryStranded does.
Expected<plan::Solve> refine(SyncState& s, StageIo& io, const plan::Solve& solved, const Rows& rows, const std::string& stage,
                      const Json& extra) {
  static const sync::SyncEngine engine;
  envelope::EnvelopeWindowReader reader(io.envelope);
  precision::RefineOptions options;
  options.cache = &io.precisionStore;
  options.progress = [&](int done, int total) {
    // A fresh copy for each report, so the caller's fields go out on every line next to the
    // counts.
    Json fields = extra;
    fields["done"] = done;
    fields["total"] = total;
    // Only this stage gets the detail here; the rescue passes its own in `extra`.
    if (stage == "verifying-correction") fields["detail"] = "fine-timing";
    io.progress.stage(stage, fields);
  };
  return precision::refinePublication(solved, rows, s.cfg, engine, reader, s.fps, options);
}

// Fits the recorder and device clocks from the current solve and stores them in s.clocks. It must
// run after s.solve is set and before driftEvidence and nextCorrectionPlan, which both read
// s.clocks.recorders.
void measureRecorderClocks(SyncState& s, StageIo& io, const Rows& rows) {
  static const sync::SyncEngine engine;
  envelope::EnvelopeWindowReader reader(io.envelope);
  precision::ClockWitnessOptions options;
  options.concurrency = clockWitnessConcurrency(s.cfg);
  options.cache = &io.precisionStore;
  // Holds `options` by reference, so the rates filled in further down reach the second call.
  auto measure = [&] {
    auto samples = precision::measureClockWitnesses(s.solve, rows, s.cfg, engine, reader, options);
    if (!samples.ok())
      throw WorkerStop{"recorder clocks could not be measured", samples.failure().code, Json::object()};
    auto model = recorder_clock::fitDeviceClocks(*samples, clockSources(s, rows),
                                                 s.cfg.clockReferenceDevice);
    return std::make_pair(samples->size(), std::move(model));
  };
  auto [count, model] = measure();
  // A fast clock is measured again with its windows put on the cameras' clock.
  // A recorder the fit could not rate yet is measured again at its rough rate:
  // left on its own clock, a far-off one smears its windows and stays unrated.
  bool fast = false;
  for (const auto* list : {&model.recorders, &model.unrated}) {
    for (const auto& clock : *list) {
      // Each clock's rate is noted, even a small one, so if one clock forces a second measurement
      // the others are also measured at their own rates.
      options.ratesPpm[clock.sourceId] = clock.ppm;
      // The sign does not matter. 20 ppm is 20 microseconds per second, or 72 ms over an hour.
      fast = fast || std::fabs(clock.ppm) >= 20;
    }
  }
  // Runs at most once more, and replaces the count together with the model so that the progress
  // line describes the measurement that was kept.
  if (fast) std::tie(count, model) = measure();
  const std::size_t samples = count;
  s.clocks = std::move(model);
  Json clocks = recorder_clock::toJson(s.clocks);
  const Json recorders = clocks["recorders"];
  clocks.erase("recorders");
  io.progress.stage("drift", Json{{"detail", "recorder-clocks"},
                                 {"samples", samples},
                                 {"recorderClocks", recorders},
                                 {"deviceClocks", clocks}});
}

// Builds the evidence from the solve's drift and clock edges, then passes it through the recorder
// clocks. Both must belong to the same solve, so after a new solve measure the clocks first.
Evidence driftEvidence(const SyncState& s, const Rows& rows) {
  const Evidence evidence = drift_policy::collectEvidence(s.solve.driftList(), s.solve.clockEdgeList(), s.fps);
  return drift_policy::recorderFileEvidence(evidence, s.clocks.recorders, modelSourceRecords(s, rows));
}

Json correctionsJson(const SyncState& s) {
  Json out = Json::array();
  // Follows s.sources, so the list keeps the order of the sources; a source without a correction
  // record is left out.
  for (const auto& source : s.sources) {
    auto it = s.corrections.find(source.id);
    if (it != s.corrections.end()) out.push_back(clock_correction::toJson(it->second));
  }
  return out;
}

// Plans in two stages: clock rates first, and frame phase only when the clock plan neither blocks
// nor asks for a correction. It may replace s.solve with its refined form, so read the solve again
// after the call.
CorrectionPlan nextCorrectionPlan(SyncState& s, StageIo& io, const Rows& rows, const Evidence& evidence) {
  CorrectionPlan answer;
  answer.clock =
      clock_correction::plan(modelSourceRecords(s, rows), s.solve.clockEdgeList(), evidence, s.fps, s.clocks.recorders);
  // The phase part stays unset here: a delay worked out before the rates are settled would have to
  // be worked out again.
  if (answer.clock->block || !answer.clock->corrections.empty()) return answer;

  // Phase planning works on a finely timed solve. The version stamp tells whether this solve has
  // been through it, so a solve that is already refined is not measured twice.
  if (s.solve.precisionRefinementVersion != precision::kPrecisionVersion) {
    auto refined = refine(s, io, s.solve, rows, "verifying-correction", Json::object());
    if (!refined.ok()) {
      // A refusal is returned as a blocking phase plan with the refiner's code and detail, not
      // thrown, so the caller can still report the plan before it stops.
      CorrectionPlan refused;
      refused.phase.emplace();
      refused.phase->block = true;
      refused.phase->code = refined.failure().code;
      refused.phase->detail = refined.failure().detail;
      return refused;
    }
    s.solve = std::move(*refined);
  }
  plan::PhasePlanOptions phaseOptions;
  // Off while s.phasePlanCalls is 0 and on from the second phase plan, since the counter goes up
  // after each one.
  phaseOptions.lastResortFrameRounding = s.phasePlanCalls > 0;
  answer.phase = plan::planFramePhaseCorrection(s.solve, modelSourceRecords(s, rows), s.fps, phaseOptions);
  ++s.phasePlanCalls;
  return answer;
}

// Makes corrected copies, analyses them again, renews the solve and plans anew until the plan asks
// for nothing, then puts the outcome through two last checks. Every failure leaves as a
// WorkerStop. s.solve, s.corrections and s.planningSources change during the passes, but
// s.currentRows only after the last one. The returned evidence does not carry the advisory marks.
Evidence correctionLoop(SyncState& s, StageIo& io, CorrectionPlan plan, const Evidence& evidence) {
  Rows rows = s.currentRows;
  // The number of rows at entry is the floor for each pass: starting with 5, a pass that leaves 4
  // usable stops the worker.
  const std::size_t firstUsable = rows.size();
  // Kept apart because `plan` is replaced in each pass, while the checks after the loop still need
  // the warnings of the first plan.
  const std::vector<clock_correction::VideoWarning> initialWarnings = plan.videoWarnings();
  io.progress.stage("clock-plan", Json{{"fps", s.fps},
                                       {"corrections", clock_correction::toJson(plan.corrections())},
                                       {"videoWarnings", clock_correction::toJson(initialWarnings)},
                                       {"drift", drift_policy::toJson(evidence)},
                                       {"clockEdges", clockEdgesJson(s)}});
  int pass = 0;
  int tempoPasses = 0;
  std::map<std::string, int> phasePasses;
  // The newest copy of each source, kept across passes, so a source corrected in pass 1 is still
  // read from its copy when pass 2 corrects another.
  std::map<std::string, std::string> correctedPath;
  Evidence currentEvidence = evidence;

  while (!plan.corrections().empty()) {
    const std::vector<clock_correction::CorrectionDirective> directives = plan.corrections();
    bool phaseOnly = true;
    // One directive decides for all: a delay of 0.004 s at tempo 1.0 beside another source at
    // tempo 1.00002 makes this a tempo pass, and so does a directive without a positive delay.
    for (const auto& d : directives) phaseOnly = phaseOnly && d.tempo == 1.0 && d.phaseDelaySec > 0;
    bool exhausted = !phaseOnly && tempoPasses >= kMaxTempoPasses;
    if (phaseOnly) {
      for (const auto& d : directives) exhausted = exhausted || phasePasses[d.sourceId] >= kMaxPhasePassesPerSource;
    }
    if (exhausted) {
      // Checked before any copy is made, so `passes` holds the number of passes completed.
      throw WorkerStop{"clock correction did not converge", "CLOCK_CORRECTION_VERIFY_FAILED",
                       Json{{"drift", s.solve.drift ? drift_policy::toJson(*s.solve.drift) : Json()},
                            {"clockPlan", toJson(plan)},
                            {"passes", pass}}};
    }
    ++pass;
    if (!phaseOnly) ++tempoPasses;

    std::vector<plan::PhaseReceipt> receipts;
    std::set<std::string> correctedThisPass;
    auto rowOf = [&](const clock_correction::CorrectionDirective& d) {
      // The iterators stay valid while copies are being made because `rows` is replaced only after
      // inOrder has returned.
      return std::find_if(rows.begin(), rows.end(), [&](const AnalysedRow& r) { return r.id == d.sourceId; });
    };
    audio_correction::CorrectionOptions options;
    options.ffmpeg = envelope::ffmpegPath();
    options.ffprobe = envelope::ffprobePath();
    options.runtimesRoot = s.runtimesRoot;
    options.fps = s.fps;
    options.runner = &io.runner;
    options.probeMemo = io.envelope.probeMemo();
    // Each copy reads its source as it was before the pass; results are taken
    // in directive order while the next copy is being made.
    using Copy = std::optional<Expected<audio_correction::CorrectedAudio>>;
    const auto& analysisConfig = s.cfg.analysis;
    envelope::AnalyseOptions analyseOptions;
    analyseOptions.envelope = &io.envelope;
    // Runs beside other copies, so it only reads shared state; the maps, records and receipts are
    // changed in announce and take.
    auto make = [&](std::size_t k) -> Copy {
      auto row = rowOf(directives[k]);
      // An absent row gives an empty result, not an error. announce looks for the same row and
      // stops the run, and must do so before take, which reads the result unchecked.
      if (row == rows.end()) return std::nullopt;
      // The copy is analysed as it is written, as the re-analysis below
      // would analyse the finished file (same request), which then finds it.
      audio_correction::CorrectionOptions own = options;
      own.analyseAsWritten = [&, row](const std::filesystem::path& copy, const envelope::FedInput& form) {
        return std::make_unique<envelope::FedAnalysis>(analysisFileOf(*row, copy.string()), analysisConfig, form,
                                                       analyseOptions);
      };
      return audio_correction::correctOne(audio_correction::sourceFromRow(*row),
                                          clock_correction::orderOf(directives[k]), own);
    };
    auto announce = [&](std::size_t k) {
      const std::string& id = directives[k].sourceId;
      // Counted as the copy is announced, once for each directive of a phase-only pass.
      if (phaseOnly) ++phasePasses[id];
      auto row = rowOf(directives[k]);
      if (row == rows.end()) {
        throw WorkerStop{"clock media correction failed", "CLOCK_CORRECTION_SOURCE_MISSING", Json{{"sourceId", id}}};
      }
      io.progress.stage("correcting",
                        Json{{"done", k}, {"total", directives.size()}, {"pass", pass}, {"file", row->name}});
    };
    auto take = [&](std::size_t k, Copy& made) {
      const auto& d = directives[k];
      const std::string& id = d.sourceId;
      auto row = rowOf(d);
      auto& copy = *made;
      if (!copy.ok()) {
        // A full runtimes disk is said as such: freeing space mends it.
        const bool full = isDiskFull(copy.failure());
        throw WorkerStop{full ? "no space left on the disk for the corrected recording" : "clock media correction failed",
                         full ? "DISK_FULL" : copy.failure().code, Json{{"sourceId", id}}};
      }
      // The proof is required because a phase-only pass does not solve again: the receipts made
      // from it are what moves the existing evidence.
      if (phaseOnly && !copy->phaseProof) {
        throw WorkerStop{"phase samples were not verified", "CLOCK_PHASE_VERIFY_FAILED", Json{{"sourceId", id}}};
      }
      clock_correction::CorrectionStep step;
      step.ppm = d.ppm;
      step.tempo = d.tempo;
      // In a phase-only pass the delay proved on the written samples is recorded in place of the
      // one asked for.
      step.phaseDelaySec = phaseOnly ? copy->phaseProof->phaseDelaySec : d.phaseDelaySec;
      step.correctedDurationSec = copy->durationSec;
      step.cached = copy->cached;
      step.standardErrorPpm = d.standardErrorPpm;
      auto known = s.corrections.find(id);
      clock_correction::CorrectionRecord first;
      // The first correction of a source opens its record with the durations from before the step;
      // later passes add their step to the record already there.
      if (known == s.corrections.end()) {
        first.sourceId = id;
        first.name = row->name;
        // The directive's original duration is used when it is finite, else the row's.
        first.originalDurationSec = std::isfinite(d.originalDurationSec) ? d.originalDurationSec : row->durationSec;
        first.correctedDurationSec = row->durationSec;
      }
      auto record = clock_correction::withStep(known != s.corrections.end() ? known->second : first, step);
      // The check is on the record's tempo with this step included, not on d.tempo, because steps
      // from several passes add up. It comes before the record is stored.
      if (!audio_correction::validateTempo(record.tempo)) {
        throw WorkerStop{"cumulative clock correction is unsafe", "CLOCK_RATE_UNSAFE",
                         Json{{"sourceId", id}, {"tempo", record.tempo}}};
      }
      s.corrections[id] = std::move(record);
      correctedPath[id] = copy->path.string();
      correctedThisPass.insert(id);
      io.progress.stage("correcting",
                        Json{{"done", k + 1}, {"total", directives.size()}, {"pass", pass}, {"file", row->name}});
      if (phaseOnly) receipts.push_back({id, *copy->phaseProof});
      return true;
    };
    // The copies of different recorders are made side by side (each one's
    // bytes do not depend on it); their results and lines are taken in
    // directive order.
    inOrder(directives.size(), poolWorkers(), make, take, announce);

    // Held apart from s.solve until the re-analysis has kept enough rows; a tempo pass leaves it
    // empty and solves again instead.
    plan::Solve translated;
    if (phaseOnly) {
      Expected<plan::Solve> applied = plan::applyVerifiedPhase(s.solve, rows, receipts);
      if (!applied.ok())
        throw WorkerStop{"verified phase could not translate evidence", applied.failure().code, Json::object()};
      translated = std::move(*applied);
      io.progress.stage("phase-verified",
                        Json{{"pass", pass},
                             {"receipts", json_read::writeList(receipts, [](const plan::PhaseReceipt& r) {
                                return plan::toJson(r);
                              })}});
    }

    // Planning gets the new copy with the tempo and delay of the whole record, not of this step
    // alone. Sources untouched in this pass keep what they had.
    for (auto& source : s.planningSources) {
      if (!correctedThisPass.count(source.id)) continue;
      const clock_correction::CorrectionRecord& record = s.corrections.at(source.id);
      source.correction = {correctedPath[source.id], record.tempo, record.phaseDelaySec};
    }

    std::vector<envelope::AnalysisFile> files;
    for (const auto& row : rows) {
      // All rows are read again, not just the corrected ones; a source without a copy keeps its
      // own path.
      files.push_back(analysisFileOf(row, correctedPath.count(row.id) ? correctedPath[row.id] : row.path));
    }
    Rows reread = analyseFiles(s, io, files, "verifying-correction", false);
    Rows usable;
    for (const auto& row : reread) {
      // A row that analysed without error but has no onsets cannot be used for matching and counts
      // as lost.
      if (row.ok && !row.onset.empty()) usable.push_back(row);
    }
    if (usable.size() < firstUsable) {
      throw WorkerStop{"corrected media could not be re-analysed", "CLOCK_CORRECTION_VERIFY_FAILED", Json::object()};
    }
    rows = usable;
    // The order matters from here: solve, clocks, evidence, plan, each reading the one before. A
    // phase-only pass keeps the measured clocks, since a pure delay leaves the rate as it was.
    s.solve = phaseOnly ? std::move(translated) : solveRows(s, io, rows, true, Json());
    if (!phaseOnly) measureRecorderClocks(s, io, rows);
    currentEvidence = driftEvidence(s, rows);
    // This may refine s.solve, so the clock edges in the line below are read after it.
    plan = nextCorrectionPlan(s, io, rows, currentEvidence);
    Json media = Json::array();
    for (const auto& row : rows) {
      if (!correctedPath.count(row.id)) continue;
      media.push_back(Json{{"id", row.id},
                           {"path", row.path},
                           {"fingerprint", row.fingerprint ? Json(*row.fingerprint) : Json()},
                           {"durationSec", row.durationSec}});
    }
    // Sent before the block check, so a pass that fails still leaves its plan, edges and media in
    // the progress lines.
    io.progress.stage("clock-recheck", Json{{"pass", pass},
                                            {"clockPlan", toJson(plan)},
                                            {"clockEdges", clockEdgesJson(s)},
                                            {"drift", drift_policy::toJson(currentEvidence)},
                                            {"corrections", correctionsJson(s)},
                                            {"media", media}});
    if (plan.block()) {
      throw WorkerStop{
          "clock correction did not remove the drift", "CLOCK_CORRECTION_VERIFY_FAILED",
          Json{{"drift", drift_policy::toJson(currentEvidence)}, {"clockPlan", toJson(plan)}, {"passes", pass}}};
    }
  }

  // With no pass run, these are the rows the loop was given.
  s.currentRows = rows;
  // Evidence that only the first plan's video warnings make advisory is taken out, and the clock
  // plan is made once more on the rest.
  const auto decision =
      clock_correction::excludeAdvisoryVideoEvidence(s.solve.clockEdgeList(), currentEvidence, initialWarnings);
  const Json decisionEvidence{{"clockEdges", clock_correction::toJson(decision.clockEdges)},
                              {"drift", drift_policy::toJson(decision.drift)}};
  const auto finalPlan = clock_correction::plan(modelSourceRecords(s, rows), decision.clockEdges, decision.drift,
                                                s.fps, s.clocks.recorders);
  // The loop ended because its own plan had no corrections; the plan on the reduced evidence must
  // not want any either.
  if (finalPlan.block || !finalPlan.corrections.empty()) {
    throw WorkerStop{"clock correction did not remove the drift", "CLOCK_CORRECTION_VERIFY_FAILED",
                     Json{{"detail", Json{{"phase", "clock-model"},
                                          {"fps", s.fps},
                                          {"sources", modelSources(s, rows)},
                                          {"clockPlan", planJson(finalPlan)},
                                          {"decisionEvidence", decisionEvidence},
                                          {"drift", drift_policy::toJson(currentEvidence)},
                                          {"clockEdges", clockEdgesJson(s)}}}}};
  }
  // A source may be in both lists; classifyDrift gathers the ids in a set, so it counts once
  // there.
  s.videoWarnings = initialWarnings;
  s.videoWarnings.insert(s.videoWarnings.end(), finalPlan.videoWarnings.begin(), finalPlan.videoWarnings.end());
  // The gate sees the full evidence with advisory witnesses marked, unlike the clock plan above,
  // which had them removed.
  const Evidence classified = classifyDrift(currentEvidence, s.videoWarnings);
  const auto gate = drift_policy::evaluate(classified, s.fps);
  if (gate.block) {
    throw WorkerStop{"clock correction did not remove the drift", "CLOCK_CORRECTION_VERIFY_FAILED",
                     Json{{"detail", Json{{"phase", "drift-gate"},
                                          {"gate", drift_policy::toJson(gate)},
                                          {"clockPlan", planJson(finalPlan)},
                                          {"decisionEvidence", decisionEvidence},
                                          {"drift", drift_policy::toJson(classified)},
                                          {"clockEdges", clockEdgesJson(s)}}}}};
  }
  return currentEvidence;
}

// Works on its own copy and marks witnesses instead of removing them. With a warning for A, the
// witnesses A-B and C-A are marked and B-C is not.
Evidence classifyDrift(Evidence drift, const std::vector<clock_correction::VideoWarning>& warnings) {
  std::set<std::string> warned;
  for (const auto& w : warnings) warned.insert(w.sourceId);
  for (auto& witness : drift) {
    if (warned.count(witness.i.value_or("")) || warned.count(witness.j.value_or(""))) {
      witness.extra["advisory"] = true;
      witness.extra["advisoryCode"] = "VIDEO_CLOCK_DRIFT";
    }
  }
  return drift;
}

namespace {

const std::vector<plan::LinkRefusal>& listOf(const std::optional<std::vector<plan::LinkRefusal>>& list) {
  // A static empty list, so the returned reference stays valid when the optional is unset.
  static const std::vector<plan::LinkRefusal> kNone;
  return list ? *list : kNone;
}

}  // namespace

// Solves once more with the refused pairs passed along, to win back sources left out of every
// group. The new solve is taken only if it recovers at least one of them and loses no published
// source, tested before and again after fine timing; otherwise s.solve is not assigned here.
void retryStranded(SyncState& s, StageIo& io) {
  const plan::Solve pre = plan::constrainSemanticPrecision(s.solve, s.fps);
  static const std::set<std::string> reasons = {"POST_WRITE_RESIDUAL_EXCEEDS_HALF_FRAME", "FINE_TIMING_INCONCLUSIVE",
                                                "SEMANTIC_EVIDENCE_INVALID"};
  Json refused = Json::array();
  std::set<std::pair<std::string, std::string>> seen;
  for (const auto* list : {&pre.precisionRejectedLinks, &pre.ambiguousLinks}) {
    for (const plan::LinkRefusal& row : listOf(*list)) {
      if (!reasons.count(row.reason)) continue;  // the solver's own entries have none of these
      const std::string &i = row.i, &j = row.j;
      // The ids are put in order, so A-B and B-A are one pair, and a pair found in both lists is
      // reported once.
      auto key = i < j ? std::make_pair(i, j) : std::make_pair(j, i);
      if (!seen.insert(key).second) continue;
      refused.push_back(Json{{"i", i}, {"j", j}});
    }
  }
  if (refused.empty()) return;
  const auto before = published(pre);
  std::set<std::string> stranded;
  for (const auto& pair : refused) {
    for (const char* end : {"i", "j"}) {
      // Only ends outside all published groups count: if A-B was refused while A is grouped with
      // C, just B is stranded.
      if (!before.count(pair.at(end).get<std::string>())) stranded.insert(pair.at(end).get<std::string>());
    }
  }
  if (stranded.empty()) return;
  const Json strandedIds(std::vector<std::string>(stranded.begin(), stranded.end()));
  io.progress.stage("rescuing", Json{{"phase", "reopen-stranded"},
                                     {"detail", "gate-feedback"},
                                     {"strandedSources", strandedIds},
                                     {"refusedPairs", refused}});
  plan::Solve retry;
  try {
    retry = solveRows(s, io, s.currentRows, true, refused);
  } catch (const std::exception&) {
    // A failed retry ends only the rescue; the run goes on without it.
    return;
  }
  // Returns how many published sources the gated solve no longer groups, and appends the stranded
  // ones it now does.
  auto count = [&](const plan::Solve& gated, std::vector<std::string>& recoveredIds) {
    const auto now = published(gated);
    int lost = 0;
    for (const auto& id : before) lost += now.count(id) ? 0 : 1;
    for (const auto& id : stranded) {
      if (now.count(id)) recoveredIds.push_back(id);
    }
    return lost;
  };
  std::vector<std::string> recoveredIds;
  const int lost = count(plan::constrainSemanticPrecision(retry, s.fps), recoveredIds);
  io.progress.stage("rescuing", Json{{"phase", "reopen-stranded"},
                                     {"detail", "gate-feedback-result"},
                                     {"recovered", recoveredIds.size()},
                                     {"lost", lost},
                                     {"strandedIds", strandedIds},
                                     {"recoveredIds", recoveredIds}});
  // With A and C published and B stranded, a retry that groups A, B and C goes on, while one that
  // groups only A and B loses C and ends here, before fine timing is spent on it.
  if (recoveredIds.empty() || lost > 0) return;

  auto refined =
      refine(s, io, retry, s.currentRows, "rescuing", Json{{"phase", "reopen-stranded"}, {"detail", "fine-timing"}});
  if (!refined.ok()) {
    io.progress.stage(
        "rescuing",
        Json{{"phase", "reopen-stranded"}, {"detail", "fine-timing-refused"}, {"code", refined.failure().code}});
    return;
  }
  // The gate is applied again because refined timing can refuse links that passed above. It serves
  // for counting only; the solve kept below is the refined one.
  const plan::Solve gated = plan::constrainSemanticPrecision(*refined, s.fps);
  std::vector<std::string> keptIds;
  const int keptLost = count(gated, keptIds);
  Json refusals = Json::array();
  // Reads *refined as well as its gated form, so this has to come before the move below.
  for (const plan::Solve* solve : {&gated, static_cast<const plan::Solve*>(&*refined)}) {
    for (const plan::LinkRefusal& row : listOf(solve->precisionRejectedLinks)) {
      if (!stranded.count(row.i) && !stranded.count(row.j)) continue;
      // JSON has no NaN, so an unmeasured residual is written as null.
      refusals.push_back(Json{{"i", row.i}, {"j", row.j}, {"reason", row.reason},
                              {"maxResidualMs", std::isnan(row.maxResidualMs) ? Json() : Json(row.maxResidualMs)}});
    }
  }
  io.progress.stage("rescuing", Json{{"phase", "reopen-stranded"},
                                     {"detail", "gate-feedback-verified"},
                                     {"recovered", keptIds.size()},
                                     {"lost", keptLost},
                                     {"keptIds", keptIds},
                                     {"refusals", refusals}});
  if (keptIds.empty() || keptLost > 0) return;
  plan::Solve withDrift = std::move(*refined);
  // The retry's own drift is replaced by s.finalEvidence, which the caller must have set by now.
  withDrift.drift = s.finalEvidence;
  Json kept = plan::toJson(withDrift);
  Json ambiguous = kept.value("ambiguousSources", Json::array());
  for (const auto& id : stranded) {
    // Stranded sources that were not recovered are added to the ambiguous ones, whether that field
    // is a list of ids or an object keyed by id.
    if (std::find(keptIds.begin(), keptIds.end(), id) != keptIds.end()) continue;
    if (ambiguous.is_array()) ambiguous.push_back(id);
    else if (ambiguous.is_object()) ambiguous[id] = true;
  }
  kept["ambiguousSources"] = ambiguous;
  // Read back from JSON so that the solve takes in the edited field.
  s.solve = plan::solveFromJson(kept);
}

}  // namespace corvanite::worker
