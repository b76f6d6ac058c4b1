// The generated shoots (tests/media) as the engine tests find them.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace corvanite::testing {

// `$CORVANITE_TEST_MEDIA/<shoot>`, or empty when the variable is not set.
inline std::filesystem::path testShoot(const std::string& shoot) {
  const char* media = std::getenv("CORVANITE_TEST_MEDIA");
  return media ? std::filesystem::path(media) / shoot : std::filesystem::path();
}

// A job file or any small text a test writes.
inline void writeText(const std::filesystem::path& file, const std::string& text) { std::ofstream(file) << text; }

}  // namespace corvanite::testing
