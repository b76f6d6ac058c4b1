/*
 * Checks, escapes and assembles the XML text of the exporters. element and attr escape the values
 * they are given, but Lines writes its text as it stands, so its callers escape first. textOk
 * stands apart: no function here calls it, and escape passes forbidden characters through
 * unchanged.
 */
#include "engine/export/xml-text.h"

#include "engine/base/clean-text.h"

namespace corvanite::xml_text {

bool textOk(std::string_view text) {
  if (!isValidUtf8(text)) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // The bytes of a multi-byte character are all 0x80 or above, so once the UTF-8 is known to be
    // valid, a byte below 0x20 is a control character.
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;
    // U+FFFE and U+FFFF: EF BF BE / EF BF BF.
    if (c == 0xEF && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xBF &&
        (static_cast<unsigned char>(text[i + 2]) == 0xBE || static_cast<unsigned char>(text[i + 2]) == 0xBF)) {
      return false;
    }
  }
  return true;
}

std::string escape(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      // Left raw in an attribute, a tab or line feed would be read back as a space; a raw carriage
      // return in text would become a line feed.
      case '\t': out += "&#9;"; break;
      case '\n': out += "&#10;"; break;
      case '\r': out += "&#13;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string unescape(std::string_view text) {
  static const std::pair<std::string_view, char> kEntities[] = {
      {"&apos;", '\''}, {"&quot;", '"'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}};
  std::string out;
  out.reserve(text.size());
  // One pass that does not reread its output, so an escaped ampersand followed by lt; comes back
  // as that literal text, not as a less-than sign.
  for (std::size_t i = 0; i < text.size();) {
    bool done = false;
    if (text[i] == '&') {
      for (const auto& [ent, ch] : kEntities) {
        if (text.substr(i, ent.size()) == ent) {
          out.push_back(ch);
          i += ent.size();
          done = true;
          break;
        }
      }
    }
    if (!done) out.push_back(text[i++]);
  }
  return out;
}

std::string element(std::string_view tag, std::string_view value) {
  std::string out = "<";
  out += tag;
  out += '>';
  out += escape(value);
  out += "</";
  out += tag;
  out += '>';
  return out;
}

// The tag is kept without its closing bracket so that attr can go on appending; open or empty adds
// it.
Element::Element(std::string_view name) : text_("<" + std::string(name)) {}

Element& Element::attr(std::string_view key, std::string_view value) {
  text_ += ' ';
  text_ += key;
  text_ += "=\"";
  text_ += escape(value);
  text_ += '"';
  return *this;
}

void Lines::line(int depth, std::string_view text) {
  for (int i = 0; i < depth; ++i) out_ += unit_;
  out_ += text;
  out_ += '\n';
}

void Lines::head(std::optional<std::string_view> doctype) {
  line(0, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
  if (doctype) line(0, "<!DOCTYPE " + std::string(*doctype) + ">");
}

}  // namespace corvanite::xml_text
