// The on-disk envelope cache: one entry per media file and settings.
//
// An entry is named by the SHA-1 of its key text ("a8|path|mtime ms|size|
// sampleRate|hopMs|windowMs|low-high|channel mode") plus ".env"; touching the
// file or changing a setting changes the name, and stale entries age out.
// Content: one compact JSON header line (version 2), a line feed, then the
// onset and timbre as little-endian 32-bit floats. A no-audio verdict is a
// header with `noAudio` and no body. Every failure to read, write or prune
// degrades to a miss (a damaged entry is deleted and decoded again); nothing
// here throws or fails a caller. Entries are replaced by rename, so readers in
// other processes see a whole old or a whole new entry.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/envelope-analysis.h"
#include "engine/base/envelope.h"

namespace corvanite::envelope {

inline constexpr const char* kAnalysisVersion = "a8";
inline constexpr const char* kCacheFolderName = "envelope-cache";
inline constexpr const char* kPruneStamp = ".last-prune";

// One entry: the analysis, or the verdict that the file has no audio.
struct CacheEntry : Analysis {
  bool noAudio = false;
};

// "sha256:" + hex over the onset bytes then the timbre bytes (little-endian).
std::string analysisFingerprint(const std::vector<float>& onset,
                                const std::optional<std::vector<float>>& timbre);

// The key text of a file's entry, or nothing when its status cannot be read.
std::optional<std::string> cacheKeyText(const std::filesystem::path& mediaPath,
                                        const EnvelopeSettings& settings);
// SHA-1 of the key text + ".env".
std::string entryFileName(const std::string& keyText);

std::string encodeEntry(const CacheEntry& entry);

enum class EntryVerdict {
  usable,   // entry holds the content
  foreign,  // a version this build does not read: leave it alone
  damaged,  // delete it
};
struct ParsedEntry {
  EntryVerdict verdict = EntryVerdict::damaged;
  CacheEntry entry;
};
ParsedEntry parseEntry(std::string_view bytes);

struct RetentionLimits {
  std::chrono::hours stampAge{24};
  std::chrono::hours tempAge{24};
  std::chrono::hours unreadAge{24 * 90};
  std::uintmax_t capBytes = std::uintmax_t{2} << 30;          // 2 GiB
  std::uintmax_t targetBytes = (std::uintmax_t{3} << 30) / 2;  // 1.5 GiB
};

// The retention pass of a cache folder: at most once per `stampAge` (stamp
// ".last-prune"), temporaries (".tmp" in the name) older than `tempAge`, files
// ending in `extension` unread for `unreadAge`, then the oldest of those
// beyond `capBytes` down to `targetBytes`. Other names are never touched;
// every failure is ignored.
void pruneCacheFolder(const std::filesystem::path& folder, const std::string& extension,
                      const RetentionLimits& limits);

class EnvelopeCache {
 public:
  // Empty folder: the runtimes folder's `envelope-cache`.
  explicit EnvelopeCache(std::filesystem::path folder = {});

  const std::filesystem::path& folder() const { return folder_; }
  std::optional<std::filesystem::path> entryPath(const std::filesystem::path& mediaPath,
                                                 const EnvelopeSettings& settings) const;

  // The entry's content, the no-audio verdict, or nothing on a miss. A hit
  // refreshes the entry's times so that retention measures use.
  std::optional<CacheEntry> read(const std::filesystem::path& mediaPath,
                                 const EnvelopeSettings& settings) const;
  // Best effort; a failure costs one decode next time.
  void write(const std::filesystem::path& mediaPath, const EnvelopeSettings& settings,
             const CacheEntry& entry) const;
  // The stream position the entry's header names (0 ... 63), else nothing.
  std::optional<int> cachedAudioStream(const std::filesystem::path& mediaPath,
                                       const EnvelopeSettings& settings) const;
  // At most once a day: old temporaries, entries unread for 90 days, and the
  // oldest entries beyond the size cap are deleted.
  void prune(const RetentionLimits& limits = {}) const;

 private:
  std::filesystem::path folder_;
};

}  // namespace corvanite::envelope
