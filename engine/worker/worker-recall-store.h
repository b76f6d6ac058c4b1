// Recall peaks kept between runs, so that a sync of unchanged files reads
// what an earlier run measured instead of correlating the clips again.
//
// One entry per measured pair in the envelope cache's "recall" folder, named
// by the SHA-1 of its key text plus ".peak"; the key text names both files as
// the analysis keys them (path, modification time, size, settings) and how
// the recall measures, so a changed file or setting names another entry.
// Content: one JSON line {v, key, peak}, the peak's numbers as the bits of
// their doubles (a hit answers exactly what was measured, -0 and infinities
// included), or null when the pair gave no peak. An entry that cannot be
// read, or whose version, key or numbers do not hold, is a miss (a damaged one
// is deleted); writing is best effort. Nothing here throws.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "engine/core/recall.h"

namespace corvanite::worker {

inline constexpr const char* kRecallStoreFolder = "recall";
inline constexpr const char* kRecallEntryExtension = ".peak";

// What a pair measured: a peak, or none found.
using MeasuredPeak = std::optional<recall::ClipPeak>;

std::string encodeRecallEntry(const std::string& keyText, const MeasuredPeak& peak);
// The entry's peak when it is whole and holds `keyText`; nothing otherwise.
std::optional<MeasuredPeak> parseRecallEntry(std::string_view bytes, const std::string& keyText);

class RecallStore {
 public:
  // Empty runtimes folder: keeps nothing.
  explicit RecallStore(const std::filesystem::path& runtimesRoot);

  const std::filesystem::path& folder() const { return folder_; }
  std::filesystem::path entryPath(const std::string& keyText) const;
  // Nothing on a miss. The first call of a run prunes the folder as the
  // envelope cache prunes its own (at most once a day).
  std::optional<MeasuredPeak> get(const std::string& keyText) const;
  void put(const std::string& keyText, const MeasuredPeak& peak) const;

 private:
  std::filesystem::path folder_;
  mutable bool pruned_ = false;
};

}  // namespace corvanite::worker
