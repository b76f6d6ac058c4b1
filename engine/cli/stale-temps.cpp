/*
 * Deletes temporary files whose names carry the id of a process that no longer runs. The public
 * sweeps choose folders and a rule for reading the owner from a name; sweepFolder walks a folder
 * and sweepOne decides on each entry. A file goes only when its name yields an owner and
 * processAlive denies that owner, so doubt on either point keeps it. The table of name patterns is
 * the one shared state, built once and then only read.
 */
#include "engine/cli/stale-temps.h"

#include <cerrno>
#include <csignal>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <string>
#include <unistd.h>

#include "engine/media/audio-correction.h"
#include "engine/media/envelope-cache.h"
#include "engine/media/envelope-samples.h"
#include "engine/media/solver-cache.h"
#include "engine/timeline/timeline-waveform.h"

namespace corvanite::cli {
namespace {

namespace fs = std::filesystem;

// Each form captures the process id as its first group.
const std::regex& form(int i) {
  // Positions in this table are used as numbers by the constants below and by temporaryOwner, so
  // inserting or moving a pattern means adjusting them.
  static const std::regex kForms[] = {
      std::regex(R"(^.+\.part-([0-9]+)-[0-9]+\.wav$)"),
      std::regex(R"(^\.(?:inventory|report)-([0-9]+)-[0-9a-f]{12}\.tmp$)"),
      std::regex(R"(^.+\.tmp-([0-9]+)-[0-9]+$)"),
      std::regex(R"(^.+\.part-([0-9]+)$)"),
      std::regex(R"(^.+\.tmp([0-9]+)$)"),
      std::regex(R"(^.+\.([0-9]+)\.[0-9a-f]{16}\.tmp$)"),
      std::regex(R"(^\..+\.wav\.([0-9]+)\.partial$)"),
      std::regex(R"(^.+\.([0-9]+)\.part$)"),
      std::regex(R"(^unfinished-([0-9]+)-[0-9]+\.pcm\.tmp$)"),
      // Only in an export's "_media" and "_mic" folders (see sweepExportFolder).
      std::regex(R"(^.+-[0-9a-f]{16}(?:\.[^.]*)?\.([0-9]+)\.part$)"),
      std::regex(R"(^\..+-cam-[0-9a-f]{16}\.wav\.([0-9]+)\.partial$)"),
  };
  return kForms[i];
}
// Covers indexes 0 to 8; the two patterns after them are reached only through ownerByForm.
constexpr int kFormCount = 9;   // the forms any sweep knows
constexpr int kCopyForm = 9;    // portable copies: "<stem>-<16 hex><ext>.<pid>.part"
constexpr int kPieceForm = 10;  // mic pieces: ".<stem>-cam-<16 hex>.wav.<pid>.partial"

// The owner of a temporary name one folder's writers make, else nullopt.
using OwnerOf = std::function<std::optional<pid_t>(const std::string& name)>;

bool sweepOne(const fs::directory_entry& item, const OwnerOf& ownerOf) {
  std::error_code ec;
  // is_regular_file follows links, so a link to a regular file has to be ruled out separately.
  if (!item.is_regular_file(ec) || item.is_symlink(ec)) return false;
  const auto owner = ownerOf(item.path().filename().string());
  // This process's own files may still be in use. An id since taken over by another process counts
  // as alive, which keeps the file for now.
  if (!owner || *owner == ::getpid() || processAlive(*owner)) return false;
  return fs::remove(item.path(), ec);
}

std::optional<pid_t> pidOf(const std::string& digits) {
  // Nine digits are at most 999999999, which fits a 32-bit process id and keeps std::stol from
  // overflowing. Zero is refused below because kill would take it as the caller's process group.
  if (digits.size() > 9) return std::nullopt;
  const long pid = std::stol(digits);
  if (pid <= 0) return std::nullopt;
  return static_cast<pid_t>(pid);
}

std::size_t sweepFolder(const fs::path& folder, bool recursive, const OwnerOf& ownerOf) {
  std::size_t removed = 0;
  std::error_code ec;
  if (recursive) {
    // A missing folder sets ec and ends the loop at once with nothing removed. Advancing by
    // increment(ec) reports later errors the same way instead of throwing.
    for (auto it = fs::recursive_directory_iterator(folder, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (sweepOne(*it, ownerOf)) ++removed;
    }
  } else {
    for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
      if (sweepOne(*it, ownerOf)) ++removed;
    }
  }
  return removed;
}

// The process id of one temporary form of this module, else nullopt.
std::optional<pid_t> ownerByForm(const std::string& name, int i) {
  std::smatch match;
  if (!std::regex_match(name, match, form(i))) return std::nullopt;
  return pidOf(match[1].str());
}

}  // namespace

// The quick test relies on each general pattern containing ".tmp" or ".part" (".partial" does
// too); a new pattern with neither would never be tried.
std::optional<pid_t> temporaryOwner(const std::string& name) {
  // Most names in a cache folder are finished files: skip them before the patterns.
  if (name.find(".tmp") == std::string::npos && name.find(".part") == std::string::npos) return std::nullopt;
  std::smatch match;
  for (int i = 0; i < kFormCount; ++i) {
    if (std::regex_match(name, match, form(i))) return pidOf(match[1].str());
  }
  return std::nullopt;
}

bool processAlive(pid_t pid) {
  // Signal 0 delivers nothing and only tests for the process; EPERM means it exists but belongs to
  // another user.
  if (::kill(pid, 0) != 0 && errno != EPERM) return false;
  // A zombie (ended, not yet reaped by a parent that may never reap it) writes nothing.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The process name stands in parentheses and may itself hold one, so the last is taken: in "4321
  // (a) b) S 1" the state two characters on is S. Where the text cannot be read, the process
  // counts as alive.
  const auto close = text.rfind(')');
  if (close == std::string::npos || close + 2 >= text.size()) return true;
  const char state = text[close + 2];
  return state != 'Z' && state != 'X';
}

std::size_t sweepDeadTemporaries(const fs::path& folder, bool recursive, const std::string& prefix) {
  return sweepFolder(folder, recursive, [&prefix](const std::string& name) -> std::optional<pid_t> {
    if (name.rfind(prefix, 0) != 0) return std::nullopt;
    return temporaryOwner(name);
  });
}

std::size_t sweepExportFolder(const fs::path& folder, const std::string& exportName) {
  // The added dot keeps the match to this export: "cut.xml." accepts
  // cut.xml.4321.0123456789abcdef.tmp, with owner 4321, but not names beginning with cut.xml2.
  std::size_t removed = sweepDeadTemporaries(folder, false, exportName + ".");
  std::error_code ec;
  for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code sec;
    // A separate error code is used because the loop condition reads ec: one entry that cannot be
    // queried must not end the walk.
    if (!it->is_directory(sec) || it->is_symlink(sec)) continue;
    const std::string name = it->path().filename().string();
    // The length test asks for at least one character before the suffix, so a folder named just
    // "_media" is left out.
    const bool media = name.size() > 6 && name.ends_with("_media");
    const bool mic = name.size() > 4 && name.ends_with("_mic");
    if (!media && !mic) continue;
    // In each, only the form its own writer makes.
    removed += sweepFolder(it->path(), false,
                           [media](const std::string& n) { return ownerByForm(n, media ? kCopyForm : kPieceForm); });
  }
  return removed;
}

std::size_t sweepRuntimes(const fs::path& runtimesRoot) {
  // These folders are swept without descending, which is why nested ones are listed in their own
  // right.
  const fs::path folders[] = {
      runtimesRoot / audio_correction::kFolderName,
      runtimesRoot / "inventory-cache",
      runtimesRoot / "inventory-cache" / "reports",
      runtimesRoot / envelope::kCacheFolderName,
      runtimesRoot / envelope::kCacheFolderName / envelope::kSamplesFolderName,
      runtimesRoot / solvercache::kDirName,
      runtimesRoot / solvercache::kPrecisionDirName,
      runtimesRoot / "jobs",
      waveform::wavesFolderFor(runtimesRoot),
  };
  std::size_t removed = 0;
  for (const auto& folder : folders) removed += sweepDeadTemporaries(folder, false);
  // Each export's own piece folder below it.
  removed += sweepDeadTemporaries(runtimesRoot / "mic-pieces", true);
  return removed;
}

}  // namespace corvanite::cli
