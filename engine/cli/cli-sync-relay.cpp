/*
 * Turns the raw output of the sync worker into three things: a kept result, a kept failure, and
 * progress records passed on at once. Text flows from consume through a buffer to line, which
 * parses and sorts it. The buffer, the kept records and the forwarder live as long as the relay,
 * so chunks must arrive in output order.
 */
#include "engine/cli/cli-sync-relay.h"

#include <algorithm>
#include <cmath>

namespace corvanite::cli {

bool isSet(const Json& record, const char* key) {
  if (!record.is_object() || !record.contains(key)) return false;
  const Json& v = record.at(key);
  if (v.is_null()) return false;
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number()) {
    const double d = v.get<double>();
    // NaN differs from 0, so the first test alone would count it as set.
    return d != 0 && !std::isnan(d);
  }
  if (v.is_string()) return !v.get_ref<const std::string&>().empty();
  // Objects and lists count as set even when empty.
  return true;
}

void WorkerRelay::consume(std::string_view chunk) {
  pending_.append(chunk);
  std::size_t start = 0;
  for (;;) {
    const auto lf = pending_.find('\n', start);
    if (lf == std::string::npos) break;
    line(pending_.substr(start, lf - start));
    start = lf + 1;
  }
  // Cut once after the loop, so the unfinished tail waits for the next chunk: "a\nb" hands over
  // "a", leaves start at 2 and keeps "b".
  pending_.erase(0, start);
}

void WorkerRelay::line(const std::string& text) {
  if (text.find_first_not_of(" \t\r") == std::string::npos) return;
  Json parsed;
  try {
    parsed = parseJson(text);
  } catch (...) {
    return;
  }
  if (!parsed.is_object()) return;
  if (isSet(parsed, "result")) {
    // The first result stays; before it arrives, a later error replaces an earlier one.
    if (!result_) result_ = std::move(parsed);
    return;
  }
  if (isSet(parsed, "error")) {
    // Nothing after a result may turn the sync into a failure.
    if (!result_) failure_ = std::move(parsed);
    return;
  }
  if (isSet(parsed, "stage")) emit_(toJson(forwarder_.forward(timeline::mapStage(timeline::readWorkerStageLine(parsed)))));
}

namespace {

void walk(const Json& value, int depth, const std::set<std::string>& ids, std::vector<std::string>& found) {
  // The detail itself is depth 0, so containers at depth 6 are still searched.
  if (depth > 6) return;
  auto consider = [&](const Json& v) {
    std::string text;
    if (v.is_string()) {
      text = v.get<std::string>();
    } else if (v.is_number()) {
      text = toJsonText(v);
    } else {
      return;
    }
    if (ids.count(text) && std::find(found.begin(), found.end(), text) == found.end()) found.push_back(text);
  };
  if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      const std::string& key = it.key();
      if (key == "i" || key == "j" || key == "sourceId" || key == "id") {
        if (it.value().is_object() || it.value().is_array()) {
          walk(it.value(), depth + 1, ids, found);
        } else {
          consider(it.value());
        }
      } else if (it.value().is_object() || it.value().is_array()) {
        walk(it.value(), depth + 1, ids, found);
      }
    }
  } else if (value.is_array()) {
    for (const auto& item : value) {
      // Bare list items are skipped: {"id": ["a"]} yields nothing, {"id": [{"id": "a"}]} yields
      // "a".
      if (item.is_object() || item.is_array()) walk(item, depth + 1, ids, found);
    }
  }
}

}  // namespace

std::vector<std::string> failureSourceIds(const Json& detail, const std::set<std::string>& sourceIds) {
  std::vector<std::string> found;
  walk(detail, 0, sourceIds, found);
  return found;
}

}  // namespace corvanite::cli
