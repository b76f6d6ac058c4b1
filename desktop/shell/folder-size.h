// How many bytes a folder's files hold, for telling the user what an export
// wrote beside its file.
//
// `folderBytes` sums the sizes of the regular files under `folder`, every
// level down, without following links. It answers nothing when `folder` is
// not a directory (absent, a file, a link) or cannot be listed; files that
// vanish or cannot be read while it walks are left out.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace corvanite::shell {

std::optional<std::uintmax_t> folderBytes(const std::filesystem::path& folder);

}  // namespace corvanite::shell
