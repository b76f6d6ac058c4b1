/*
 * Measures bracket depth in one flat scan ahead of parsing, so text nested too deeply is refused
 * before a value is built from it.
 */
#include "engine/base/json-depth.h"

namespace corvanite {

bool nestingWithin(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool inString = false, escaped = false;
  for (const char c : text) {
    if (inString) {
      // A backslash shields the next character, so an escaped quote does not end the string.
      // Brackets inside strings do not count.
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') inString = false;
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      // With a limit of 2, "[[[" fails at the third bracket.
      if (++depth > limit) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

Json parseOrDiscarded(std::string_view text) {
  // Gives the same discarded value as malformed text, so callers need one check for both.
  if (!nestingWithin(text)) return Json(Json::value_t::discarded);
  return Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
}

}  // namespace corvanite
