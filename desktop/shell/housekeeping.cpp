#include "desktop/shell/housekeeping.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "desktop/shell/app-data.h"

namespace corvanite::shell {
namespace {

constexpr long long kSecondsPerDay = 86400;

struct Sweep {
  const char* path;  // relative to the application data folder
  int days;
};

constexpr Sweep kSweeps[] = {
    {"jobs", 7},
    {"exports", 30},
    {"runtimes/jobs", 7},
    {"runtimes/inventory-cache", 30},
    {"runtimes/sync-folder-inventory", 30},
    {"runtimes/envelope-cache", 60},
    {"waves", 60},
};

bool earlierThan(const struct timespec& t, const struct timespec& cutoff) {
  return t.tv_sec < cutoff.tv_sec || (t.tv_sec == cutoff.tv_sec && t.tv_nsec < cutoff.tv_nsec);
}

struct timespec cutoffFor(int days, const SystemClockFn& now) {
  const auto t = now() - std::chrono::seconds(static_cast<long long>(days) * kSecondsPerDay);
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  struct timespec ts {};
  ts.tv_sec = static_cast<time_t>(ns / 1000000000);
  ts.tv_nsec = static_cast<long>(ns % 1000000000);
  if (ts.tv_nsec < 0) {
    ts.tv_nsec += 1000000000;
    ts.tv_sec -= 1;
  }
  return ts;
}

// Where an entry lives: its file system and its mount. A bind mount of a
// folder of the same file system keeps the device number, so the mount id
// tells it apart; a mount root is refused on its own too.
struct Place {
  dev_t device = 0;
  std::uint64_t mountId = 0;
  bool mountRoot = false;
  bool operator==(const Place& o) const { return device == o.device && mountId == o.mountId; }
};

struct Entry {
  mode_t mode = 0;
  struct timespec mtime {};
  Place place;
};

// `name` below `fd` without following a link ("" for `fd` itself).
std::optional<Entry> entryAt(int fd, const char* name) {
  struct statx sx {};
  const int flags = AT_SYMLINK_NOFOLLOW | AT_STATX_SYNC_AS_STAT | (*name == '\0' ? AT_EMPTY_PATH : 0);
  if (::statx(fd, name, flags, STATX_TYPE | STATX_MTIME | STATX_MNT_ID, &sx) != 0) return std::nullopt;
  Entry e;
  e.mode = sx.stx_mode;
  e.mtime.tv_sec = sx.stx_mtime.tv_sec;
  e.mtime.tv_nsec = sx.stx_mtime.tv_nsec;
  e.place.device = makedev(sx.stx_dev_major, sx.stx_dev_minor);
  e.place.mountId = (sx.stx_mask & STATX_MNT_ID) ? sx.stx_mnt_id : 0;
  e.place.mountRoot = (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) && (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT);
  return e;
}

// Opens a folder below `parentFd` without following a link at its last step,
// only when the folder it opened lies on `home` (no mount crossed).
int openFolderOn(int parentFd, const char* name, const Place& home) {
  int fd = ::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  const std::optional<Entry> opened = entryAt(fd, "");
  if (!opened || !(opened->place == home) || opened->place.mountRoot) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void pruneOpenFolder(int fd, const Place& home, int days, const SystemClockFn& now) {
  const struct timespec cutoff = cutoffFor(days, now);
  int listFd = ::dup(fd);
  if (listFd < 0) return;
  DIR* dir = ::fdopendir(listFd);
  if (dir == nullptr) {
    ::close(listFd);
    return;
  }
  std::vector<std::string> names;
  while (struct dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  ::closedir(dir);

  for (const std::string& name : names) {
    const std::optional<Entry> st = entryAt(fd, name.c_str());
    // Another file system or a mount on this one (a bind mount): not ours.
    if (!st || !(st->place == home) || st->place.mountRoot) continue;
    if (S_ISDIR(st->mode)) {
      int child = openFolderOn(fd, name.c_str(), home);
      if (child < 0) continue;
      pruneOpenFolder(child, home, days, now);
      ::close(child);
      ::unlinkat(fd, name.c_str(), AT_REMOVEDIR);  // succeeds only when emptied
    } else if (S_ISREG(st->mode) && earlierThan(st->mtime, cutoff)) {
      ::unlinkat(fd, name.c_str(), 0);
    }
    // Links, sockets, pipes and devices are not ours: left as they are.
  }
}

// Opens `relative` below `rootFd` one component at a time, never following a
// link nor leaving `home`.
int openBelow(int rootFd, const std::filesystem::path& relative, const Place& home) {
  int fd = ::dup(rootFd);
  for (const auto& part : relative) {
    if (fd < 0) return -1;
    int next = openFolderOn(fd, part.c_str(), home);
    ::close(fd);
    fd = next;
  }
  return fd;
}

}  // namespace

void pruneStaleFiles(int parentFd, const std::filesystem::path& folder, int days,
                     const SystemClockFn& now) {
  int fd = -1;
  std::optional<Entry> home;
  if (folder.is_absolute()) {
    fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) home = entryAt(fd, "");
  } else {
    home = entryAt(parentFd, "");
    if (home) fd = openBelow(parentFd, folder, home->place);
  }
  if (fd >= 0 && home) pruneOpenFolder(fd, home->place, days, now);
  if (fd >= 0) ::close(fd);
}

void housekeepingSweep(const std::filesystem::path& root, const SystemClockFn& now) {
  int rootFd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (rootFd < 0) return;
  for (const Sweep& sweep : kSweeps) pruneStaleFiles(rootFd, sweep.path, sweep.days, now);
  ::close(rootFd);
}

void setupDesktopApp() {
  migrateLegacyDataDir();
  PathOrError root = appDataRoot();
  if (!root.ok()) return;
  std::thread([path = root.path] {
    housekeepingSweep(path, [] { return std::chrono::system_clock::now(); });
  }).detach();
}

}  // namespace corvanite::shell
