// Reading planner records (JSON objects) without ever throwing.
//
// The planner works on the records the solver, the inventory and the analysis
// hand it as JSON objects. These readers answer "absent" for a missing key, a
// value of another type, or a record that is not an object, so a malformed
// record refuses a link or a source instead of raising.
#pragma once

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "engine/base/json-read.h"
#include "engine/base/json-writer.h"

namespace corvanite::plan {

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The value under `key` of an object, or nullptr.
inline const Json* field(const Json& record, const char* key) { return json_read::find(record, key); }

using json_read::has;
using json_read::isTrue;
using json_read::text;
using json_read::textOr;

// A number (NaN when absent or not a number).
inline double num(const Json& record, const char* key) { return json_read::numberOr(record, key, kNaN); }
inline double num(const Json& value) { return value.is_number() ? value.get<double>() : kNaN; }

inline bool finite(double x) { return std::isfinite(x); }

// The id under `key` as text ("" when absent).
inline std::string idOf(const Json& record, const char* key) { return json_read::idOf(record, key); }

inline const Json& listOrEmpty(const Json& record, const char* key) { return json_read::list(record, key); }

// One key for an unordered pair of ids.
inline std::string pairKey(const std::string& a, const std::string& b) {
  return a < b ? a + '\n' + b : b + '\n' + a;
}

// The record's list under `key` followed by `extra`.
inline Json appended(const Json& record, const char* key, const Json& extra) {
  Json out = Json::array();
  for (const Json& x : listOrEmpty(record, key)) out.push_back(x);
  for (const Json& x : extra) out.push_back(x);
  return out;
}

// A count field, 0 when absent or not a number.
inline int countOf(const Json& record, const char* key) {
  const double n = num(record, key);
  return finite(n) ? static_cast<int>(n) : 0;
}

}  // namespace corvanite::plan
