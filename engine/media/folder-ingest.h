// The inventory of one dropped folder: walk it without following links, give
// every file a decision (led by magic bytes and the streams ffprobe reports,
// not by the extension), fingerprint what is kept, and drop exact copies and
// proxies. Media files are opened read-only, never followed through a link,
// and never modified.
//
// Units: sizes in bytes, times in milliseconds since 1970-01-01 (`mtimeMs`),
// durations in seconds (`durationSec`). Relative paths use "/" separators.
//
// Failures: the walk never stops on an unreadable folder or entry (it lists a
// `WalkError`); every per-file problem becomes that file's decision (reason
// code); only a cancellation fails `classify`/`classifyRecords` ("CANCELLED").
// A file or folder name that is not valid UTF-8 cannot be carried as text: it
// gets no entry, is listed as a walk error with code "unsupported-name" (its
// own relative path, the bytes that are not UTF-8 written as "\xHH") and
// counted in `WalkResult::unsupportedNames`.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/failure.h"
#include "engine/base/folder-ingest-entry.h"
#include "engine/base/json-writer.h"
#include "engine/base/process-runner.h"

namespace corvanite::envelope {
class ProbeMemo;
}

namespace corvanite::folder_ingest {

// --- walk -------------------------------------------------------------------------

enum class WalkMark { Plain, Link, Special };

struct WalkRecord {
  std::string absolutePath;
  std::string relativePath;  // "/" separators, below the dropped folder
  std::uint64_t size = 0;    // link-level status
  double mtimeMs = 0;
  WalkMark mark = WalkMark::Plain;
};

inline constexpr const char* kDirectoryUnreadable = "DIRECTORY_UNREADABLE";
inline constexpr const char* kEntryUnreadable = "ENTRY_UNREADABLE";
inline constexpr const char* kUnsupportedName = "unsupported-name";

struct WalkError {
  std::string relativePath;  // "" for the dropped folder itself
  std::string code;          // kDirectoryUnreadable, kEntryUnreadable, kUnsupportedName
};

struct WalkResult {
  std::vector<WalkRecord> records;  // depth first, names in character-code order
  std::vector<WalkError> errors;
  std::size_t unsupportedNames = 0;
};

WalkResult listTree(const std::filesystem::path& root);

// Walk record of one entry by its own status (no link followed): the record
// of a picked file. Fails with the errno code when the status cannot be read.
Expected<WalkRecord> statRecord(const std::filesystem::path& absolutePath, const std::string& relativePath);

// --- entry --------------------------------------------------------------------------

std::string entryId(const std::string& relativePath);
std::string entrySignature(double size, double mtimeMs);

// --- classification -----------------------------------------------------------------

enum class SniffType { Unreadable, Image, Sidecar, Unknown };

struct SniffResult {
  SniffType type = SniffType::Unknown;
  std::string magic;            // "jpeg", "png", "webp", "xml", "extension", or ""
  std::size_t bytesRead = 0;    // at most 512
  bool mediaMagic = false;      // Unknown only: `mayBeMedia` of the bytes read
};

SniffResult sniff(const std::string& absolutePath, const std::string& relativePath);

// Whether a file's first bytes (up to 512) may open a media container or
// stream that ffprobe reads; false for text, documents and raw stills.
bool mayBeMedia(std::string_view head);

struct InspectOptions {
  std::string ffprobePath;                    // empty: the resolved tool
  std::shared_ptr<const CancelToken> cancelToken;
  ProcessRunner* runner = nullptr;            // null: the system runner
  std::chrono::milliseconds timeLimit{45000}; // child killed with SIGKILL past it
  std::size_t outputLimit = 4 * 1024 * 1024;  // bytes of JSON output
  // Where each answer is kept for the sync's analysis (none when null).
  const envelope::ProbeMemo* probeMemo = nullptr;
};

// One ffprobe run. Fails with "PROBE_FAILED" (detail: the run's message,
// cleaned, at most 300) or "CANCELLED".
Expected<ProbeSummary> defaultInspect(const std::string& absolutePath, const InspectOptions& options);

// Summary of a parsed ffprobe document (the pure half of defaultInspect).
ProbeSummary summarizeProbe(const Json& probe);

// Frame rate snapped to a standard rate (see .cpp); nullopt without a rate.
std::optional<double> standardRate(const Json& nominalRate, const Json& averageRate);

// SHA-256 over size text, 0, head (<= 64 KiB), 0, tail (<= 64 KiB). Fails
// with the errno code of the read. `bytesRead` (optional) receives the count.
Expected<std::string> sampleFingerprint(const std::string& absolutePath, std::uint64_t size,
                                        std::uint64_t* bytesRead = nullptr);

struct Timings {
  double probeMs = 0;
  double fingerprintMs = 0;
};

// Turns one walk record into an entry. Fails only with "CANCELLED".
Expected<InventoryEntry> classify(const WalkRecord& record, const InspectOptions& options, Timings& timings);

// Probe workers for one folder: the pool's worker count, held between 2 and 6.
int probeConcurrency();

struct PoolHooks {
  // A cached entry for a record (neither link nor special), or nullopt to classify it.
  std::function<std::optional<InventoryEntry>(const WalkRecord&)> lookup;
  // Called once per finished record, one call at a time.
  std::function<void(std::size_t index, const InventoryEntry& entry, bool cacheHit)> onEntry;
};

// Classifies records on `workers` threads; entry i belongs to record i
// whatever the finishing order. The first failure (or a set token) stops the
// other workers; fails with that failure or "CANCELLED".
Expected<std::vector<InventoryEntry>> classifyRecords(const std::vector<WalkRecord>& records,
                                                      const InspectOptions& options, int workers,
                                                      Timings& timings, const PoolHooks& hooks = {});

// Marks exact copies and proxies in place; entries in natural path order.
void deduplicate(std::vector<InventoryEntry>& entries);

// Sorts entries in natural path order (stable).
void sortNatural(std::vector<InventoryEntry>& entries);

// Name patterns (case-insensitive, relative path with "/").
bool isHiddenSystemPath(const std::string& relativePath);
bool hasMediaExtension(const std::string& relativePath);
bool hasSideFileExtension(const std::string& relativePath);
bool hasProjectExtension(const std::string& relativePath);
bool hasImageExtension(const std::string& relativePath);
bool isProxyName(const std::string& fileName);
bool isProxyFolder(const std::string& segment);
bool isCopyPath(const std::string& relativePath);
std::string proxyStem(const std::string& fileName);

}  // namespace corvanite::folder_ingest
