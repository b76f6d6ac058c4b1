// Total bytes of the files below a folder, not descending into folder links
// (a link counts with its own size). A folder that cannot be listed counts 0;
// an entry that cannot be read is skipped.
#pragma once

#include <cstdint>
#include <filesystem>

namespace corvanite::setup {

std::uint64_t directorySize(const std::filesystem::path& folder);

}  // namespace corvanite::setup
