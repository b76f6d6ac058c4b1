/*
 * Checks the small vector steps of the sync code, from padding size and onsets to scaling and
 * block means, on inputs short enough to work out by hand. The onset and scaling tests also pass
 * floats and expect doubles back.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/base/sync.h"

namespace corvanite::sync {
namespace {

TEST(Conditioning, NextPow2) {
  struct Case {
    std::size_t n;
    std::size_t want;
  };
  for (const Case& c : {Case{0, 1}, Case{1, 1}, Case{2, 2}, Case{3, 4}, Case{6800, 8192}, Case{8192, 8192}}) {
    SCOPED_TRACE(c.n);
    EXPECT_EQ(nextPow2(c.n), c.want);
  }
}

TEST(Conditioning, OnsetFunctionKeepsRisesOnly) {
  const std::vector<double> env{-60, -40, -45, -45, -30, -80};
  // The first sample has no predecessor and gives 0; -60 to -40 gives 20, and falls give 0.
  EXPECT_EQ(onsetFunction(env), (std::vector<double>{0, 20, 0, 0, 15, 0}));
  const std::vector<float> envF{-60.f, -40.f};
  EXPECT_EQ(onsetFunction(envF), (std::vector<double>{0, 20}));
  EXPECT_TRUE(onsetFunction(std::vector<double>{}).empty());
}

TEST(Conditioning, NormaliseIsPopulationZScore) {
  const std::vector<double> out = normalise(std::vector<double>{1, 2, 3, 4});
  // mean 2.5, population sd sqrt(1.25)
  const double sd = std::sqrt(1.25);
  ASSERT_EQ(out.size(), 4u);
  for (int i = 0; i < 4; ++i) EXPECT_DOUBLE_EQ(out[i], (i + 1 - 2.5) / sd);
  EXPECT_TRUE(normalise(std::vector<double>{}).empty());
  // Equal values have no spread, so dividing by it is avoided and zeros come back.
  EXPECT_EQ(normalise(std::vector<float>{7, 7, 7}), (std::vector<double>{0, 0, 0}));
}

TEST(Conditioning, DecimateTakesFullBlockMeans) {
  std::vector<double> x(250);
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = static_cast<double>(i);
  // The last 50 samples fill no block and are dropped.
  EXPECT_EQ(decimate(x, 100), (std::vector<double>{49.5, 149.5}));
  EXPECT_EQ(decimate(x, 1), x);
  EXPECT_EQ(decimate(x, 0), x) << "a factor below 1 counts as 1";
  EXPECT_TRUE(decimate(std::vector<float>{1, 2}, 3).empty());
}

}  // namespace
}  // namespace corvanite::sync
