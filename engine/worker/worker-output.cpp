/*
 * Builds each output line as one JSON object and hands it to the line writer. Stage and error
 * lines are put together first and then pass through `write`, which adds the job id and the
 * elapsed time.
 */
#include "engine/worker/worker-output.h"

namespace corvanite::worker {

void WorkerOutput::write(const Json& fields) {
  Json line;
  line["jobId"] = jobId_;
  line["tMs"] = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start_).count();
  if (fields.is_object()) {
    // Fields are copied in after the stamp, so one named `jobId` or `tMs` replaces it.
    for (auto it = fields.begin(); it != fields.end(); ++it) line[it.key()] = it.value();
  }
  out_.write(line);
}

void WorkerOutput::stage(const std::string& stage, const Json& fields) {
  Json line;
  line["stage"] = stage;
  if (fields.is_object()) {
    for (auto it = fields.begin(); it != fields.end(); ++it) line[it.key()] = it.value();
  }
  write(line);
}

void WorkerOutput::error(const std::string& text, const std::string& code, const Json& fields) {
  Json line;
  line["error"] = text;
  line["code"] = code;
  if (fields.is_object()) {
    for (auto it = fields.begin(); it != fields.end(); ++it) line[it.key()] = it.value();
  }
  write(line);
}

}  // namespace corvanite::worker
