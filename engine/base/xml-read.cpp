#include "engine/base/xml-read.h"

#include <algorithm>
#include <cstddef>

namespace corvanite::xml_read {
namespace {

// Pieces read at most (the text split at NUL bytes and at faults): a text of
// faults must not cost a reading per byte.
constexpr int kMaxPieces = 64;
constexpr unsigned kTolerantOptions = pugi::parse_cdata | pugi::parse_escapes;
constexpr std::string_view kMarkName = "corvanite-open-mark";

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lowerAscii(x) == lowerAscii(y); });
}

// Where a piece with a fault is cut: at the start of the tag the fault sits
// in, else just past the fault.
std::size_t cutAt(std::string_view piece, std::size_t fault) {
  fault = std::min(fault, piece.size() - 1);
  const std::size_t lt = piece.rfind('<', fault);
  const std::size_t gt = piece.rfind('>', fault);
  if (lt != std::string_view::npos && (gt == std::string_view::npos || lt > gt)) return lt;
  return fault + 1;
}

void dropAfter(pugi::xml_node parent, pugi::xml_node keep) {
  pugi::xml_node n = keep ? keep.next_sibling() : parent.first_child();
  while (n) {
    pugi::xml_node next = n.next_sibling();
    parent.remove_child(n);
    n = next;
  }
}

// The node after `n` in document order below `under` (empty at the end),
// without recursion: a hostile depth must not exhaust the stack.
pugi::xml_node nextInOrder(pugi::xml_node n, pugi::xml_node under) {
  if (n.first_child()) return n.first_child();
  while (n != under && !n.next_sibling()) n = n.parent();
  return n == under ? pugi::xml_node() : n.next_sibling();
}

// Whether `text` at `at` names `open` in other letter case, as a closing tag.
bool closesInOtherCase(std::string_view text, std::size_t at, pugi::xml_node open) {
  const std::string_view name = open.name();
  if (open.type() != pugi::node_element || at < 2 || text.substr(at - 2, 2) != "</" || at + name.size() >= text.size())
    return false;
  const char after = text[at + name.size()];
  if (after != '>' && after != ' ' && after != '\t' && after != '\r' && after != '\n') return false;
  const std::string_view given = text.substr(at, name.size());
  return given != name && equalIgnoringCase(given, name);
}

pugi::xml_node deepestLast(pugi::xml_node n) {
  while (n.last_child()) n = n.last_child();
  return n;
}

}  // namespace

Document::Document() : doc_(std::make_unique<pugi::xml_document>()) {}
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;
Document::~Document() = default;

bool Document::closed(pugi::xml_node element) const { return open_.count(element.internal_object()) == 0; }

Document parse(std::string_view text) {
  Document d;
  const pugi::xml_parse_result r =
      d.doc_->load_buffer(text.data(), text.size(), pugi::parse_default | pugi::parse_declaration);
  if (!r) d.fault_ = r.description();
  return d;
}

// Each piece is read once; on a fault what it added is read again up to the
// fault with a mark element after it, and the mark's ancestors are the
// elements the fault left open. A '<' that starts no markup is text a device
// forgot to escape: it is read as "&lt;" and the piece again.
Document parseTolerant(std::string_view given) {
  Document d;
  std::string text(given);
  pugi::xml_node root = d.doc_->root();
  std::size_t at = 0;
  for (int pieces = 0; at < text.size() && pieces < kMaxPieces; ++pieces) {
    const std::size_t nul = text.find('\0', at);
    const std::string_view piece = std::string_view(text).substr(at, nul == std::string::npos ? nul : nul - at);
    std::size_t next = at + piece.size() + 1;
    if (!piece.empty()) {
      const pugi::xml_node before = root.last_child();
      const pugi::xml_parse_result r =
          root.append_buffer(piece.data(), piece.size(), kTolerantOptions, pugi::encoding_utf8);
      if (!r) {
        if (d.fault_.empty()) d.fault_ = r.description();
        dropAfter(root, before);
        const std::size_t cut = cutAt(piece, static_cast<std::size_t>(std::max<std::ptrdiff_t>(r.offset, 0)));
        if (r.status == pugi::status_unrecognized_tag && cut < piece.size() && piece[cut] == '<') {
          text.replace(at + cut, 1, "&lt;");
          continue;
        }
        std::string marked(piece.substr(0, cut));
        marked += "<" + std::string(kMarkName) + "/>";
        root.append_buffer(marked.data(), marked.size(), kTolerantOptions, pugi::encoding_utf8);
        pugi::xml_node last = deepestLast(root);
        const bool marks = last.type() == pugi::node_element && kMarkName == last.name();
        const std::size_t nameAt = at + cut + 2;
        if (marks && r.status == pugi::status_end_element_mismatch && closesInOtherCase(text, nameAt, last.parent())) {
          // A closing tag in other letter case: it closes the element all the same.
          const std::string name = last.parent().name();
          dropAfter(root, before);
          text.replace(nameAt, name.size(), name);
          continue;
        }
        // Without the mark (it should not happen) the last elements count as open.
        for (pugi::xml_node n = marks ? last.parent() : last; n && n != root; n = n.parent())
          if (n.type() == pugi::node_element) d.open_.insert(n.internal_object());
        if (marks) last.parent().remove_child(last);
        if (cut < piece.size()) next = at + cut + 1;
      }
    }
    at = next;
  }
  return d;
}

bool isNamed(pugi::xml_node node, std::string_view name) {
  if (node.type() != pugi::node_element) return false;
  return equalIgnoringCase(node.name(), name);
}

std::vector<pugi::xml_node> elementsNamed(pugi::xml_node under, std::string_view name) {
  std::vector<pugi::xml_node> out;
  for (pugi::xml_node n = under.first_child(); n; n = nextInOrder(n, under))
    if (isNamed(n, name)) out.push_back(n);
  return out;
}

pugi::xml_node firstNamed(pugi::xml_node under, std::string_view name) {
  for (pugi::xml_node n = under.first_child(); n; n = nextInOrder(n, under))
    if (isNamed(n, name)) return n;
  return {};
}

std::string text(pugi::xml_node element) {
  std::string out;
  for (pugi::xml_node c : element.children())
    if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) out += c.value();
  return out;
}

}  // namespace corvanite::xml_read
