// The engine-wide natural order and text cleaning.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/base/clean-text.h"
#include "engine/base/natural-order.h"

namespace corvanite {
namespace {

// Each pair isolates one rule, and `why` names it in the failure trace. `expected` is only a sign.
TEST(NaturalOrder, OrdersLikeEnglishCollationWithNumbers) {
  struct Case {
    std::string a, b;
    int expected;  // sign
    const char* why;
  };
  const std::vector<Case> cases = {
      {"Clip 2", "Clip 10", -1, "digit runs compare as numbers"},
      {"clip10", "Clip9", 1, "case is ignored at the first level"},
      {"a", "A", -1, "equal but for case: lower case first"},
      {"Cam A/x.mov", "cam a/x.mov", 1, "case decides only after everything else"},
      {"Clip 007", "Clip 7", -1, "equal numbers: code-point order decides"},
      {"Clip 7", "Clip 8", -1, "plain numbers"},
      {"A_1", "A-1", -1, "underscore sorts before hyphen"},
      {"a b", "a-b", -1, "space sorts before punctuation"},
      {"a.mov", "a1.mov", -1, "punctuation sorts before digits"},
      {"9z", "a", -1, "digits sort before letters"},
      {"Day1/B.wav", "Day10/A.wav", -1, "numbers inside folder names"},
      {"Zoom/a.wav", "גיבוי/a.wav", -1, "Latin before Hebrew"},
      {"same", "same", 0, "identical"},
      {"x", "x1", -1, "prefix first"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const int got = naturalCompare(c.a, c.b);
    // Reduces the result to -1, 0 or 1, as only its sign is checked: 5 and 1 both count as 1.
    EXPECT_EQ((got > 0) - (got < 0), c.expected) << c.a << " vs " << c.b;
    // Swapping the arguments must flip the sign. A comparison that favours its first argument
    // would pass one direction alone.
    const int back = naturalCompare(c.b, c.a);
    EXPECT_EQ((back > 0) - (back < 0), -c.expected);
  }
}

// Tests the properties directly over all 26 texts: none is less than itself, two different ones
// are ordered in exactly one direction, and the order carries over for each of the 26 * 26 * 26
// triples. `std::sort` needs a consistent order, so these checks come before the sorting.
TEST(NaturalOrder, IsAStrictTotalOrderOnTrickyTexts) {
  // Texts where case, leading zeros and length pull in different directions
  // (a case rule applied only to equal lengths would cycle on a07/A7/a7).
  const std::vector<std::string> texts = {"a07", "A7", "a7", "A07", "a7b", "A7B", "a 7", "a_7", "a-7", "",
                                          "0",   "00", "000", "b", "B", "ab", "aB", "Ab", "a10", "a9",
                                          "\xff", "é", "E", "e", "Clip 2", "clip 02"};
  for (const auto& a : texts) {
    EXPECT_FALSE(naturalLess(a, a));
    for (const auto& b : texts) {
      if (a != b) {
        // Exactly one direction must hold. Two different texts that tie would fail here, though a
        // weak ordering would allow them.
        EXPECT_NE(naturalLess(a, b), naturalLess(b, a)) << a << " / " << b;
      }
      for (const auto& c : texts) {
        if (naturalLess(a, b) && naturalLess(b, c)) {
          EXPECT_TRUE(naturalLess(a, c)) << a << " < " << b << " < " << c;
        }
      }
    }
  }
  // A strict total order sorts the texts the same way whatever order they came in.
  std::vector<std::string> sorted = texts;
  std::sort(sorted.begin(), sorted.end(), NaturalLess{});
  for (std::size_t turn = 1; turn < texts.size(); turn += 5) {
    // Starts from the reversed list and turns it by 1, 6, 11, 16 and 21 places, so the sort meets
    // five different arrival orders.
    std::vector<std::string> other(texts.rbegin(), texts.rend());
    std::rotate(other.begin(), other.begin() + turn, other.end());
    // A stable sort leaves equivalent texts in arrival order, so a tie between different texts
    // would show up as a different result.
    std::stable_sort(other.begin(), other.end(), NaturalLess{});
    EXPECT_EQ(other, sorted) << "starting from rotation " << turn;
  }
}

TEST(CleanText, ReplacesControlsTrimsAndCuts) {
  struct Case {
    std::string input;
    // The limit counts UTF-16 units. With a maximum of 2, "a" takes one and the astral character
    // needs two more, so it is dropped whole and "a" remains.
    std::size_t max;
    std::string expected;
    const char* why;
  };
  // The zero-byte text passes its length, since a plain literal would end at the zero. Some
  // literals are split because a hex escape would otherwise take in the letters after it that are
  // hex digits.
  const std::vector<Case> cases = {
      {"  Sony\tFX3\n ", 256, "Sony FX3", "controls become spaces, then trimmed"},
      {std::string("a\0b", 3), 256, "a b", "a zero byte is a control character"},
      {"a\x7f" "b", 256, "a b", "DEL is a control character"},
      {"abcdef", 3, "abc", "cut to the maximum"},
      {"אבגד", 2, "אב", "cut counts characters, not bytes"},
      {"a\xF0\x9F\x8E\xA5" "b", 2, "a", "an astral character counts two units and is never split"},
      {"bad\xff" "name", 256, "bad\xEF\xBF\xBDname", "invalid UTF-8 becomes U+FFFD"},
      {"\xC2\xA0 x \xE3\x80\x80", 256, "x", "Unicode spaces are trimmed"},
      {"", 256, "", "empty stays empty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const std::string got = cleanText(c.input, c.max);
    EXPECT_EQ(got, c.expected);
    // Must hold for cut and for damaged input alike.
    EXPECT_TRUE(isValidUtf8(got));
  }
  // Numbers become their plain decimal text, and null becomes an empty text.
  EXPECT_EQ(cleanValue(Json(48000)), "48000");
  EXPECT_EQ(cleanValue(Json(29.97)), "29.97");
  EXPECT_EQ(cleanValue(Json(nullptr)), "");
  EXPECT_FALSE(isValidUtf8("\xC0\xAF"));  // overlong
  EXPECT_FALSE(isValidUtf8("\xED\xA0\x80"));  // surrogate
}

}  // namespace
}  // namespace corvanite
