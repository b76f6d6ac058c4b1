#include "engine/export/premiere/premiere-xml-values.h"

#include <algorithm>
#include <cmath>

#include "engine/base/rounding.h"

namespace corvanite::premiere_xml::values {

bool isWhole(double value) { return std::isfinite(value) && std::floor(value) == value; }

long long frames(double sec, double fps) {
  // Far beyond any day of media; keeps the conversion defined.
  constexpr double kLimit = 1e15;
  return static_cast<long long>(jsRound(std::clamp(sec * fps, -kLimit, kLimit)));
}

}  // namespace corvanite::premiere_xml::values
