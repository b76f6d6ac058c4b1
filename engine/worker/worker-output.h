// The sync worker's lines: one JSON object per line on standard output,
// each stamped with the job id and `tMs` (milliseconds, with a fraction,
// since the worker read its manifest, from a monotonic clock).
//
// `ProgressSink` is the seam the worker's stages write their stage lines to:
// `WorkerOutput` writes them out, tests record them.
#pragma once

#include <chrono>
#include <string>

#include "engine/base/json-writer.h"
#include "engine/base/line-writer.h"

namespace corvanite::worker {

class ProgressSink {
 public:
  virtual ~ProgressSink() = default;
  // {stage, ...fields}
  virtual void stage(const std::string& stage, const Json& fields) = 0;
  void stage(const std::string& name) { stage(name, Json::object()); }
};

class WorkerOutput : public ProgressSink {
 public:
  explicit WorkerOutput(std::string jobId)
      : jobId_(std::move(jobId)), start_(std::chrono::steady_clock::now()) {}

  // Writes `fields` after the stamp.
  void write(const Json& fields);
  using ProgressSink::stage;
  void stage(const std::string& stage, const Json& fields) override;
  // An error line is the worker's last; the caller exits with 1.
  void error(const std::string& text, const std::string& code, const Json& fields = Json::object());

 private:
  std::string jobId_;
  std::chrono::steady_clock::time_point start_;
  LineWriter out_;
};

}  // namespace corvanite::worker
