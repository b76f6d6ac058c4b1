// The field readers the Premiere XML modules share: the engine's own JSON
// readers under the names these modules use, and cleaned texts (control
// characters to spaces, trimmed). A number that is not finite counts as absent.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "engine/base/json-read.h"
#include "engine/base/json-writer.h"

namespace corvanite::premiere_xml::values {

inline const Json* field(const Json& record, std::string_view key) { return json_read::find(record, key); }
inline std::optional<double> number(const Json& record, std::string_view key) {
  return json_read::finiteNumber(record, key);
}
inline std::optional<double> number(const Json* value) { return json_read::finiteNumber(value); }
// Cleaned text of a string field ("" when absent or not text).
std::string text(const Json& record, std::string_view key);
// Cleaned text, or `fallback` when that is empty.
std::string textOr(const Json& record, std::string_view key, std::string_view fallback);
// A string field as given (paths are never cleaned); "" when absent.
inline std::string rawText(const Json& record, std::string_view key) { return json_read::textOr(record, key); }
using json_read::isFalse;
using json_read::isTrue;
bool isWhole(double value);
// Frames of a time: round(sec x fps), halves up.
long long frames(double sec, double fps);
using json_read::idOf;

}  // namespace corvanite::premiere_xml::values
