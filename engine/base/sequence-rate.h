// The sequence frame rate: whether it can be used, and half a frame.
//
// Every gate and planner step asks this one helper, each with its own upper
// bound on the rate, so that they cannot disagree on what "within half a
// frame" means. Comparisons of a time against half a frame carry a margin of
// 0.01 ms. A rate that is not a finite number above 0 and at most `maxFps` is
// invalid: its half frame and frame are 0 and nothing is within it.
#pragma once

namespace corvanite {

inline constexpr double kHalfFrameMarginSec = 0.00001;  // 0.01 ms
inline constexpr double kMaxSequenceFps = 1000;
// The rate a sequence takes when nothing gives one.
inline constexpr double kDefaultSequenceFps = 25;

struct SequenceRate {
  double fps = 0;            // as given (may be invalid)
  bool valid = false;
  double frameSec = 0;       // 1 / fps, 0 when invalid
  double halfFrameSec = 0;   // 0.5 / fps, 0 when invalid

  double halfFrameMs() const { return halfFrameSec * 1000; }
  // |excess| within half a frame plus the margin (false when invalid or NaN).
  bool withinHalfFrameSec(double excessSec) const;
  bool withinHalfFrameMs(double excessMs) const { return withinHalfFrameSec(excessMs / 1000); }
};

// finite, > 0 and <= maxFps
bool isValidRate(double fps, double maxFps = kMaxSequenceFps);

SequenceRate sequenceRate(double fps, double maxFps = kMaxSequenceFps);

// `fps` when it is a finite number above 0, else `kDefaultSequenceFps`.
double rateOrDefault(double fps);

}  // namespace corvanite
