/*
 * Builds and reads the fixed-size trailer that lets an installer find the archive appended to its
 * own stub. assemblePackage gets the signed bytes from encodeTrailer and hashes all that precedes
 * the digest, while parseTrailer works back from the end of the file to the archive's offset.
 */
#include "setup/package/package-trailer.h"

#include <algorithm>

#include "engine/base/hashing.h"

namespace corvanite::setup {

std::string encodeTrailer(std::uint64_t archiveSize, const std::string& sha256Hex) {
  std::string out(kTrailerMagic);
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((archiveSize >> (8 * i)) & 0xff));
  out += sha256Hex;
  return out;
}

std::string assemblePackage(const std::string& stub, const std::string& archive) {
  std::string package = stub + archive + encodeTrailer(archive.size(), "").substr(0, kTrailerSignedSize);
  package += sha256Hex(package);
  return package;
}

Expected<PackageTrailer> parseTrailer(std::string_view tail, std::uint64_t fileSize) {
  if (tail.size() != kTrailerSize || fileSize < kTrailerSize || tail.substr(0, 8) != kTrailerMagic) {
    return Failure{"PACKAGE_NO_TRAILER", "the installer carries no package"};
  }
  std::uint64_t size = 0;
  // Reads from the highest byte down, undoing encodeTrailer's order: bytes 2c 01 followed by six
  // zeros give 300.
  for (int i = 7; i >= 0; --i) size = (size << 8) | static_cast<unsigned char>(tail[8 + i]);
  const std::string_view hex = tail.substr(16, 64);
  const bool hexOk = std::all_of(hex.begin(), hex.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
  });
  if (!hexOk) return Failure{"PACKAGE_NO_TRAILER", "the package digest is not readable"};
  // The early length check keeps this subtraction from wrapping. With fileSize 1000 the limit is
  // 920, so a size of 900 gives offset 20.
  if (size == 0 || size > fileSize - kTrailerSize) {
    return Failure{"PACKAGE_SIZE", "the package length does not fit in the installer"};
  }
  return PackageTrailer{fileSize - kTrailerSize - size, size, std::string(hex)};
}

}  // namespace corvanite::setup
