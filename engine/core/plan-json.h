// Small helpers the planner shares over its JSON records; fields are read
// through engine/base/json-read (absent for a missing key, a value of another
// type, or a record that is not an object, so a malformed record refuses a
// link or a source instead of raising).
#pragma once

#include <cmath>
#include <limits>
#include <string>

#include "engine/base/json-read.h"
#include "engine/base/json-writer.h"

namespace corvanite::plan {

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

inline bool finite(double x) { return std::isfinite(x); }

// One key for an unordered pair of ids.
inline std::string pairKey(const std::string& a, const std::string& b) {
  return a < b ? a + '\n' + b : b + '\n' + a;
}

// The record's list under `key` followed by `extra`.
inline Json appended(const Json& record, const char* key, const Json& extra) {
  Json out = Json::array();
  for (const Json& x : json_read::list(record, key)) out.push_back(x);
  for (const Json& x : extra) out.push_back(x);
  return out;
}

// A count field, 0 when absent or not a finite number.
inline int countOf(const Json& record, const char* key) {
  return static_cast<int>(json_read::finiteNumber(record, key).value_or(0));
}

}  // namespace corvanite::plan
