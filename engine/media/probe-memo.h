// What ffprobe said of a media file, kept on disk so that a later process on
// the same unchanged file starts no ffprobe of its own: the scan and a tempo
// copy's check keep their whole answers; the sync's analysis, a copy's look
// at its source and the export's leads read them.
//
// An entry is the tool's JSON text as it printed it, named by the SHA-256 of
// "p1|tool identity|path|signature" + ".probe" (the signature is the file's
// size and modification and change times, taken before the probe ran; the
// identity the resolved ffprobe's path, size and time), so a changed file or
// another ffprobe reads as a miss. Entries live in "probes" in the envelope
// cache's folder and age out with it. Every failure to write, read or prune
// is a miss; nothing here throws. Safe from several threads and processes
// (entries are replaced by rename).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace corvanite::envelope {

inline constexpr const char* kProbesFolderName = "probes";

// Where the answers live under a runtimes folder.
std::filesystem::path probeMemoFolder(const std::filesystem::path& runtimesRoot);

class ProbeMemo {
 public:
  // Empty folder: "probes" in the runtimes folder's envelope cache. `ffprobe`
  // is the tool the answers come from (empty: the one found on the path).
  ProbeMemo(std::filesystem::path folder, const std::string& ffprobe);

  const std::filesystem::path& folder() const { return folder_; }

  // The kept answer for the file as it is now, else nothing.
  std::optional<std::string> recall(const std::filesystem::path& media) const;
  // Keeps `probeJson` for the file as it was at `signature` (fileSignature,
  // taken before the probe started).
  void remember(const std::filesystem::path& media, const std::string& signature,
                std::string_view probeJson) const;
  // At most once a day: entries unread for 90 days and the oldest beyond
  // 256 MiB are deleted.
  void prune() const;

 private:
  std::filesystem::path entryPath(const std::filesystem::path& media, const std::string& signature) const;

  std::filesystem::path folder_;
  std::string tool_;  // the identity text
};

}  // namespace corvanite::envelope
