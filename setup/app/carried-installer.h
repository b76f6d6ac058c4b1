// The installer package carried in the setup program's image, and the
// installed size the build measured for it (decimal text). Both are placed
// in read-only data by the build (carried-installer.S).
#pragma once

#include <string_view>

namespace corvanite::setup {

std::string_view carriedInstaller();
std::string_view carriedInstalledSizeText();

}  // namespace corvanite::setup
