/*
 * Compares the exact text of the JSON writer, and the results of the rounding helpers, with fixed
 * expectations. The writer tests build or parse a Json value, turn it into text and compare the
 * whole string, so a change in spacing, key order or number form fails. The number, id and
 * rounding tests walk tables under a SCOPED_TRACE label, so a failure names its row.
 */
#include "engine/base/json-writer.h"
#include "engine/base/rounding.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace corvanite {
namespace {

TEST(JsonWriter, NumbersAreWrittenAsJavaScriptWritesThem) {
  struct Case {
    double value;
    const char* expected;
  };
  // The rows sit on both sides of the points where JavaScript changes notation: 1e20 is written in
  // digits but 1e21 with an exponent, and 1e-6 in digits but 1.5e-7 with one.
  const Case cases[] = {
      {0.0, "0"},
      {-0.0, "0"},
      {1.0, "1"},
      {-2.0, "-2"},
      {0.1, "0.1"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1.5e-7, "1.5e-7"},
      {1e-6, "0.000001"},
      {123456.789, "123456.789"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {1.2345e22, "1.2345e+22"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {48000.0, "48000"},
      {29.97002997002997, "29.97002997002997"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(toJsonText(Json(c.value)), c.expected);
  }
}

TEST(JsonWriter, NonFiniteNumbersBecomeNull) {
  Json v = Json::array({std::nan(""), std::numeric_limits<double>::infinity(),
                        -std::numeric_limits<double>::infinity()});
  EXPECT_EQ(toJsonText(v), "[null,null,null]");
}

TEST(JsonWriter, KeepsKeyOrderAndEscapesLikeJsonStringify) {
  Json v;
  v["zeta"] = 1;
  v["alpha"] = "a\"b\\c\n\t\x01/é";
  v["list"] = Json::array({true, nullptr, Json::object(), Json::array()});
  EXPECT_EQ(toJsonText(v), R"({"zeta":1,"alpha":"a\"b\\c\n\t\u0001/é","list":[true,null,{},[]]})");
}

TEST(JsonWriter, InvalidUtf8NeverThrows) {
  // The bytes ff and fe occur nowhere in valid UTF-8. Each turns into its own U+FFFD (EF BF BD),
  // so two bad bytes give two marks.
  Json v = std::string("bad\xff\xfename");
  std::string text;
  ASSERT_NO_THROW(text = toJsonText(v));
  EXPECT_EQ(text, "\"bad\xEF\xBF\xBD\xEF\xBF\xBDname\"");
}

TEST(JsonWriter, PrettyFormMatchesTwoSpaceIndent) {
  Json v;
  v["a"] = Json::array({1, 2});
  v["b"] = Json::object();
  EXPECT_EQ(toJsonTextPretty(v), "{\n  \"a\": [\n    1,\n    2\n  ],\n  \"b\": {}\n}");
}

TEST(JsonWriter, ParsedFloatsThatAreWholeLoseTheirPoint) {
  EXPECT_EQ(toJsonText(parseJson(R"({"x":2.0,"y":-0.50})")), R"({"x":2,"y":-0.5})");
}

TEST(JsonWriter, IdTextOfEveryKind) {
  struct Case {
    Json value;
    std::string text;
    const char* why;
  };
  const Case cases[] = {
      {Json("cam-1"), "cam-1", "a string as it is"},
      {Json(""), "", "an empty string"},
      {Json(7), "7", "an integer"},
      {Json(7.0), "7", "a whole float without its point"},
      {Json(0.1), "0.1", "shortest round-trip form"},
      {Json(std::nan("")), "", "not finite: no id"},
      {Json(nullptr), "", "null is no id"},
      {Json(true), "", "a boolean is no id"},
      {Json::object(), "", "an object is no id"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(idText(c.value), c.text);
  }
}

TEST(Rounding, HalvesGoTowardPositiveInfinity) {
  struct Case {
    double in;
    double out;
  };
  // Halves go up, not away from zero, so -2.5 gives -2. A double holds 1e15 + 0.5 exactly, so that
  // row is a true half.
  const Case cases[] = {{0.5, 1}, {-0.5, 0}, {-2.5, -2}, {2.4999, 2}, {-2.51, -3}, {1e15 + 0.5, 1e15 + 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(jsRound(c.in), c.out);
  }
  EXPECT_TRUE(std::isnan(jsRound(std::nan(""))));
  EXPECT_EQ(roundTo(1.23456, 3), 1.235);
}

}  // namespace
}  // namespace corvanite
