// One JSON object per line on a descriptor (standard output by default).
//
// Every line goes through `toJsonText`, is written whole with its LF under a
// lock, and is flushed at once, so lines from several threads never
// interleave. A line that cannot be written (the reader closed its end, the
// output failed) ends the process at once with `kOutputLostExitCode`;
// programs using it ignore SIGPIPE so that a closed reader reaches that path.
#pragma once

#include <mutex>

#include "engine/base/json-writer.h"

namespace corvanite {

inline constexpr int kOutputLostExitCode = 1;

class LineWriter {
 public:
  explicit LineWriter(int fd = 1) : fd_(fd) {}
  void write(const Json& line);

 private:
  int fd_;
  std::mutex mutex_;
};

}  // namespace corvanite
