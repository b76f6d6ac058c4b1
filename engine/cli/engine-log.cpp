/*
 * Appends one JSON line per call to a log file, keeping no state or open handle between calls.
 * appendEngineLog stamps the record through isoTimeNow, adds the caller's fields, then opens,
 * writes and closes; a failure on the way ends the call without a report.
 */
#include "engine/cli/engine-log.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace corvanite {

std::string isoTimeNow() {
  using namespace std::chrono;
  const auto now = system_clock::now();
  // Only the part below a second is kept, as whole seconds are formatted separately: 1500 ms gives
  // 500.
  const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  const std::time_t seconds = system_clock::to_time_t(now);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(ms));
  return buf;
}

void appendEngineLog(const std::filesystem::path& runtimesRoot, const std::string& command, const Json& fields) {
  try {
    const auto folder = runtimesRoot / "logs";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    Json record;
    record["at"] = isoTimeNow();
    record["command"] = command;
    if (fields.is_object()) {
      // A field named at or command replaces the value set above.
      for (auto it = fields.begin(); it != fields.end(); ++it) record[it.key()] = it.value();
    }
    const std::string line = toJsonText(record) + "\n";
    const auto file = folder / "engine.log";
    // O_NOFOLLOW makes the open fail when engine.log itself is a symbolic link.
    int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return;
    // One write per record keeps concurrent appenders from interleaving.
    [[maybe_unused]] ssize_t n = ::write(fd, line.data(), line.size());
    ::close(fd);
  } catch (...) {
    // The log never changes the outcome of a run.
  }
}

}  // namespace corvanite
