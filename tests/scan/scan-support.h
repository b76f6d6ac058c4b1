// Small fixtures of the scan tests: tiny WAV files, text files, the engine
// run as a process, and a logging ffprobe wrapper.
#pragma once

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "engine/base/hashing.h"
#include "engine/base/json-writer.h"
#include "engine/base/process-runner.h"
#include "tests/support/shell-quote.h"

namespace corvanite::testing {

namespace fs = std::filesystem;

// 16-bit mono 8 kHz PCM noise, distinct per seed.
inline void writeWav(const fs::path& file, double seconds, unsigned seed) {
  fs::create_directories(file.parent_path());
  const auto samples = static_cast<std::uint32_t>(seconds * 8000);
  // One channel of 16-bit samples takes two bytes per sample.
  const std::uint32_t dataBytes = samples * 2;
  std::ofstream out(file, std::ios::binary);
  // Both helpers write the machine's own byte order, which matches WAV's little-endian fields only
  // on a little-endian host.
  auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  out.write("RIFF", 4);
  // The RIFF size leaves out its own first 8 bytes: a 44-byte header less 8 is 36, plus the
  // samples.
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
  std::mt19937 gen(seed);
  // The mask keeps samples within 0 to 16383. The generator's sequence is fixed by the C++
  // standard, so a seed gives the same file on each run.
  for (std::uint32_t i = 0; i < samples; ++i) u16(static_cast<std::uint16_t>(gen() & 0x3fff));
}

inline void writeText(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

// A file that cannot be opened reads as empty text, just like an empty file.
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
    // Links are tested first because is_regular_file and is_directory look through a link at its
    // target.
    if (it->is_symlink()) {
      out.emplace_back(it->path().string(), "link:" + fs::read_symlink(it->path()).string());
    } else if (it->is_regular_file()) {
      out.emplace_back(it->path().string(), sha256Hex(readText(it->path())));
    } else if (it->is_directory()) {
      out.emplace_back(it->path().string(), "dir");
    }
  }
  // Directory order is unspecified; sorting lets two digests be compared directly.
  std::sort(out.begin(), out.end());
  return out;
}

struct EngineRun {
  std::vector<Json> lines;
  int exitCode = -1;
  std::string err;
};

// Each line of output must be one JSON value, as each is handed to the parser.
inline EngineRun parseRun(const ProcessResult& result) {
  EngineRun run;
  run.exitCode = result.exitCode;
  run.err = result.err;
  std::istringstream in(result.out);
  for (std::string line; std::getline(in, line);) run.lines.push_back(parseJson(line));
  return run;
}

inline ProcessRequest engineRequest(const fs::path& home, const std::vector<std::string>& args,
                                    const std::vector<std::string>& env = {}) {
  ProcessRequest request;
  // Running through env sets HOME and the extra NAME=value pairs for the engine alone. They must
  // come before the binary, since whatever follows it is an argument of the engine.
  request.argv = {"/usr/bin/env", "HOME=" + home.string()};
  for (const auto& e : env) request.argv.push_back(e);
  request.argv.push_back(ENGINE_BINARY);
  for (const auto& a : args) request.argv.push_back(a);
  request.timeLimit = std::chrono::seconds(120);
  return request;
}

inline EngineRun runEngine(const fs::path& home, const std::vector<std::string>& args,
                           const std::vector<std::string>& env = {}) {
  return parseRun(systemProcessRunner().run(engineRequest(home, args, env)));
}

// <binariesRoot>/ffmpeg/linux-x64/ffprobe: appends its pid to `log`, sleeps
// $SCAN_TEST_SLOW seconds when set, then runs the system ffprobe.
inline void installLoggingProbe(const fs::path& binariesRoot, const fs::path& log) {
  const fs::path tool = binariesRoot / "ffmpeg" / "linux-x64" / "ffprobe";
  // exec replaces the shell and keeps its process id, so the logged number is that of the running
  // ffprobe. Each start adds one line, which lets lineCount tell how often the probe ran.
  writeText(tool, "#!/bin/sh\necho $$ >> " + corvanite::testing::shellQuoted(log) +
                      "\n[ -n \"$SCAN_TEST_SLOW\" ] && sleep \"$SCAN_TEST_SLOW\"\nexec /usr/bin/ffprobe \"$@\"\n");
  ::chmod(tool.c_str(), 0755);
}

// A missing file counts as 0 lines, so a log that was never written reads as no runs.
inline std::size_t lineCount(const fs::path& file) {
  std::ifstream in(file);
  std::size_t n = 0;
  for (std::string line; std::getline(in, line);) ++n;
  return n;
}

}  // namespace corvanite::testing
