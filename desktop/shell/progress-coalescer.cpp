/*
 * Sorts each line into progress or other by its JSON members, then decides from two fields, the
 * held line and the time of the last progress passed, what goes out now. A line is held only after
 * some progress has passed, so `lastPassedMs_` is set whenever `held_` is, which `due` and
 * `dueAtMs` rely on when they dereference it.
 */
#include "desktop/shell/progress-coalescer.h"

#include "desktop/shell/engine-output.h"
#include "engine/base/json-depth.h"

namespace corvanite::shell {

std::optional<std::string> progressStageOf(std::string_view line) {
  // Most lines are told apart without parsing them (peaks lines are large).
  if (!mayHaveMember(line, "stage")) return std::nullopt;
  const Json value = parseOrDiscarded(line);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  const auto stage = value.find("stage");
  if (stage == value.end() || !stage->is_string()) return std::nullopt;
  if (value.contains("result") || value.contains("error") || value.contains("partial")) return std::nullopt;
  const auto number = [&](const char* key) {
    const auto it = value.find(key);
    return it != value.end() && it->is_number();
  };
  if (!number("progress") && !number("done")) return std::nullopt;
  return stage->get<std::string>();
}

std::vector<std::string> ProgressCoalescer::offer(std::string line, std::int64_t nowMs) {
  std::vector<std::string> out;
  if (!progressStageOf(line)) {
    if (held_) {
      out.push_back(std::move(*held_));
      held_.reset();
      // Passing the held line restarts the gap; the other line itself does not touch it.
      lastPassedMs_ = nowMs;
    }
    out.push_back(std::move(line));
    return out;
  }
  // With a gap of 500 and the last progress passed at 1000, a line at 1499 is held and one at 1500
  // passes.
  if (lastPassedMs_ && nowMs - *lastPassedMs_ < gapMs_) {
    held_ = std::move(line);  // a newer line replaces the one held, whatever its stage
    return out;
  }
  held_.reset();
  lastPassedMs_ = nowMs;
  out.push_back(std::move(line));
  return out;
}

std::optional<std::string> ProgressCoalescer::due(std::int64_t nowMs) {
  if (!held_ || nowMs < *lastPassedMs_ + gapMs_) return std::nullopt;
  lastPassedMs_ = nowMs;
  return flush();
}

std::optional<std::int64_t> ProgressCoalescer::dueAtMs() const {
  if (!held_) return std::nullopt;
  return *lastPassedMs_ + gapMs_;
}

std::optional<std::string> ProgressCoalescer::flush() {
  if (!held_) return std::nullopt;
  std::string line = std::move(*held_);
  held_.reset();
  return line;
}

}  // namespace corvanite::shell
