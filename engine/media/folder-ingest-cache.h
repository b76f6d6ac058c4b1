// The inventory's files under its cache folder: the probe cache of one
// scanned folder (what classification said of each file, so a second scan
// reads only file statuses) and the report cache (the latest report of a
// folder or set of folders, written for people and tools, never read back).
//
// Files are written whole under a temporary name in the target folder
// (".inventory-" / ".report-" + pid + "-" + 12 hex digits + ".tmp", created
// exclusively with 0600, flushed, renamed over the target; removed on every
// failure). Folders are created with 0700. Write failures are returned as
// `Failure` with the errno code; a damaged, foreign or stale probe cache
// (other folder, other schema, other ffprobe) reads as empty.
//
// Only facts about a file are cached: an entry whose probe never really ran
// (tool missing, killed by a limit or a signal) or whose file could not be
// opened for lack of permission is not stored, so fixing the environment is
// enough for the next scan to look again.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "engine/base/failure.h"
#include "engine/base/json-writer.h"
#include "engine/base/process-runner.h"
#include "engine/media/folder-ingest.h"

namespace corvanite::folder_ingest {

inline constexpr int kProbeCacheSchema = 3;  // 3: Broadcast-WAV time reference

// First 32 hex digits of sha256(text).
std::string cacheKey(std::string_view text);
std::filesystem::path probeCachePath(const std::filesystem::path& cacheRoot, const std::string& absoluteRoot);
// One folder: its path; several: their paths joined with one zero character.
std::filesystem::path reportCachePath(const std::filesystem::path& cacheRoot,
                                      const std::vector<std::string>& absoluteRoots);

// Whether `file` lies inside `root` (lexically; a path on another root is outside).
bool liesInside(const std::filesystem::path& file, const std::filesystem::path& root);

// Creates a folder and its parents with 0700 (existing ones are left as they are).
std::optional<Failure> makePrivateFolder(const std::filesystem::path& folder);

// Writes `content` through a temporary file named `prefix` + pid + "-" + 12 hex + ".tmp".
std::optional<Failure> writeCacheFile(const std::filesystem::path& target, std::string_view content,
                                      const std::string& prefix);

// Identity of the ffprobe in use: {path (resolved), size, mtimeMs}. A changed
// tool reads a different identity, which invalidates the probe cache.
Json toolIdentity(const std::string& ffprobePath);

// Records the ffprobe runs of a scan: how many started and which files'
// probes ended for a reason outside the file (not started, time or output
// limit, killed by a signal, cancelled). Thread-safe.
class ProbeRunRecorder : public ProcessRunner {
 public:
  explicit ProbeRunRecorder(ProcessRunner& inner) : inner_(inner) {}
  ProcessResult run(const ProcessRequest& request) override;
  bool environmentalFailure(const std::string& absolutePath) const;
  std::uint64_t started() const { return started_.load(); }

 private:
  ProcessRunner& inner_;
  mutable std::mutex mutex_;
  std::unordered_set<std::string> environmental_;
  std::atomic<std::uint64_t> started_{0};
};

// Whether a freshly classified entry is a fact worth caching.
bool isCacheable(const InventoryEntry& entry, const ProbeRunRecorder* recorder);

// The probe cache of one folder, shared by the scan's workers. Writes are
// serialised and each writes a snapshot taken under the same lock, so an
// older snapshot is never renamed over a newer one. The file is rewritten at
// most every `interval` or every `batch` new entries, and on `flush(true)`.
class ProbeCache {
 public:
  ProbeCache(std::filesystem::path file, std::string absoluteRoot, Json tool);

  // Reads the file; anything but a matching cache leaves it empty.
  void load();
  // A copy of the cached entry whose signature matches, else nullopt.
  std::optional<InventoryEntry> lookup(const std::string& relativePath, const std::string& signature) const;
  void put(const std::string& relativePath, const InventoryEntry& entry);
  // Writes when there are unwritten entries and (`force`, or the batch or
  // interval is reached).
  std::optional<Failure> flush(bool force);

  std::uint64_t writes() const { return writes_.load(); }          // files written
  std::uint64_t bytesWritten() const { return bytesWritten_.load(); }
  std::uint64_t entriesPut() const { return entriesPut_.load(); }
  const std::filesystem::path& file() const { return file_; }

  std::chrono::milliseconds interval{2000};
  std::size_t batch = 100;

 private:
  std::filesystem::path file_;
  std::string root_;
  Json tool_;
  mutable std::mutex dataMutex_;
  std::mutex writeMutex_;
  Json entries_ = Json::object();
  std::size_t pending_ = 0;
  std::chrono::steady_clock::time_point lastWrite_ = std::chrono::steady_clock::now();
  std::atomic<std::uint64_t> writes_{0};
  std::atomic<std::uint64_t> bytesWritten_{0};
  std::atomic<std::uint64_t> entriesPut_{0};
};

}  // namespace corvanite::folder_ingest
