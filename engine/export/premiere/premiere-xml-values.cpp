#include "engine/export/premiere/premiere-xml-values.h"

#include <algorithm>
#include <cmath>

#include "engine/base/clean-text.h"
#include "engine/base/rounding.h"

namespace corvanite::premiere_xml::values {

const Json* field(const Json& record, std::string_view key) {
  if (!record.is_object()) return nullptr;
  auto it = record.find(std::string(key));
  return it == record.end() ? nullptr : &*it;
}

std::optional<double> number(const Json* value) {
  if (value == nullptr || !value->is_number()) return std::nullopt;
  const double v = value->get<double>();
  if (!std::isfinite(v)) return std::nullopt;
  return v;
}

std::optional<double> number(const Json& record, std::string_view key) { return number(field(record, key)); }

std::string text(const Json& record, std::string_view key) {
  const Json* v = field(record, key);
  if (v == nullptr || !v->is_string()) return {};
  return cleanText(v->get_ref<const std::string&>(), std::string::npos);
}

std::string textOr(const Json& record, std::string_view key, std::string_view fallback) {
  std::string t = text(record, key);
  return t.empty() ? std::string(fallback) : t;
}

std::string rawText(const Json& record, std::string_view key) {
  const Json* v = field(record, key);
  return v != nullptr && v->is_string() ? v->get<std::string>() : std::string();
}

bool isTrue(const Json& record, std::string_view key) {
  const Json* v = field(record, key);
  return v != nullptr && v->is_boolean() && v->get<bool>();
}

bool isFalse(const Json& record, std::string_view key) {
  const Json* v = field(record, key);
  return v != nullptr && v->is_boolean() && !v->get<bool>();
}

bool isWhole(double value) { return std::isfinite(value) && std::floor(value) == value; }

long long frames(double sec, double fps) {
  // Far beyond any day of media; keeps the conversion defined.
  constexpr double kLimit = 1e15;
  return static_cast<long long>(jsRound(std::clamp(sec * fps, -kLimit, kLimit)));
}

std::string idOf(const Json& record, std::string_view key) {
  const Json* v = field(record, key);
  return v == nullptr ? std::string() : idText(*v);
}

}  // namespace corvanite::premiere_xml::values
