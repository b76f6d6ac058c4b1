/*
 * Keeps probe output as one file per media file, tool and signature, so a lookup is a hash and a
 * read with no index to maintain. `remember` and `recall` meet only through the name `entryPath`
 * builds. A changed signature therefore needs no invalidation: the old entry is no longer found
 * and waits for `prune`.
 */
#include "engine/media/probe-memo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/base/atomic-file.h"
#include "engine/base/hashing.h"
#include "engine/base/runtimes.h"
#include "engine/media/envelope-cache.h"
#include "engine/media/envelope-probe.h"
#include "engine/media/folder-ingest-cache.h"

namespace corvanite::envelope {

namespace fs = std::filesystem;

namespace {

constexpr const char* kExtension = ".probe";

RetentionLimits memoRetention() {
  RetentionLimits limits;
  limits.capBytes = std::uintmax_t{256} << 20;
  limits.targetBytes = std::uintmax_t{192} << 20;
  return limits;
}

}  // namespace

fs::path probeMemoFolder(const fs::path& runtimesRoot) { return runtimesRoot / kCacheFolderName / kProbesFolderName; }

ProbeMemo::ProbeMemo(fs::path folder, const std::string& ffprobe)
    : folder_(folder.empty() ? probeMemoFolder(runtimes::runtimesRoot()) : std::move(folder)),
      tool_(toJsonText(folder_ingest::toolIdentity(ffprobe))) {}

// The "p1|" prefix is part of the hashed text, so changing it puts all earlier entries out of
// reach.
fs::path ProbeMemo::entryPath(const fs::path& media, const std::string& signature) const {
  return folder_ / (sha256Hex("p1|" + tool_ + "|" + media.string() + "|" + signature) + kExtension);
}

// Takes the signature afresh from the disk, so an answer kept for an earlier state of the file has
// another name and misses.
std::optional<std::string> ProbeMemo::recall(const fs::path& media) const {
  try {
    const std::string signature = fileSignature(media);
    if (signature == "missing") return std::nullopt;
    const fs::path entry = entryPath(media, signature);
    auto text = readFileText(entry);
    if (!text || text->empty()) return std::nullopt;
    // Retention measures use, not write age.
    ::utimensat(AT_FDCWD, entry.c_str(), nullptr, 0);
    return std::move(*text);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The signature must predate the probe: if the file changes while the probe runs, the answer is
// filed under the old state and the new file does not pick it up.
void ProbeMemo::remember(const fs::path& media, const std::string& signature, std::string_view probeJson) const {
  if (signature == "missing" || probeJson.empty()) return;
  try {
    std::error_code ec;
    fs::create_directories(folder_, ec);
    const fs::path entry = entryPath(media, signature);
    AtomicWriteOptions options;
    // A torn entry is text that no longer parses, which reads as a miss: no
    // flush needed. Tags may name people and places: the owner's only.
    options.flush = false;
    options.mode = 0600;
    (void)writeFileAtomic(entry, probeJson, options);
  } catch (const std::exception&) {
    // A memo never breaks a probe.
  }
}

void ProbeMemo::prune() const { pruneCacheFolder(folder_, kExtension, memoRetention()); }

}  // namespace corvanite::envelope
