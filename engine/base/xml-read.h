// Reading XML texts, the one way every engine module does it (pugixml).
//
// `parse` reads a whole document as pugixml does by default (encoding from
// its declaration or byte-order mark). `parseTolerant` is for metadata that
// devices write by hand: bytes stay as written (no encoding conversion, no
// line-end change) and reading goes on after a fault, a few times at most,
// from the byte past it; an element still open at a fault or at the end of
// the text reads as unclosed. Neither throws: a text that does not read
// gives a document whose `ok()` is false, with what was read before (and,
// tolerant, after) the fault still there.
//
// Element names are compared without ASCII case. Text is what the parser
// gives: entities undone (an unknown one stays as written), CDATA as is.
#pragma once

#include <pugixml.hpp>

#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace corvanite::xml_read {

class Document {
 public:
  Document();
  Document(Document&&) noexcept;
  Document& operator=(Document&&) noexcept;
  ~Document();

  pugi::xml_node root() const { return doc_->root(); }
  bool ok() const { return fault_.empty(); }
  // pugixml's description of the first fault; "" when there was none.
  const std::string& fault() const { return fault_; }
  // False for an element a fault or the end of the text left open (tolerant
  // reading only; `parse` answers true).
  bool closed(pugi::xml_node element) const;

 private:
  friend Document parse(std::string_view text);
  friend Document parseTolerant(std::string_view text);
  std::unique_ptr<pugi::xml_document> doc_;
  std::unordered_set<const void*> open_;
  std::string fault_;
};

Document parse(std::string_view text);
Document parseTolerant(std::string_view text);

// Elements below `under` named `name`, in document order.
std::vector<pugi::xml_node> elementsNamed(pugi::xml_node under, std::string_view name);
// The first of them, or an empty node.
pugi::xml_node firstNamed(pugi::xml_node under, std::string_view name);
bool isNamed(pugi::xml_node node, std::string_view name);

// The element's text and CDATA children joined ("" for none).
std::string text(pugi::xml_node element);

}  // namespace corvanite::xml_read
