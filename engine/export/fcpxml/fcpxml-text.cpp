// XML text checks and attribute escaping for the FCPXML writers.
#include "engine/export/fcpxml/fcpxml-text.h"

#include "engine/base/clean-text.h"

namespace corvanite::fcpxml {

// Checking UTF-8 first lets the byte scan rely on whole sequences: a 0xEF byte is then a lead byte
// with two more behind it.
bool xmlTextOk(std::string_view text) {
  if (!isValidUtf8(text)) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Without the unsigned cast, bytes from 0x80 up would be negative where char is signed, and
    // the control-character test would reject all non-ASCII text.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;
    // U+FFFE and U+FFFF: EF BF BE / EF BF BF.
    if (c == 0xEF && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xBF &&
        (static_cast<unsigned char>(text[i + 2]) == 0xBE || static_cast<unsigned char>(text[i + 2]) == 0xBF)) {
      return false;
    }
  }
  return true;
}

std::string escapeAttribute(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      // A parser turns a literal tab or line break in an attribute into a space, so these go out
      // as references.
      case '\t': out += "&#9;"; break;
      case '\n': out += "&#10;"; break;
      case '\r': out += "&#13;"; break;
      default: out += c;
    }
  }
  return out;
}

// The tag stays unclosed in text_ so that attr can keep appending; open and empty add the ending
// to a copy. The name is written unescaped.
Element::Element(std::string_view name) : text_("<" + std::string(name)) {}

Element& Element::attr(std::string_view key, std::string_view value) {
  text_ += ' ';
  text_ += key;
  text_ += "=\"";
  text_ += escapeAttribute(value);
  text_ += '"';
  return *this;
}

}  // namespace corvanite::fcpxml
