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
#include "engine/core/clock-correction-record.h"
#include "engine/core/clock-correction.h"
#include "engine/core/recall.h"
#include "engine/core/recorder-clock.h"
#include "engine/media/envelope-batch.h"

namespace corvanite::worker {

using Rows = std::vector<envelope::AnalysedRow>;

// Ends the run with one error line {error: text, code, ...fields}.
struct WorkerStop {
  std::string text;
  std::string code;
  Json fields;
};

// The last solve of this run and the rows it was made from (seeds a re-solve).
struct PreviousSolve {
  Json solve;
  Rows rows;
};

struct SyncState {
  // Settings of the run (the manifest).
  Json cfg = Json::object();
  Json planOptions = Json::object();
  Json scan = Json::object();
  Json names = Json::object();
  double fps = kDefaultSequenceFps;  // the snapshot's rate when positive, else the default
  std::filesystem::path runtimesRoot;

  // analyseSources
  Json sources = Json::array();           // collected, in source order
  Json planningSources = Json::array();   // with analysis evidence, later with corrections
  Rows firstRows;                         // first analysis, every source
  Rows currentRows;                       // usable rows of the latest analysis
  Json analysisFailures = Json::array();  // DroppedSource records
  int cachedCount = 0;                    // rows of the first analysis served from the envelope cache
  // solveFirst, then every re-solve
  Json solve;
  std::optional<PreviousSolve> previous;
  Json recall = Json::array();            // recall verdicts of the latest solve (worker-recall.cpp)
  // Recall peaks measured so far, by "clip id|partner id": a re-timed copy
  // moves its sound by milliseconds at most, so a pair's first answer stands.
  std::map<std::string, std::optional<recall::ClipPeak>> recallPeaks;
  // measureClocks
  // The latest clock fit: the recorders' rates, the reference camera device
  // and the camera devices measurably off it.
  recorder_clock::ClockModel clocks;
  Json evidence;                          // drift evidence of the first solve
  bool driftGateBlocks = false;
  // planCorrections
  Json correctionPlan;
  int phasePlanCalls = 0;
  // correctDrift
  Json finalEvidence;
  std::vector<clock_correction::VideoWarning> videoWarnings;
  std::map<std::string, clock_correction::CorrectionRecord> corrections;  // by source id
  // placeClips
  Json overlaps = Json::array();
  Json placement;
};

SyncState stateFromManifest(const Json& manifest);

}  // namespace corvanite::worker
