// The one JSON writer of the engine.
//
// Every line and file the engine writes goes through `toJsonText`, so the same
// value always gives the same text (cache keys and hashes are computed from
// it). Numbers are written as JavaScript's JSON.stringify writes them:
// integral values without ".0", the shortest round-trip form otherwise,
// exponent only outside [1e-7, 1e21), -0 as 0, NaN and infinities as null.
// Strings keep non-ASCII as UTF-8; invalid UTF-8 bytes become U+FFFD, so
// writing never throws on text. Key order is the order of the value
// (`nlohmann::ordered_json` keeps insertion order).
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace corvanite {

using Json = nlohmann::ordered_json;

// Compact text, no line breaks inside.
std::string toJsonText(const Json& value);

// Indented text (two spaces), for files a person may open.
std::string toJsonTextPretty(const Json& value);

// One number as JavaScript's Number#toString writes it (finite only).
std::string jsNumberText(double value);

// An id field as text: a string as it is, a finite number as JavaScript
// writes it, anything else (null, true, an object, NaN) "".
std::string idText(const Json& value);

// Parses UTF-8 JSON text; throws nlohmann::json::parse_error on bad or too deep input (json-depth.h).
Json parseJson(const std::string& text);

}  // namespace corvanite
