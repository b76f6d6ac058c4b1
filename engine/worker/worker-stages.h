// The sync worker's stages: functions over the sync state (worker-state.h)
// that reach the media tools only through one process runner and report only
// through one progress sink, so any stage can be run alone (tests hand in a
// fake runner and a recording sink). A run calls them in this order:
//
//   analyseSources   collect the sources, decode and analyse each one
//   solveFirst       align the usable rows (the solver cache first)
//   measureClocks    clock witnesses: one fitted rate per recorder, drift evidence
//   planCorrections  clock plan, fine timing when missing, frame-phase plan
//   correctDrift     corrected copies, listened to and solved again until no
//                    correction is asked, then the final clock checks
//   retryStranded    one more solve for sources the publication gate stranded
//   placeClips       publication gates and the placement
//
// and answers with `resultLine`. A stage that ends the run throws WorkerStop
// (its error line). A tool that fails inside a stage gives: in the analysis,
// the file's row an error code (the run stops with NO_ALIGNMENT when fewer
// than two files are usable); in fine timing, the read's code (the plan is
// refused with it); in the clock witnesses, a missing window (skipped); in a
// corrected copy, its CLOCK_MEDIA_* code (the run stops). No stage leaves a
// half-written file: caches and copies are written under temporary names and
// renamed into place.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "engine/base/process-runner.h"
#include "engine/media/envelope-reader.h"
#include "engine/media/solver-cache.h"
#include "engine/core/precision-refinement.h"
#include "engine/worker/worker-output.h"
#include "engine/worker/worker-recall-store.h"
#include "engine/worker/worker-state.h"

namespace corvanite::worker {

// The fine-timing store on disk as fine timing asks for it.
class StorePrecisionCache : public precision::PrecisionCache {
 public:
  explicit StorePrecisionCache(const std::filesystem::path& runtimesRoot) : store_(runtimesRoot) {}
  std::optional<precision::PrecisionCacheEntry> get(const std::string& key) override {
    const std::optional<Json> stored = store_.get(key);
    return stored ? precision::readPrecisionCacheEntry(*stored) : std::nullopt;
  }
  void set(const std::string& key, const precision::PrecisionCacheEntry& entry) override {
    store_.set(key, precision::toJson(entry));
  }

 private:
  solvercache::PrecisionStore store_;
};

// What a stage may use besides the state. One per run: the envelope module
// object remembers its probes for the whole run.
struct StageIo {
  StageIo(ProcessRunner& runner, ProgressSink& progress, const std::filesystem::path& runtimesRoot)
      : runner(runner), progress(progress), envelope(runner), precisionStore(runtimesRoot), recallStore(runtimesRoot) {
    // What the scan's probes said serves the analysis.
    envelope.keepProbesIn(envelope::probeMemoFolder(runtimesRoot));
  }

  ProcessRunner& runner;
  ProgressSink& progress;
  envelope::Envelope envelope;         // probes, whole-file and window reads through `runner`
  StorePrecisionCache precisionStore;  // fine-timing witnesses
  RecallStore recallStore;             // recall peaks of earlier runs
};

void analyseSources(SyncState& state, StageIo& io);
void solveFirst(SyncState& state, StageIo& io);
void measureClocks(SyncState& state, StageIo& io);
void planCorrections(SyncState& state, StageIo& io);
void correctDrift(SyncState& state, StageIo& io);
void retryStranded(SyncState& state, StageIo& io);
void placeClips(SyncState& state, StageIo& io);

struct Stage {
  const char* name;
  void (*run)(SyncState&, StageIo&);
};
// The stages in the order a run calls them.
const std::vector<Stage>& pipelineStages();

// Every stage in order; then the result line is the answer.
void runStages(SyncState& state, StageIo& io);
Json resultLine(const SyncState& state);

}  // namespace corvanite::worker
