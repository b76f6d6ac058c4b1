#include "engine/export/premiere/premiere-xml-values.h"

#include <algorithm>
#include <cmath>

#include "engine/base/clean-text.h"
#include "engine/base/rounding.h"

namespace corvanite::premiere_xml::values {

std::string text(const Json& record, std::string_view key) {
  const Json* v = json_read::find(record, key);
  if (v == nullptr || !v->is_string()) return {};
  return cleanText(v->get_ref<const std::string&>(), std::string::npos);
}

std::string textOr(const Json& record, std::string_view key, std::string_view fallback) {
  std::string t = text(record, key);
  return t.empty() ? std::string(fallback) : t;
}

bool isWhole(double value) { return std::isfinite(value) && std::floor(value) == value; }

long long frames(double sec, double fps) {
  // Far beyond any day of media; keeps the conversion defined.
  constexpr double kLimit = 1e15;
  return static_cast<long long>(jsRound(std::clamp(sec * fps, -kLimit, kLimit)));
}

}  // namespace corvanite::premiere_xml::values
