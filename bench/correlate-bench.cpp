// Times `correlate` on the FFTW engine against the radix-2 reference at the
// transform sizes the engine meets: a few minutes of 100-per-second onsets up
// to hours of 1 ms onsets. Prints the median time per call and the speed-up.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

#include "engine/base/sync-fft.h"
#include "engine/base/sync.h"

using corvanite::sync::CorrelationResult;
using corvanite::sync::FftEngine;

namespace {

std::vector<float> onsets(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::bernoulli_distribution hit(0.05);
  std::exponential_distribution<float> height(1.0f);
  std::vector<float> x(n, 0.0f);
  for (float& v : x)
    if (hit(rng)) v = height(rng);
  return x;
}

double medianMs(FftEngine engine, const std::vector<float>& a, const std::vector<float>& b, int runs,
                CorrelationResult& last) {
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    last = corvanite::sync::correlateUsing(engine, a, b);
    const auto t1 = std::chrono::steady_clock::now();
    ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

}  // namespace

int main() {
  std::printf("%-8s %12s %12s %9s %10s\n", "n", "fftw ms", "radix2 ms", "speed-up", "lag");
  for (int log2n : {14, 17, 21, 22}) {
    const std::size_t n = std::size_t{1} << log2n;
    // Two halves of one transform: a and b together fill exactly n points.
    const std::size_t len = n / 2;
    const std::size_t shift = len / 7;
    const std::vector<float> scene = onsets(len + shift, static_cast<unsigned>(log2n));
    const std::vector<float> a(scene.begin(), scene.begin() + static_cast<std::ptrdiff_t>(len));
    const std::vector<float> b(scene.begin() + static_cast<std::ptrdiff_t>(shift), scene.end());
    const int runs = log2n >= 21 ? 5 : 21;
    CorrelationResult fast;
    CorrelationResult ref;
    corvanite::sync::correlateUsing(FftEngine::fftw, a, b);  // plans once per size
    corvanite::sync::correlateUsing(FftEngine::radix2, a, b);  // tables once per size
    const double fftwMs = medianMs(FftEngine::fftw, a, b, runs, fast);
    const double radixMs = medianMs(FftEngine::radix2, a, b, runs, ref);
    std::printf("2^%-6d %12.2f %12.2f %8.1fx %10.2f%s\n", log2n, fftwMs, radixMs, radixMs / fftwMs, fast.lag,
                fast.lag == ref.lag ? "" : "  (engines differ)");
  }
  return 0;
}
