/*
 * Checks the correlation that finds the lag between two signals. Inputs come from seeded random
 * onsets, and slice and concat cut or join them so that the true lag is known in advance. The lag
 * is positive when b starts later than a, and negative when b carries extra samples in front.
 * Results are compared with the planted lag, between the two FFT engines, and between threaded and
 * sequential calls.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/base/sync-fft.h"
#include "engine/base/sync.h"

namespace corvanite::sync {
namespace {

using Vec = std::vector<double>;

// Sparse, non-periodic onset-like signal: rare rises of random height.
Vec onsets(std::size_t n, unsigned seed, double density = 0.05) {
  // A fixed seed repeats the same signal on every run. The standard leaves the distributions'
  // algorithms open, so other libraries may give other values, and the tests rely on planted lags
  // instead of stored numbers.
  std::mt19937 rng(seed);
  std::bernoulli_distribution hit(density);
  std::exponential_distribution<double> height(1.0);
  Vec x(n, 0.0);
  for (double& v : x)
    if (hit(rng)) v = height(rng);
  return x;
}

// from + count must not exceed the size of x; nothing here checks it.
Vec slice(const Vec& x, std::size_t from, std::size_t count) {
  return Vec(x.begin() + static_cast<std::ptrdiff_t>(from), x.begin() + static_cast<std::ptrdiff_t>(from + count));
}

Vec concat(const Vec& x, const Vec& y) {
  Vec out(x);
  out.insert(out.end(), y.begin(), y.end());
  return out;
}

void expectZeroResult(const CorrelationResult& r) {
  EXPECT_EQ(r.lag, 0);
  EXPECT_EQ(r.peak, 0);
  EXPECT_EQ(r.confidence, 0);
  EXPECT_EQ(r.peakRatio, 0);
  EXPECT_TRUE(r.alternatives.empty());
}

CorrelateOptions withBounds(std::optional<double> minLag, std::optional<double> maxLag) {
  CorrelateOptions o;
  o.minLag = minLag;
  o.maxLag = maxLag;
  return o;
}

CorrelateOptions withAlternatives(double n) {
  CorrelateOptions o;
  o.maxAlternatives = n;
  return o;
}

TEST(Correlate, EdgeCases) {
  const Vec s = onsets(2000, 1);
  const Vec lead = onsets(37, 2);
  const Vec longB = onsets(5800, 3);
  // 10 s at 100/s that sits 47 s into a 58 s recording: b carries 47 s of lead-in.
  const Vec shortA = slice(longB, 4700, 1000);
  // A rise on about every second sample gives many competing peaks, enough to fill whatever number
  // of alternatives a row asks for.
  const Vec noiseA = onsets(3000, 4, 0.5);
  const Vec noiseB = onsets(3000, 5, 0.5);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();

  struct Case {
    std::string why;
    Vec a;
    Vec b;
    CorrelateOptions opts;
    // Left empty where a row has no known winner, and then the lag is not compared.
    std::optional<double> lag;  // expected winning lag, within lagTol
    double lagTol = 0;
    bool zero = false;          // lag 0, peak 0, confidence 0, peakRatio 0, no alternatives
    bool singleCandidate = false;
    std::optional<std::size_t> alternatives;
  };
  // In the 10 s against 58 s row the two lengths make 6800 samples, which pad to 8192. Splitting
  // positive from negative lags at half of that, 4096, would read -4700 as 3492. In the row with
  // bounds beyond the window, two inputs of 2000 samples overlap only for lags up to 1999, so a
  // lower bound of 2000 leaves no candidate.
  const std::vector<Case> cases = {
      {.why = "self at lag 0", .a = s, .b = s, .lag = 0.0, .lagTol = 1e-9},
      {.why = "b starts d later", .a = s, .b = slice(s, 37, s.size() - 37), .lag = 37.0, .lagTol = 0.5},
      {.why = "b carries d samples of lead-in", .a = s, .b = concat(lead, s), .lag = -37.0, .lagTol = 0.5},
      {.why = "10 s against 58 s unwraps by lengths, not n/2", .a = shortA, .b = longB, .lag = -4700.0, .lagTol = 0.5},
      {.why = "two empty inputs", .a = {}, .b = {}, .zero = true},
      {.why = "one empty input measures nothing", .a = s, .b = {}, .zero = true},
      {.why = "bounds beyond the window", .a = s, .b = s, .opts = withBounds(2000.0, std::nullopt), .zero = true},
      {.why = "crossed bounds", .a = s, .b = s, .opts = withBounds(10.0, -10.0), .zero = true},
      {.why = "bound not a number", .a = s, .b = s, .opts = withBounds(nan, std::nullopt), .zero = true},
      {.why = "all-zero inputs: first index wins with nothing", .a = Vec(100, 0.0), .b = Vec(50, 0.0), .zero = true},
      {.why = "bounds keep the true lag", .a = s, .b = concat(lead, s), .opts = withBounds(-40.0, 40.0), .lag = -37.0, .lagTol = 0.5},
      {.why = "bounds exclude the true lag", .a = s, .b = concat(lead, s), .opts = withBounds(0.0, inf)},
      {.why = "single candidate", .a = s, .b = s, .opts = withBounds(10.0, 10.0), .singleCandidate = true},
      {.why = "alternatives 7 clamp to 5", .a = noiseA, .b = noiseB, .opts = withAlternatives(7), .alternatives = 5u},
      {.why = "alternatives 2.9 floor to 2", .a = noiseA, .b = noiseB, .opts = withAlternatives(2.9), .alternatives = 2u},
      {.why = "alternatives not a number", .a = noiseA, .b = noiseB, .opts = withAlternatives(nan), .alternatives = 0u},
      {.why = "alternatives infinite", .a = noiseA, .b = noiseB, .opts = withAlternatives(inf), .alternatives = 0u},
      {.why = "alternatives negative", .a = noiseA, .b = noiseB, .opts = withAlternatives(-3), .alternatives = 0u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const CorrelationResult r = correlate(c.a, c.b, c.opts);
    if (c.zero) expectZeroResult(r);
    if (c.lag) {
      EXPECT_NEAR(r.lag, *c.lag, c.lagTol);
      EXPECT_GT(r.confidence, 5);
    }
    if (c.opts.minLag && !c.zero) {
      // The winner lies in the bounds; its sub-sample offset may lean up to one sample out.
      EXPECT_GE(r.lag, *c.opts.minLag - 1);
      if (c.opts.maxLag) {
        EXPECT_LE(r.lag, *c.opts.maxLag + 1);
      }
    }
    if (c.singleCandidate) {
      EXPECT_EQ(r.confidence, 0);
      // A single lag has no spread and no rival, so the peak is divided by the floor of 1e-9 and
      // the ratio becomes huge; confidence is what shows that nothing was compared.
      EXPECT_DOUBLE_EQ(r.peakRatio, r.peak / 1e-9) << "the rival falls back to sd";
    }
    if (c.alternatives) {
      ASSERT_EQ(r.alternatives.size(), *c.alternatives);
      for (std::size_t i = 0; i < r.alternatives.size(); ++i) {
        EXPECT_EQ(r.alternatives[i].rank, static_cast<int>(i + 1));
        EXPECT_LE(r.alternatives[i].relativePeak, 1.0);
        EXPECT_GT(r.alternatives[i].relativePeak, 0.0);
      }
      // Peaks are given relative to the winner, and the winner itself is the first entry, so its
      // value is exactly 1.
      if (!r.alternatives.empty()) {
        EXPECT_EQ(r.alternatives[0].lag, r.lag) << "rank 1 never moves media";
        EXPECT_EQ(r.alternatives[0].relativePeak, 1.0);
      }
    }
  }
}

TEST(Correlate, GuardKeepsAtLeastThreeSamples) {
  // b holds a plus an echo 4 samples later: rival peaks 4 samples from the winner.
  const Vec a = onsets(4000, 8);
  Vec b(a);
  // The echo is read from a, not from b, so each rise gets one echo and not a decaying chain.
  for (std::size_t i = 4; i < b.size(); ++i) b[i] += 0.8 * a[i - 4];
  auto ratio = [&](double guardSec) {
    CorrelateOptions o;
    o.guard = guardSec;
    // At 100 samples per second a guard of 0.01 s is one sample, 0.03 s is three and 0.04 s is
    // four. The guard is inclusive, so four samples just cover the echo.
    o.rate = 100;
    return correlate(a, b, o).peakRatio;
  };
  const double tiny = ratio(0.01);
  EXPECT_EQ(tiny, ratio(0.001)) << "below 3 samples the guard stays 3";
  EXPECT_EQ(tiny, ratio(0.03));
  EXPECT_LT(tiny, 3.0) << "the echo 4 samples away is a rival";
  EXPECT_GT(ratio(0.04), tiny) << "a 4-sample guard hides the echo";

  CorrelateOptions alt;
  alt.guard = 0.01;
  alt.maxAlternatives = 5;
  const CorrelationResult r = correlate(a, b, alt);
  ASSERT_GE(r.alternatives.size(), 2u);
  // The alternatives keep the guard distance from each other too, not only from the winner. Lags
  // are rounded first because they carry a sub-sample offset.
  for (std::size_t i = 0; i < r.alternatives.size(); ++i)
    for (std::size_t j = i + 1; j < r.alternatives.size(); ++j)
      EXPECT_GT(std::abs(std::round(r.alternatives[i].lag) - std::round(r.alternatives[j].lag)), 3.0);
  EXPECT_NEAR(std::abs(r.alternatives[1].lag - r.lag), 4.0, 0.5) << "the echo is the runner-up";
}

TEST(Correlate, FindsKnownShiftBetweenNoisyDifferentlyFilteredCopies) {
  // One scene heard by two devices: different responses, gains and noise.
  const std::size_t total = 9000;
  const Vec scene = onsets(total, 21);
  // Filters the scene with a short kernel, scales it and adds noise. The test k <= i keeps the
  // filter from reading before the first sample. Each device has its own noise seed, so the scene
  // is the only thing the two signals share.
  auto hear = [&](const std::vector<double>& kernel, double gain, double noiseSd, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, noiseSd);
    Vec out(total, 0.0);
    for (std::size_t i = 0; i < total; ++i) {
      double acc = 0;
      for (std::size_t k = 0; k < kernel.size() && k <= i; ++k) acc += kernel[k] * scene[i - k];
      out[i] = gain * acc + noise(rng);
    }
    return out;
  };
  const Vec camera = hear({1.0, 0.6, 0.3, 0.1}, 1.0, 0.3, 22);
  const Vec recorder = hear({1.0, 0.2, 0.7, 0.4, 0.2}, 0.3, 0.1, 23);
  const std::size_t shift = 1234;
  // Normalising removes the difference in gain, 1.0 against 0.3. The first signal covers samples 0
  // to 5999 and the second 1234 to 8233, so they share 4766 samples.
  const Vec a = normalise(slice(camera, 0, 6000));
  const Vec b = normalise(slice(recorder, shift, 7000));  // starts 12.34 s later

  const CorrelationResult fwd = correlate(a, b);
  // The two kernels spread a rise differently, which can shift the peak slightly, so one sample of
  // error is allowed.
  EXPECT_NEAR(fwd.lag, static_cast<double>(shift), 1.0);
  EXPECT_GT(fwd.confidence, 10);
  EXPECT_GT(fwd.peakRatio, 2);

  // Swapping the inputs must only turn the sign.
  const CorrelationResult back = correlate(b, a);
  EXPECT_NEAR(back.lag, -static_cast<double>(shift), 1.0);

  const std::vector<float> af(a.begin(), a.end());
  const std::vector<float> bf(b.begin(), b.end());
  EXPECT_NEAR(correlate(af, bf).lag, fwd.lag, 1e-3) << "stored 32-bit onsets measure the same";

  // Some lag always wins, even between unrelated signals, so the ratio and the confidence have to
  // show that the win means little.
  const CorrelationResult unrelated = correlate(a, normalise(onsets(7000, 99)));
  EXPECT_LT(unrelated.peakRatio, 1.5) << "no shared sound, no clear winner";
  EXPECT_LT(unrelated.confidence, fwd.confidence / 2);
}

TEST(Correlate, FftwAndRadix2EnginesAgree) {
  struct Case {
    std::size_t lenA;
    std::size_t lead;
    std::size_t lenB;
  };
  // The last case fills 2^19 points, past the heap workspace.
  for (const Case& c : {Case{3000, 500, 2000}, Case{200000, 7000, 60000}}) {
    SCOPED_TRACE(c.lenA);
    const Vec s = onsets(c.lenA, 31);
    // b is the lead-in followed by the start of s, which puts the true lag at minus the lead. In
    // the second case 200000 and 67000 samples exceed 2^18 = 262144, so the padding goes up to
    // 2^19.
    const Vec b = concat(onsets(c.lead, 32), slice(s, 0, c.lenB));
    CorrelateOptions o;
    o.maxAlternatives = 5;
    const CorrelationResult x = correlateUsing(FftEngine::fftw, s, b, o);
    const CorrelationResult y = correlateUsing(FftEngine::radix2, s, b, o);
    EXPECT_NEAR(x.lag, -static_cast<double>(c.lead), 0.5);
    // The engines round differently in the last digits, so they are compared within small
    // tolerances and not for equality.
    EXPECT_NEAR(x.lag, y.lag, 1e-9);
    EXPECT_NEAR(x.peak, y.peak, 1e-9);
    EXPECT_NEAR(x.confidence, y.confidence, 1e-6);
    EXPECT_NEAR(x.peakRatio, y.peakRatio, 1e-6);
    ASSERT_EQ(x.alternatives.size(), y.alternatives.size());
    for (std::size_t i = 0; i < x.alternatives.size(); ++i)
      EXPECT_NEAR(x.alternatives[i].lag, y.alternatives[i].lag, 1e-9);
  }
}

TEST(Correlate, ConcurrentCallsMatchSequentialOnes) {
  std::vector<std::pair<Vec, Vec>> jobs;
  for (unsigned i = 0; i < 16; ++i) {
    const Vec s = onsets(500u + 700u * i, 40 + i);
    // Lengths from 500 to 11000 samples make the threads work on different transform sizes at the
    // same time.
    jobs.emplace_back(s, slice(s, 13 * i, s.size() - 13 * i));
  }
  std::vector<CorrelationResult> want;
  for (const auto& [a, b] : jobs) want.push_back(correlate(a, b));
  // Sized before the threads start, so no element moves while they write.
  std::vector<CorrelationResult> got(jobs.size());
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      // Thread t takes jobs t and t + 8. No two threads write the same element, so no lock is
      // needed.
      for (std::size_t i = t; i < jobs.size(); i += 8) got[i] = correlate(jobs[i].first, jobs[i].second);
    });
  for (auto& th : threads) th.join();
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    SCOPED_TRACE(i);
    // The same input must give the same bits on any thread, so equality is exact here; a
    // difference would point to shared working memory.
    EXPECT_EQ(got[i].lag, want[i].lag);
    EXPECT_EQ(got[i].peak, want[i].peak);
    EXPECT_NEAR(got[i].lag, 13.0 * static_cast<double>(i), 0.5);
  }
}

}  // namespace
}  // namespace corvanite::sync
