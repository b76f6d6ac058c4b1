// GCC-PHAT: one packed forward transform of a + i*b, the cross-spectrum
// whitened to unit magnitude, one inverse transform, then the peak search over
// the lags the input lengths allow.
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <vector>

#include "engine/base/rounding.h"
#include "engine/base/sync-fft.h"
#include "engine/base/sync.h"

namespace corvanite::sync {

namespace {

using cplx = std::complex<double>;

constexpr double kWhitenFloor = 1e-12;
constexpr double kSdFloor = 1e-9;
constexpr std::int64_t kMinGuardSamples = 3;
constexpr int kMaxAlternatives = 5;

// Correlation buffer laid out as FFTW wants it: interleaved complex values.
struct Interleaved {
  cplx* z;
  cplx get(std::size_t k) const { return z[k]; }
  void set(std::size_t k, cplx v) const { z[k] = v; }
  double real(std::size_t k) const { return z[k].real(); }
};

// The reference engine's layout: two arrays.
struct Split {
  double* re;
  double* im;
  cplx get(std::size_t k) const { return {re[k], im[k]}; }
  void set(std::size_t k, cplx v) const {
    re[k] = v.real();
    im[k] = v.imag();
  }
  double real(std::size_t k) const { return re[k]; }
};

// Cross-spectrum bin f of the packed transform Z of a + i*b, whitened and scaled.
inline cplx whitenedBin(cplx zf, cplx zg, double scale) {
  const cplx cg = std::conj(zg);
  const cplx spectrumA = (zf + cg) * 0.5;
  const cplx diff = zf - cg;
  const cplx spectrumB(diff.imag() * 0.5, -diff.real() * 0.5);  // diff / 2i
  const cplx x = spectrumA * std::conj(spectrumB);
  const double mag = std::sqrt(x.real() * x.real() + x.imag() * x.imag());
  if (mag < kWhitenFloor) return {0.0, 0.0};
  return x * (scale / mag);
}

// Bins f and n - f need each other, so each pair is read once and written once.
template <class Buf>
void whiten(const Buf& buf, std::size_t n, double scale) {
  buf.set(0, whitenedBin(buf.get(0), buf.get(0), scale));
  if (n < 2) return;
  const std::size_t mid = n / 2;
  for (std::size_t f = 1; f < mid; ++f) {
    const std::size_t g = n - f;
    const cplx zf = buf.get(f);
    const cplx zg = buf.get(g);
    buf.set(f, whitenedBin(zf, zg, scale));
    buf.set(g, whitenedBin(zg, zf, scale));
  }
  buf.set(mid, whitenedBin(buf.get(mid), buf.get(mid), scale));
}

// Indices 0..hi carry lags 0..hi, indices n+lo..n-1 carry lags lo..-1; the
// rest is the wrap-around region. Candidates are the lags inside the bounds,
// visited in index order.
struct LagMap {
  std::size_t n;
  std::int64_t lo;
  std::int64_t hi;
  // Candidate index ranges [first, last], in index order; at most two.
  std::int64_t range[2][2];
  int ranges = 0;

  bool hasLag(std::size_t k) const {
    const auto ks = static_cast<std::int64_t>(k);
    return ks <= hi || ks >= static_cast<std::int64_t>(n) + lo;
  }
  std::int64_t lagOf(std::size_t k) const {
    const auto ks = static_cast<std::int64_t>(k);
    return ks <= hi ? ks : ks - static_cast<std::int64_t>(n);
  }
  template <class F>
  void forEachCandidate(F&& f) const {
    for (int r = 0; r < ranges; ++r)
      for (std::int64_t k = range[r][0]; k <= range[r][1]; ++k) f(static_cast<std::size_t>(k));
  }
};

LagMap makeLagMap(std::size_t n, std::size_t la, std::size_t lb, const CorrelateOptions& opts) {
  LagMap m{n, -(static_cast<std::int64_t>(lb) - 1), static_cast<std::int64_t>(la) - 1, {}, 0};
  double minLag = static_cast<double>(m.lo);
  double maxLag = static_cast<double>(m.hi);
  // A bound that is not a number admits no lag at all, as a comparison with it never holds.
  if (opts.minLag) minLag = std::isnan(*opts.minLag) ? *opts.minLag : std::max(minLag, *opts.minLag);
  if (opts.maxLag) maxLag = std::isnan(*opts.maxLag) ? *opts.maxLag : std::min(maxLag, *opts.maxLag);
  if (std::isnan(minLag) || std::isnan(maxLag) || minLag > maxLag) return m;
  // Whole lags inside [minLag, maxLag]; both already lie within [lo, hi].
  const auto first = static_cast<std::int64_t>(std::ceil(minLag));
  const auto last = static_cast<std::int64_t>(std::floor(maxLag));
  if (first > last) return m;
  const auto ns = static_cast<std::int64_t>(n);
  if (last >= 0) {
    m.range[m.ranges][0] = std::max<std::int64_t>(first, 0);
    m.range[m.ranges][1] = last;
    ++m.ranges;
  }
  if (first < 0) {
    m.range[m.ranges][0] = first + ns;
    m.range[m.ranges][1] = std::min<std::int64_t>(last, -1) + ns;
    ++m.ranges;
  }
  return m;
}

// Parabolic offset through the peak and its circular neighbours, in (-1, 1).
template <class Buf>
double subSampleOffset(const Buf& buf, std::size_t n, std::size_t k) {
  const double ym = buf.real((k + n - 1) % n);
  const double yp = buf.real((k + 1) % n);
  const double d = ym - 2.0 * buf.real(k) + yp;
  if (d == 0) return 0.0;
  const double delta = 0.5 * (ym - yp) / d;
  if (!std::isfinite(delta) || std::abs(delta) > 1.0) return 0.0;
  return delta;
}

std::size_t circularDistance(std::size_t a, std::size_t b, std::size_t n) {
  const std::size_t d = a > b ? a - b : b - a;
  return std::min(d, n - d);
}

int clampedAlternatives(double requested) {
  if (!std::isfinite(requested)) return 0;
  return static_cast<int>(std::clamp(std::floor(requested), 0.0, static_cast<double>(kMaxAlternatives)));
}

template <class Buf>
CorrelationResult analyse(const Buf& buf, const LagMap& map, const CorrelateOptions& opts) {
  const std::size_t n = map.n;
  double sum = 0;
  double sumSq = 0;
  std::size_t count = 0;
  bool found = false;
  std::size_t best = 0;
  double peak = 0;
  map.forEachCandidate([&](std::size_t k) {
    const double r = buf.real(k);
    sum += r;
    sumSq += r * r;
    ++count;
    if (found ? r > peak : !std::isnan(r)) {
      found = true;
      best = k;
      peak = r;
    }
  });
  CorrelationResult out;
  if (!found) return out;

  const double mean = sum / static_cast<double>(count);
  double sd = std::sqrt(std::max(0.0, sumSq / static_cast<double>(count) - mean * mean));
  if (sd == 0) sd = kSdFloor;

  const double rate = (opts.rate == 0 || std::isnan(opts.rate)) ? 100.0 : opts.rate;
  const double guardSec = (opts.guard == 0 || std::isnan(opts.guard)) ? 0.25 : opts.guard;
  const double guard = std::max(static_cast<double>(kMinGuardSamples), jsRound(guardSec * rate));

  bool haveRival = false;
  double rival = 0;
  map.forEachCandidate([&](std::size_t k) {
    if (static_cast<double>(circularDistance(k, best, n)) <= guard) return;
    const double r = buf.real(k);
    if (haveRival ? r > rival : !std::isnan(r)) {
      haveRival = true;
      rival = r;
    }
  });
  if (!haveRival || !(rival > 0)) rival = sd;

  out.lag = static_cast<double>(map.lagOf(best)) + subSampleOffset(buf, n, best);
  out.peak = peak;
  out.confidence = (peak - mean) / sd;
  out.peakRatio = peak / rival;

  const int wanted = clampedAlternatives(opts.maxAlternatives);
  if (wanted <= 0 || !(peak > 0)) return out;
  std::vector<std::size_t> picked;
  for (int round = 0; round < wanted; ++round) {
    bool any = false;
    std::size_t pick = 0;
    double value = 0;
    map.forEachCandidate([&](std::size_t k) {
      for (std::size_t p : picked)
        if (static_cast<double>(circularDistance(k, p, n)) <= guard) return;
      const double r = buf.real(k);
      if (any ? r > value : !std::isnan(r)) {
        any = true;
        pick = k;
        value = r;
      }
    });
    if (!any || !(value > 0)) break;
    picked.push_back(pick);
    const bool neighboursHaveLags = map.hasLag((pick + n - 1) % n) && map.hasLag((pick + 1) % n);
    const double delta = neighboursHaveLags ? subSampleOffset(buf, n, pick) : 0.0;
    CorrelationAlternative alt;
    alt.rank = round + 1;
    // Rank 1 is the winner; choosing it must never move media.
    alt.lag = round == 0 ? out.lag : static_cast<double>(map.lagOf(pick)) + delta;
    alt.confidence = (value - mean) / sd;
    alt.relativePeak = std::min(1.0, value / peak);
    out.alternatives.push_back(alt);
  }
  return out;
}

template <class T>
CorrelationResult correlateImpl(FftEngine engine, std::span<const T> a, std::span<const T> b,
                                const CorrelateOptions& opts) {
  // With an empty input no lag is measurable at all.
  if (a.empty() || b.empty()) return {};
  const std::size_t la = a.size();
  const std::size_t lb = b.size();
  const std::size_t n = nextPow2(la + lb);
  const LagMap map = makeLagMap(n, la, lb, opts);
  if (map.ranges == 0) return {};

  if (engine == FftEngine::fftw) {
    detail::ComplexBuffer buf = detail::allocateComplex(n);
    cplx* z = buf.get();
    for (std::size_t i = 0; i < n; ++i)
      z[i] = cplx(i < la ? static_cast<double>(a[i]) : 0.0, i < lb ? static_cast<double>(b[i]) : 0.0);
    detail::fftwInterleaved(z, n, false);
    whiten(Interleaved{z}, n, 1.0 / static_cast<double>(n));  // the inverse below is unscaled
    detail::fftwInterleaved(z, n, true);
    return analyse(Interleaved{z}, map, opts);
  }
  std::vector<double> re(n, 0.0);
  std::vector<double> im(n, 0.0);
  std::copy(a.begin(), a.end(), re.begin());
  std::copy(b.begin(), b.end(), im.begin());
  fftRadix2(re, im, false);
  whiten(Split{re.data(), im.data()}, n, 1.0);
  fftRadix2(re, im, true);
  return analyse(Split{re.data(), im.data()}, map, opts);
}

}  // namespace

CorrelationResult correlateUsing(FftEngine engine, std::span<const double> a, std::span<const double> b,
                                 const CorrelateOptions& opts) {
  return correlateImpl(engine, a, b, opts);
}
CorrelationResult correlateUsing(FftEngine engine, std::span<const float> a, std::span<const float> b,
                                 const CorrelateOptions& opts) {
  return correlateImpl(engine, a, b, opts);
}

void whitenInBand(std::span<double> xr, std::span<double> xi, std::span<const double> yr,
                  std::span<const double> yi, double binHz, double lowHz, double highHz) {
  const std::size_t n = xr.size();
  for (std::size_t k = 0; k < n; ++k) {
    const double f = static_cast<double>(std::min(k, n - k)) * binHz;
    if (f < lowHz || f > highHz) {  // out of band: no magnitude needed
      xr[k] = xi[k] = 0;
      continue;
    }
    const double re = xr[k] * yr[k] + xi[k] * yi[k];
    const double im = xi[k] * yr[k] - xr[k] * yi[k];
    const double mag = std::hypot(re, im);
    if (!(mag > 1e-20)) {
      xr[k] = xi[k] = 0;
    } else {
      xr[k] = re / mag;
      xi[k] = im / mag;
    }
  }
}

void whitenInBand(std::span<std::complex<double>> x, std::span<const std::complex<double>> y, double binHz,
                  double lowHz, double highHz) {
  const std::size_t bins = x.size();
  for (std::size_t k = 0; k < bins; ++k) {
    const double f = static_cast<double>(k) * binHz;
    if (f < lowHz || f > highHz) {
      x[k] = 0;
      continue;
    }
    const double re = x[k].real() * y[k].real() + x[k].imag() * y[k].imag();
    const double im = x[k].imag() * y[k].real() - x[k].real() * y[k].imag();
    // A plain root, within a rounding of hypot's at a fraction of its cost:
    // no product of two transforms of sound comes near overflowing its square.
    const double mag = std::sqrt(re * re + im * im);
    x[k] = mag > 1e-20 ? std::complex<double>(re / mag, im / mag) : std::complex<double>();
  }
}

CorrelationResult correlate(std::span<const double> a, std::span<const double> b, const CorrelateOptions& opts) {
  return correlateImpl(FftEngine::fftw, a, b, opts);
}
CorrelationResult correlate(std::span<const float> a, std::span<const float> b, const CorrelateOptions& opts) {
  return correlateImpl(FftEngine::fftw, a, b, opts);
}

}  // namespace corvanite::sync
