// The solver's records: its input sources and settings, the links and
// refusals it finds, and the result `finish` answers (align.h runs the job).
// The solver's private state (align-state.h) is built on these, so it needs
// no part of the job's own interface.
#pragma once

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "engine/base/json-writer.h"
#include "engine/base/sync.h"
#include "engine/core/clock-edge.h"
#include "engine/core/drift-policy.h"
#include "engine/core/solve-link.h"

namespace corvanite::align {

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// What the solver reads of one analysed source.
struct AlignSource {
  std::string id;                      // unique in the job
  std::string kind;                    // "video" or "audio"
  std::vector<float> onset;            // z-scored onset envelope
  std::vector<float> timbre;           // same rate; may be empty
  double rate = 100;                   // envelope values per second
  double durationSec = kNaN;
  double startWallClockMs = kNaN;      // device wall clock at start, ms since epoch
  std::string wallClockSource;         // "creation-time-iso", "bwf-sample-clock", ... or ""
  std::optional<double> timecodeSec;   // start timecode, seconds of the day
};

// Where a measurement looked (published on every link).
using ComparisonWindow = plan::ComparisonWindow;

// One published relationship: j starts `lagSec` after i (the one link
// record the planner reads too).
using Edge = plan::SolveLink;

struct RefusedPair {
  std::string i, j;
};

// The engine configuration plus the solver's keys. Numbers left NaN are
// "absent" and take their defaults (bounds are applied when the job starts).
struct AlignConfig {
  double minConfidence = 6.0;
  double minPeakRatio = 1.35;
  double coarseRate = 1;
  double wallClockSlackSec = kNaN;               // 900
  std::string candidateIndex = "auto";           // "off" disables the rhythm index
  double timecodeCandidatesPerSource = kNaN;     // 8, at most 32
  double timecodeCandidateSlackSec = kNaN;       // 300 s, at most 3600
  double rescueCandidatesPerSource = kNaN;       // 16, at most 32
  double strongConfidence = kNaN;                // 12
  double ambiguityRatio = kNaN;                  // 2.2; 0 switches the gate off
  std::map<std::string, std::string> deviceKeyBySourceId;
  std::map<std::string, std::string> contentModeByDeviceKey;  // "linear"
  std::vector<RefusedPair> refusedPairs;
  std::optional<std::vector<Edge>> preverifiedLinks;
  std::optional<std::vector<std::string>> preverifiedSourceIds;
};

// One entry of the candidate list.
struct CandidatePair {
  int i = 0, j = 0;
  double score = 0;
  double lag = 0;                      // seconds, from i to j
  bool timecodeHint = false;
  bool rescueHint = false;
  bool clockRescue = false;
  double overlap = 0;                  // clock proposals: predicted overlap, seconds
};

// What a failed witness layout saw, one shape per reason:
struct CoverageShortfall {             // INSUFFICIENT_COVERAGE
  double overlapSec = 0;
};
struct SparseWindow {                  // INSUFFICIENT_WINDOW_EVIDENCE
  std::string position;                // "start", "middle" or "end"
  int aSpikes = 0, bSpikes = 0;
  double durationSec = 0;
};
struct UnusableWindow {                // INVALID_WINDOW_EVIDENCE
  std::string position;
};
struct WitnessMisfit {                 // INCONSISTENT_WINDOW_EVIDENCE
  double driftPpm = 0;
  double fitResidualSec = 0;
  double centerResidualSec = 0;
  double centerToleranceSec = 0;
  std::vector<plan::SemanticWitness> witnesses;
};
// None (written null) for INVALID_WINDOW_GEOMETRY.
using WitnessFailureDetail =
    std::variant<std::monostate, CoverageShortfall, SparseWindow, UnusableWindow, WitnessMisfit>;
// The shape's fields in the order above; null for none.
Json toJson(const WitnessFailureDetail& detail);

struct SemanticRejection {
  std::string i, j;                    // ids of a and b
  std::string reason;                  // INSUFFICIENT_COVERAGE, ...
  double lagSec = 0;
  WitnessFailureDetail detail;
};

struct AmbiguousOption {
  double lagSec = 0;
  double confidence = 0;
  double relativePeak = 0;
};

struct AmbiguousLink {
  std::string i, j;
  std::vector<AmbiguousOption> options;   // rank order, two or more
};


struct ClockModelSummary {
  int observations = 0;
  double medianResidualSec = 0;
  bool refused = false;
  std::string anchorDevice;
  std::vector<std::pair<std::string, double>> deviceOffsetsSec;  // first-seen order
};

struct ClockRescueSkips {
  std::vector<std::pair<std::string, std::string>> bySource;   // id -> reason, source order
  bool modelRefused = false;
};

// The solver's answer. Per-source vectors are indexed like `ids`.
struct SolveResult {
  std::vector<std::string> ids;
  std::vector<double> offsets;         // seconds; earliest source of each group at 0
  std::vector<int> component;          // group number by lowest source index
  std::vector<std::vector<std::string>> groups;  // largest first
  int nComponents = 0;
  double worstCycleErrSec = 0;
  long long correlations = 0;
  int edges = 0;
  std::vector<Edge> links;
  int preverifiedLinkCount = 0;
  int preverifiedSourceCount = 0;
  int rejectedEdges = 0;
  int unconfirmedBridges = 0;
  int rescuedSources = 0;
  int rescueCandidatePairs = 0;
  std::vector<std::pair<std::string, std::string>> unprovableSources;  // id -> code
  int clockRescuedSources = 0;
  int clockRescueCandidatePairs = 0;
  int corroboratedSources = 0;
  ClockRescueSkips clockRescueSkips;
  std::optional<ClockModelSummary> clockModel;
  int periodicJoins = 0;
  int ambiguousPairs = 0;
  std::vector<std::string> ambiguousSources;  // source order
  std::vector<AmbiguousLink> ambiguousLinks;
  std::vector<SemanticRejection> semanticRejections;
  long long prunedPairs = 0;
  std::string candidateMode;
  int candidatePairs = 0;
  int timecodeCandidatePairs = 0;
  // The clock line of every clean long tree link (ppm: clock(i) - clock(j)),
  // and those walking 8 ppm or more as drift witnesses: the records the
  // drift policy and the clock plan read.
  std::vector<drift_policy::EvidenceWitness> drift;
  std::vector<clock_correction::ClockEdge> clockEdges;

  // Lookups by id; -1 / NaN when the id is unknown.
  int indexOf(const std::string& id) const;
  double offsetOf(const std::string& id) const;
  int componentOf(const std::string& id) const;
  // Size of the group holding `id` (0 when unknown).
  int groupSizeOf(const std::string& id) const;
};

// Progress callback of `finish`: (stage, done, total).
using FinishTick = std::function<void(const std::string&, int, int)>;

// A witness as the solver writes it: its window and measurement, the
// confidences capped at 10^9 (fine keys are not the solver's).
Json solverJson(const plan::SemanticWitness& w);
// A link as the solver writes it: every key it publishes, in its order
// (kinds, lag, measurement, flags, window, witnesses, evidence).
Json solverJson(const Edge& e);
Json toJson(const ClockRescueSkips& skips);
Json toJson(const ClockModelSummary& model);
Json toJson(const SolveResult& r);
// Reads an `Edge` record; numbers that are missing or not numbers become NaN
// (seeding skips such links).
Edge edgeFromJson(const Json& j);
// Reads a solve written by `toJson` (the solver cache's stored answer). Read
// leniently: a missing or mistyped field keeps its default, a link reads as
// `edgeFromJson` reads it. Not every written value reads back to itself (a
// null window time reads as 0), so a solve that must stay byte for byte as
// stored is published from its stored text, not written again from this.
SolveResult solveResultFromJson(const Json& j);

}  // namespace corvanite::align
