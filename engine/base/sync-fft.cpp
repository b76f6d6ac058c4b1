/*
 * Transforms complex and real signals to spectra and back, through FFTW or a hand-written radix-2
 * loop. Each FFTW route ends in fftwInterleaved, which takes a plan from planFor and runs it in
 * place without scaling, so fft and fftRealInverse apply the inverse factor themselves. The real
 * transforms use that same call at half length, then separate the spectra of even and odd samples,
 * or merge them beforehand on the way back. fftRadix2 shares the argument check with fft but works
 * from its own tables. Plans and tables sit in two caches keyed by size, and a running transform
 * holds a shared reference to its entry.
 */
#include "engine/base/sync-fft.h"

#include <fftw3.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <map>
#include <mutex>
#include <numbers>
#include <stdexcept>
#include <vector>

namespace corvanite::sync {

namespace {

// A power of two has a single set bit, which the mask n - 1 misses: 8 & 7 is 0, while 12 & 11 is
// 8. Zero would pass the mask, so it is ruled out first.
bool isPow2(std::size_t n) { return n != 0 && (n & (n - 1)) == 0; }

void checkArrays(std::span<double> re, std::span<double> im) {
  if (re.size() != im.size()) throw std::invalid_argument("fft: real and imaginary lengths differ");
  // Empty arrays skip this test and are accepted; both callers return before transforming them.
  if (re.size() > 1 && !isPow2(re.size()))
    throw std::invalid_argument("fft: length " + std::to_string(re.size()) + " is not a power of two");
}

void scaleBy(std::span<double> x, double s) {
  for (double& v : x) v *= s;
}

// ---- FFTW engine ----

// FFTW's planner is not thread-safe; this makes it serialise every plan
// creation and destruction in the process, including any made outside here.
void makePlannerThreadSafe() {
  static std::once_flag once;
  std::call_once(once, [] { fftw_make_planner_thread_safe(); });
}

enum PlanKind : std::size_t {
  kForward,          // in place on interleaved complex values
  kBackward,
  kForwardUnaligned,
  kBackwardUnaligned,
  kPlanKinds
};

struct PlanSet {
  // Slots start null and are planned on first use, so the destructor has to skip the empty ones.
  std::array<fftw_plan, kPlanKinds> plans{};
  PlanSet() = default;
  // A copy would destroy the same plans a second time.
  PlanSet(const PlanSet&) = delete;
  PlanSet& operator=(const PlanSet&) = delete;
  ~PlanSet() {
    for (fftw_plan p : plans)
      if (p) fftw_destroy_plan(p);
  }
};

detail::SizeCache<PlanSet>& planCache() {
  // Allocated once and not deleted, so the cache and its lock stay usable while static objects are
  // torn down at exit.
  static auto* c = new detail::SizeCache<PlanSet>;
  return *c;
}

int fftwLength(std::size_t n) {
  if (n > static_cast<std::size_t>(INT_MAX)) throw std::invalid_argument("fft: length too large");
  return static_cast<int>(n);
}

fftw_plan makePlan(std::size_t n, PlanKind kind) {
  const int len = fftwLength(n);
  const bool unaligned = kind == kForwardUnaligned || kind == kBackwardUnaligned;
  // A plan made without FFTW_UNALIGNED may only run on arrays aligned like the scratch buffer,
  // hence the separate kinds.
  const unsigned flags = FFTW_ESTIMATE | (unaligned ? FFTW_UNALIGNED : 0u);
  // FFTW_ESTIMATE never touches the arrays; they only tell the planner the layout.
  auto* scratch = static_cast<double*>(fftw_malloc(sizeof(double) * 2 * n));
  if (!scratch) throw std::bad_alloc();
  const int sign = (kind == kForward || kind == kForwardUnaligned) ? FFTW_FORWARD : FFTW_BACKWARD;
  auto* c = reinterpret_cast<fftw_complex*>(scratch);
  // Input and output are the same pointer, which makes the plan in-place; executing it on new
  // arrays requires that they be in-place too.
  fftw_plan p = fftw_plan_dft_1d(len, c, c, sign, flags);
  fftw_free(scratch);
  if (!p) throw std::runtime_error("fft: FFTW could not plan a transform of " + std::to_string(n));
  return p;
}

// The plan for (n, kind), and the entry that keeps it alive while it runs.
fftw_plan planFor(std::size_t n, PlanKind kind, std::shared_ptr<PlanSet>& keep) {
  makePlannerThreadSafe();
  fftw_plan plan = nullptr;
  // The callback runs under the cache's lock, so two threads asking for the same slot cannot both
  // plan it and leak one.
  keep = planCache().get(n, [&](PlanSet& set) {
    if (!set.plans[kind]) set.plans[kind] = makePlan(n, kind);
    plan = set.plans[kind];
  });
  return plan;
}

// ---- radix-2 reference ----

struct Radix2Tables {
  std::vector<double> cosTable;  // cos(-2*pi*k/n), k = 0 .. n/2 - 1
  std::vector<double> sinTable;  // sin(-2*pi*k/n)
  std::vector<std::uint32_t> rev;
};

void buildTables(Radix2Tables& t, std::size_t n) {
  const std::size_t half = std::max<std::size_t>(1, n / 2);
  t.cosTable.resize(half);
  t.sinTable.resize(half);
  for (std::size_t k = 0; k < half; ++k) {
    const double angle = -2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(n);
    t.cosTable[k] = std::cos(angle);
    t.sinTable[k] = std::sin(angle);
  }
  t.rev.assign(n, 0);
  std::size_t j = 0;
  for (std::size_t i = 1; i < n; ++i) {
    // Adds one to j with its bits mirrored: the carry runs from the top bit downwards. For n = 8,
    // j goes 4, 2, 6, 1, 5, 3, 7 as i goes 1 to 7.
    std::size_t bit = n >> 1;
    while (j & bit) {
      j ^= bit;
      bit >>= 1;
    }
    j |= bit;
    t.rev[i] = static_cast<std::uint32_t>(j);
  }
}

detail::SizeCache<Radix2Tables>& tableCache() {
  static auto* c = new detail::SizeCache<Radix2Tables>;
  return *c;
}

}  // namespace

std::size_t nextPow2(std::size_t n) {
  std::size_t p = 1;
  while (p < n) p <<= 1;
  return p;
}

void fft(std::span<double> re, std::span<double> im, bool inverse) {
  checkArrays(re, im);
  const std::size_t n = re.size();
  if (n <= 1) return;
  // Plans run on interleaved values in an aligned buffer; the copies are cheap
  // next to the transform and keep the callers' two-array form.
  detail::ComplexBuffer buf = detail::allocateComplex(n);
  std::complex<double>* z = buf.get();
  for (std::size_t i = 0; i < n; ++i) z[i] = {re[i], im[i]};
  detail::fftwInterleaved(z, n, inverse);
  const double s = inverse ? 1.0 / static_cast<double>(n) : 1.0;
  for (std::size_t i = 0; i < n; ++i) {
    re[i] = z[i].real() * s;
    im[i] = z[i].imag() * s;
  }
}

namespace {

void checkReal(std::size_t n, std::size_t bins) {
  if (n < 2 || !isPow2(n)) throw std::invalid_argument("fft: real length " + std::to_string(n) + " is not a power of two");
  if (bins != n / 2 + 1) throw std::invalid_argument("fft: " + std::to_string(bins) + " bins for a real length of " +
                                                     std::to_string(n));
}

// e^(-2*pi*i*k/n) for k = 0 .. n/4 from two short tables (k = a * step + b),
// so no table of the transform's length is kept.
class HalfTwiddles {
 public:
  // step_ becomes the smallest power of two whose square covers n/4 + 1 values. For n = 1024 that
  // is 32, giving 32 fine and 9 coarse entries in place of 257.
  explicit HalfTwiddles(std::size_t n) : n_(n) {
    while (step_ * step_ < n / 4 + 1) step_ <<= 1;
    for (std::size_t b = 0; b < step_; ++b) fine_.push_back(at(b));
    for (std::size_t a = 0; a * step_ <= n / 4; ++a) coarse_.push_back(at(a * step_));
  }
  // Multiplying the factors adds their angles: with step_ 32, k = 70 is coarse entry 2 (64) times
  // fine entry 6. k must not exceed n/4.
  std::complex<double> operator()(std::size_t k) const { return coarse_[k / step_] * fine_[k % step_]; }

 private:
  std::complex<double> at(std::size_t k) const {
    return std::polar(1.0, -2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(n_));
  }
  std::size_t n_;
  std::size_t step_ = 1;
  std::vector<std::complex<double>> fine_, coarse_;
};

}  // namespace

// A real transform of n points as a complex one of n/2 (even samples real,
// odd ones imaginary) and one pass that splits the two halves' spectra:
// FFTW's own real plans keep tables of the transform's length per size.
void fftReal(std::span<const double> x, std::span<std::complex<double>> bins) {
  checkReal(x.size(), bins.size());
  const std::size_t half = x.size() / 2;
  for (std::size_t m = 0; m < half; ++m) bins[m] = {x[2 * m], x[2 * m + 1]};
  detail::fftwInterleaved(bins.data(), half, false);
  const std::complex<double> z0 = bins[0];
  // At k = 0 the twiddle is 1, so the even and odd sums sit in the real and imaginary parts.
  // Samples {1, 2} give z0 = 1 + 2i, hence bins 3 and -1.
  bins[0] = z0.real() + z0.imag();
  bins[half] = z0.real() - z0.imag();
  const HalfTwiddles w(x.size());
  const std::complex<double> minusHalfI(0, -0.5);
  // Each pass reads bins k and half - k before overwriting both. When they meet at half / 2, the
  // two writes agree.
  for (std::size_t k = 1; 2 * k <= half; ++k) {
    // Z[k] = E[k] + i O[k]: the even and the odd samples' spectra; X[k] = E + w^k O.
    const std::complex<double> a = bins[k], b = std::conj(bins[half - k]);
    const std::complex<double> e = 0.5 * (a + b), t = w(k) * (minusHalfI * (a - b));
    bins[k] = e + t;
    // The twiddle at half - k is the negated conjugate of w(k), so the mirrored bin needs no
    // second lookup.
    bins[half - k] = std::conj(e - t);
  }
}

void fftRealInverse(std::span<std::complex<double>> bins, std::span<double> x) {
  checkReal(x.size(), bins.size());
  const std::size_t half = x.size() / 2;
  const double x0 = bins[0].real(), xh = bins[half].real();
  // Undoes the sum and difference of fftReal: bins 3 and -1 give back 1 + 2i.
  bins[0] = {0.5 * (x0 + xh), 0.5 * (x0 - xh)};
  const HalfTwiddles w(x.size());
  const std::complex<double> i(0, 1);
  for (std::size_t k = 1; 2 * k <= half; ++k) {
    const std::complex<double> a = bins[k], b = std::conj(bins[half - k]);
    // Half the difference is w(k) times the odd spectrum; the conjugate twiddle removes that
    // rotation.
    const std::complex<double> e = 0.5 * (a + b), o = std::conj(w(k)) * (0.5 * (a - b));
    bins[k] = e + i * o;
    bins[half - k] = std::conj(e) + i * std::conj(o);
  }
  detail::fftwInterleaved(bins.data(), half, true);
  // The factor is 1/half because the unscaled transform ran on half points; the 0.5 factors above
  // supply the rest of 1/n.
  const double s = 1.0 / static_cast<double>(half);
  for (std::size_t m = 0; m < half; ++m) {
    x[2 * m] = bins[m].real() * s;
    x[2 * m + 1] = bins[m].imag() * s;
  }
}

void fftRadix2(std::span<double> re, std::span<double> im, bool inverse) {
  checkArrays(re, im);
  const std::size_t n = re.size();
  if (n == 0) return;
  std::shared_ptr<Radix2Tables> tables = tableCache().get(n, [n](Radix2Tables& t) {
    // The callback runs on cache hits too; a filled rev marks tables that are already built.
    if (t.rev.empty()) buildTables(t, n);
  });
  const auto& rev = tables->rev;
  const auto& cosT = tables->cosTable;
  const auto& sinT = tables->sinTable;
  for (std::size_t i = 1; i < n; ++i) {
    const std::size_t j = rev[i];
    // Swapping only when j > i handles each pair once; a second swap would undo the first.
    if (j > i) {
      std::swap(re[i], re[j]);
      std::swap(im[i], im[j]);
    }
  }
  // The tables hold the forward kernel, and negating the sine gives its conjugate for the inverse.
  const double s = inverse ? -1.0 : 1.0;
  for (std::size_t len = 2; len <= n; len <<= 1) {
    const std::size_t half = len / 2;
    // The stride lets one table serve every stage: with n = 8 and len = 4, k = 1 reads entry 2, an
    // angle of -pi/2.
    const std::size_t stride = n / len;
    for (std::size_t i = 0; i < n; i += len) {
      for (std::size_t k = 0; k < half; ++k) {
        const double wr = cosT[k * stride];
        const double wi = s * sinT[k * stride];
        const std::size_t p = i + k;
        const std::size_t q = p + half;
        const double vr = re[q] * wr - im[q] * wi;
        const double vi = re[q] * wi + im[q] * wr;
        const double pr = re[p];
        const double pi = im[p];
        re[p] = pr + vr;
        im[p] = pi + vi;
        re[q] = pr - vr;
        im[q] = pi - vi;
      }
    }
  }
  if (inverse) {
    const double scale = 1.0 / static_cast<double>(n);
    scaleBy(re, scale);
    scaleBy(im, scale);
  }
}

std::size_t fftwCachedSizes() { return planCache().size(); }
std::size_t radix2CachedSizes() { return tableCache().size(); }

namespace detail {

void fftwInterleaved(std::complex<double>* data, std::size_t n, bool inverse) {
  if (n <= 1) return;
  if (!isPow2(n)) throw std::invalid_argument("fft: length " + std::to_string(n) + " is not a power of two");
  auto* c = reinterpret_cast<fftw_complex*>(data);
  // The plan kind follows the caller's actual pointer, since fftReal passes in spans of unknown
  // alignment.
  const bool aligned = fftw_alignment_of(reinterpret_cast<double*>(data)) == 0;
  const PlanKind kind = inverse ? (aligned ? kBackward : kBackwardUnaligned)
                                : (aligned ? kForward : kForwardUnaligned);
  // Must live until execution ends, or an eviction on another thread could destroy the plan
  // mid-run.
  std::shared_ptr<PlanSet> keep;
  fftw_execute_dft(planFor(n, kind, keep), c, c);
}

}  // namespace detail

}  // namespace corvanite::sync
