#include "engine/base/natural-order.h"

#include <array>
#include <cstdint>

namespace corvanite {
namespace {

// Primary weights of the first level, in collation order.
constexpr std::uint32_t kSpaceWeight = 10;
constexpr std::uint32_t kPunctBase = 100;
constexpr std::uint32_t kDigitWeight = 500;
constexpr std::uint32_t kLetterBase = 600;
constexpr std::uint32_t kOtherBase = 1000;
constexpr std::string_view kPunctuation = "_-,;:!?.'\"()[]{}@*/\\&#%`^+<=>|~$";

constexpr std::array<std::uint32_t, 128> makeAsciiWeights() {
  std::array<std::uint32_t, 128> w{};
  for (std::size_t c = 0; c < 32; ++c) w[c] = 1;
  w[127] = 1;
  w[' '] = kSpaceWeight;
  for (std::size_t k = 0; k < kPunctuation.size(); ++k)
    w[static_cast<unsigned char>(kPunctuation[k])] = kPunctBase + static_cast<std::uint32_t>(k);
  for (char c = 'a'; c <= 'z'; ++c) {
    w[static_cast<unsigned char>(c)] = kLetterBase + static_cast<std::uint32_t>(c - 'a');
    w[static_cast<unsigned char>(c - 'a' + 'A')] = kLetterBase + static_cast<std::uint32_t>(c - 'a');
  }
  return w;
}
constexpr std::array<std::uint32_t, 128> kAscii = makeAsciiWeights();

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Code point at s[i] and its byte length; a stray byte counts as itself.
std::uint32_t codePoint(std::string_view s, std::size_t i, std::size_t& len) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  std::size_t n = b0 < 0x80 ? 1 : (b0 & 0xE0) == 0xC0 ? 2 : (b0 & 0xF0) == 0xE0 ? 3 : (b0 & 0xF8) == 0xF0 ? 4 : 1;
  if (i + n > s.size()) n = 1;
  if (n == 1) {
    len = 1;
    return b0;
  }
  std::uint32_t cp = b0 & (0x7F >> n);
  for (std::size_t k = 1; k < n; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) {
      len = 1;
      return b0;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  len = n;
  return cp;
}

struct Element {
  std::uint32_t weight = 0;
  std::string_view digits;  // significant digits of a number run
};

// Reads the element at s[i], advancing i.
Element next(std::string_view s, std::size_t& i) {
  if (isDigit(s[i])) {
    std::size_t j = i;
    while (j < s.size() && isDigit(s[j])) ++j;
    std::size_t k = i;
    while (k + 1 < j && s[k] == '0') ++k;  // keep one digit of "000"
    Element e{kDigitWeight, s.substr(k, j - k)};
    i = j;
    return e;
  }
  std::size_t len = 1;
  const std::uint32_t cp = codePoint(s, i, len);
  i += len;
  return Element{cp < 128 ? kAscii[cp] : kOtherBase + cp, {}};
}

int compareElements(const Element& a, const Element& b) {
  if (a.weight != b.weight) return a.weight < b.weight ? -1 : 1;
  if (a.digits.size() != b.digits.size()) return a.digits.size() < b.digits.size() ? -1 : 1;
  const int c = a.digits.compare(b.digits);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

int primary(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const int c = compareElements(next(a, i), next(b, j));
    if (c != 0) return c;
  }
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

// Case level over the letters alone: lower case before upper case at the
// first difference. Texts equal at the first level hold the same letters in
// the same order, so this is a plain lexicographic key.
int caseLevel(std::string_view a, std::string_view b) {
  auto nextLetter = [](std::string_view s, std::size_t& i) {
    while (i < s.size()) {
      const char c = s[i++];
      if (c >= 'a' && c <= 'z') return 0;
      if (c >= 'A' && c <= 'Z') return 1;
    }
    return -1;
  };
  std::size_t i = 0, j = 0;
  while (true) {
    const int ua = nextLetter(a, i), ub = nextLetter(b, j);
    if (ua != ub) return ua < ub ? -1 : 1;
    if (ua < 0) return 0;
  }
}

}  // namespace

int naturalCompare(std::string_view a, std::string_view b) {
  if (const int p = primary(a, b); p != 0) return p;
  if (const int c = caseLevel(a, b); c != 0) return c;
  // Bytewise order of UTF-8 is code-point order.
  const int c = a.compare(b);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

}  // namespace corvanite
