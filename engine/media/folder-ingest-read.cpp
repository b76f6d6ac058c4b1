// Bounded content reads of the inventory: sniff (first 512 bytes),
// fingerprint (head and tail 64 KiB) and the inside comparison of copies
// (eight 64 KiB blocks). Files are opened read-only without following a link
// and must be regular files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "engine/base/hashing.h"
#include "engine/media/folder-ingest-read.h"
#include "engine/media/folder-ingest.h"

namespace corvanite::folder_ingest {

// Must cover the farthest byte `mayBeMedia` looks at, which is offset 196 for transport streams
// with a prefix.
constexpr std::size_t kSniffBytes = 512;
constexpr std::uint64_t kFingerprintSpan = 64 * 1024;
constexpr std::uint64_t kInsideBlock = 65536;

Expected<ReadOnlyFile> ReadOnlyFile::open(const std::string& path) {
  // O_NOFOLLOW refuses a link as the last path component only; links in parent folders are still
  // followed. O_NONBLOCK keeps the open from hanging on a named pipe, and O_CLOEXEC keeps the
  // descriptor out of programs started later.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return Failure{errnoCode(errno), "cannot open"};
  // Owns the descriptor from here on, so the early returns below close it.
  ReadOnlyFile file(fd);
  struct stat st {};
  // Asks the open descriptor, not the path, so the answer is about the very file that will be
  // read.
  if (::fstat(fd, &st) != 0) return Failure{errnoCode(errno), "cannot read status"};
  if (!S_ISREG(st.st_mode)) return Failure{"ENOTREG", "not a regular file"};
  return file;
}

ReadOnlyFile::~ReadOnlyFile() {
  if (fd_ >= 0) ::close(fd_);
}

// The source gives up its descriptor; otherwise both destructors would close the same number.
ReadOnlyFile::ReadOnlyFile(ReadOnlyFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

// Reads until `count` bytes are there or the file ends. A short result is no failure, so callers
// must look at its size. `pread` leaves the file position alone, so calls do not depend on each
// other.
Expected<std::string> ReadOnlyFile::readAt(std::uint64_t offset, std::size_t count) const {
  std::string buf(count, '\0');
  std::size_t done = 0;
  while (done < count) {
    const ssize_t r = ::pread(fd_, buf.data() + done, count - done, static_cast<off_t>(offset + done));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return Failure{errnoCode(errno), "read failed"};
    if (r == 0) break;
    done += static_cast<std::size_t>(r);
  }
  buf.resize(done);
  return buf;
}

// Content is judged before the name: image signatures, then XML openers, then the image extension.
// XML saved as ".jpg" is therefore a sidecar.
SniffResult sniff(const std::string& absolutePath, const std::string& relativePath) {
  SniffResult out;
  auto file = ReadOnlyFile::open(absolutePath);
  if (!file) {
    out.type = SniffType::Unreadable;
    return out;
  }
  auto head = file->readAt(0, kSniffBytes);
  if (!head) {
    out.type = SniffType::Unreadable;
    return out;
  }
  const std::string& b = *head;
  out.bytesRead = b.size();
  auto startsWith = [&](std::string_view prefix, std::size_t at = 0) {
    return b.size() >= at + prefix.size() && std::memcmp(b.data() + at, prefix.data(), prefix.size()) == 0;
  };
  if (startsWith("\xFF\xD8\xFF")) {
    out.type = SniffType::Image;
    out.magic = "jpeg";
    return out;
  }
  if (startsWith(std::string_view("\x89PNG\r\n\x1A\n", 8))) {
    out.type = SniffType::Image;
    out.magic = "png";
    return out;
  }
  // WebP shares "RIFF" with WAV and AVI, which `mayBeMedia` accepts, so it has to be recognized
  // before that test.
  if (startsWith("RIFF") && startsWith("WEBP", 8)) {
    out.type = SniffType::Image;
    out.magic = "webp";
    return out;
  }
  std::string_view text(b);
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\n' ||
                           text.front() == '\r' || text.front() == '\f' || text.front() == '\v'))
    text.remove_prefix(1);
  std::string lowered(text.substr(0, 160));
  for (char& c : lowered)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (std::string_view opener : {"<?xml", "<x:xmpmeta", "<nonrealtimemeta"}) {
    if (lowered.rfind(opener, 0) == 0) {
      out.type = SniffType::Sidecar;
      out.magic = "xml";
      return out;
    }
  }
  // Also comes before the media test: a HEIC file has "ftyp" at offset 4 and would otherwise pass
  // as possible media.
  if (hasImageExtension(relativePath)) {
    out.type = SniffType::Image;
    out.magic = "extension";
    return out;
  }
  out.mediaMagic = mayBeMedia(b);
  return out;
}

// Hashes the size, the head and the tail. `size` comes from the caller and is not measured here;
// if the file has become shorter, the hash covers what could still be read.
Expected<std::string> sampleFingerprint(const std::string& absolutePath, std::uint64_t size,
                                        std::uint64_t* bytesRead) {
  if (bytesRead) *bytesRead = 0;
  auto file = ReadOnlyFile::open(absolutePath);
  if (!file) return file.failure();
  auto head = file->readAt(0, static_cast<std::size_t>(std::min(kFingerprintSpan, size)));
  if (!head) return head.failure();
  // Head and tail may overlap: for 100000 bytes the tail starts at 34464. Up to 64 KiB both are
  // the whole file, and `bytesRead` then counts it twice.
  const std::uint64_t tailStart = size > kFingerprintSpan ? size - kFingerprintSpan : 0;
  auto tail = file->readAt(tailStart, static_cast<std::size_t>(size - tailStart));
  if (!tail) return tail.failure();
  if (bytesRead) *bytesRead = head->size() + tail->size();
  Sha256 hash;
  hash.update(std::to_string(size));
  hash.update(std::string_view("\0", 1));
  hash.update(*head);
  hash.update(std::string_view("\0", 1));
  hash.update(*tail);
  return hash.finalHex();
}

// True means the sampled blocks agree, not that every byte was compared. A file that cannot be
// opened or read counts as different.
bool sameInside(const std::string& pathA, const std::string& pathB, std::uint64_t size) {
  auto a = ReadOnlyFile::open(pathA);
  auto b = ReadOnlyFile::open(pathB);
  if (!a || !b) return false;
  for (std::uint64_t k = 1; k <= 8; ++k) {
    // Spreads the blocks between head and tail. For 655360 bytes the offsets run from 65536 to
    // 524288 in steps of 65536, leaving out the first and last block. A file of at most one block
    // is compared from offset 0 each time.
    const std::uint64_t offset = size > kInsideBlock ? (size - kInsideBlock) * k / 9 : 0;
    auto ba = a->readAt(offset, kInsideBlock);
    auto bb = b->readAt(offset, kInsideBlock);
    if (!ba || !bb || *ba != *bb) return false;
  }
  return true;
}

}  // namespace corvanite::folder_ingest
