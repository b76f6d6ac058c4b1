#include "desktop/shell/housekeeping.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// Opens a folder below `parentFd` without following a link at its last step.
int openFolder(int parentFd, const char* name) {
  return ::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

void pruneOpenFolder(int fd, int days, const SystemClockFn& now) {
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
    struct stat st {};
    if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      int child = openFolder(fd, name.c_str());
      if (child < 0) continue;
      pruneOpenFolder(child, days, now);
      ::close(child);
      ::unlinkat(fd, name.c_str(), AT_REMOVEDIR);  // succeeds only when emptied
    } else if (S_ISREG(st.st_mode) && earlierThan(st.st_mtim, cutoff)) {
      ::unlinkat(fd, name.c_str(), 0);
    }
    // Links, sockets, pipes and devices are not ours: left as they are.
  }
}

// Opens `relative` below `rootFd` one component at a time, never following a link.
int openBelow(int rootFd, const std::filesystem::path& relative) {
  int fd = ::dup(rootFd);
  for (const auto& part : relative) {
    if (fd < 0) return -1;
    int next = openFolder(fd, part.c_str());
    ::close(fd);
    fd = next;
  }
  return fd;
}

}  // namespace

void pruneStaleFiles(int parentFd, const std::filesystem::path& folder, int days,
                     const SystemClockFn& now) {
  int fd = folder.is_absolute()
               ? ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
               : openBelow(parentFd, folder);
  if (fd < 0) return;
  pruneOpenFolder(fd, days, now);
  ::close(fd);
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
