/*
 * Gives each recording a start in seconds on its device's own clock. Capture times are parsed
 * first, then the densest window of each device decides which of them count, and a last pass in
 * row order turns them into starts. Rows without a usable time follow directly after the device's
 * previous row.
 */
#include "engine/media/folder-ingest-clock.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <regex>

#include "engine/media/folder-ingest-devices.h"

namespace corvanite::folder_ingest {
namespace {

constexpr double kClusterSpanMs = 1209600000.0;  // fourteen days

// Inclusive bounds of the times a device is placed by; originMs becomes second 0 of its clock.
struct Trust {
  double originMs = 0;
  double endMs = 0;
};

// The window of at most fourteen days holding the most times; among equally
// full windows the one that ends latest.
std::optional<Trust> densestWindow(std::vector<double> times) {
  if (times.empty()) return std::nullopt;
  std::sort(times.begin(), times.end());
  std::size_t bestFirst = 0, bestLast = 0, bestCount = 0;
  std::size_t last = 0;
  for (std::size_t first = 0; first < times.size(); ++first) {
    // Over sorted times the window's end never has to move back as its start advances, so the walk
    // is linear.
    last = std::max(last, first);
    while (last + 1 < times.size() && times[last + 1] - times[first] <= kClusterSpanMs) ++last;
    const std::size_t count = last - first + 1;
    // Times on days 0, 1, 30 and 31 give two windows of two, and days 30 to 31 win.
    if (count > bestCount || (count == bestCount && times[last] >= times[bestLast])) {
      bestFirst = first;
      bestLast = last;
      bestCount = count;
    }
  }
  return Trust{times[bestFirst], times[bestLast]};
}

}  // namespace

std::optional<double> readCaptureTimeMs(const std::string& raw) {
  static const std::regex kTimeOfDay(R"(^(\d{2}):(\d{2}):(\d{2})(?:\.(\d{1,6}))?$)");
  auto begin = raw.find_first_not_of(" \t\r\n\f\v");
  if (begin == std::string::npos) return std::nullopt;
  auto end = raw.find_last_not_of(" \t\r\n\f\v");
  const std::string text = raw.substr(begin, end - begin + 1);
  std::smatch m;
  if (std::regex_match(text, m, kTimeOfDay)) {
    const int h = std::stoi(m[1]), mi = std::stoi(m[2]), s = std::stoi(m[3]);
    // 01:02:03.5 gives 3723500, counted from midnight. 24:00:00 fits the pattern but gives no
    // value and is not tried as a date.
    if (h < 24 && mi < 60 && s < 60) {
      double fraction = 0;
      if (m[4].matched) fraction = std::stod("0." + m[4].str()) * 1000;
      return h * 3600000.0 + mi * 60000.0 + s * 1000.0 + fraction;
    }
    return std::nullopt;
  }
  return readDateMs(text);
}

std::vector<double> captureClockStarts(const std::vector<CaptureRow>& rows, bool nameOrder) {
  std::vector<std::optional<double>> times(rows.size());
  std::map<std::string, std::vector<double>> byDevice;
  if (!nameOrder) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
      times[i] = readCaptureTimeMs(rows[i].captureTime);
      if (times[i]) byDevice[rows[i].deviceId].push_back(*times[i]);
    }
  }
  std::map<std::string, Trust> trust;
  for (auto& [device, list] : byDevice) {
    if (auto window = densestWindow(list)) trust[device] = *window;
  }

  std::map<std::string, double> cursorSec;
  std::vector<double> starts(rows.size(), 0);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& row = rows[i];
    double& cursor = cursorSec[row.deviceId];
    // A missing, non-finite or non-positive length counts as one second, so the cursor still moves
    // on.
    const double durationSec =
        row.durationSec && std::isfinite(*row.durationSec) && *row.durationSec > 0 ? *row.durationSec : 1.0;
    double requested = cursor;
    auto t = trust.find(row.deviceId);
    if (times[i] && t != trust.end() && *times[i] >= t->second.originMs && *times[i] <= t->second.endMs) {
      requested = std::max(0.0, (*times[i] - t->second.originMs) / 1000.0);
    }
    // A clip never starts before the previous one ends: after a clip from 0 to 60 s, one stamped
    // at 50 s starts at 60.
    const double start = std::max(requested, cursor);
    starts[i] = start;
    cursor = start + durationSec;
  }
  return starts;
}

}  // namespace corvanite::folder_ingest
