// Which of a run's engine lines go to the window now and which wait; no I/O
// and no clock here (times are milliseconds on any steady clock).
//
// A progress line is a JSON object with a `stage` text and a `progress` or
// `done` number, and no `result`, `error` or `partial`. One that comes
// within `gapMs` of the last progress passed is held, whatever its stage (the
// window shows only the latest, on its own clock); a later one replaces it.
// The held line goes when the gap has passed (`due`), or right before any
// other line, so every other line (a result, an error, peaks) passes at
// once, in order, after the progress that came before it. `flush` hands over
// what is held, whatever the time.
//
//   (gapMs 250)
//   t=0   align 0.10 -> passed      t=100 align 0.20 -> held
//   t=200 match 0.30 -> held (0.20 dropped)
//   t=250 due        -> match 0.30 passed
//   t=260 result     -> passed at once (nothing held)
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvanite::shell {

// Half the window's progress clock (a second): a value it shows is at most
// this old, and no line is passed that it would not show.
inline constexpr std::int64_t kProgressGapMs = 500;

// The stage of a progress line, or nothing for any other line.
std::optional<std::string> progressStageOf(std::string_view line);

class ProgressCoalescer {
 public:
  explicit ProgressCoalescer(std::int64_t gapMs = kProgressGapMs) : gapMs_(gapMs) {}

  // The lines to pass now, in order, for `line` arriving at `nowMs`.
  std::vector<std::string> offer(std::string line, std::int64_t nowMs);
  // The held line once its time has come, else nothing.
  std::optional<std::string> due(std::int64_t nowMs);
  // When the held line falls due; nothing while none is held.
  std::optional<std::int64_t> dueAtMs() const;
  // The held line, whatever the time.
  std::optional<std::string> flush();

 private:
  std::int64_t gapMs_;
  std::optional<std::string> held_;
  std::optional<std::int64_t> lastPassedMs_;  // of the last progress passed
};

}  // namespace corvanite::shell
