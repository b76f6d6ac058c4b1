/*
 * Small helpers that check key text and reduce times to medians and frame numbers. Callers get
 * plain values back rather than errors: a key that breaks the rule reads as absent, and a median
 * over no finite values is kUnsetSec.
 */
#include "engine/core/plan-placement-model.h"

#include <algorithm>

#include "engine/base/rounding.h"

namespace corvanite::plan::placement {
namespace {

// Length as JavaScript counts it: UTF-16 code units.
std::size_t utf16Length(const std::string& s) {
  std::size_t units = 0;
  for (std::size_t k = 0; k < s.size(); ++k) {
    const unsigned char c = static_cast<unsigned char>(s[k]);
    if ((c & 0xC0) == 0x80) continue;  // continuation byte
    // A lead byte from 0xF0 up starts a four-byte character, which UTF-16 stores as a surrogate
    // pair, so it counts as 2.
    units += c >= 0xF0 ? 2 : 1;
  }
  return units;
}

bool isBlank(unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

}  // namespace

bool passesKeyRule(const std::string& s) {
  if (s.empty() || isBlank(static_cast<unsigned char>(s.front())) ||
      isBlank(static_cast<unsigned char>(s.back())))
    return false;
  // U+00A0 and other non-ASCII blanks at either end count as white space too.
  static const char* const kWideBlanks[] = {"\xC2\xA0", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
                                            "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86",
                                            "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A",
                                            "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
                                            "\xE3\x80\x80", "\xEF\xBB\xBF", "\xE1\x9A\x80"};
  for (const char* blank : kWideBlanks) {
    const std::string b(blank);
    if (s.starts_with(b) || s.ends_with(b)) return false;
  }
  for (unsigned char c : s)
    if (c < 32 || c == 127) return false;
  return utf16Length(s) <= 96;
}

std::optional<std::string> keyRuleEntry(const TextMap& map, const std::string& id) {
  const std::string* v = map.find(id);
  if (!v || !passesKeyRule(*v)) return std::nullopt;
  return *v;
}

double upperMedian(std::vector<double> values) {
  // NaN has no place in the ordering std::sort relies on, so non-finite values must go before the
  // sort.
  std::erase_if(values, [](double v) { return !std::isfinite(v); });
  if (values.empty()) return kUnsetSec;
  std::sort(values.begin(), values.end());
  // With 1, 2, 3, 4 the index is 4 / 2 = 2, which picks 3 rather than averaging.
  return values[values.size() / 2];
}

long long frameOf(double sec, double rate) { return static_cast<long long>(jsRound(sec * rate)); }

}  // namespace corvanite::plan::placement
