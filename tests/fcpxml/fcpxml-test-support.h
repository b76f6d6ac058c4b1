// Shared helpers of the FCPXML tests: fixtures, DTD validation, time texts.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "engine/base/json-writer.h"
#include "engine/base/process-runner.h"

namespace corvanite::fcpxml::testing {

inline std::string readText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A fixture with "${MEDIA}" standing for the media folder.
inline Json fixture(const std::string& name, const std::string& mediaDir = "/media") {
  std::string text = readText(std::filesystem::path(CORVANITE_FCPXML_FIXTURES) / name);
  // Searches from the start after each replacement, 8 being the length of the token. The folder
  // must not contain the token itself, or the loop would not end.
  for (std::size_t at; (at = text.find("${MEDIA}")) != std::string::npos;) text.replace(at, 8, mediaDir);
  return parseJson(text);
}

inline std::filesystem::path dtdPath(const char* file) {
  return std::filesystem::path(CORVANITE_FCPXML_DTD_DIR) / file;
}

// Empty when the document is valid against the DTD; else xmllint's complaint.
inline std::string dtdProblems(const std::filesystem::path& document, const std::filesystem::path& dtd) {
  ProcessRequest request;
  request.argv = {"xmllint", "--noout", "--dtdvalid", dtd.string(), document.string()};
  request.timeLimit = std::chrono::seconds(60);
  const ProcessResult result = systemProcessRunner().run(request);
  if (result.succeeded()) return {};
  // Both output streams are joined, so the failed comparison in a test shows the validator's own
  // words.
  return "xmllint exit " + std::to_string(result.exitCode) + ": " + result.out + result.err;
}

// GTEST_SKIP returns from the function it stands in, so this belongs directly in a test body;
// inside a helper it would leave the helper and let the test go on.
#define SKIP_WITHOUT_DTD(file)                                                                  \
  if (!std::filesystem::exists(::corvanite::fcpxml::testing::dtdPath(file)))                    \
  GTEST_SKIP() << "DTD folder missing: " << ::corvanite::fcpxml::testing::dtdPath(file).string()

// "n/ds" -> {n, d}; "0s" -> {0, 1}.
struct Rational {
  long long num = 0;
  long long den = 1;
};
// Splits "1001/30000s" at the slash into 1001 and 30000, leaving off the final "s". Nothing is
// reduced, so tests can check the denominator as written. An empty text, as from a missing
// attribute, makes stoll throw.
inline Rational parseTime(const std::string& text) {
  Rational r;
  const auto slash = text.find('/');
  if (slash == std::string::npos) {
    r.num = std::stoll(text.substr(0, text.size() - 1));
    return r;
  }
  r.num = std::stoll(text.substr(0, slash));
  r.den = std::stoll(text.substr(slash + 1, text.size() - slash - 2));
  return r;
}

}  // namespace corvanite::fcpxml::testing
