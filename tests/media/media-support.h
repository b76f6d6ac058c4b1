// Helpers of the inventory tests: RIFF builders, shell-generated media and
// running ffprobe the way the engine does.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/base/json-writer.h"
#include "tests/support/shell-quote.h"

namespace corvanite::testing {

inline std::string le32(std::uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}

// One chunk with its pad byte when the size is odd.
inline std::string chunk(const std::string& id, const std::string& body) {
  std::string c = id + le32(static_cast<std::uint32_t>(body.size())) + body;
  if (body.size() % 2 == 1) c.push_back('\0');
  return c;
}

inline std::string fmtChunk() {
  std::string body = std::string("\x01\x00\x01\x00", 4) + le32(48000) + le32(96000) + std::string("\x02\x00\x10\x00", 4);
  return chunk("fmt ", body);
}

inline std::string riff(const std::string& magic, const std::string& chunks) {
  return magic + le32(static_cast<std::uint32_t>(4 + chunks.size())) + "WAVE" + chunks;
}

inline void writeBytes(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Runs a shell command (test fixtures only); fails the test when it fails.
inline bool sh(const std::string& command) {
  const int rc = std::system(command.c_str());
  EXPECT_EQ(rc, 0) << command;
  return rc == 0;
}

inline std::string shOutput(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

inline Json probeJson(const std::filesystem::path& file) {
  return parseJson(shOutput("ffprobe -v error -show_format -show_streams -of json " + corvanite::testing::shellQuoted("file:" + file.string())));
}

}  // namespace corvanite::testing
