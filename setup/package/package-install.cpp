/*
 * Checks, unpacks and installs the package carried in an installer file. Verification yields the
 * trailer, whose offset and size then bound what extraction feeds to libarchive. Extraction fills
 * a staging folder, and the move renames that tree entry by entry into the install folder. Callers
 * must keep this order, as extraction does no hashing of its own.
 */
#include "setup/package/package-install.h"

#include <archive.h>
#include <archive_entry.h>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "engine/base/hashing.h"

namespace corvanite::setup {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kChunk = 1 << 20;

Failure errnoFailure(int err, const std::string& what) {
  return Failure{errnoCode(err), what};
}

// Reads exactly `size` bytes at `offset`, retrying interrupted and short reads.
std::optional<Failure> readAt(int fd, char* buffer, std::size_t size, std::uint64_t offset) {
  std::size_t done = 0;
  while (done < size) {
    // pread may return less than asked, so each round asks for the rest: after 300 of 1000 bytes,
    // the next read takes 700 at offset + 300.
    const ssize_t got = pread(fd, buffer + done, size - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errnoFailure(errno, "the installer cannot be read");
    // Zero means the file ended before `size` bytes; without this return the loop would never
    // finish.
    if (got == 0) return Failure{"PACKAGE_SIZE", "the installer ended early"};
    done += static_cast<std::size_t>(got);
  }
  return std::nullopt;
}

struct ArchiveSource {
  int fd;
  std::uint64_t next;
  std::uint64_t end;
  std::vector<char> buffer = std::vector<char>(kChunk);
};

la_ssize_t readArchive(archive* a, void* data, const void** out) {
  auto* source = static_cast<ArchiveSource*>(data);
  // Capping at `end` keeps bytes after the archive away from libarchive. An archive of 2.5 MiB
  // arrives as 1, 1 and 0.5 MiB; then `want` is 0, which libarchive takes as end of file.
  const std::size_t want = static_cast<std::size_t>(
      std::min<std::uint64_t>(source->buffer.size(), source->end - source->next));
  if (want == 0) return 0;
  if (auto failed = readAt(source->fd, source->buffer.data(), want, source->next)) {
    archive_set_error(a, EIO, "%s", failed->detail.c_str());
    return -1;
  }
  source->next += want;
  *out = source->buffer.data();
  return static_cast<la_ssize_t>(want);
}

struct ArchiveDeleter {
  void operator()(archive* a) const {
    if (a) archive_read_free(a);
  }
};
struct DiskDeleter {
  void operator()(archive* a) const {
    if (a) archive_write_free(a);
  }
};

// The staging folder is entered for the extraction so that entry paths stay
// relative and libarchive's absolute-path refusal applies as is.
class WorkingFolder {
 public:
  // The old folder is held as a descriptor so the destructor can return to it without a path. If
  // it cannot be opened, chdir is not tried. The working folder belongs to the whole process, so
  // other threads' relative paths would shift too.
  explicit WorkingFolder(const fs::path& folder) {
    previous_ = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    entered_ = previous_ >= 0 && chdir(folder.c_str()) == 0;
  }
  ~WorkingFolder() {
    if (previous_ >= 0) {
      if (fchdir(previous_) != 0) {
        // Nothing relies on the old folder after the install.
      }
      close(previous_);
    }
  }
  bool entered() const { return entered_; }

 private:
  int previous_ = -1;
  bool entered_ = false;
};

}  // namespace

bool isSafeEntryPath(std::string_view path) {
  if (path.empty() || path.front() == '/') return false;
  std::size_t start = 0;
  // The <= lets a final empty part be seen: "bin/" gives "bin" and then an empty part at the end,
  // which passes, while the empty part inside "a//b" fails.
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    const std::string_view part = path.substr(start, slash - start);
    // A trailing slash (folders) leaves one empty last part.
    if (part.empty() && slash != path.size()) return false;
    if (part == "." || part == "..") return false;
    start = slash + 1;
  }
  return true;
}

Expected<PackageTrailer> verifyPackage(int fd) {
  struct stat info {};
  if (fstat(fd, &info) != 0) return errnoFailure(errno, "the installer cannot be read");
  const auto fileSize = static_cast<std::uint64_t>(info.st_size);
  std::string tail(kTrailerSize, '\0');
  // Guards the unsigned subtraction below, which would wrap for a file shorter than the trailer.
  if (fileSize < kTrailerSize) return Failure{"PACKAGE_NO_TRAILER", "the installer carries no package"};
  if (auto failed = readAt(fd, tail.data(), tail.size(), fileSize - kTrailerSize)) return *failed;
  auto trailer = parseTrailer(tail, fileSize);
  if (!trailer) return trailer;

  Sha256 hash;
  std::vector<char> buffer(kChunk);
  const std::uint64_t covered = fileSize - kTrailerSize;
  for (std::uint64_t at = 0; at < covered;) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), covered - at));
    if (auto failed = readAt(fd, buffer.data(), want, at)) return *failed;
    hash.update(buffer.data(), want);
    at += want;
  }
  // The hash takes everything before the trailer, then the trailer's first kTrailerSignedSize
  // bytes from the copy in memory. Whatever builds the package must hash the same bytes in the
  // same order.
  hash.update(tail.data(), kTrailerSignedSize);
  if (hash.finalHex() != trailer->sha256Hex) {
    return Failure{"PACKAGE_DAMAGED", "the package does not match its checksum"};
  }
  return trailer;
}

std::optional<Failure> extractPackage(int fd, const PackageTrailer& trailer, const fs::path& staging) {
  // Declared before the reader so that it is destroyed after it; the reader keeps a pointer to it.
  ArchiveSource source{fd, trailer.archiveOffset, trailer.archiveOffset + trailer.archiveSize};
  std::unique_ptr<archive, ArchiveDeleter> reader(archive_read_new());
  archive_read_support_format_tar(reader.get());
  if (archive_read_open(reader.get(), &source, nullptr, readArchive, nullptr) != ARCHIVE_OK) {
    return Failure{"PACKAGE_DAMAGED", archive_error_string(reader.get())};
  }
  std::unique_ptr<archive, DiskDeleter> disk(archive_write_disk_new());
  archive_write_disk_set_options(disk.get(), ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS |
                                                 ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                 ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                 ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME);
  WorkingFolder inside(staging);
  if (!inside.entered()) return errnoFailure(errno, "the staging folder cannot be entered");

  for (;;) {
    archive_entry* entry = nullptr;
    const int status = archive_read_next_header(reader.get(), &entry);
    if (status == ARCHIVE_EOF) break;
    if (status != ARCHIVE_OK) return Failure{"PACKAGE_DAMAGED", archive_error_string(reader.get())};
    const char* name = archive_entry_pathname(entry);
    const auto type = archive_entry_filetype(entry);
    // Checked before anything of this entry reaches the disk. Hard links are tested on their own
    // because a tar hard link can carry a plain file type.
    if (!name || !isSafeEntryPath(name) || (type != AE_IFREG && type != AE_IFDIR) ||
        archive_entry_hardlink(entry) || archive_entry_symlink(entry)) {
      return Failure{"PACKAGE_ENTRY", std::string("the package holds an entry it may not: ") +
                                          (name ? name : "(no name)")};
    }
    // The mask drops write access for group and others and the set-id bits: 0775 becomes 0755,
    // 0666 becomes 0644. Folders get 0755 whatever the archive says.
    archive_entry_set_perm(entry, type == AE_IFDIR ? 0755 : (archive_entry_perm(entry) & 0755));
    if (archive_write_header(disk.get(), entry) != ARCHIVE_OK) {
      return Failure{"PACKAGE_ENTRY", archive_error_string(disk.get())};
    }
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    int r;
    while ((r = archive_read_data_block(reader.get(), &block, &size, &offset)) == ARCHIVE_OK) {
      if (archive_write_data_block(disk.get(), block, size, offset) != ARCHIVE_OK) {
        return Failure{errnoCode(archive_errno(disk.get())), archive_error_string(disk.get())};
      }
    }
    if (r != ARCHIVE_EOF) return Failure{"PACKAGE_DAMAGED", archive_error_string(reader.get())};
    if (archive_write_finish_entry(disk.get()) != ARCHIVE_OK) {
      return Failure{errnoCode(archive_errno(disk.get())), archive_error_string(disk.get())};
    }
  }
  // Closing is where libarchive applies folder times and modes it put off, so its result counts as
  // well.
  if (archive_write_close(disk.get()) != ARCHIVE_OK) {
    return Failure{errnoCode(archive_errno(disk.get())), archive_error_string(disk.get())};
  }
  return std::nullopt;
}

std::optional<Failure> checkInstallPath(const fs::path& installFolder) {
  struct stat info {};
  // lstat looks at the path itself, so a link is refused even when it points to a folder. A path
  // that does not exist yet passes, as in a first install.
  if (lstat(installFolder.c_str(), &info) != 0) {
    if (errno == ENOENT) return std::nullopt;
    return errnoFailure(errno, installFolder.string() + " cannot be examined");
  }
  if (S_ISDIR(info.st_mode)) return std::nullopt;
  const char* what = S_ISLNK(info.st_mode) ? "a link" : S_ISREG(info.st_mode) ? "a file" : "not a folder";
  return Failure{"INSTALL_PATH_NOT_FOLDER", installFolder.string() + " is " + what +
                                                ", not the program's folder; it was left as it is. Move or "
                                                "rename it, then install again"};
}

// Calls itself for each staged folder, merging it into the installed one instead of replacing it.
// Emptied staging folders stay behind for the caller to remove. A failure stops the move at once,
// and entries already moved stay moved.
std::optional<Failure> moveIntoPlace(const fs::path& staging, const fs::path& installFolder) {
  std::error_code ec;
  if (auto refused = checkInstallPath(installFolder)) return refused;
  fs::create_directories(installFolder, ec);
  if (ec) return Failure{errnoCode(ec.value()), "the install folder cannot be made: " + ec.message()};

  for (auto it = fs::directory_iterator(staging, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path target = installFolder / it->path().filename();
    const fs::file_status from = it->symlink_status(ec);
    if (ec) break;
    const fs::file_status to = fs::symlink_status(target, ec);
    // A target that does not exist yet can set `ec` although nothing failed; clearing it keeps the
    // loop going. Its status then counts as neither existing nor a folder, so the rename simply
    // creates it.
    ec.clear();
    if (fs::is_directory(from)) {
      // A file or link where the package has a folder is removed first; otherwise the check at the
      // start of the nested call would refuse it.
      if (fs::exists(to) && !fs::is_directory(to)) fs::remove(target, ec);
      if (ec) break;
      if (auto failed = moveIntoPlace(it->path(), target)) return failed;
      continue;
    }
    // A rename cannot put a file over a folder, so the folder goes first, with everything in it.
    if (fs::is_directory(to)) fs::remove_all(target, ec);
    if (ec) break;
    // Rename works only within one filesystem, so staging must lie on the same one as the install
    // folder.
    fs::rename(it->path(), target, ec);
    if (ec) break;
  }
  if (ec) return Failure{errnoCode(ec.value()), "the install folder cannot be updated: " + ec.message()};
  return std::nullopt;
}

}  // namespace corvanite::setup
