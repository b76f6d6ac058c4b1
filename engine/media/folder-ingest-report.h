// The inventory's entry points: `scan` (one folder, or chosen files of one
// folder) and `scanMany` (the folders and files a user dropped or picked),
// each giving the `InventoryReport` (schema "corvanite-sync-folder-inventory",
// version 1) as JSON with its keys in report order.
//
// A scan walks the folder, classifies every file on a pool of probe workers
// (a file whose signature matches the folder's probe cache is taken from the
// cache without being opened), sorts the entries in natural path order,
// drops copies and proxies, groups devices, days and sessions, and writes the
// report cache. Several roots are scanned two at a time and merged with
// "NN-<folder>/" prefixes; devices proven apart in each folder stay apart.
//
// Failures (`Failure`, code as detail unless said): "FOLDER_UNREADABLE" (a
// given path or picked file has no readable status), "FOLDER_UNSAFE" (a root
// is a link or not a folder, a picked name is not a bare file name, no root
// or more than 5,000), "CACHE_INSIDE_SOURCE" (the probe cache would lie in a
// scanned folder), "CANCELLED" (the token was set), and the errno code of a
// cache file that could not be written. Per-file problems never fail a scan.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/base/failure.h"
#include "engine/base/folder-ingest-entry.h"
#include "engine/base/json-writer.h"
#include "engine/base/process-runner.h"

namespace corvanite::folder_ingest {

inline constexpr const char* kInventorySchema = "corvanite-sync-folder-inventory";
inline constexpr int kInventoryVersion = 1;
inline constexpr std::size_t kMaxRoots = 5000;

// One call per finished file. Several roots add `rootIndex` and `roots`, and
// sum `completed`/`total` over the folders that have reported so far.
struct ScanProgress {
  std::size_t completed = 0;
  std::size_t total = 0;
  std::string relativePath;
  bool cacheHit = false;
  std::optional<std::size_t> rootIndex;
  std::optional<std::size_t> roots;
};

struct ScanOptions {
  std::filesystem::path cacheRoot;   // the runtimes folder's "inventory-cache"
  std::string ffprobePath;           // empty: the resolved tool
  // Where ffprobe's answers are kept for the sync (probe-memo.h); empty: not kept.
  std::filesystem::path probeMemoFolder;
  std::shared_ptr<CancelToken> cancelToken;  // set by a caller to stop; set by a failing runner
  // Called one at a time (never concurrently), from worker threads.
  std::function<void(const ScanProgress&)> onProgress;
  ProcessRunner* runner = nullptr;   // null: the system runner
  // Only for `scan`: inventory exactly these bare file names of the folder.
  std::optional<std::vector<std::string>> onlyFiles;
};

// Counters a caller may read after a scan (benchmarks, tests).
struct ScanCounters {
  std::uint64_t probesStarted = 0;
  std::uint64_t cacheFileWrites = 0;
  std::uint64_t cacheBytesWritten = 0;
};

Expected<Json> scan(const std::string& root, const ScanOptions& options, ScanCounters* counters = nullptr);
Expected<Json> scanMany(const std::vector<std::string>& roots, const ScanOptions& options,
                        ScanCounters* counters = nullptr);

// The report's `summary` of its entries.
Json summarizeEntries(const std::vector<InventoryEntry>& entries);

}  // namespace corvanite::folder_ingest
