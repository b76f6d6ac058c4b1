/*
 * Compares an export's intended output path with the files the export reads and returns the first
 * conflict, or nothing when there is none. checkOutPath gathers the inventory and plan files once,
 * then checks in order: folder, job inputs, listed files, scanned folders, and last the two side
 * folders. Paths are compared as text, in resolved form and by file identity, since a symbolic or
 * hard link lets different texts name one file. The checks create and change nothing.
 */
#include "engine/cli/export-guard.h"

#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/base/folder-ingest-entry.h"
#include "engine/core/placement-row.h"

namespace corvanite::cli {
namespace {

namespace fs = std::filesystem;

// A path as the file system finally resolves it (links followed where they exist).
fs::path resolved(const fs::path& path) {
  std::error_code ec;
  // weakly_canonical accepts a path whose last parts do not exist yet, as with a new export.
  fs::path out = fs::weakly_canonical(fs::absolute(path, ec), ec);
  return ec ? fs::absolute(path, ec).lexically_normal() : out;
}

// Device and inode together identify a file, so this finds hard links that no path comparison can
// show. A path that stat cannot read is no match.
bool sameFile(const struct stat& a, const fs::path& other) {
  struct stat st {};
  return ::stat(other.c_str(), &st) == 0 && st.st_dev == a.st_dev && st.st_ino == a.st_ino;
}

bool inside(const fs::path& path, const fs::path& folder) {
  // The comparison goes by path parts, not by text: /a/bc seen from /a/b is ../bc and so outside.
  // The folder itself gives "." and counts as inside.
  const auto rel = path.lexically_relative(folder);
  return !rel.empty() && *rel.begin() != ".." && !rel.is_absolute();
}

struct Named {
  fs::path path;
  bool media = false;  // included media or a file the result plays
  fs::path real;       // resolved
};

std::vector<Named> inventoryFiles(const std::vector<folder_ingest::InventoryEntry>& entries,
                                  const timeline::CompletedResult& result) {
  std::vector<Named> files;
  for (const auto& entry : entries) {
    if (!entry.absolutePath.empty()) files.push_back({entry.absolutePath, entry.isMedia(), {}});
  }
  // Files the plan plays are marked as media whether or not the inventory lists them, so looking
  // like an earlier export does not excuse overwriting them.
  for (const timeline::PlanRow& planRow : result.plan.rows) {
    const plan::PlacementRow& row = planRow.fields;
    for (const auto* field : {&row.mediaPath, &row.correctedMediaPath}) {
      const std::string path = field->valueOr("");
      if (!path.empty()) files.push_back({path, true, {}});
    }
  }
  // In the report's own key order; a report that is not a record is refused as it always was.
  timeline::requireReportRecord(result);
  for (const std::string& id : result.report.sourcePathIds) files.push_back({result.report.sourcePaths.at(id), true, {}});
  for (auto& file : files) file.real = resolved(file.path);
  return files;
}

// Scanned folders; a picked file counts by its folder.
std::vector<fs::path> scannedFolders(const folder_ingest::InventoryReport& report) {
  std::vector<fs::path> folders;
  auto add = [&](const std::string& given) {
    const fs::path path = resolved(given);
    std::error_code ec;
    // A path that is not an existing folder, such as /shoot/a.mov, is represented by its parent,
    // /shoot.
    folders.push_back(fs::is_directory(path, ec) ? path : path.parent_path());
  };
  if (report.root) add(*report.root);
  for (const auto* list : {&report.roots, &report.selectedRoots}) {
    if (*list)
      for (const std::string& path : **list) add(path);
  }
  return folders;
}

Failure refuse(const char* code, const std::string& detail) { return Failure{code, detail}; }

}  // namespace

bool looksLikeInterchangeFile(const fs::path& file) {
  // O_NONBLOCK keeps the open from waiting on a pipe without a writer; O_NOFOLLOW turns down a
  // symbolic link.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  std::string head(4096, '\0');
  const ssize_t n = ::read(fd, head.data(), head.size());
  ::close(fd);
  if (n <= 0) return false;
  head.resize(static_cast<std::size_t>(n));
  std::size_t at = head.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0;
  while (at < head.size() && (head[at] == ' ' || head[at] == '\n' || head[at] == '\r' || head[at] == '\t')) ++at;
  if (head.compare(at, 5, "<?xml") != 0) return false;
  // The root tag is searched for anywhere in the bytes read because a DOCTYPE or a comment may
  // precede it; one that starts beyond 4096 bytes goes unseen.
  return head.find("<xmeml") != std::string::npos || head.find("<fcpxml") != std::string::npos;
}

std::optional<Failure> checkOutPath(const fs::path& outPath, const ExportInputs& inputs) {
  const fs::path out = fs::absolute(outPath).lexically_normal();
  const fs::path outResolved = resolved(out);
  struct stat outStat {};
  const bool exists = ::stat(out.c_str(), &outStat) == 0;
  if (exists && S_ISDIR(outStat.st_mode)) return refuse("EISDIR", "outPath is a folder: " + out.string());

  auto names = [&](const fs::path& other, const fs::path& real) {
    const fs::path plain = fs::absolute(other).lexically_normal();
    if (plain == out || real == outResolved) return true;
    return exists && sameFile(outStat, plain);
  };
  for (const auto& file : inputs.jobFiles) {
    if (names(file, resolved(file))) return refuse("OUT_PATH_IS_INPUT", "outPath is the export's own input " + file.string());
  }
  // An out path that is itself a symbolic link does not count as an earlier export: stat follows
  // the link, but looksLikeInterchangeFile refuses to open it.
  const bool previousExport = exists && S_ISREG(outStat.st_mode) && looksLikeInterchangeFile(out);
  const auto files = inventoryFiles(inputs.report.entries, inputs.result);
  for (const auto& file : files) {
    if ((file.media || !previousExport) && names(file.path, file.real)) {
      return refuse("OUT_PATH_IS_MEDIA", "outPath is a file of the inventory: " + file.path.string());
    }
  }

  const auto folders = scannedFolders(inputs.report);
  if (exists && !previousExport) {
    for (const auto& folder : folders) {
      if (inside(outResolved, folder)) {
        return refuse("OUT_PATH_IN_SOURCE",
                      "outPath would replace a file inside the scanned folder " + folder.string() + ": " + out.string());
      }
    }
  }

  const std::string stem = out.stem().string();
  for (const char* suffix : {"_media", "_mic"}) {
    const fs::path beside = resolved(out.parent_path() / (stem + suffix));
    for (const auto& folder : folders) {
      // Only a scanned folder at or below the side folder is a conflict. With /shoot scanned and
      // /shoot/cut.xml as out path, /shoot/cut_media passes here, because /shoot lies above it.
      if (beside == folder || inside(folder, beside)) {
        return refuse("OUT_FOLDER_HOLDS_MEDIA", beside.string() + " is a scanned folder: " + folder.string());
      }
    }
    for (const auto& file : files) {
      if (file.real == beside || inside(file.real, beside)) {
        return refuse("OUT_FOLDER_HOLDS_MEDIA", beside.string() + " holds media: " + file.path.string());
      }
    }
  }
  return std::nullopt;
}

}  // namespace corvanite::cli
