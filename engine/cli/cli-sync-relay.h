// What the sync command makes of its worker's standard output.
//
// `WorkerRelay` takes the output in pieces as it arrives, splits it at LF
// and sorts each complete line: the first line with a set `result` is kept
// (not relayed), else a line with a set `error` is kept as the failure (a
// failure never replaces a result already received), else a line with a set
// `stage` is mapped to a label and a progress value that never goes back and
// handed to `emit`. Blank lines, lines that are not JSON objects and text
// after the last LF are ignored.
//
// `failureSourceIds` walks a failure's `detail` (objects and lists, at most
// six levels below it) for fields `i`, `j`, `sourceId` or `id` whose value
// names a known source, in the order found.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/json-writer.h"
#include "engine/timeline/timeline-progress.h"

namespace corvanite::cli {

class WorkerRelay {
 public:
  explicit WorkerRelay(std::function<void(const Json&)> emit) : emit_(std::move(emit)) {}

  void consume(std::string_view chunk);

  const std::optional<Json>& result() const { return result_; }
  const std::optional<Json>& failure() const { return failure_; }

 private:
  void line(const std::string& text);

  std::function<void(const Json&)> emit_;
  timeline::ProgressForwarder forwarder_;
  std::string pending_;
  std::optional<Json> result_;
  std::optional<Json> failure_;
};

// A JavaScript-style truth test of a field: present and not false, null, 0,
// NaN or empty text.
bool isSet(const Json& record, const char* key);

std::vector<std::string> failureSourceIds(const Json& detail, const std::set<std::string>& sourceIds);

}  // namespace corvanite::cli
