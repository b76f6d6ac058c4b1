// Frame-phase correction: pad a recorder's head with a sub-frame piece of
// silence so that its sample origin lands on the common frame grid.
//
//   planFramePhaseCorrection  solve -> PhasePlan (correction-plan.h)
//     framePhase, corrections [phase directives]
//     no corrections                                       nothing to do
//     no corrections, frameRoundingAccepted
//     block, code "CLOCK_CORRECTION_VERIFY_FAILED", detail
//   applyVerifiedPhase  solve + verified receipts -> the translated solve,
//                       or the failure "PHASE_EVIDENCE_INVALID"
//
// Padding a recorder by p seconds moves its origin earlier by p: its offset
// drops by p, and a link's lag from i to j becomes lag + p(i) - p(j); every
// measured event keeps its samples. A phase-form directive is written
// {sourceId, tempo 1, ppm 0, phaseDelaySec (0 < p <= one frame),
// originalDurationSec, expectedDurationSec (+ p), reason
// "ACOUSTIC_FRAME_PHASE"[, measuredLagsSec, phaseConstraintCount]}.
// Sources are in source order; seconds throughout. Outside 10 to 240
// frames per second there is no frame grid to plan on: the refusal with the
// detail "invalid phase frame rate". Pure;
// never throws.
#pragma once

#include "engine/base/analysed-row.h"
#include "engine/base/audio-correction-order.h"
#include "engine/base/failure.h"
#include "engine/base/json-writer.h"
#include "engine/core/clock-source.h"
#include "engine/core/correction-plan.h"
#include "engine/core/solve.h"

namespace corvanite::plan {

struct PhasePlanOptions {
  bool lastResortFrameRounding = false;  // every call after the first
};

clock_correction::PhasePlan planFramePhaseCorrection(const Solve& solved,
                                                     const std::vector<clock_correction::ClockSource>& sources,
                                                     double fps, const PhasePlanOptions& options = {});

// `rows`: the analysed rows (id, kind, path); `receipts` (solve.h): at least
// one, each of an audio row, once, with a proof of that row's file.
Expected<Solve> applyVerifiedPhase(const Solve& solved, const std::vector<envelope::AnalysedRow>& rows,
                                   const std::vector<PhaseReceipt>& receipts);

}  // namespace corvanite::plan
