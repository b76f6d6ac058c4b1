// The walk of one dropped folder: descriptor-relative, never through a link.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "engine/base/clean-text.h"
#include "engine/media/folder-ingest.h"

namespace corvanite::folder_ingest {
namespace {

// The nanoseconds become a fraction of a millisecond: 12 s and 345,678,000 ns give 12345.678.
// entrySignature later rounds to three decimals, so the probe cache compares times to the
// microsecond.
double mtimeMsOf(const struct stat& st) {
  return static_cast<double>(st.st_mtim.tv_sec) * 1000.0 + static_cast<double>(st.st_mtim.tv_nsec) / 1e6;
}

// A folder also comes out as Special. walkFolder handles folders before asking, so this matters
// for statRecord, where a picked name may be a folder.
WalkMark markOf(const struct stat& st) {
  if (S_ISLNK(st.st_mode)) return WalkMark::Link;
  if (S_ISREG(st.st_mode)) return WalkMark::Plain;
  return WalkMark::Special;
}

std::string joinPath(const std::string& base, const std::string& name) {
  if (base.empty()) return name;
  if (base.back() == '/') return base + name;
  return base + "/" + name;
}

// Lists the names of an open folder; false when it cannot be listed. The
// descriptor stays open for the caller.
bool listNames(int dirFd, std::vector<std::string>& names) {
  // fdopendir takes over the descriptor it is given and closedir closes it, so it gets a
  // duplicate; walkFolder still needs `dirFd` for fstatat and openat.
  const int listFd = ::dup(dirFd);
  if (listFd < 0) return false;
  DIR* dir = ::fdopendir(listFd);
  if (!dir) {
    ::close(listFd);
    return false;
  }
  errno = 0;
  while (struct dirent* d = ::readdir(dir)) {
    const std::string_view name = d->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
    // readdir returns null both at the end and on an error, and only errno tells them apart. It is
    // cleared before each call, since adding a name may have changed it.
    errno = 0;
  }
  const bool ok = errno == 0;
  ::closedir(dir);
  return ok;
}

// Goes down depth first and holds one descriptor open per level. A name that cannot be read
// becomes a row in `out.errors` and the walk moves on. A folder whose listing breaks off midway is
// reported as unreadable, and the names read so far are dropped.
void walkFolder(int dirFd, const std::string& absolute, const std::string& relative, WalkResult& out) {
  std::vector<std::string> names;
  if (!listNames(dirFd, names)) {
    out.errors.push_back({relative, kDirectoryUnreadable});
    return;
  }
  std::sort(names.begin(), names.end());  // character-code order
  for (const std::string& name : names) {
    // A name that is not UTF-8 cannot be carried as text without mangling it.
    if (!isValidUtf8(name)) {
      out.errors.push_back({relative.empty() ? escapeBytes(name) : relative + "/" + escapeBytes(name),
                            kUnsupportedName});
      ++out.unsupportedNames;
      continue;
    }
    const std::string childAbs = joinPath(absolute, name);
    const std::string childRel = relative.empty() ? name : relative + "/" + name;
    struct stat st {};
    if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      out.errors.push_back({childRel, kEntryUnreadable});
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      // The entry may have been replaced since fstatat. O_NOFOLLOW and O_DIRECTORY make the open
      // fail if it is now a link or a file, and it is then recorded as unreadable.
      const int childFd = ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (childFd < 0) {
        out.errors.push_back({childRel, kDirectoryUnreadable});
        continue;
      }
      walkFolder(childFd, childAbs, childRel, out);
      ::close(childFd);
      continue;
    }
    WalkRecord record;
    record.absolutePath = childAbs;
    record.relativePath = childRel;
    record.size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    record.mtimeMs = mtimeMsOf(st);
    record.mark = markOf(st);
    out.records.push_back(std::move(record));
  }
}

}  // namespace

// A root that cannot be opened gives no records and one error with an empty path, not a failure.
WalkResult listTree(const std::filesystem::path& root) {
  WalkResult out;
  const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    out.errors.push_back({"", kDirectoryUnreadable});
    return out;
  }
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(root, ec);
  walkFolder(fd, ec ? root.string() : absolute.string(), "", out);
  ::close(fd);
  return out;
}

Expected<WalkRecord> statRecord(const std::filesystem::path& absolutePath, const std::string& relativePath) {
  struct stat st {};
  if (::lstat(absolutePath.c_str(), &st) != 0) return Failure{errnoCode(errno), "cannot read status"};
  WalkRecord record;
  record.absolutePath = absolutePath.string();
  record.relativePath = relativePath;
  record.size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  record.mtimeMs = mtimeMsOf(st);
  record.mark = markOf(st);
  return record;
}

}  // namespace corvanite::folder_ingest
