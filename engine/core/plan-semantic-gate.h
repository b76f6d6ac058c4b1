// Half-frame semantic gate: which verified links may be published.
//
// `constrainSemanticPrecision` judges every link of a solve by its three witnesses and its fitted line against
// half a frame at the sequence rate (plus 0.01 ms):
//   accepted as it is     every residual within half a frame
//   accepted and moved    a clean line whose shift lands on the frame grid
//                         (or, touching a camera, a clean line at all:
//                         `videoDriftLine`, left to the frame grid gate)
//   refused               "FINE_TIMING_INCONCLUSIVE", "SEMANTIC_EVIDENCE_INVALID",
//                         "POST_WRITE_RESIDUAL_EXCEEDS_HALF_FRAME",
//                         "POST_WRITE_CYCLE_EXCEEDS_HALF_FRAME"
// When a tree link was refused or moved the forest is rebuilt from the kept
// links (tree links first). Lags and offsets are seconds; residuals in the
// refusals are milliseconds. Pure; never fails as a whole: a rate that is not
// finite, above 0 and at most 1000 refuses every link.
#pragma once

#include "engine/core/solve.h"

namespace corvanite::plan {

// Writes as the input did when no link was refused or moved, and when it
// lacks `groups` or `links` lists or its groups name no source.
Solve constrainSemanticPrecision(Solve solved, double fps);

}  // namespace corvanite::plan
