// Steps shared by the worker's stages (private to the worker).
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/base/failure.h"
#include "engine/core/align.h"
#include "engine/core/clock-source.h"
#include "engine/worker/worker-stages.h"

namespace corvanite::worker {

// One solve (first solve, re-solve or stranded retry) with its lines.
plan::Solve solveRows(SyncState& s, StageIo& io, const Rows& rows, bool correcting, const Json& refusedPairs);
// The solver-result line's counters of a solve (one read from the cache
// reports its correlations as cached and leaves the clock rescue out).
Json solverCounters(const align::SolveResult& solved, bool fromCache);
align::AlignSource alignSourceOf(const envelope::AnalysedRow& row);
// What the recall changed of a solve: the seeded solve over the recalled
// links (none when nothing joined or left), and the clips it found at two
// places (AMBIGUOUS_MATCH), in verdict order.
struct RecallOutcome {
  std::optional<align::SolveResult> resolved;
  std::vector<std::string> ambiguous;
};
// Clips the solve left alone, located by their whole waveform; those proven
// join through a seeded solve, the verdicts go to `s.recall`.
RecallOutcome recallLoneClips(SyncState& s, StageIo& io, const Rows& rows, const align::SolveResult& solved,
                              const align::AlignConfig& config);
// One record per row: collected sources first, in source order.
std::vector<clock_correction::ClockSource> modelSourceRecords(const SyncState& s, const Rows& rows);
// The same records as JSON, for the planners.
Json modelSources(const SyncState& s, const Rows& rows);
// modelSourceRecords with each source's device key, for the clock fit.
std::vector<clock_correction::ClockSource> clockSources(const SyncState& s, const Rows& rows);
Rows analyseFiles(SyncState& s, StageIo& io, const std::vector<envelope::AnalysisFile>& files, const std::string& stage,
                  bool firstAnalysis);

// Fine lag samples along every recorder overlap of the current solve, fitted
// into one clock rate per recorder (kept in recorderClocks).
void measureRecorderClocks(SyncState& s, StageIo& io, const Rows& rows);
// The solve's drift evidence with each rated recorder judged over its whole
// file. The solve always holds its drift as a list.
Evidence driftEvidence(const SyncState& s, const Rows& rows);
// The correction records in source order, as the report and the recheck line carry them.
Json correctionsJson(const SyncState& s);
// Clock plan, fine timing when missing, frame-phase plan, laid together.
clock_correction::CorrectionPlan nextCorrectionPlan(SyncState& s, StageIo& io, const Rows& rows,
                                                   const Evidence& evidence);
Expected<plan::Solve> refine(SyncState& s, StageIo& io, const plan::Solve& solved, const Rows& rows, const std::string& stage,
                      const Json& extra);
// Runs the correction passes and the final checks; answers the final drift evidence.
Evidence correctionLoop(SyncState& s, StageIo& io, clock_correction::CorrectionPlan plan, const Evidence& evidence);
// The witnesses touching a warned camera marked advisory (VIDEO_CLOCK_DRIFT).
Evidence classifyDrift(Evidence drift, const std::vector<clock_correction::VideoWarning>& warnings);
plan::PlacementOutcome place(SyncState& s, StageIo& io);
Json syncReport(const SyncState& s, const plan::PlacementOutcome& placement);

int residentMiB();

}  // namespace corvanite::worker
