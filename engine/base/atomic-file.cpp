/*
 * Carries each write through a temporary file owned by an AtomicFile: open creates it and hands
 * over the descriptor, write adds bytes to it, and commit syncs when asked, closes and renames it
 * over the target. The state lives in fd_ and done_: once done_ is set or fd_ is -1, write and
 * commit answer EBADF. A failing step inside commit calls drop, and the destructor does the same
 * for an object that was neither committed nor dropped. readFileText is the separate reading side
 * and accepts regular files alone.
 */
#include "engine/base/atomic-file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/base/fd-write.h"

namespace corvanite {
namespace {

std::string randomSuffix() {
  // One generator per thread, seeded on first use, so concurrent writers need no lock here.
  static thread_local std::mt19937_64 gen{std::random_device{}()};
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(gen()));
  return buf;
}

std::filesystem::path tempPathFor(const std::filesystem::path& target, const AtomicWriteOptions& options) {
  if (!options.tempName.empty()) return target.parent_path() / options.tempName;
  // The temporary file sits in the target's own folder because rename cannot move a file across
  // filesystems.
  return target.parent_path() /
         (target.filename().string() + "." + std::to_string(getpid()) + "." + randomSuffix() + ".tmp");
}

Failure failureFromErrno(int err, const std::filesystem::path& path, const char* what) {
  return Failure{errnoCode(err), std::string(what) + " " + path.string() + ": " + std::strerror(err)};
}

std::optional<Failure> writeOrFail(int fd, std::string_view bytes, const std::filesystem::path& path) {
  if (const int err = writeAll(fd, bytes)) return failureFromErrno(err, path, "write");
  return std::nullopt;
}

}  // namespace

Expected<std::unique_ptr<AtomicFile>> AtomicFile::open(const std::filesystem::path& target,
                                                        const AtomicWriteOptions& options) {
  const auto temp = tempPathFor(target, options);
  // With O_EXCL a name already taken, such as a fixed tempName still on disk, fails with EEXIST;
  // that file is left alone, since no AtomicFile exists yet to unlink it.
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, options.mode);
  if (fd < 0) return failureFromErrno(errno, temp, "create");
  // The process umask must not narrow what the caller asked for.
  ::fchmod(fd, options.mode);
  return std::unique_ptr<AtomicFile>(new AtomicFile(target, temp, fd, options.flush));
}

AtomicFile::AtomicFile(std::filesystem::path target, std::filesystem::path temp, int fd, bool flush)
    : target_(std::move(target)), tempPath_(std::move(temp)), fd_(fd), flush_(flush) {}

AtomicFile::~AtomicFile() {
  if (!done_) drop();
}

std::optional<Failure> AtomicFile::write(std::string_view bytes) {
  if (done_ || fd_ < 0) return Failure{"EBADF", "write after commit or drop"};
  return writeOrFail(fd_, bytes, tempPath_);
}

std::optional<Failure> AtomicFile::commit() {
  if (done_ || fd_ < 0) return Failure{"EBADF", "commit after commit or drop"};
  // The sync must come before the rename, or a crash could leave the target's name on content that
  // never reached the disk.
  if (flush_ && ::fsync(fd_) != 0) {
    auto failure = failureFromErrno(errno, tempPath_, "flush");
    drop();
    return failure;
  }
  if (::close(fd_) != 0) {
    // The descriptor is given up even when close fails, so that drop does not close the same
    // number again after another thread may have been handed it.
    fd_ = -1;
    auto failure = failureFromErrno(errno, tempPath_, "close");
    drop();
    return failure;
  }
  fd_ = -1;
  if (::rename(tempPath_.c_str(), target_.c_str()) != 0) {
    auto failure = failureFromErrno(errno, target_, "rename");
    drop();
    return failure;
  }
  // Set only after the rename succeeds; from here on drop and the destructor no longer unlink
  // tempPath_.
  done_ = true;
  return std::nullopt;
}

std::optional<Failure> AtomicFile::commitAs(const std::string& fileName) {
  target_ = target_.parent_path() / fileName;
  return commit();
}

// Can be called repeatedly: the first call leaves fd_ at -1 and done_ true, so later ones neither
// close nor unlink.
void AtomicFile::drop() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!done_) ::unlink(tempPath_.c_str());
  done_ = true;
}

std::optional<Failure> writeFileAtomic(const std::filesystem::path& target, std::string_view content,
                                       const AtomicWriteOptions& options) {
  auto file = AtomicFile::open(target, options);
  if (!file) return file.failure();
  if (auto failure = (*file)->write(content)) {
    (*file)->drop();
    return failure;
  }
  return (*file)->commit();
}

Expected<std::string> readFileText(const std::filesystem::path& path) {
  // Non-blocking open: a FIFO or a device named here must not hang the reader.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return failureFromErrno(errno, path, "open");
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // errno is saved first because close may overwrite it.
    const int err = errno;
    ::close(fd);
    return failureFromErrno(err, path, "read");
  }
  // The type is checked on the open descriptor, not the path, so it describes the very file that
  // is read below.
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    if (S_ISDIR(st.st_mode)) return failureFromErrno(EISDIR, path, "read");
    return Failure{errnoCode(EINVAL), "read " + path.string() + ": not a regular file"};
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  std::string out;
  char buf[65536];
  for (;;) {
    // A read may deliver fewer bytes than asked for, so only 0 counts as the end of the file;
    // EINTR means a signal interrupted it and the read is repeated.
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return failureFromErrno(err, path, "read");
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

}  // namespace corvanite
