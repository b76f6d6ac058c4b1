// Values the Premiere XML modules share beyond plain fields (those come from
// engine/base/json-read): cleaned texts (control characters to spaces,
// trimmed), whole numbers and frames of a time.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "engine/base/json-read.h"
#include "engine/base/json-writer.h"

namespace corvanite::premiere_xml::values {

// Cleaned text of a string field ("" when absent or not text).
std::string text(const Json& record, std::string_view key);
// Cleaned text, or `fallback` when that is empty.
std::string textOr(const Json& record, std::string_view key, std::string_view fallback);
bool isWhole(double value);
// Frames of a time: round(sec x fps), halves up.
long long frames(double sec, double fps);

}  // namespace corvanite::premiere_xml::values
