/*
 * Works out where a media file's own time begins and expresses clip in points on that clock. Times
 * are exact fractions of a second in 64-bit integers, so long timecodes gather no rounding error.
 * A start is derived once per asset by `mediaStart`, and `clipStart` then adds each clip's in
 * point to it. Time texts that cannot be read and rows without usable timecode yield a default
 * `RationalTime` instead of a failure.
 */
#include "engine/export/fcpxml/fcpxml-media-start.h"

#include <charconv>
#include <cmath>
#include <numeric>

#include "engine/export/fcpxml/fcpxml-finalcut.h"

namespace corvanite::fcpxml {
namespace {

bool wholeNumber(std::string_view s, std::int64_t& out) {
  if (s.empty()) return false;
  // The number must fill the whole text and fit 64 bits, so "12x" is refused.
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size();
}

RationalTime reduced(std::int64_t num, std::int64_t den) {
  if (den < 0) num = -num, den = -den;
  const std::int64_t g = std::gcd(num, den);
  return g > 1 ? RationalTime{num / g, den / g} : RationalTime{num, den};
}

}  // namespace

RationalTime parseTimeText(std::string_view text) {
  if (text.size() < 2 || text.back() != 's') return {};
  text.remove_suffix(1);
  const std::size_t slash = text.find('/');
  std::int64_t a = 0, b = 1;
  if (slash == std::string_view::npos) return wholeNumber(text, a) ? RationalTime{a, 1} : RationalTime{};
  if (!wholeNumber(text.substr(0, slash), a) || !wholeNumber(text.substr(slash + 1), b) || b == 0) return {};
  return reduced(a, b);
}

std::string timeText(RationalTime t) {
  if (t.num == 0) return "0s";
  if (t.den == 1) return std::to_string(t.num) + "s";
  return std::to_string(t.num) + "/" + std::to_string(t.den) + "s";
}

RationalTime add(RationalTime a, RationalTime b) {
  // 1/25 + 1/30 meet at 150: 6/150 + 5/150 = 11/150.
  const std::int64_t l = std::lcm(a.den, b.den);
  return reduced(a.num * (l / a.den) + b.num * (l / b.den), l);
}

namespace {

RationalTime bwfStart(const ExportRow& row, double sequenceFps) {
  if (row.micPiece || !row.timeReferenceSamples || *row.timeReferenceSamples < 0 || !row.sampleRate ||
      !std::isfinite(sequenceFps) || sequenceFps < 1)
    return {};
  const double rate = *row.sampleRate;
  if (!std::isfinite(rate) || rate < 1 || rate > 1e6 || std::floor(rate) != rate) return {};
  const RationalTime frame = parseTimeText(finalcut::frameDuration(sequenceFps));
  // Whole frames before the first sample: reference / rate / (num / den) s,
  // in integers (a day at 192 kHz times 1,000,000 stays far below 2^63).
  const auto samplesPerSecond = static_cast<std::int64_t>(rate);
  // At 48000 Hz and 25 fps, reference 100000 gives 52.08, cut to 52 frames, so the start is 52/25
  // s.
  const std::int64_t frames = (*row.timeReferenceSamples * frame.den) / (samplesPerSecond * frame.num);
  return reduced(frames * frame.num, frame.den);
}

}  // namespace

// Sound has no frame rate and uses the sequence's; pictures use their own, so 90000 frames at 25
// give 3600 s.
RationalTime mediaStart(const ExportRow& row, double sequenceFps) {
  if (row.kind == "audio") return bwfStart(row, sequenceFps);
  if (!row.timecodeFrames || !row.fps || !std::isfinite(*row.fps) || *row.fps < 1) return {};
  const RationalTime frame = parseTimeText(finalcut::frameDuration(*row.fps));
  return reduced(*row.timecodeFrames * frame.num, frame.den);
}

std::string clipStart(RationalTime start, std::string_view inPointText) {
  return timeText(add(start, parseTimeText(inPointText)));
}

}  // namespace corvanite::fcpxml
