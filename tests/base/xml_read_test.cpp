/*
 * Checks the strict and the tolerant XML reader by the texts of the elements they find, whether
 * the reading was clean, and which elements were left unclosed. Both readers return a Document
 * that stays usable after a fault, so the tests look at its ok flag and its content separately.
 */
#include "engine/base/xml-read.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvanite::xml_read {
namespace {

std::vector<std::string> textsOf(const Document& doc, std::string_view name) {
  std::vector<std::string> out;
  // An unclosed element gives a marker instead of its text, so a value that was cut short can't
  // pass for a whole one.
  for (pugi::xml_node n : elementsNamed(doc.root(), name)) out.push_back(doc.closed(n) ? text(n) : "(open)");
  return out;
}

TEST(XmlRead, WholeDocumentsReadOrFailWithAReason) {
  const Document good = parse("<?xml version=\"1.0\"?><a><b x=\"1\">one &amp; &#50;</b><B><![CDATA[<two>]]></B></a>");
  EXPECT_TRUE(good.ok());
  EXPECT_EQ(good.fault(), "");
  EXPECT_EQ(textsOf(good, "b"), (std::vector<std::string>{"one & 2", "<two>"})) << "names without case";
  EXPECT_STREQ(firstNamed(good.root(), "B").attribute("x").value(), "1");
  EXPECT_FALSE(firstNamed(good.root(), "c"));

  const Document bad = parse("<a><b>one</b><c>");
  EXPECT_FALSE(bad.ok());
  EXPECT_NE(bad.fault(), "");
  EXPECT_EQ(textsOf(bad, "b"), std::vector<std::string>{"one"}) << "what came before the fault stays";
}

TEST(XmlRead, TolerantReadingGoesOnAfterFaultsAndKnowsWhatStayedOpen) {
  struct Case {
    // A std::string and not a C string, because one case holds a NUL byte: its explicit length of
    // 24 counts that byte and the tags after it.
    std::string text;
    std::vector<std::string> values;  // texts of every <v>, "(open)" for an unclosed one
    bool ok;
    const char* why;
  };
  const Case cases[] = {
      {"<r><v>1</v><v>2</v></r>", {"1", "2"}, true, "a clean text"},
      {"<r><v>1</v><v>2", {"1", "(open)"}, false, "cut inside a value"},
      {"<r><v>1</v><v", {"1"}, false, "cut inside a tag"},
      {"<r><v>1</v></r", {"1"}, false, "cut in a closing tag: the element before it is closed"},
      {"<r><v>a < b</v><v>c</v></r>", {"a < b", "c"}, false, "a bare '<' is text"},
      {"<r><v>x</V><v>y</w><v>z</v></r>",
       {"x", "(open)", "z"},
       false,
       "a close in other case closes; another name does not"},
      {std::string("<r><v>1</v>\0<v>2</v></r>", 24), {"1", "2"}, false, "past a NUL byte"},
      {"<r><v>&nbsp;&#x41;&amp;</v></r>", {"&nbsp;A&"}, true, "unknown entities stay"},
      {"<r><v>a<!-- note -->b</v></r>", {"ab"}, true, "comments are left out of text"},
      {"<r><v>\xE9\r\n</v></r>", {"\xE9\r\n"}, true, "bytes and line ends as written"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const Document doc = parseTolerant(c.text);
    EXPECT_EQ(doc.ok(), c.ok);
    EXPECT_EQ(textsOf(doc, "v"), c.values);
  }
}

TEST(XmlRead, ATextOfFaultsCostsAFewReadingsAtMost) {
  std::string junk;
  // Every repeat closes v under another name, which makes 20000 faults. The limit of 64 elements
  // below shows that reading stops early instead of recovering from each of them.
  for (int i = 0; i < 20000; ++i) junk += "<v>1</w>";
  const Document doc = parseTolerant(junk);
  EXPECT_FALSE(doc.ok());
  EXPECT_LE(elementsNamed(doc.root(), "v").size(), 64u);
}

}  // namespace
}  // namespace corvanite::xml_read
