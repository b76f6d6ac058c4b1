/*
 * Turns folder growth and elapsed time into a progress value, and builds the script calls that
 * show it on the page. The caller keeps one ProgressRun per installation and passes it to each
 * tick.
 */
#include "setup/app/install-estimate.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace corvanite::setup {

std::uint64_t expectedInstalledSize(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be digits: a trailing newline leaves `end` short and gives the fallback.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return kFallbackInstalledSize;
  return value == 0 ? 1 : value;
}

bool usesSizeFraction(const ProgressRun& run) { return run.initialSize < run.expectedSize / 2; }

ProgressTick advance(ProgressRun& run, std::uint64_t folderSize, double elapsedSec) {
  const double s = usesSizeFraction(run)
                       ? static_cast<double>(folderSize) / static_cast<double>(run.expectedSize)
                       : 0.0;
  const double c = (1.0 - std::exp(-elapsedSec / 14.0)) * 0.85;
  double f = std::isnan(s) ? c : std::isnan(c) ? s : std::max(s, c);
  // Time alone stays below 0.85 * 0.9 + 0.05 = 0.815, so "shortcuts" needs a size fraction above
  // 0.9. The cap holds the value at 0.923 until finishCall.
  const double p = std::min(f, 0.97) * 0.9 + 0.05;
  if (p > run.shown) run.shown = p;
  return ProgressTick{run.shown, run.shown > 0.86 ? "shortcuts" : "copying"};
}

std::string startCall() { return "setupState('installing'); setupProgress(0.02, 'copying');"; }

std::string tickCall(const ProgressTick& tick) {
  char value[32];
  std::snprintf(value, sizeof value, "%.3f", tick.shown);
  return std::string("setupProgress(") + value + ", '" + tick.phase + "');";
}

std::string errorCall(char kind, std::int64_t code) {
  // Keeps the low 32 bits and reads them as signed: 4294967295 is shown as -1.
  const auto asSigned = static_cast<std::int32_t>(static_cast<std::uint32_t>(code));
  return std::string("setupState('error', '") + kind + std::to_string(asSigned) + "')";
}

std::string unknownEndCall() { return "setupState('error', 'E?')"; }
std::string finishCall() { return "setupProgress(1, 'shortcuts');"; }
std::string doneCall() { return "setupState('done');"; }

std::string versionCall(std::string_view carriedVersion) {
  return "document.body.classList.add('native'); setupVersion('" + std::string(carriedVersion) + "');";
}

}  // namespace corvanite::setup
