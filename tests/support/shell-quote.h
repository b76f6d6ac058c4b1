// A path or any text as one shell word, for the small scripts tests write.
#pragma once

#include <filesystem>
#include <string>

namespace corvanite::testing {

// Single quotes around `text`, each quote inside closed, escaped and reopened.
inline std::string shellQuoted(const std::string& text) {
  std::string out = "'";
  for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}
inline std::string shellQuoted(const std::filesystem::path& path) { return shellQuoted(path.string()); }

}  // namespace corvanite::testing
