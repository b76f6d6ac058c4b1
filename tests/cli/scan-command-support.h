// The scan command's fixtures: the engine run as a process and a logging
// ffprobe wrapper, beside the media files of the scan tests.
#pragma once

#include <chrono>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "engine/base/json-writer.h"
#include "engine/base/process-runner.h"
#include "tests/media/scan-support.h"
#include "tests/support/shell-quote.h"

namespace corvanite::testing {

struct EngineRun {
  std::vector<Json> lines;
  int exitCode = -1;
  std::string err;
};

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
  writeText(tool, "#!/bin/sh\necho $$ >> " + corvanite::testing::shellQuoted(log) +
                      "\n[ -n \"$SCAN_TEST_SLOW\" ] && sleep \"$SCAN_TEST_SLOW\"\nexec /usr/bin/ffprobe \"$@\"\n");
  ::chmod(tool.c_str(), 0755);
}

inline std::size_t lineCount(const fs::path& file) {
  std::ifstream in(file);
  std::size_t n = 0;
  for (std::string line; std::getline(in, line);) ++n;
  return n;
}

}  // namespace corvanite::testing
