#include "engine/export/name-limit.h"

namespace corvanite {

std::string shortenStem(const std::string& stem, std::size_t maxBytes) {
  if (stem.size() <= maxBytes) return stem;
  std::size_t end = maxBytes;
  // Back over continuation bytes (10xxxxxx) to the start of the character that
  // would be split.
  while (end > 0 && (static_cast<unsigned char>(stem[end]) & 0xC0) == 0x80) --end;
  return stem.substr(0, end);
}

}  // namespace corvanite
