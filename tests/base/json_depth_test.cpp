#include "engine/base/json-depth.h"

#include <gtest/gtest.h>
#include <string>

namespace corvanite {
namespace {

// `depth` levels of arrays, `inner` at the bottom.
std::string arrays(std::size_t depth, const std::string& inner = "") {
  return std::string(depth, '[') + inner + std::string(depth, ']');
}

// Text nested up to the limit parses; deeper text is refused before any
// recursive walk could take it, however deep; brackets inside strings are
// text, not nesting.
TEST(JsonDepth, TextNestedPastTheLimitIsRefused) {
  struct Case {
    std::string text;
    bool within;
    const char* why;
  };
  const Case cases[] = {
      {arrays(255), true, "255 levels"},
      {arrays(256), true, "256 levels"},
      {arrays(257), false, "257 levels"},
      {arrays(100000), false, "100,000 levels"},
      {R"({"a":)" + arrays(255) + "}", true, "an object around 255 levels of arrays"},
      {R"({"a":)" + arrays(256) + "}", false, "an object around 256 levels of arrays"},
      {arrays(256, R"("[[[[{{{{")"), true, "brackets in a string"},
      {arrays(256, R"("\"[[")"), true, "brackets after an escaped quote"},
      {arrays(256, R"("\\", [])"), false, "an escaped backslash ends no string"},
      {"[" + arrays(200) + "," + arrays(255) + "]", true, "levels closed before others open"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(nestingWithin(c.text), c.within);
    EXPECT_EQ(parseOrDiscarded(c.text).is_discarded(), !c.within);
    if (c.within) {
      EXPECT_NO_THROW(parseJson(c.text));
    } else {
      EXPECT_THROW(parseJson(c.text), nlohmann::json::parse_error);
    }
  }
}

}  // namespace
}  // namespace corvanite
