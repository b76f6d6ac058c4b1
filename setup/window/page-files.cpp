#include "setup/window/page-files.h"

#include <algorithm>
#include <cstddef>

// The build writes the page's table: PageEntry records sorted by key, whose
// bytes sit in read-only data (page-files-data.S).
namespace {
struct PageEntry {
  const char* key;
  const char* begin;
  const char* end;
};
}  // namespace
#include "setup-page-table.inc"

namespace corvanite::setup {

std::optional<std::string> pageFile(std::string_view key) {
  for (const PageEntry& entry : kPageEntries) {
    if (key == entry.key) return std::string(entry.begin, static_cast<std::size_t>(entry.end - entry.begin));
  }
  return std::nullopt;
}

std::string pageContentType(std::string_view key) {
  auto endsWith = [key](std::string_view tail) {
    return key.size() >= tail.size() && key.substr(key.size() - tail.size()) == tail;
  };
  if (endsWith(".html")) return "text/html";
  if (endsWith(".svg")) return "image/svg+xml";
  if (endsWith(".woff2")) return "font/woff2";
  if (endsWith(".png")) return "image/png";
  return "application/octet-stream";
}

}  // namespace corvanite::setup
