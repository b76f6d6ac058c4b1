// Internal to folder-ingest: a read-only regular file opened without
// following a link, and the inside comparison of two candidate copies.
#pragma once

#include <cstdint>
#include <string>

#include "engine/base/failure.h"

namespace corvanite::folder_ingest {

class ReadOnlyFile {
 public:
  // Fails with the errno code, or "ENOTREG" for anything but a regular file.
  static Expected<ReadOnlyFile> open(const std::string& path);
  ~ReadOnlyFile();
  ReadOnlyFile(ReadOnlyFile&& other) noexcept;
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(ReadOnlyFile&&) = delete;

  // Up to `count` bytes from `offset`; fewer at the end of the file.
  Expected<std::string> readAt(std::uint64_t offset, std::size_t count) const;

 private:
  explicit ReadOnlyFile(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// Eight 64 KiB blocks at (size - 65536) * k / 9, k = 1..8, equal in both
// files; any read error or difference gives false.
bool sameInside(const std::string& pathA, const std::string& pathB, std::uint64_t size);

}  // namespace corvanite::folder_ingest
