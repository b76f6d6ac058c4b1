// What every benchmark program measures with: its peak resident memory so
// far and the wall time since a point.
#pragma once

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>

namespace corvanite::bench {

using Clock = std::chrono::steady_clock;

/// The process's peak resident memory so far (VmHWM), in kB; -1 if unknown.
inline long vmHwmKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

inline double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace corvanite::bench
