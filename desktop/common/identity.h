// The application's identity, fixed at build time: one place for the texts
// the shell, the window and the configuration record all use.
#pragma once

#include <string_view>

namespace corvanite::desktop {

inline constexpr std::string_view kProductName = "Corvanite";
inline constexpr std::string_view kVersion = "0.2.9";
inline constexpr std::string_view kIdentifier = "com.corvanite.desktop";
inline constexpr std::string_view kPackageName = "corvanite";
inline constexpr std::string_view kDescription =
    "Corvanite \u2014 multicam audio sync for Premiere, Resolve and Final Cut";

}  // namespace corvanite::desktop
