// The `scan` command: inventories the job's roots, streams throttled progress
// lines, keeps a compact copy of the report in the runtimes folder's `jobs`
// and answers with its path and the inventory summary.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <unistd.h>

#include "engine/base/failure.h"
#include "engine/base/json-writer.h"
#include "engine/cli/cli-commands.h"
#include "engine/media/ffmpeg-tools.h"
#include "engine/media/folder-ingest-report.h"
#include "engine/media/probe-memo.h"
#include "engine/timeline/timeline-progress.h"

namespace corvanite::cli {
namespace {

namespace fs = std::filesystem;

// Least time between two progress lines, the first and the final ones excepted.
constexpr std::int64_t kProgressGapMs = 60;

// The token a termination signal sets; lock-free, so safe in a handler.
std::atomic<CancelToken*> gSignalToken{nullptr};

// Does no more than one atomic load and one atomic store, since a handler may interrupt the
// program anywhere, even inside an allocation.
void onTerminate(int) {
  if (CancelToken* token = gSignalToken.load()) token->cancelled.store(true);
}

void cancelOnTerminationSignals(const std::shared_ptr<CancelToken>& token) {
  static_assert(std::atomic<bool>::is_always_lock_free);
  // Stored before the handlers are installed, so the first signal caught already finds the token.
  gSignalToken.store(token.get());
  struct sigaction action {};
  action.sa_handler = onTerminate;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);
}

// Entries that are not strings become text rather than being dropped: null gives "null" and 42
// gives "42".
std::string rootText(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return "null";
  return toJsonText(value);
}

// A missing or non-array `roots` gives an empty list, as does one of empty strings only; runScan
// turns that into NO_ROOTS.
std::vector<std::string> rootsOf(const Json& job) {
  std::vector<std::string> roots;
  auto it = job.find("roots");
  if (it == job.end() || !it->is_array()) return roots;
  for (const Json& element : *it) {
    std::string text = rootText(element);
    if (!text.empty()) roots.push_back(std::move(text));
  }
  return roots;
}

std::int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The mask keeps 24 bits, so the text is exactly six digits and fits the buffer with its
// terminator.
std::string randomHex6() {
  std::random_device device;
  char buf[8];
  std::snprintf(buf, sizeof buf, "%06x", static_cast<unsigned>(device() & 0xffffffu));
  return buf;
}

// Writes the report copy; a partial file is removed when writing fails.
fs::path writeReportCopy(const fs::path& runtimesRoot, const Json& report) {
  const fs::path jobs = runtimesRoot / "jobs";
  fs::create_directories(jobs);
  // Time, process id and random digits together keep runs sharing this folder from choosing the
  // same name.
  const fs::path file = jobs / ("inventory-" + std::to_string(nowMs()) + "-" + std::to_string(::getpid()) + "-" +
                                randomHex6() + ".json");
  const std::string text = toJsonText(report);
  // O_EXCL makes an existing name an error, so an earlier report is never overwritten.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    // errno is saved at once, because building the message may change it.
    const int err = errno;
    throw CodedError(errnoCode(err), "cannot write " + file.string() + ": " + std::strerror(err));
  }
  const char* p = text.data();
  std::size_t left = text.size();
  // write may take only part of the text, so the loop moves on by what was accepted; an
  // interrupted call is simply repeated.
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write of 0 bytes sets no errno, so it is reported as EIO instead of looping forever.
      const int err = n < 0 ? errno : EIO;
      ::close(fd);
      ::unlink(file.c_str());
      throw CodedError(errnoCode(err), "cannot write " + file.string() + ": " + std::strerror(err));
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  // Some file systems report a failed write only at close, so the copy counts as written only once
  // this succeeds.
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(file.c_str());
    throw CodedError(errnoCode(err), "cannot write " + file.string() + ": " + std::strerror(err));
  }
  return file;
}

}  // namespace

// Control runs from the roots through the scan to the saved copy, and the result line is built
// last, so a reported path always names a fully written file. Failures on the way leave as a
// CodedError or another exception, except for empty roots, where die ends the process.
Json runScan(CommandContext& context) {
  const std::vector<std::string> roots = rootsOf(context.job);
  if (roots.empty()) die(context, "NO_ROOTS", "");

  auto token = std::make_shared<CancelToken>();
  // Set up before the scan starts, so SIGTERM or SIGINT sets the token the scan is given instead
  // of killing the process outright.
  cancelOnTerminationSignals(token);

  folder_ingest::ScanOptions options;
  options.cacheRoot = context.runtimesRoot / "inventory-cache";
  // The sync's analysis reads what the scan's probes said instead of asking again.
  options.probeMemoFolder = envelope::probeMemoFolder(context.runtimesRoot);
  options.ffprobePath = envelope::ffprobePath();
  options.cancelToken = token;
  std::int64_t lastWrittenMs = 0;
  bool written = false;
  // Captures this function's locals by reference, so it may be called only while runScan is still
  // running.
  options.onProgress = [&](const folder_ingest::ScanProgress& progress) {
    const std::int64_t now = nowMs();
    // With a line written at 1000 ms, an update at 1040 for 3 of 10 is skipped and one at 1060
    // goes out. The update that reaches the total passes whatever the gap, so the reader sees the
    // end.
    if (written && now - lastWrittenMs < kProgressGapMs && progress.completed < progress.total) return;
    written = true;
    lastWrittenMs = now;
    Json line;
    line["stage"] = "scan";
    line["done"] = progress.completed;
    line["total"] = progress.total;
    if (!progress.relativePath.empty()) line["file"] = progress.relativePath;
    line["cacheHit"] = progress.cacheHit;
    context.emit(line);
  };

  auto report = folder_ingest::scanMany(roots, options);
  if (!report) {
    const Failure& failure = report.failure();
    // The code stands in for an empty detail, so the error text is not blank.
    throw CodedError(failure.code, failure.detail.empty() ? failure.code : failure.detail);
  }
  // The copy holds the full report, while the result line carries only its path and a summary.
  const fs::path copy = writeReportCopy(context.runtimesRoot, *report);

  Json result;
  result["result"] = true;
  result["reportPath"] = copy.string();
  result["inventory"] = toJson(timeline::readInventorySummary(*report));
  return result;
}

}  // namespace corvanite::cli
