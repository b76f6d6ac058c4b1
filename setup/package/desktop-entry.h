// The desktop entry that puts the installed program in the application menu.
// Pure text: the Exec path is quoted and escaped as the Desktop Entry format
// asks, so a folder with spaces, quotes or "$" still starts the program.
#pragma once

#include <filesystem>
#include <string>

namespace corvanite::setup {

inline constexpr const char* kDesktopEntryName = "corvanite.desktop";
inline constexpr const char* kIconName = "corvanite";

std::string desktopEntryText(const std::filesystem::path& installFolder);

}  // namespace corvanite::setup
