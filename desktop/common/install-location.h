// Where the product is installed for the current user.
//
// The data folder is $XDG_DATA_HOME when it is an absolute path, else
// <home>/.local/share, where home is $HOME when absolute, else the account's
// home from the password database. A relative or empty value never yields a
// relative folder: with no absolute base the result is the failure
// "NO_DATA_FOLDER". The install folder is the data folder joined with
// "Corvanite"; the installed program is "corvanite" inside it.
#pragma once

#include <filesystem>
#include <string>

#include "engine/base/failure.h"

namespace corvanite::setup {

inline constexpr const char* kInstallFolderName = "Corvanite";
inline constexpr const char* kInstalledProgram = "corvanite";

// Pure: the values of XDG_DATA_HOME, HOME and the account's home ("" when unset).
Expected<std::filesystem::path> dataFolderFrom(const std::string& xdgDataHome, const std::string& home,
                                               const std::string& accountHome);

// The same from this process's environment.
Expected<std::filesystem::path> userDataFolder();
Expected<std::filesystem::path> installFolder();

}  // namespace corvanite::setup
