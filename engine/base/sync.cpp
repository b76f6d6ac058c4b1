// Envelope conditioning: onset function, z-score and block-mean decimation.
#include "engine/base/sync.h"

#include <cmath>

namespace corvanite::sync {

namespace {

// Levels 3, 5, 4, 9 give 0, 2, 0, 5. The first value has no predecessor and stays 0, as does a NaN
// difference, which fails the comparison.
template <class T>
std::vector<double> onsetOf(std::span<const T> envDb) {
  std::vector<double> out(envDb.size(), 0.0);
  // Rises only: a sound's decay is shaped by the room and the distance, its onset is not.
  for (std::size_t i = 1; i < envDb.size(); ++i) {
    const double rise = static_cast<double>(envDb[i]) - static_cast<double>(envDb[i - 1]);
    if (rise > 0) out[i] = rise;
  }
  return out;
}

template <class T>
std::vector<double> zScore(std::span<const T> x) {
  // A count of 1 for empty input avoids dividing zero by zero; the result is then empty.
  const double count = x.empty() ? 1.0 : static_cast<double>(x.size());
  double sum = 0;
  for (T v : x) sum += static_cast<double>(v);
  const double mean = sum / count;
  double sq = 0;
  // The second pass needs the finished mean. Values 1 and 3 have mean 2 and deviation 1, so they
  // become -1 and 1.
  for (T v : x) {
    const double d = static_cast<double>(v) - mean;
    sq += d * d;
  }
  double sd = std::sqrt(sq / count);
  if (sd == 0) sd = 1;
  std::vector<double> out(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) out[i] = (static_cast<double>(x[i]) - mean) / sd;
  return out;
}

template <class T>
std::vector<double> blockMeans(std::span<const T> x, std::size_t factor) {
  if (factor < 1) factor = 1;
  // Integer division sets the output length: 7 samples by 3 give 2 means and the seventh is not
  // read. A factor above the input length gives an empty result.
  std::vector<double> out(x.size() / factor);
  for (std::size_t i = 0; i < out.size(); ++i) {
    double sum = 0;
    for (std::size_t j = i * factor; j < (i + 1) * factor; ++j) sum += static_cast<double>(x[j]);
    out[i] = sum / static_cast<double>(factor);
  }
  return out;
}

}  // namespace

std::vector<double> onsetFunction(std::span<const double> envDb) { return onsetOf(envDb); }
std::vector<double> onsetFunction(std::span<const float> envDb) { return onsetOf(envDb); }
std::vector<double> normalise(std::span<const double> x) { return zScore(x); }
std::vector<double> normalise(std::span<const float> x) { return zScore(x); }
std::vector<double> decimate(std::span<const double> x, std::size_t factor) { return blockMeans(x, factor); }
std::vector<double> decimate(std::span<const float> x, std::size_t factor) { return blockMeans(x, factor); }

}  // namespace corvanite::sync
