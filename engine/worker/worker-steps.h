// The sync worker's pipeline state and its steps (private to the worker).
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/base/json-writer.h"
#include "engine/media/envelope-batch.h"
#include "engine/core/precision-refinement.h"
#include "engine/media/solver-cache.h"

namespace corvanite::worker {

class WorkerOutput;

// Ends the run with one error line.
struct WorkerStop {
  std::string text;
  std::string code;
  Json fields;
};

// The fine-timing store on disk as fine timing asks for it.
class StorePrecisionCache : public precision::PrecisionCache {
 public:
  explicit StorePrecisionCache(const std::filesystem::path& runtimesRoot) : store_(runtimesRoot) {}
  std::optional<Json> get(const std::string& key) override { return store_.get(key); }
  void set(const std::string& key, const Json& value) override { store_.set(key, value); }

 private:
  solvercache::PrecisionStore store_;
};

struct PreviousSolve {
  Json solve;
  std::vector<envelope::AnalysedRow> rows;
};

class Pipeline {
 public:
  Pipeline(Json manifest, WorkerOutput& out);
  int run();

 private:
  using Rows = std::vector<envelope::AnalysedRow>;

  Rows analyse(const std::vector<envelope::AnalysisFile>& files, const std::string& stage, bool firstAnalysis);
  Json solve(const Rows& rows, bool correcting, const Json& refusedPairs);
  Json solverCounters(const Json& raw, bool fromCache) const;
  Json modelSources(const Rows& rows) const;

  // Fine lag samples along every recorder overlap of the current solve, fitted
  // into one clock rate per recorder (kept in recorderClocks_).
  void measureRecorderClocks(const Rows& rows);
  // The solve's drift evidence with each rated recorder judged over its whole file.
  Json driftEvidence(const Rows& rows) const;
  // Clock plan, fine timing when missing, frame-phase plan, laid together.
  Json nextCorrectionPlan(const Rows& rows, const Json& evidence);
  Expected<Json> refine(const Json& solved, const Rows& rows, const std::string& stage, const Json& extra);
  // Runs the correction passes and the final checks; answers the final drift evidence.
  Json correctionLoop(Json plan, const Json& evidence);
  void reopenStrandedSources(const Json& finalEvidence);
  Json classifyDrift(const Json& drift, const Json& warnings) const;
  Json place();
  Json resultLine(const Json& placement) const;
  Json syncReport(const Json& placement) const;

  Json manifest_;
  WorkerOutput& out_;
  Json cfg_;
  Json planOptions_;
  Json scan_;
  double fps_ = 25;
  std::filesystem::path runtimesRoot_;
  std::unique_ptr<StorePrecisionCache> precisionStore_;

  Json sources_ = Json::array();           // collected, in source order
  Json planningSources_ = Json::array();   // with analysis evidence and corrections
  Rows firstRows_;                         // first analysis, every source
  Rows currentRows_;                       // usable rows of the latest analysis
  Json analysisFailures_ = Json::array();
  int cachedCount_ = 0;
  Json solve_;
  std::optional<PreviousSolve> previous_;
  int phasePlanCalls_ = 0;
  Json videoWarnings_ = Json::array();
  Json corrections_ = Json::object();      // source id -> CorrectionRecord
  Json recorderClocks_ = Json::array();    // the latest recorder clock fit
  Json overlaps_ = Json::array();
};

int residentMiB();

}  // namespace corvanite::worker
