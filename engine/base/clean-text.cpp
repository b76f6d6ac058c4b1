/*
 * Walks text one code point at a time through decodeOne, whose length of 0 marks a bad byte, and
 * lets each public function choose what to do with it: reject, replace with U+FFFD or write as
 * hex. After a bad byte the walk moves on by exactly one byte, so the next valid character is
 * still found. trimText repairs the text before trimming, while cleanText decodes into code
 * points, trims those and encodes them again.
 */
#include "engine/base/clean-text.h"

#include <cstdint>
#include <vector>

namespace corvanite {
namespace {

// Decodes one code point at s[i]; returns its byte length, 0 when invalid.
std::size_t decodeOne(std::string_view s, std::size_t i, char32_t& cp) {
  // The lead byte gives the length, its payload bits and the smallest value that length may
  // encode; each continuation byte then adds six bits. E2 82 AC starts as 0x2, becomes 0x82 and
  // ends as 0x20AC.
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  std::size_t len = 0;
  char32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) len = 2, cp = b0 & 0x1F, min = 0x80;
  else if ((b0 & 0xF0) == 0xE0) len = 3, cp = b0 & 0x0F, min = 0x800;
  else if ((b0 & 0xF8) == 0xF0) len = 4, cp = b0 & 0x07, min = 0x10000;
  else return 0;
  // A sequence cut off by the end of the text is invalid, and this check keeps the loop below
  // within bounds.
  if (i + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  // Refuses overlong forms (C0 80 decodes to 0, below the minimum of 0x80), surrogates and values
  // past the Unicode range. cp may already have been changed when 0 is returned, so callers test
  // the length first.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// White space as JavaScript's String#trim sees it.
bool isTrimSpace(char32_t cp) {
  switch (cp) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000: case 0xFEFF:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

}  // namespace

bool isValidUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    const std::size_t n = decodeOne(text, i, cp);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string toValidUtf8(std::string_view text) {
  if (isValidUtf8(text)) return std::string(text);
  std::string out;
  out.reserve(text.size() + 8);
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    const std::size_t n = decodeOne(text, i, cp);
    // Each bad byte gets its own replacement: E2 82 41 becomes two U+FFFD followed by "A".
    if (n == 0) {
      appendUtf8(out, 0xFFFD);
      i += 1;
    } else {
      out.append(text.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string escapeBytes(std::string_view text) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  auto escape = [&](unsigned char byte) {
    out += "\\x";
    out += kHex[byte >> 4];
    out += kHex[byte & 15];
  };
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    const std::size_t n = decodeOne(text, i, cp);
    // Both cases concern a single byte, since control characters are one byte long in UTF-8; a
    // newline comes out as \x0A.
    if (n == 0 || cp < 0x20 || cp == 0x7F) {
      escape(static_cast<unsigned char>(text[i]));
      i += 1;
      continue;
    }
    out.append(text.substr(i, n));
    i += n;
  }
  return out;
}

std::string trimText(std::string_view text) {
  const std::string valid = toValidUtf8(text);
  std::string_view s = valid;
  std::size_t begin = 0, end = s.size();
  while (begin < end) {
    char32_t cp = 0;
    const std::size_t n = decodeOne(s, begin, cp);
    if (!isTrimSpace(cp)) break;
    begin += n;
  }
  while (end > begin) {
    // Steps back over continuation bytes to the start of the last character. This relies on the
    // text having been made valid above; for a no-break space, C2 A0, it moves from A0 to C2.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    char32_t cp = 0;
    decodeOne(s, start, cp);
    if (!isTrimSpace(cp)) break;
    end = start;
  }
  return std::string(s.substr(begin, end - begin));
}

std::string cleanText(std::string_view text, std::size_t maxUnits) {
  std::vector<char32_t> cps;
  cps.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    const std::size_t n = decodeOne(text, i, cp);
    if (n == 0) {
      cp = 0xFFFD;
      i += 1;
    } else {
      i += n;
    }
    // Controls turn into spaces before the trim, so those at either end disappear: byte 01
    // followed by "a" gives "a".
    if (cp < 0x20 || cp == 0x7F) cp = U' ';
    cps.push_back(cp);
  }
  std::size_t begin = 0, end = cps.size();
  while (begin < end && isTrimSpace(cps[begin])) ++begin;
  while (end > begin && isTrimSpace(cps[end - 1])) --end;
  std::string out;
  std::size_t units = 0;
  for (std::size_t k = begin; k < end; ++k) {
    // Code points from U+10000 take a surrogate pair in UTF-16, so one that would need two units
    // when a single unit is left ends the text there. The cut follows the trim and can leave a
    // space at the end: "a b" with maxUnits 2 gives "a ".
    const std::size_t w = cps[k] >= 0x10000 ? 2 : 1;
    if (units + w > maxUnits) break;
    units += w;
    appendUtf8(out, cps[k]);
  }
  return out;
}

std::string cleanValue(const Json& value, std::size_t maxUnits) {
  if (value.is_string()) return cleanText(value.get_ref<const std::string&>(), maxUnits);
  if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
  if (value.is_number()) return cleanText(toJsonText(value), maxUnits);
  return std::string();
}

}  // namespace corvanite
