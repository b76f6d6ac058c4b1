// Final positions and clock measurements of the solver.
//
// `refineGraphPositions` spreads small disagreements of redundant links over
// a group by weighted least squares, the lowest source of every group pinned,
// so group chronology never changes and groups never merge.
// `measureClockLine` measures how the lag of a link walks along its overlap:
// a clock rate in ppm read as clock(i) - clock(j).
// Units: seconds for positions and lags, envelope steps inside; nothing fails
// (no usable measurement is an empty optional, an unusable refinement returns
// the positions unchanged).
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "engine/base/sync.h"

namespace corvanite::align {

// Least-squares refinement of forest positions with every accepted edge; the
// lowest source of every group stays pinned. Returns new positions.
struct RefineEdge {
  int i = 0, j = 0;
  double lagSec = 0;
  double confidence = 1;
  bool tree = false;
};
std::vector<double> refineGraphPositions(const std::vector<double>& positions,
                                         const std::vector<int>& group,
                                         const std::vector<RefineEdge>& edges);

// Clock measurement on one link (lag from i to j): windows through the
// overlap, a line through their residuals. None when the overlap is under
// 20 s, too few windows clear the bar, or the points do not span the overlap.
struct ClockLine {
  double ppm = 0;
  double endShiftMs = 0;
  double fitResidualMs = 0;
  int acceptedWindows = 0;
  int attemptedWindows = 0;
  double overlapSec = 0;
  bool clean = false;                  // worst fit below 50 ms
};
std::optional<ClockLine> measureClockLine(const sync::SyncEngine& engine,
                                          std::span<const float> a, std::span<const float> b,
                                          double rate, double lagSec, double minConfidence,
                                          double minPeakRatio);

}  // namespace corvanite::align
