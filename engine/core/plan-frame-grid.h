// Frame grid gate: whole-frame coordinates for every verified group.
//
// `constrainFramePrecision` gives every tree link a whole-frame delta within
// half a frame (plus 0.01 ms) of all its measured acoustic lags, choosing
// among legal deltas by one global rounding phase per group so that
// half-frame ties do not add up along a chain:
//
//   lags 1.010 / 1.012 / 1.015 s at 25 fps  ->  candidates 25, 26 -> 25 frames
//
// Where a camera is involved and no half-frame delta exists, a nearest-frame
// placement is published with its residual (`frameQuantization`). Every link
// is then checked against the written frames; a miss is refused
// "POST_WRITE_FRAME_RELATION_CONFLICT". A tree that no frame can represent
// gives the solve back with `framePrecisionError`
// {"POST_WRITE_TREE_FRAME_CONFLICT", detail}. Lags are seconds, residuals
// milliseconds, frame offsets whole frames from each group's earliest source.
// Pure; the solve is returned unchanged when it lacks `groups` or `links`,
// names no source, or the rate is not finite, above 0 and at most 1000.
#pragma once

#include <vector>

#include "engine/core/clock-source.h"
#include "engine/core/solve.h"

namespace corvanite::plan {

struct FrameGridOptions {
  bool lastResortFrameRounding = false;  // the final publication
};

// A source is a camera when its kind is "video".
Solve constrainFramePrecision(Solve solved, double fps, const std::vector<clock_correction::ClockSource>& sources,
                              const FrameGridOptions& options = {});

// Measured lags of a link from i to j, seconds: per witness the lag plus its
// residual and, for a fine witness, the lag plus its waveform lag (three or
// six values); empty when the evidence cannot give them.
std::vector<double> frameAcousticLags(const SolveLink& link);

}  // namespace corvanite::plan
