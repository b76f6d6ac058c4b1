// The install worker's decisions, as pure functions: the progress estimate
// from the install folder's growth and the elapsed time, and the exact page
// calls the worker evaluates.
//
// The estimate: size fraction s (only when the folder held less than half the
// expected size before the install), time curve c = (1 - e^(-t/14)) * 0.85,
// p = min(max(s, c), 0.97) * 0.9 + 0.05; the shown value never decreases and
// the phase turns "shortcuts" above 0.86.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace corvanite::setup {

inline constexpr std::uint64_t kFallbackInstalledSize = 380'000'000;

// The build's expected installed size: decimal text, else the fallback; 0 counts as 1.
std::uint64_t expectedInstalledSize(std::string_view decimalText);

struct ProgressRun {
  std::uint64_t expectedSize = 1;
  std::uint64_t initialSize = 0;
  double shown = 0.05;
};

struct ProgressTick {
  double shown;
  const char* phase;  // "copying" or "shortcuts"
};

// True when the folder's size is worth measuring at each tick.
bool usesSizeFraction(const ProgressRun& run);

// One tick: `folderSize` is ignored when the size fraction is not used.
ProgressTick advance(ProgressRun& run, std::uint64_t folderSize, double elapsedSec);

// Page calls.
std::string startCall();
std::string tickCall(const ProgressTick& tick);
std::string errorCall(char kind, std::int64_t code);  // W, S or E; code as signed 32-bit
std::string unknownEndCall();
std::string finishCall();
std::string doneCall();
std::string versionCall(std::string_view carriedVersion);

}  // namespace corvanite::setup
