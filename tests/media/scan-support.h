// Small fixtures of the scan tests: tiny WAV files and text files.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/base/hashing.h"

namespace corvanite::testing {

namespace fs = std::filesystem;

// 16-bit mono 8 kHz PCM noise, distinct per seed.
inline void writeWav(const fs::path& file, double seconds, unsigned seed) {
  fs::create_directories(file.parent_path());
  // Half a second gives 4000 samples and 8000 bytes of data; a fraction of a sample is cut off.
  const auto samples = static_cast<std::uint32_t>(seconds * 8000);
  const std::uint32_t dataBytes = samples * 2;
  std::ofstream out(file, std::ios::binary);
  // Writes the bytes as they lie in memory, which matches WAV on little-endian machines.
  auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  out.write("RIFF", 4);
  // The RIFF size leaves out its own 8-byte header: 4 for `WAVE`, 24 for the format chunk, 8 for
  // the data header.
  u32(36 + dataBytes);
  out.write("WAVEfmt ", 8);
  u32(16);
  u16(1);
  u16(1);
  u32(8000);
  u32(16000);
  u16(2);
  u16(16);
  out.write("data", 4);
  u32(dataBytes);
  // The standard fixes this generator's sequence, so equal seeds give equal files.
  std::mt19937 gen(seed);
  for (std::uint32_t i = 0; i < samples; ++i) u16(static_cast<std::uint16_t>(gen() & 0x3fff));
}

inline void writeText(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  // The temporary stream closes at the end of the statement, so the text is on disk on return.
  std::ofstream(file, std::ios::binary) << text;
}

inline std::string readText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Path -> sha256 of every regular file below `root`, links as their target text.
inline std::vector<std::pair<std::string, std::string>> treeDigest(const fs::path& root) {
  std::vector<std::pair<std::string, std::string>> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    // Has to come first, since the other two checks follow links. Linked folders are recorded but
    // not entered.
    if (it->is_symlink()) {
      out.emplace_back(it->path().string(), "link:" + fs::read_symlink(it->path()).string());
    } else if (it->is_regular_file()) {
      out.emplace_back(it->path().string(), sha256Hex(readText(it->path())));
    } else if (it->is_directory()) {
      out.emplace_back(it->path().string(), "dir");
    }
  }
  // Directory order is unspecified; sorting makes two digests comparable.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace corvanite::testing
