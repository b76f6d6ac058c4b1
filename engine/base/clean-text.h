// Text taken from media metadata or paths, made safe to store and show.
//
// `cleanText` replaces every control character (U+0000-U+001F, U+007F) with a
// space, trims white space at both ends and cuts the result to at most
// `maxUnits` UTF-16 code units (the length a JavaScript reader sees), never
// inside a character. Invalid UTF-8 becomes U+FFFD, so the result is always
// valid UTF-8. Nothing here fails or throws.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "engine/base/json-writer.h"

namespace corvanite {

inline constexpr std::size_t kCleanTextDefaultMax = 256;

bool isValidUtf8(std::string_view text);

// The text with every invalid UTF-8 byte replaced by U+FFFD; nothing else changes.
std::string toValidUtf8(std::string_view text);

// The text without white space (as JavaScript's String#trim sees it) at either
// end; invalid UTF-8 becomes U+FFFD.
std::string trimText(std::string_view text);

// Bytes shown as text: valid UTF-8 characters stay, every byte outside one
// and every control character is written as "\xHH" (upper-case hex), so a
// name that is not UTF-8 can still be told apart and found.
std::string escapeBytes(std::string_view text);

std::string cleanText(std::string_view text, std::size_t maxUnits = kCleanTextDefaultMax);

// A value converted to text first: a string as it is, a number as JavaScript
// writes it, a boolean as "true"/"false"; null, missing, arrays and objects
// give the empty text.
std::string cleanValue(const Json& value, std::size_t maxUnits = kCleanTextDefaultMax);

}  // namespace corvanite
