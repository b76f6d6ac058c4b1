// Small readers of JSON record fields shared by the Premiere XML modules.
// A number that is not finite counts as absent; texts are cleaned (control
// characters to spaces, trimmed).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "engine/base/json-writer.h"

namespace corvanite::premiere_xml::values {

const Json* field(const Json& record, std::string_view key);
std::optional<double> number(const Json& record, std::string_view key);
std::optional<double> number(const Json* value);
// Cleaned text of a string field ("" when absent or not text).
std::string text(const Json& record, std::string_view key);
// Cleaned text, or `fallback` when that is empty.
std::string textOr(const Json& record, std::string_view key, std::string_view fallback);
// A string field as given (paths are never cleaned); "" when absent.
std::string rawText(const Json& record, std::string_view key);
bool isTrue(const Json& record, std::string_view key);
bool isFalse(const Json& record, std::string_view key);
bool isWhole(double value);
// Frames of a time: round(sec x fps), halves up.
long long frames(double sec, double fps);
// The id under `key` as text (`idText`; "" when absent).
std::string idOf(const Json& record, std::string_view key);

}  // namespace corvanite::premiere_xml::values
