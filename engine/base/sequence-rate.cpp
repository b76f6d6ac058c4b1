/*
 * Checks a frame rate and derives its frame and half-frame durations once, for later time
 * comparisons.
 */
#include "engine/base/sequence-rate.h"

#include <cmath>

namespace corvanite {

bool isValidRate(double fps, double maxFps) { return std::isfinite(fps) && fps > 0 && fps <= maxFps; }

SequenceRate sequenceRate(double fps, double maxFps) {
  SequenceRate r;
  r.fps = fps;
  r.valid = isValidRate(fps, maxFps);
  if (r.valid) {
    r.frameSec = 1.0 / fps;
    r.halfFrameSec = 0.5 / fps;
  }
  return r;
}

bool SequenceRate::withinHalfFrameSec(double excessSec) const {
  if (!valid || std::isnan(excessSec)) return false;
  // At 25 fps the bound is 0.02001 s: an excess of 0.020005 s passes, 0.02002 s does not.
  return std::fabs(excessSec) <= halfFrameSec + kHalfFrameMarginSec;
}

// No upper bound applies here: 5000 comes back unchanged, though isValidRate refuses it by
// default.
double rateOrDefault(double fps) { return std::isfinite(fps) && fps > 0 ? fps : kDefaultSequenceFps; }

}  // namespace corvanite
