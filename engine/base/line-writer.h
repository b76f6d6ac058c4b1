// One JSON object per line on a descriptor (standard output by default).
//
// Every line goes through `toJsonText`, is written whole with its LF under a
// lock, and is flushed at once, so lines from several threads never
// interleave. A closed reader (EPIPE) is ignored: the caller's outcome does
// not change because nobody is listening.
#pragma once

#include <mutex>

#include "engine/base/json-writer.h"

namespace corvanite {

class LineWriter {
 public:
  explicit LineWriter(int fd = 1) : fd_(fd) {}
  void write(const Json& line);

 private:
  int fd_;
  std::mutex mutex_;
};

}  // namespace corvanite
