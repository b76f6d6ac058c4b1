// Drift policy: is the clock drift a solve measured tolerable?
//
// A recording whose clock walks more than half a frame of the sequence (and
// at least 15 ms, the smallest shift 10 ms envelope windows can measure)
// against its partner is not a finished sync: it must be corrected or the job
// stops before placement.
//   evaluate         drift evidence -> `DriftVerdict` (block or not)
//   collectEvidence  solver drift witnesses + long clean clock edges it missed
//   recorderFileEvidence  a rated recorder judged over its whole file
// Evidence is a list of drift witnesses {i, j, ppm, endShiftMs,
// fitResidualMs[, advisory, advisoryCode]} (`EvidenceWitness`, read and
// written beside it); shifts are milliseconds, rates ppm. Frame rate: the
// given one when finite, above 0 and at most 240, else the sequence default.
// Pure; never throws: a malformed witness is the verdict
// "DRIFT_EVIDENCE_INVALID" (evidence that is not a list reads as none).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/base/json-writer.h"
#include "engine/base/sequence-rate.h"
#include "engine/core/clock-edge.h"
#include "engine/core/clock-source.h"
#include "engine/core/recorder-clock.h"

namespace corvanite::drift_policy {

inline constexpr double kMeasureFloorMs = 15;
inline constexpr double kThresholdMarginMs = 0.01;
inline constexpr double kMaxDriftFps = 240;
inline constexpr double kFallbackFps = kDefaultSequenceFps;

inline constexpr const char* kCorrectionRequired = "DRIFT_CORRECTION_REQUIRED";
inline constexpr const char* kEvidenceInvalid = "DRIFT_EVIDENCE_INVALID";

// The frame rate drift decisions use (the default when the given one is unusable).
double driftFrameRate(double fps);

// max(500 / frame rate, 15) ms.
double driftThresholdMs(double fps);

struct DriftVerdict {
  bool block = false;
  std::optional<std::string> code;  // null when not blocking
  int count = 0;                    // witnesses given
  double worstMs = 0;               // largest end shift of all witnesses
  double blockingWorstMs = 0;       // largest end shift of non-advisory witnesses
  int advisoryCount = 0;
  double thresholdMs = 0;
};

Json toJson(const DriftVerdict& verdict);

struct EvidenceWitness;

// A witness without a finite ppm, a finite end shift of at least 0 or with a
// non-boolean "advisory" makes the verdict DRIFT_EVIDENCE_INVALID.
DriftVerdict evaluate(const std::vector<EvidenceWitness>& evidence, double fps);

// One entry of the drift evidence: a solver drift witness, a promoted clock
// edge or a recorder-fit witness. All three open with i, j, ppm, endShiftMs
// and fitResidualMs; what follows (the edge's windows and overlap, the fit's
// standardErrorPpm and basis, the gate's advisory marks) stays in `extra`, in
// its order. Ids are strings; a missing field, or one of another type, reads
// as absent and is not written (its value is not kept).
struct EvidenceWitness {
  std::optional<std::string> i, j;
  std::optional<double> ppm, endShiftMs, fitResidualMs;
  Json extra = Json::object();

  bool operator==(const EvidenceWitness&) const = default;
};

Json toJson(const EvidenceWitness& witness);
EvidenceWitness readWitness(const Json& witness);

// The drift list followed by every clock edge walking more than
// max(500 / rate, 15) ms + 0.01 whose unordered pair is not listed yet.
std::vector<EvidenceWitness> collectEvidence(const std::vector<EvidenceWitness>& drift,
                                             const std::vector<clock_correction::ClockEdge>& clockEdges, double fps);
// A clock edge as a witness: its windows and overlap, then its other keys,
// in `extra`.
EvidenceWitness witnessOf(const clock_correction::ClockEdge& edge);
// A list of witnesses; a value that is not a list reads as none.
Json toJson(const std::vector<EvidenceWitness>& evidence);
std::vector<EvidenceWitness> readEvidence(const Json& evidence);

// The walk of a recorder is judged over its whole file: every witness that
// touches a rated recorder of `recorderClocks` is replaced by one witness per
// rated recorder {i: its camera, j: the recorder, ppm: clock(camera) -
// clock(recorder), endShiftMs: |rate| x file duration, fitResidualMs,
// standardErrorPpm, basis "recorder-fit"}. A recorder is rated when its rate
// is finite and `sources` gives it a finite duration.
std::vector<EvidenceWitness> recorderFileEvidence(const std::vector<EvidenceWitness>& evidence,
                                                  const std::vector<recorder_clock::RecorderClock>& recorderClocks,
                                                  const std::vector<clock_correction::ClockSource>& sources);

inline constexpr const char* kRecorderFitBasis = "recorder-fit";

}  // namespace corvanite::drift_policy
