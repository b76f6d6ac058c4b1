/*
 * Turns a frame count into a clock text by wrapping it into one day, then, for drop-frame, adding
 * back the skipped frame numbers so that plain division by the rate gives the fields.
 */
#include "engine/base/timecode.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

#include "engine/base/rounding.h"

namespace corvanite::timecode {

std::string formatFrames(double frames, double nominalRate, bool dropFrame) {
  std::int64_t n = std::isfinite(nominalRate) ? jsRoundToInt(nominalRate) : 1;
  if (n < 1) n = 1;
  const std::int64_t d = (dropFrame && (n == 30 || n == 60)) ? n / 15 : 0;
  const std::int64_t perMinute = n * 60 - d;
  const std::int64_t perTenMinutes = n * 600 - 9 * d;
  const std::int64_t perDay = (n * 3600 - 54 * d) * 24;

  // fmod comes first so a huge count still fits the integer; rounding can then land on perDay
  // itself, which the next line turns to 0.
  std::int64_t f = std::isfinite(frames) ? jsRoundToInt(std::fmod(frames, double(perDay))) : 0;
  f %= perDay;
  if (f < 0) f += perDay;

  if (d > 0) {
    const std::int64_t blocks = f / perTenMinutes;
    const std::int64_t rest = f % perTenMinutes;
    f += 9 * d * blocks;
    // At 30, d is 2 and perMinute 1798: frame 1800 gives (1800 - 2) / 1798 = 1, so f becomes 1802
    // and reads 00:01:00;02.
    if (rest >= d) f += d * ((rest - d) / perMinute);
  }
  const long long hh = f / (n * 3600);
  const long long mm = (f / (n * 60)) % 60;
  const long long ss = (f / n) % 60;
  const long long ff = f % n;
  char text[128];
  std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld%c%02lld", hh, mm, ss, d > 0 ? ';' : ':', ff);
  return text;
}

}  // namespace corvanite::timecode
