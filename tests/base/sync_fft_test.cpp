/*
 * Checks the split-array transforms against two yardsticks: a radix-2 reference and a sum written
 * out from the definition. The usual path is to draw a seeded random Signal, copy it, transform
 * the copies in place and compare them with relativeError. That error is relative to the largest
 * magnitude in its second argument, so the expected signal goes there. The later tests cover the
 * half spectrum of real signals, whitening, refused lengths and the cache of entries per size.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <stdexcept>
#include <vector>

#include "engine/base/sync-fft.h"
#include "engine/base/sync.h"

namespace corvanite::sync {
namespace {

// Both vectors must have the same length, because the helpers below index im by the length of re.
struct Signal {
  std::vector<double> re;
  std::vector<double> im;
};

Signal randomSignal(std::size_t n, unsigned seed) {
  // The seed alone fixes the data, so a failing case can be repeated with the same numbers.
  std::mt19937 rng(seed);
  std::normal_distribution<double> dist;
  Signal s{std::vector<double>(n), std::vector<double>(n)};
  for (std::size_t i = 0; i < n; ++i) {
    s.re[i] = dist(rng);
    s.im[i] = dist(rng);
  }
  return s;
}

double maxAbs(const Signal& s) {
  double m = 0;
  for (std::size_t i = 0; i < s.re.size(); ++i) m = std::max(m, std::hypot(s.re[i], s.im[i]));
  return m;
}

// Largest element difference relative to the largest magnitude.
double relativeError(const Signal& x, const Signal& y) {
  double err = 0;
  // Indexes y by the length of x, so y must be at least as long.
  for (std::size_t i = 0; i < x.re.size(); ++i)
    err = std::max(err, std::hypot(x.re[i] - y.re[i], x.im[i] - y.im[i]));
  const double scale = maxAbs(y);
  // An all-zero y gives no scale, so the absolute error is returned instead of a division by zero.
  return scale == 0 ? err : err / scale;
}

TEST(Fft, AgreesWithRadix2ReferenceForwardAndInverse) {
  // Up to 2^18 points, where the workspace moves from the heap to a mapping.
  for (std::size_t n = 1; n <= (1u << 18); n <<= 1) {
    for (bool inverse : {false, true}) {
      SCOPED_TRACE("n=" + std::to_string(n) + (inverse ? " inverse" : " forward"));
      Signal fast = randomSignal(n, static_cast<unsigned>(n));
      // The transforms overwrite their arguments, so this copy has to be taken before either one
      // runs.
      Signal ref = fast;
      fft(fast.re, fast.im, inverse);
      fftRadix2(ref.re, ref.im, inverse);
      EXPECT_LE(relativeError(fast, ref), 1e-9);
    }
  }
}

// Two implementations that agree could still share a wrong convention, so this test pins it down.
// With n = 16, k = 1 and m = 4 the forward angle is -pi/2 and the inverse angle +pi/2, and the
// inverse alone divides by n.
TEST(Fft, KernelSignAndScaleMatchPlainDft) {
  const std::size_t n = 16;
  for (bool inverse : {false, true}) {
    SCOPED_TRACE(inverse ? "inverse" : "forward");
    const Signal in = randomSignal(n, 7);
    Signal want{std::vector<double>(n), std::vector<double>(n)};
    const double sign = inverse ? 1.0 : -1.0;
    for (std::size_t k = 0; k < n; ++k) {
      std::complex<double> acc;
      for (std::size_t m = 0; m < n; ++m) {
        const double angle = sign * 2.0 * std::numbers::pi * static_cast<double>(k * m) / static_cast<double>(n);
        acc += std::complex<double>(in.re[m], in.im[m]) * std::polar(1.0, angle);
      }
      if (inverse) acc /= static_cast<double>(n);
      want.re[k] = acc.real();
      want.im[k] = acc.imag();
    }
    Signal fast = in;
    Signal ref = in;
    fft(fast.re, fast.im, inverse);
    fftRadix2(ref.re, ref.im, inverse);
    EXPECT_LE(relativeError(fast, want), 1e-12);
    EXPECT_LE(relativeError(ref, want), 1e-12);
  }
}

TEST(Fft, RunsOnArraysOfAnyAlignment) {
  // One double in, the arrays lose the alignment the cached plans were made for.
  const std::size_t n = 1024;
  // One value more than n, so that a power of two, 1024, is left once the first is dropped.
  const Signal in = randomSignal(n + 1, 3);
  std::vector<double> re(in.re);
  std::vector<double> im(in.im);
  Signal ref{std::vector<double>(in.re.begin() + 1, in.re.end()), std::vector<double>(in.im.begin() + 1, in.im.end())};
  fft(std::span<double>(re).subspan(1), std::span<double>(im).subspan(1), false);
  fftRadix2(ref.re, ref.im, false);
  Signal got{std::vector<double>(re.begin() + 1, re.end()), std::vector<double>(im.begin() + 1, im.end())};
  EXPECT_LE(relativeError(got, ref), 1e-9);
}

TEST(Fft, RoundTripRestoresInput) {
  const Signal in = randomSignal(4096, 11);
  Signal x = in;
  fft(x.re, x.im, false);
  fft(x.re, x.im, true);
  EXPECT_LE(relativeError(x, in), 1e-12);
}

TEST(Fft, RealTransformsAgreeWithTheComplexOneOnRealSignals) {
  // Aligned and one double off, small and past the mapped workspace's size.
  for (std::size_t n : {std::size_t{2}, std::size_t{16}, std::size_t{1} << 12, std::size_t{1} << 18}) {
    for (std::size_t shift : {0, 1}) {
      SCOPED_TRACE("n=" + std::to_string(n) + " shift=" + std::to_string(shift));
      Signal ref = randomSignal(n + shift, static_cast<unsigned>(n));
      std::vector<double> store(ref.re);
      // A real signal of n values is described by n/2 + 1 bins, 9 for n = 16; the others are their
      // conjugates. The extra shift elements are skipped by the subspan below.
      std::vector<std::complex<double>> binStore(n / 2 + 1 + shift);
      const auto x = std::span<double>(store).subspan(shift);
      const auto bins = std::span<std::complex<double>>(binStore).subspan(shift);
      ref.re.erase(ref.re.begin(), ref.re.begin() + static_cast<long>(shift));
      ref.im.assign(n, 0.0);
      // Kept for the round trip, since the reference transform overwrites ref.re and the inverse
      // writes into x.
      const std::vector<double> in(ref.re);
      fftReal(x, bins);
      fftRadix2(ref.re, ref.im, false);
      Signal half{std::vector<double>(n / 2 + 1), std::vector<double>(n / 2 + 1)};
      for (std::size_t k = 0; k <= n / 2; ++k) half.re[k] = bins[k].real(), half.im[k] = bins[k].imag();
      ref.re.resize(n / 2 + 1);
      ref.im.resize(n / 2 + 1);
      EXPECT_LE(relativeError(half, ref), 1e-9);
      fftRealInverse(bins, x);
      const Signal back{std::vector<double>(x.begin(), x.end()), std::vector<double>(n, 0.0)};
      EXPECT_LE(relativeError(back, Signal{in, std::vector<double>(n, 0.0)}), 1e-12) << "the round trip, scaled";
    }
  }
  // Six reals with four bins have the right count, 6/2 + 1, so the length itself is what gets
  // refused.
  std::vector<double> six(6), four(4);
  std::vector<std::complex<double>> bins4(4), bins3(3);
  EXPECT_THROW(fftReal(six, bins4), std::invalid_argument);
  EXPECT_THROW(fftReal(four, bins4), std::invalid_argument) << "four reals have three bins";
  EXPECT_THROW(fftRealInverse(bins4, four), std::invalid_argument);
  EXPECT_NO_THROW(fftRealInverse(bins3, four));
}

TEST(Fft, WhiteningTheRealBinsMatchesTheWholeSpectrum) {
  // Band edges on bins (150 and 475 at 1 Hz a bin), both kept; one silent bin in band.
  const std::size_t n = 1024;
  Signal x = randomSignal(n, 21), y = randomSignal(n, 22);
  x.im.assign(n, 0.0);
  y.im.assign(n, 0.0);
  std::vector<std::complex<double>> xb(n / 2 + 1), yb(n / 2 + 1);
  fftReal(x.re, xb);
  fftReal(y.re, yb);
  fft(x.re, x.im, false);
  fft(y.re, y.im, false);
  // Bin 200 and its mirror 824 are cleared together, which keeps the full spectrum that of a real
  // signal.
  for (std::size_t k : {std::size_t{200}, n - 200}) x.re[k] = x.im[k] = 0;
  xb[200] = 0;
  whitenInBand(x.re, x.im, y.re, y.im, 1.0, 150, 475);
  whitenInBand(xb, yb, 1.0, 150, 475);
  for (std::size_t k = 0; k <= n / 2; ++k) {
    SCOPED_TRACE("bin " + std::to_string(k));
    EXPECT_NEAR(xb[k].real(), x.re[k], 1e-12);
    EXPECT_NEAR(xb[k].imag(), x.im[k], 1e-12);
    // Exactly zero outside the band and at the silent bin, and nonzero everywhere else, including
    // at both edges.
    EXPECT_EQ(std::abs(xb[k]) == 0, k < 150 || k > 475 || k == 200);
  }
}

TEST(Fft, RejectsUnsupportedLengths) {
  std::vector<double> re(6), im(6), shorter(4), four(4);
  EXPECT_THROW(fft(re, im, false), std::invalid_argument);
  EXPECT_THROW(fftRadix2(re, im, false), std::invalid_argument);
  EXPECT_THROW(fft(four, std::span<double>(shorter).first(2), false), std::invalid_argument);
}

TEST(Fft, SizeCacheEmptiesBeforeTheTwentySixthSize) {
  struct Entry {
    int fills = 0;
  };
  detail::SizeCache<Entry> cache;
  // The callable runs on a hit as well as on a miss, so fills counts the calls that reached this
  // very entry: a second get of size 25 gives 2, while a rebuilt entry starts again at 1.
  std::shared_ptr<Entry> first = cache.get(1, [](Entry& e) { ++e.fills; });
  for (std::size_t n = 2; n <= 25; ++n) cache.get(n, [](Entry& e) { ++e.fills; });
  EXPECT_EQ(cache.size(), 25u);
  EXPECT_EQ(cache.get(25, [](Entry& e) { ++e.fills; })->fills, 2) << "a cached size is reused";
  cache.get(26, [](Entry& e) { ++e.fills; });
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_EQ(first->fills, 1) << "an entry still in use outlives the eviction";
  EXPECT_EQ(cache.get(1, [](Entry& e) { ++e.fills; })->fills, 1) << "an evicted size is rebuilt";
}

}  // namespace
}  // namespace corvanite::sync
