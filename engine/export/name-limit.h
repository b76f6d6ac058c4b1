// File names the export makes from media names, kept within the file
// system's limit of 255 bytes whatever the source name.
//
// `shortenStem` cuts a name stem to at most `maxBytes` bytes on a UTF-8
// character boundary (a stem that fits comes back as it is; bytes that are
// not UTF-8 are cut like single characters). The callers' names carry a
// content key after the stem, so a shortened name stays unique and its head
// stays readable. Never fails.
#pragma once

#include <cstddef>
#include <string>

namespace corvanite {

inline constexpr std::size_t kFileNameMaxBytes = 255;
// What a writer's temporary adds to a final name at most (".<name>.<pid>.partial").
inline constexpr std::size_t kTempNameExtraBytes = 24;

std::string shortenStem(const std::string& stem, std::size_t maxBytes);

}  // namespace corvanite
