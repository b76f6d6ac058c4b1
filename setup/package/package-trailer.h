// The installer package's layout: the stub program, then a tar archive, then
// an 80-byte trailer: the magic "CORVPKG1", the archive's length (unsigned
// 64-bit little-endian) and, as 64 lower-case hex digits, the SHA-256 of
// everything before the digest (stub, archive, magic and length), so one
// changed byte anywhere is caught.
//
// `parseTrailer` checks the trailer alone; the digest is checked by the
// caller before anything is written. Failures:
// "PACKAGE_NO_TRAILER" (no magic or too short), "PACKAGE_SIZE" (an archive
// length that does not fit in the file).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/base/failure.h"

namespace corvanite::setup {

inline constexpr std::size_t kTrailerSize = 80;
inline constexpr std::string_view kTrailerMagic = "CORVPKG1";
// The trailer's bytes that the digest covers: the magic and the length.
inline constexpr std::size_t kTrailerSignedSize = 16;

struct PackageTrailer {
  std::uint64_t archiveOffset = 0;
  std::uint64_t archiveSize = 0;
  std::string sha256Hex;
};

std::string encodeTrailer(std::uint64_t archiveSize, const std::string& sha256Hex);
// The whole package: stub, archive and the trailer with its digest.
std::string assemblePackage(const std::string& stub, const std::string& archive);

// `tail` is the file's last kTrailerSize bytes (or the whole file when shorter).
Expected<PackageTrailer> parseTrailer(std::string_view tail, std::uint64_t fileSize);

}  // namespace corvanite::setup
