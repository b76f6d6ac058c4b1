/*
 * Recognises a full disk by matching text: the exact codes are compared first, and any other
 * failure goes through one case-insensitive substring search over its code and detail.
 */
#include "engine/media/disk-full.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace corvanite {

bool mentionsDiskFull(std::string_view text) {
  std::string t(text);
  // Taking unsigned char keeps std::tolower defined for bytes above 127.
  std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const char* words : {"no space", "enospc", "disk full", "quota exceeded", "edquot"}) {
    if (t.find(words) != std::string::npos) return true;
  }
  return false;
}

bool isDiskFull(const Failure& failure) {
  if (failure.code == "ENOSPC" || failure.code == "EDQUOT" || failure.code == "DISK_FULL") return true;
  return mentionsDiskFull(failure.code) || mentionsDiskFull(failure.detail);
}

}  // namespace corvanite
