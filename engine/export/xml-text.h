// XML text for the three export writers: what may be written, how it is
// escaped, start tags with their attributes in order, indented lines and the
// document head.
//
// `textOk` is false for text that no XML 1.0 parser accepts: control
// characters U+0000-U+0008, U+000B, U+000C, U+000E-U+001F, the non-characters
// U+FFFE/U+FFFF, and bytes that are not valid UTF-8; writers refuse such text
// rather than write a file that does not parse. `escape` is the one escaping
// of every text and attribute value: & < > " ' as entities, tab, line feed and
// carriage return as character references, so a parser reads the value back
// unchanged wherever it stands. Nothing here fails.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvanite::xml_text {

bool textOk(std::string_view text);

std::string escape(std::string_view text);

// The five named entities of `escape` undone; anything else kept as written.
std::string unescape(std::string_view text);

// "<tag>escaped value</tag>"
std::string element(std::string_view tag, std::string_view value);

// One start tag with its attributes in the order given.
class Element {
 public:
  explicit Element(std::string_view name);
  Element& attr(std::string_view key, std::string_view value);
  // "<name a="v">" or, with `empty`, "<name a="v"/>".
  std::string open() const { return text_ + ">"; }
  std::string empty() const { return text_ + "/>"; }

 private:
  std::string text_;
};

// Lines joined by line feeds (one after the last), each indented by `depth`
// times the unit (a tab for FCP 7 XML, a space for FCPXML).
class Lines {
 public:
  explicit Lines(std::string_view unit) : unit_(unit) {}
  void reserve(std::size_t bytes) { out_.reserve(bytes); }
  void line(int depth, std::string_view text);
  // The XML declaration (version 1.0, UTF-8) and, when given, the document
  // type declaration naming the root.
  void head(std::optional<std::string_view> doctype);
  std::string take() { return std::move(out_); }

 private:
  std::string unit_;
  std::string out_;
};

}  // namespace corvanite::xml_text
