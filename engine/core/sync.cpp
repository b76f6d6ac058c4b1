// Placeholder bodies; the numerical core follows.
#include "engine/core/sync.h"

namespace corvanite::sync {

void fft(std::span<double>, std::span<double>, bool) {}
// Doubles p from 1 until it reaches n: 5 goes 1, 2, 4, 8 and gives 8, 8 stays 8, and 0 or 1 gives
// 1. n must not exceed the largest power of two a size_t holds: past it the shift would turn p
// into 0 and the loop would not end.
std::size_t nextPow2(std::size_t n) {
  std::size_t p = 1;
  while (p < n) p <<= 1;
  return p;
}
std::vector<double> onsetFunction(std::span<const double> x) { return std::vector<double>(x.size()); }
std::vector<double> onsetFunction(std::span<const float> x) { return std::vector<double>(x.size()); }
std::vector<double> normalise(std::span<const double> x) { return std::vector<double>(x.size()); }
std::vector<double> normalise(std::span<const float> x) { return std::vector<double>(x.size()); }
std::vector<double> decimate(std::span<const double>, std::size_t) { return {}; }
std::vector<double> decimate(std::span<const float>, std::size_t) { return {}; }
CorrelationResult correlate(std::span<const double>, std::span<const double>, const CorrelateOptions&) { return {}; }
CorrelationResult correlate(std::span<const float>, std::span<const float>, const CorrelateOptions&) { return {}; }

}  // namespace corvanite::sync
