// Runs an engine program the way the shell does and reads its JSON lines.
#pragma once

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "engine/base/json-writer.h"
#include "engine/base/process-runner.h"

namespace corvanite::testing {

// Holds what one engine run left behind, with its standard output already parsed. runLines waits
// for the program to end or reach its time limit, then parses the output line by line.
struct EngineRun {
  std::vector<Json> lines;
  int exitCode = -1;
  std::string err;
  bool timedOut = false;
};

inline EngineRun runLines(std::vector<std::string> argv, std::chrono::seconds limit = std::chrono::seconds(300)) {
  ProcessRequest request;
  request.argv = std::move(argv);
  request.timeLimit = limit;
  ProcessResult result = systemProcessRunner().run(request);
  EngineRun run;
  run.exitCode = result.exitCode;
  run.err = result.err;
  run.timedOut = result.timedOut;
  std::istringstream in(result.out);
  // getline also returns a last line that has no newline.
  for (std::string line; std::getline(in, line);) run.lines.push_back(parseJson(line));
  return run;
}

}  // namespace corvanite::testing
