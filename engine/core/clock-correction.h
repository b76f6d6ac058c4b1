// Clock plan: a model of the device clocks and how to correct them.
//
// From the solver's clock edges (clock(i) - clock(j) = ppm on each clean long
// link) and the drift evidence, `plan` rates every recording relative to one
// reference camera per group of linked recordings. Picture is never re-timed:
// other cameras that walk more than half a frame become `VideoWarning`s, and
// only audio-only recordings get a tempo-form `CorrectionDirective`
// (tempo = 1 + ppm / 1,000,000; corrected duration = duration / tempo).
//   mode "none"      no witness walks more than max(half a frame, 15 ms)
//   mode "advisory"  only cameras walk
//   mode "correct"   recorders to re-time (and maybe camera warnings)
//   mode "refuse"    `code` + `detail`: CLOCK_EVIDENCE_INVALID,
//                    CLOCK_EVIDENCE_INCOMPLETE, CLOCK_RATE_UNSAFE,
//                    CLOCK_MODEL_CONFLICT, VIDEO_CLOCK_CONFLICT,
//                    CLOCK_REFERENCE_MISSING
// Inputs are records: sources (`ClockSource`) in source order, the solve's
// clock edges (`ClockEdge`) and the drift witnesses (`EvidenceWitness`).
// Shifts are milliseconds, durations seconds. Frame rate as the drift policy
// reads it.
// Pure; never throws: every refusal is a value.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/base/audio-correction-order.h"
#include "engine/base/json-writer.h"
#include "engine/core/clock-edge.h"
#include "engine/core/clock-source.h"
#include "engine/core/drift-policy.h"
#include "engine/core/recorder-clock.h"

namespace corvanite::clock_correction {

inline constexpr double kMeasureFloorMs = 15;
inline constexpr double kMaxRatePpm = 2500;
inline constexpr double kMaxFitResidualMs = 50;
inline constexpr double kConsistencyPpm = 3;
inline constexpr double kMarginMs = 0.01;
inline constexpr const char* kFramePhaseReason = "ACOUSTIC_FRAME_PHASE";

// One order for a corrected copy of an audio-only recording: the tempo form
// this plan issues, or the frame-phase planner's pure delay (tempo 1).
struct CorrectionDirective {
  std::string sourceId;
  double ppm = 0;                   // its rate relative to the reference camera
  double tempo = 1;                 // 1 + ppm / 1e6
  double phaseDelaySec = 0;         // silence put before the recording
  double originalDurationSec = 0;
  double expectedDurationSec = 0;   // originalDurationSec / tempo (+ the delay)
  double endShiftMs = 0;            // |ppm| * duration / 1000
  std::optional<double> standardErrorPpm;  // when the rate comes from the recorder clock fit
  Json extra = Json::object();      // other keys of a read directive, in their order
  bool framePhaseForm = false;      // the frame-phase planner's (reason ACOUSTIC_FRAME_PHASE)

  bool operator==(const CorrectionDirective&) const = default;
};

// {sourceId, ppm, tempo, [phaseDelaySec when not 0], originalDurationSec,
// expectedDurationSec, endShiftMs, [standardErrorPpm], ...extra}; the
// frame-phase form {sourceId, tempo, ppm, phaseDelaySec, originalDurationSec,
// expectedDurationSec, ...extra} (its reason among the extra keys).
Json toJson(const CorrectionDirective& directive);
// Lenient, never throws: a missing tempo or duration reads as NaN (the copy
// refuses it), a missing ppm as the tempo's, a missing delay or end shift as
// 0, a number field of another type as NaN; keys it does not know go to
// `extra`. A directive whose reason is ACOUSTIC_FRAME_PHASE reads in the
// frame-phase form.
CorrectionDirective readDirective(const Json& directive);
// The copy this directive orders.
audio_correction::TempoOrder orderOf(const CorrectionDirective& directive);

struct VideoWarning {
  std::string sourceId;             // the camera that walks
  std::string referenceId;          // its group's reference camera
  double ppm = 0;
  double endShiftMs = 0;

  bool operator==(const VideoWarning&) const = default;
};

struct ClockPlan {
  bool block = false;
  std::optional<std::string> code;
  std::string detail;               // refusals only
  std::string mode = "none";        // "none", "advisory", "correct", "refuse"
  std::vector<CorrectionDirective> corrections;
  std::vector<VideoWarning> videoWarnings;
  double thresholdMs = 0;           // half a frame, 500 / rate
};

Json toJson(const VideoWarning& warning);
// Lenient: a missing or mistyped field reads as its default.
VideoWarning readVideoWarning(const Json& warning);
// Lists of either, in their order.
Json toJson(const std::vector<CorrectionDirective>& directives);
Json toJson(const std::vector<VideoWarning>& warnings);
// Keys per mode: refusal {block, code, detail, mode, corrections}; "none"
// {block, code, mode, corrections, thresholdMs}; otherwise also
// videoWarnings and consistencyPpm.
Json toJson(const ClockPlan& plan);

// `recorderClocks`: the recorder clock fit, or none. A group whose every
// recorder the fit rated takes the cameras as its time base (steady clocks,
// rate 0; the first camera in source order is the reference) and each
// recorder's fitted rate, instead of rates walked along single clock edges;
// the fit links each rated recorder to its camera like a clock edge. A
// required witness between two cameras of such a group warns about its later
// camera.
ClockPlan plan(const std::vector<ClockSource>& sources, const std::vector<ClockEdge>& clockEdges,
               const std::vector<drift_policy::EvidenceWitness>& drift, double fps,
               const std::vector<recorder_clock::RecorderClock>& recorderClocks = {});

struct AdvisoryExclusion {
  std::vector<ClockEdge> clockEdges;
  std::vector<drift_policy::EvidenceWitness> drift;
  int removedClockEdges = 0;
  int removedDrift = 0;
};

// Both lists without the entries that touch a camera named in the warnings.
AdvisoryExclusion excludeAdvisoryVideoEvidence(const std::vector<ClockEdge>& clockEdges,
                                               const std::vector<drift_policy::EvidenceWitness>& drift,
                                               const std::vector<VideoWarning>& warnings);

}  // namespace corvanite::clock_correction
