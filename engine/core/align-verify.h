// Measuring and verifying one candidate link.
//
// `correlateFocused` measures a pair at full envelope rate, inside a window of
// the overlap around a hint lag when both envelopes are long enough.
// `verifyEdge` checks a claimed lag with three timing witnesses, two halves and
// an onset-landmark test (also against the material's own repeat period).
// `dominantPeriodOf` finds the repeat period of a spike train.
//
// Units: envelopes in steps at `rate` per second; lags of measurements in
// steps, claimed lags (`lagSec`) in seconds; a spike is a value above 2.0.
// Nothing here fails: a refusal is a value (`VerifyOutcome::accepted` false).
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/core/align-records.h"
#include "engine/base/sync.h"

namespace corvanite::align {

inline constexpr double kWindowSec = 60;
inline constexpr double kLongWindowSec = 90;
inline constexpr double kMinWindowSec = 20;
inline constexpr double kWindowSlackSec = 6;
inline constexpr double kMinEdgeOverlapSec = 2;
inline constexpr double kShortEdgeSec = 20;
inline constexpr double kShortEdgeMinRatio = 2;
inline constexpr double kMinWitnessSec = 2;
inline constexpr double kMinBoundedWitnessSec = 1;
inline constexpr double kMaxWitnessSec = 30;
inline constexpr double kVerifyTolSec = 0.04;
inline constexpr double kSpikeLevel = 2.0;
inline constexpr double kSlopeBound = 0.0025;

// A correlation result (lag in steps from a to b over the whole files) with
// the window it was measured in.
struct Measurement {
  sync::CorrelationResult r;
  std::optional<ComparisonWindow> window;
};

struct FocusRequest {
  std::optional<double> hintSec;       // none: whole files
  int rivals = 0;                      // 3 for the ambiguity gate
  double windowSec = kWindowSec;       // below 20 s or NaN: 60 s
  bool boundedOnly = false;            // rescue hint: must bound the search
  bool clockBounded = false;           // clock or corroboration hint
};

Measurement correlateFocused(const sync::SyncEngine& engine, std::span<const float> a,
                             std::span<const float> b, double rate, const FocusRequest& req);

struct VerifyRequest {
  double lagSec = 0;                   // claimed lag, a to b
  double peakRatio = 0;                // of the measurement
  bool resolvedByTimbre = false;
  bool clockBounded = false;           // 1-second witness floor
  double minConfidence = 6.0;
  double minPeakRatio = 1.35;
};

// The failure of the last witness layout, recordable as a SemanticRejection.
struct WitnessFailure {
  std::string reason;                  // INSUFFICIENT_COVERAGE, ...
  WitnessFailureDetail detail;
};

struct VerifyOutcome {
  bool accepted = false;
  // Which test refused: "OVERLAP", "SHORT_EDGE", "WITNESSES", "HALVES",
  // "LANDMARKS", "COMB"; empty when accepted.
  std::string refusedBy;
  std::optional<WitnessFailure> witnessFailure;   // set when refusedBy is "WITNESSES"
  std::vector<plan::SemanticWitness> witnesses;
  plan::SemanticEvidence evidence;
  int correlations = 0;                // one per witness and per half
};

VerifyOutcome verifyEdge(const sync::SyncEngine& engine, std::span<const float> a,
                         std::span<const float> b, double rate, const VerifyRequest& req);

// Ascending spike positions of a whole envelope.
std::vector<int> spikePositions(std::span<const float> x);

// Repeat period in steps of an ascending list of positions, 0 when none.
int dominantPeriodOf(std::span<const int> positions);

}  // namespace corvanite::align
