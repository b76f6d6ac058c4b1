/*
 * Checks which frame rates are accepted, how wide half a frame is, and what replaces an unusable
 * rate. The first test compares validity and width from a table, then probes the tolerance just
 * inside and outside its edge. The second sends rates through rateOrDefault, which applies no
 * upper bound.
 */
#include "engine/base/sequence-rate.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace corvanite {
namespace {

TEST(SequenceRate, ValidityAndHalfFrameWithMargin) {
  struct Case {
    double fps;
    double maxFps;
    bool valid;
    double halfMs;
  } cases[] = {
      {25, 1000, true, 20},
      {50, 1000, true, 10},
      {1000, 1000, true, 0.5},
      {1001, 1000, false, 0},
      {0, 1000, false, 0},
      {-25, 1000, false, 0},
      {std::nan(""), 1000, false, 0},
      {std::numeric_limits<double>::infinity(), 1000, false, 0},
      {241, 240, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fps);
    const SequenceRate r = sequenceRate(c.fps, c.maxFps);
    EXPECT_EQ(r.valid, c.valid);
    // Half a frame is 1000 / fps / 2, so 25 fps gives 20 ms. The upper bound is inclusive.
    EXPECT_DOUBLE_EQ(r.halfFrameMs(), c.halfMs);
  }
  const SequenceRate r = sequenceRate(25);
  EXPECT_TRUE(r.withinHalfFrameMs(20.009));
  EXPECT_TRUE(r.withinHalfFrameMs(-20.009));
  EXPECT_FALSE(r.withinHalfFrameMs(20.011));
  // NaN lies within no tolerance, and an invalid rate accepts nothing, not even an offset of zero.
  EXPECT_FALSE(r.withinHalfFrameSec(std::nan("")));
  EXPECT_FALSE(sequenceRate(0).withinHalfFrameSec(0));
}

TEST(SequenceRate, UnusableRatesTakeTheDefault) {
  const struct Case {
    double fps;
    double expected;
  } cases[] = {
      {29.97, 29.97},
      {2000, 2000},  // no upper bound: each gate has its own
      {0, kDefaultSequenceFps},
      {-24, kDefaultSequenceFps},
      {std::nan(""), kDefaultSequenceFps},
      {std::numeric_limits<double>::infinity(), kDefaultSequenceFps},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fps);
    EXPECT_EQ(rateOrDefault(c.fps), c.expected);
  }
}

}  // namespace
}  // namespace corvanite
