// Numerical core of every timing measurement between two recordings.
//
// Offers an in-place power-of-two FFT, the conditioning of a dB envelope into
// an onset function, z-score normalisation, block-mean decimation, and
// `correlate`: a cross-correlation whitened by the phase transform (GCC-PHAT)
// that returns the winning lag with its confidence, peak ratio and, on request,
// rival peaks.
//
// Units: signals are arrays at one common rate (samples per second, `rate`);
// lags are in samples of the inputs and may carry a sub-sample fraction. A
// positive lag means recording b started later than a: b sits lag / rate
// seconds after a. Every operation computes in doubles; 32-bit float inputs
// (the stored onsets) are read without a converting copy.
//
// Failure: nothing here fails on ordinary input. `correlate` answers a zero
// result (lag 0, peak 0, confidence 0, peakRatio 0) when no lag can win;
// `fft` throws std::invalid_argument for lengths that are not a power of two
// or arrays of different lengths. All functions are safe to call from several
// threads at once; the only shared state is the per-size transform cache.
#pragma once

#include <complex>
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

namespace corvanite::sync {

// One rival peak offered for a person to choose from; never picked automatically.
struct CorrelationAlternative {
  int rank = 0;               // 1-based; rank 1 is the winner itself
  double lag = 0;             // samples, with sub-sample offset
  double confidence = 0;      // (value - mean) / sd over the candidates
  double relativePeak = 0;    // value / winning peak, at most 1
};

struct CorrelationResult {
  double lag = 0;             // samples, with sub-sample offset
  double peak = 0;            // height of the winning peak in the whitened correlation
  double confidence = 0;      // (peak - mean) / sd over all candidate lags
  double peakRatio = 0;       // peak / best rival outside the guard band
  std::vector<CorrelationAlternative> alternatives;  // empty unless requested
};

struct CorrelateOptions {
  double rate = 100;          // samples per second; only turns `guard` into samples (0 means 100)
  double guard = 0.25;        // seconds either side of a peak where no rival counts (0 means 0.25)
  std::optional<double> minLag;  // samples; intersected with the linear window
  std::optional<double> maxLag;  // samples; intersected with the linear window
  double maxAlternatives = 0;    // floored and clamped to 0..5; non-finite means 0
};

// Transforms re + i*im in place: forward kernel e^(-2*pi*i*k*m/n), inverse
// e^(+2*pi*i*k*m/n) / n. Both arrays must have the same power-of-two length
// (length 0 and 1 are left as they are).
void fft(std::span<double> re, std::span<double> im, bool inverse);

// The same transform of a real signal of power-of-two length n, at half the
// cost: `fftReal` writes bins 0 .. n/2 of its forward transform (the others are
// their conjugates); `fftRealInverse` answers the real signal whose spectrum
// has those bins (their conjugate symmetry taken as given, the imaginary parts
// of bins 0 and n/2 ignored), scaled by 1 / n, and overwrites `bins`. Both
// throw std::invalid_argument unless bins has n/2 + 1 values and n is a power
// of two of at least 2.
void fftReal(std::span<const double> x, std::span<std::complex<double>> bins);
void fftRealInverse(std::span<std::complex<double>> bins, std::span<double> x);

// Smallest power of two >= n; 1 when n <= 1.
std::size_t nextPow2(std::size_t n);

// Rises of a dB envelope: out[0] = 0, out[i] = max(0, envDb[i] - envDb[i-1]).
std::vector<double> onsetFunction(std::span<const double> envDb);
std::vector<double> onsetFunction(std::span<const float> envDb);

// (x - mean) / population sd; sd 0 counts as 1, so a constant input gives zeros.
std::vector<double> normalise(std::span<const double> x);
std::vector<double> normalise(std::span<const float> x);

// Block means of `factor` samples; a last block that is not full is dropped.
// A factor below 1 counts as 1.
std::vector<double> decimate(std::span<const double> x, std::size_t factor);
std::vector<double> decimate(std::span<const float> x, std::size_t factor);

// The phase transform of the cross-spectrum x * conj(y), limited to a band,
// written over x: bin k (frequency min(k, n - k) * binHz) becomes the
// product's unit phasor inside [lowHz, highHz], and 0 outside it or where the
// product's magnitude is not above 1e-20. All four arrays have length n.
void whitenInBand(std::span<double> xr, std::span<double> xi, std::span<const double> yr,
                  std::span<const double> yi, double binHz, double lowHz, double highHz);
// The same, to rounding, on the bins 0 .. n/2 of two real signals' transforms (`fftReal`):
// bin k is at k * binHz.
void whitenInBand(std::span<std::complex<double>> x, std::span<const std::complex<double>> y, double binHz,
                  double lowHz, double highHz);

// GCC-PHAT of two signals at the same rate. Costs two complex transforms of
// nextPow2(length(a) + length(b)) points and one buffer of that many complex
// values. Ties go to the first index: lag 0, 1, ... then the most negative lag
// upward. An empty input, or bounds that exclude every lag, give a zero result.
CorrelationResult correlate(std::span<const double> a, std::span<const double> b,
                            const CorrelateOptions& opts = {});
CorrelationResult correlate(std::span<const float> a, std::span<const float> b,
                            const CorrelateOptions& opts = {});

// The module object handed to the analysis, the solver and fine timing, so
// they receive the numerical core as an argument instead of reaching for it.
class SyncEngine {
 public:
  void fft(std::span<double> re, std::span<double> im, bool inverse) const {
    sync::fft(re, im, inverse);
  }
  void fftReal(std::span<const double> x, std::span<std::complex<double>> bins) const { sync::fftReal(x, bins); }
  void fftRealInverse(std::span<std::complex<double>> bins, std::span<double> x) const {
    sync::fftRealInverse(bins, x);
  }
  std::size_t nextPow2(std::size_t n) const { return sync::nextPow2(n); }
  void whitenInBand(std::span<double> xr, std::span<double> xi, std::span<const double> yr,
                    std::span<const double> yi, double binHz, double lowHz, double highHz) const {
    sync::whitenInBand(xr, xi, yr, yi, binHz, lowHz, highHz);
  }
  void whitenInBand(std::span<std::complex<double>> x, std::span<const std::complex<double>> y, double binHz,
                    double lowHz, double highHz) const {
    sync::whitenInBand(x, y, binHz, lowHz, highHz);
  }
  std::vector<double> onsetFunction(std::span<const double> envDb) const {
    return sync::onsetFunction(envDb);
  }
  std::vector<double> onsetFunction(std::span<const float> envDb) const {
    return sync::onsetFunction(envDb);
  }
  std::vector<double> normalise(std::span<const double> x) const { return sync::normalise(x); }
  std::vector<double> normalise(std::span<const float> x) const { return sync::normalise(x); }
  std::vector<double> decimate(std::span<const double> x, std::size_t factor) const {
    return sync::decimate(x, factor);
  }
  std::vector<double> decimate(std::span<const float> x, std::size_t factor) const {
    return sync::decimate(x, factor);
  }
  CorrelationResult correlate(std::span<const double> a, std::span<const double> b,
                              const CorrelateOptions& opts = {}) const {
    return sync::correlate(a, b, opts);
  }
  CorrelationResult correlate(std::span<const float> a, std::span<const float> b,
                              const CorrelateOptions& opts = {}) const {
    return sync::correlate(a, b, opts);
  }
};

}  // namespace corvanite::sync
