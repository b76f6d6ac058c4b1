// The sync state: what one worker run knows, filled stage by stage.
//
// `stateFromManifest` takes the settings of the run from its job manifest
// (configuration, snapshot, plan options, names, sequence rate, runtimes
// folder); every later field is written by the stage named beside it
// (worker-stages.h). Ids are source ids ("s0", ...); times are seconds.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/base/json-writer.h"
#include "engine/base/sequence-rate.h"
#include "engine/core/align-records.h"
#include "engine/core/plan-scan.h"
#include "engine/core/clock-correction-record.h"
#include "engine/core/clock-correction.h"
#include "engine/core/correction-plan.h"
#include "engine/core/drift-policy.h"
#include "engine/core/dropped-source.h"
#include "engine/core/plan-options.h"
#include "engine/core/plan-placement.h"
#include "engine/core/plan-sources.h"
#include "engine/core/recall.h"
#include "engine/core/recorder-clock.h"
#include "engine/core/solve.h"
#include "engine/core/sync-settings.h"
#include "engine/media/envelope-batch.h"

namespace corvanite::worker {

using Rows = std::vector<envelope::AnalysedRow>;
using Evidence = std::vector<drift_policy::EvidenceWitness>;

// Ends the run with one error line {error: text, code, ...fields}.
struct WorkerStop {
  std::string text;
  std::string code;
  Json fields;
};

// A source whose first analysis is unusable: the run goes on without it.
using plan::DroppedSource;

// A device whose recordings overlap on one lane, split into lanes of their
// own for the next placement: {deviceKey, firstSourceId, secondSourceId,
// overlapSec}, an absent value written as null.
struct DeviceOverlap {
  std::string deviceKey;
  std::optional<std::string> firstSourceId, secondSourceId;
  std::optional<double> overlapSec;
};
Json toJson(const DeviceOverlap& overlap);
// From the planner's overlap refusal.
DeviceOverlap deviceOverlapOf(const plan::placement::DeviceOverlapDetail& detail);

// The links of this run's last solve and the rows it was made from (seeds a re-solve).
struct PreviousSolve {
  std::vector<align::Edge> links;
  Rows rows;
};

struct SyncState {
  // Settings of the run (the manifest).
  sync_settings::SyncSettings cfg;
  plan::PlanOptions planOptions;
  plan::AnalysisScan scan;
  plan::PlanNames names;
  double fps = kDefaultSequenceFps;  // the snapshot's rate when positive, else the default
  std::filesystem::path runtimesRoot;

  // analyseSources
  std::vector<plan::PlanningSource> sources;          // collected, in source order
  std::vector<plan::PlanningSource> planningSources;  // with analysis evidence, later with corrections
  Rows firstRows;                         // first analysis, every source
  Rows currentRows;                       // usable rows of the latest analysis
  std::vector<DroppedSource> analysisFailures;
  int cachedCount = 0;                    // rows of the first analysis served from the envelope cache
  // solveFirst, then every re-solve; the gates of placeClips
  plan::Solve solve;
  std::optional<PreviousSolve> previous;
  std::vector<recall::Verdict> recall;    // recall verdicts of the latest solve (worker-recall.cpp)
  // Recall peaks measured so far, by "clip id|partner id"; a re-timed copy
  // that moves the sound by more than a few tens of milliseconds (hours into
  // a take) keeps its original's peaks, moved through the correction when read.
  std::map<std::string, std::optional<recall::ClipPeak>> recallPeaks;
  // measureClocks
  // The latest clock fit: the recorders' rates, the reference camera device
  // and the camera devices measurably off it.
  recorder_clock::ClockModel clocks;
  Evidence evidence;                      // drift evidence of the first solve
  bool driftGateBlocks = false;
  // planCorrections
  clock_correction::CorrectionPlan correctionPlan;
  int phasePlanCalls = 0;
  // correctDrift
  Evidence finalEvidence;
  std::vector<clock_correction::VideoWarning> videoWarnings;
  std::map<std::string, clock_correction::CorrectionRecord> corrections;  // by source id
  // placeClips
  std::vector<DeviceOverlap> overlaps;
  plan::PlacementOutcome placement;
};

SyncState stateFromManifest(const Json& manifest);

}  // namespace corvanite::worker
