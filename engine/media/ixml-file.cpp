/*
 * Finds the iXML chunk of a WAV or RF64 file by stepping from one chunk header to the next,
 * skipping the contents between, and hands its text to `parseIxml`.
 */
#include "engine/media/ixml-file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

namespace corvanite::media_metadata {

std::optional<IxmlInfo> readIxml(const std::filesystem::path& path) {
  // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer; the S_ISREG check below
  // then refuses it. O_NOFOLLOW fails the open when the last path component is a link.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 20) return std::nullopt;
  const std::uint64_t fileSize = static_cast<std::uint64_t>(st.st_size);

  // Fills all `n` bytes or fails: short reads continue, interrupted ones are retried, and end of
  // file is a failure.
  auto readAt = [fd](std::uint64_t offset, char* buf, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
      const ssize_t r = ::pread(fd, buf + done, n - done, static_cast<off_t>(offset + done));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return false;
      done += static_cast<std::size_t>(r);
    }
    return true;
  };

  char head[12];
  if (!readAt(0, head, 12)) return std::nullopt;
  if ((std::memcmp(head, "RIFF", 4) != 0 && std::memcmp(head, "RF64", 4) != 0) ||
      std::memcmp(head + 8, "WAVE", 4) != 0)
    return std::nullopt;

  std::uint64_t offset = 12;
  for (int examined = 0; offset + 8 <= fileSize && examined < kChunkHeaderLimit; ++examined) {
    unsigned char hdr[8];
    if (!readAt(offset, reinterpret_cast<char*>(hdr), 8)) return std::nullopt;
    const std::uint32_t size = static_cast<std::uint32_t>(hdr[4]) | (static_cast<std::uint32_t>(hdr[5]) << 8) |
                               (static_cast<std::uint32_t>(hdr[6]) << 16) |
                               (static_cast<std::uint32_t>(hdr[7]) << 24);
    if (size == 0xFFFFFFFFu || offset + 8 + size > fileSize) return std::nullopt;
    if (std::memcmp(hdr, "iXML", 4) == 0) {
      if (size == 0 || size > kIxmlMaxBytes) return std::nullopt;
      std::string body(size, '\0');
      if (!readAt(offset + 8, body.data(), size)) return std::nullopt;
      while (!body.empty() && body.back() == '\0') body.pop_back();
      return parseIxml(body);
    }
    // Chunks are padded to an even length the size field leaves out: a size of 5 moves on by 8 + 5
    // + 1 = 14 bytes.
    offset += 8 + static_cast<std::uint64_t>(size) + (size & 1u);
  }
  return std::nullopt;
}

}  // namespace corvanite::media_metadata
