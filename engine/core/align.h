// Alignment solver: which recordings share sound, how far apart they sit, and
// which of them form one group on a common clock.
//
// The solver is pure: it reads no file, starts no process and reads no clock.
// The correlation core (`sync::SyncEngine`) is handed to it. Work is a job
// driven one trial at a time so the caller can report progress:
//
//   auto job = createJob(sources, engine, cfg);
//   while (!job.done()) job.step();
//   SolveResult result = job.finish();
//
// Conventions: a source's index is its position in the source list; a lag of
// x seconds from i to j means j's recording started x seconds after i's
// (negative: before). Envelopes are z-scored onsets at `rate` values per
// second (100 in this system); one value is one envelope step.
//
// Failure: ordinary input never makes the solver fail. Malformed settings take
// their defaults; unknown ids in refused pairs, seeded links or device maps
// are ignored. Refusals and unplaced reasons are values with upper-case codes
// ("TOO_SHORT", "SILENT_AUDIO", "INCONSISTENT_WINDOW_EVIDENCE", ...).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/base/json-writer.h"
#include "engine/base/sync.h"
#include "engine/core/align-records.h"

namespace corvanite::align {

struct JobState;

class AlignJob {
 public:
  explicit AlignJob(std::unique_ptr<JobState> state);
  AlignJob(AlignJob&&) noexcept;
  AlignJob& operator=(AlignJob&&) noexcept;
  ~AlignJob();

  int total() const;                   // raised when a rescue pass adds candidates
  const std::string& candidateMode() const;  // "index" or "coarse"
  int candidatePairs() const;
  int timecodeCandidatePairs() const;
  long long prunedPairs() const;
  int rescueCandidatePairs() const;
  int preverifiedLinkCount() const;

  int progress() const;
  int components() const;
  std::string phase() const;           // "matching", "rescuing", "clock-rescue"
  bool done();
  bool step();
  SolveResult finish(const FinishTick& onTick = {});

  // The ranked list as it stands (read-only, for diagnosis and tests).
  const std::vector<CandidatePair>& candidates() const;

 private:
  std::unique_ptr<JobState> s_;
};

// Makes every proposal (coarse all-pairs correlations, rhythm index,
// timecode, initial rescue shortlists) and seeds preverified links; no
// full-rate trial runs yet. The engine must outlive the job.
AlignJob createJob(std::vector<AlignSource> rows, const sync::SyncEngine& engine,
                   AlignConfig cfg);

// Reads the solver's keys of a configuration record; malformed values are
// left absent so they take their defaults.
AlignConfig alignConfigFromJson(const Json& cfg);

}  // namespace corvanite::align
