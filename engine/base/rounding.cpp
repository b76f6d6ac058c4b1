/*
 * The integer and decimal-place versions both go through jsRound, so ties agree: roundTo(-0.25, 1)
 * floors -2.0 and gives -0.2.
 */
#include "engine/base/rounding.h"

#include <cmath>

namespace corvanite {

double jsRound(double x) {
  if (!std::isfinite(x)) return x;
  return std::floor(x + 0.5);
}

std::int64_t jsRoundToInt(double x) { return static_cast<std::int64_t>(jsRound(x)); }

double roundTo(double x, int places) {
  const double scale = std::pow(10.0, places);
  return jsRound(x * scale) / scale;
}

}  // namespace corvanite
