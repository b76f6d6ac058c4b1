/*
 * Parses recorded time texts into milliseconds and places each device's files on a track of its
 * own. captureClockStarts first gathers the readable times by device and finds each device's
 * densest window, then walks the rows in order with one cursor per device. A time inside the
 * window can move a start later than the cursor but never before it, so two files of one device do
 * not overlap. Results are stored by row index and so line up with the input.
 */
#include "engine/base/folder-ingest-clock.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <regex>

#include "engine/base/civil-date.h"
#include "engine/base/clean-text.h"

namespace corvanite::folder_ingest {
namespace {

constexpr double kClusterSpanMs = 1209600000.0;  // fourteen days

struct Trust {
  double originMs = 0;
  double endMs = 0;
};

// The window of at most fourteen days holding the most times; among equally
// full windows the one that ends latest.
std::optional<Trust> densestWindow(std::vector<double> times) {
  if (times.empty()) return std::nullopt;
  // The scan below needs ascending times: only then can the window's end move forward alone, which
  // covers all starting points in one pass.
  std::sort(times.begin(), times.end());
  std::size_t bestFirst = 0, bestLast = 0, bestCount = 0;
  std::size_t last = 0;
  for (std::size_t first = 0; first < times.size(); ++first) {
    last = std::max(last, first);
    while (last + 1 < times.size() && times[last + 1] - times[first] <= kClusterSpanMs) ++last;
    const std::size_t count = last - first + 1;
    // With times on days 0, 1, 30 and 31, the windows 0-1 and 30-31 both hold two, and the second
    // replaces the first because it ends later.
    if (count > bestCount || (count == bestCount && times[last] >= times[bestLast])) {
      bestFirst = first;
      bestLast = last;
      bestCount = count;
    }
  }
  return Trust{times[bestFirst], times[bestLast]};
}

bool isLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int daysInMonth(int y, int m) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && isLeap(y) ? 29 : kDays[m - 1];
}

}  // namespace

std::optional<double> readDateMs(const std::string& raw) {
  static const std::regex kForm(
      R"(^(\d{4})-(\d{2})-(\d{2})(?:[T ](\d{2}):(\d{2})(?::(\d{2})(?:\.(\d+))?)?)?\s*(Z|z|[+-]\d{2}:?\d{2})?$)");
  const std::string text = cleanText(raw, 64);
  std::smatch m;
  if (!std::regex_match(text, m, kForm)) return std::nullopt;
  const int year = std::stoi(m[1]);
  const int month = std::stoi(m[2]);
  const int day = std::stoi(m[3]);
  // The month is checked first because daysInMonth uses it as an array index.
  if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month)) return std::nullopt;
  const int hour = m[4].matched ? std::stoi(m[4]) : 0;
  const int minute = m[5].matched ? std::stoi(m[5]) : 0;
  const int second = m[6].matched ? std::stoi(m[6]) : 0;
  // 24:00:00 is accepted as the end of a day; the sum below turns it into midnight of the next
  // one.
  if (hour > 24 || minute > 59 || second > 59 || (hour == 24 && (minute || second))) return std::nullopt;
  double fractionMs = 0;
  if (m[7].matched) {
    // Only whole milliseconds are kept, scaled by the digits present: ".5" gives 5 * 100 = 500,
    // ".1239" gives 123.
    const std::string digits = m[7].str().substr(0, 3);
    fractionMs = std::stod(digits) * std::pow(10.0, 3 - static_cast<int>(digits.size()));
  }
  double offsetMs = 0;
  if (m[8].matched && m[8].str() != "Z" && m[8].str() != "z") {
    const std::string zone = m[8].str();
    const int sign = zone[0] == '-' ? -1 : 1;
    const std::string digits = zone.substr(1);
    const int oh = std::stoi(digits.substr(0, 2));
    // Taking the last two digits reads both "+0530" and "+05:30" as 30 minutes.
    const int om = std::stoi(digits.substr(digits.size() - 2));
    if (oh > 23 || om > 59) return std::nullopt;
    offsetMs = sign * (oh * 3600000.0 + om * 60000.0);
  }
  if (!m[4].matched && m[8].matched) return std::nullopt;  // a zone needs a time
  const double days = static_cast<double>(daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)));
  // The offset is subtracted to reach UTC: 10:00 at +02:00 becomes 08:00.
  return days * 86400000.0 + hour * 3600000.0 + minute * 60000.0 + second * 1000.0 + fractionMs - offsetMs;
}

std::optional<double> readCaptureTimeMs(const std::string& raw) {
  static const std::regex kTimeOfDay(R"(^(\d{2}):(\d{2}):(\d{2})(?:\.(\d{1,6}))?$)");
  auto begin = raw.find_first_not_of(" \t\r\n\f\v");
  if (begin == std::string::npos) return std::nullopt;
  auto end = raw.find_last_not_of(" \t\r\n\f\v");
  const std::string text = raw.substr(begin, end - begin + 1);
  std::smatch m;
  if (std::regex_match(text, m, kTimeOfDay)) {
    const int h = std::stoi(m[1]), mi = std::stoi(m[2]), s = std::stoi(m[3]);
    if (h < 24 && mi < 60 && s < 60) {
      double fraction = 0;
      // Digits keep their decimal place, so ".25" gives 250 ms and ".123456" gives 123.456 ms.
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
  // In name order both maps stay empty, so each start below falls back to the device's cursor.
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
    // The fallback of one second keeps the cursor moving, so files without a usable duration still
    // get separate starts.
    const double durationSec =
        row.durationSec && std::isfinite(*row.durationSec) && *row.durationSec > 0 ? *row.durationSec : 1.0;
    double requested = cursor;
    auto t = trust.find(row.deviceId);
    // A time outside the window is ignored, and the file then directly follows the previous one of
    // its device.
    if (times[i] && t != trust.end() && *times[i] >= t->second.originMs && *times[i] <= t->second.endMs) {
      requested = std::max(0.0, (*times[i] - t->second.originMs) / 1000.0);
    }
    // With 60-second files recorded at 10:00:00, 10:00:30 and 10:05:00, the starts are 0, 60 and
    // 300: the second asks for 30 but has to wait for the cursor.
    const double start = std::max(requested, cursor);
    starts[i] = start;
    cursor = start + durationSec;
  }
  return starts;
}

}  // namespace corvanite::folder_ingest
