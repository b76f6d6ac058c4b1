// XML text for the FCPXML writers: what may be written, and how it is escaped.
//
// `xmlTextOk` is false for text that no XML 1.0 parser accepts: control
// characters U+0000-U+0008, U+000B, U+000C, U+000E-U+001F, the non-characters
// U+FFFE/U+FFFF, and bytes that are not valid UTF-8. The writers refuse such
// text with "INVALID_XML_TEXT" rather than write a file that does not parse.
// `escapeAttribute` escapes & < > " ' and writes tab, line feed and carriage
// return as character references, so a parser reads the value back unchanged.
// `Element` builds one start tag with its attributes in the order given.
#pragma once

#include <string>
#include <string_view>

namespace corvanite::fcpxml {

bool xmlTextOk(std::string_view text);

std::string escapeAttribute(std::string_view text);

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

}  // namespace corvanite::fcpxml
