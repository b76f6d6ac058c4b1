#include "engine/timeline/timeline-json.h"

#include <cmath>

namespace corvanite::timeline_json {
namespace {
const Json kNull;
const Json kEmptyList = Json::array();
}  // namespace

const Json& member(const Json& value, std::string_view key) {
  if (!value.is_object()) return kNull;
  auto it = value.find(key);
  return it == value.end() ? kNull : *it;
}

std::string text(const Json& value, std::string_view key) {
  const Json& m = member(value, key);
  return m.is_string() ? m.get<std::string>() : std::string();
}

std::optional<double> number(const Json& value, std::string_view key) {
  const Json& m = member(value, key);
  if (!m.is_number()) return std::nullopt;
  const double v = m.get<double>();
  if (!std::isfinite(v)) return std::nullopt;
  return v;
}

double numberOr(const Json& value, std::string_view key, double fallback) {
  return number(value, key).value_or(fallback);
}

int track(const Json& value, std::string_view key) {
  const auto v = number(value, key);
  if (!v || std::abs(*v) > 1e6) return -1;
  return static_cast<int>(std::floor(*v));
}

const Json& list(const Json& value, std::string_view key) {
  const Json& m = member(value, key);
  return m.is_array() ? m : kEmptyList;
}

std::string asText(const Json& value) {
  if (value.is_null()) return {};
  if (value.is_string()) return value.get<std::string>();
  return toJsonText(value);
}

std::string rowSource(const Json& row) {
  const Json& sync = member(row, "syncSourceId");
  if (!sync.is_null() && !asText(sync).empty()) return asText(sync);
  return asText(member(row, "sourceId"));
}

double rowEndSec(const Json& row) {
  return numberOr(row, "atSec", 0) + numberOr(row, "outSec", 0) - numberOr(row, "inSec", 0);
}

bool included(const Json& entry) {
  if (text(entry, "decision") != "include") return false;
  const std::string c = text(entry, "classification");
  return c == "video" || c == "audio";
}

EntryIndex::EntryIndex(const Json& inventory) {
  for (const Json& entry : list(inventory, "entries")) {
    const std::string path = text(entry, "absolutePath");
    if (!path.empty()) byPath.emplace(path, &entry);
    const std::string id = text(entry, "id");
    if (!id.empty()) byId.emplace(id, &entry);
  }
}

const Json* EntryIndex::atPath(const std::string& path) const {
  auto it = byPath.find(path);
  return it == byPath.end() ? nullptr : it->second;
}

const Json* EntryIndex::withId(const std::string& id) const {
  auto it = byId.find(id);
  return it == byId.end() ? nullptr : it->second;
}

}  // namespace corvanite::timeline_json
