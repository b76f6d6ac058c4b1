// Which paths the page's file-access commands may reach.
//
// Patterns are "$VAR" (the folder itself) or "$VAR/**" (everything below
// it), with $APPCONFIG, $APPDATA, $APPLOCALDATA, $APPCACHE and $APPLOG
// resolved to this user's folders. A path is judged after resolving links,
// "." and ".." (as far as it exists), so neither can climb out; it must be
// absolute; a denial wins over an allowance.
#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "desktop/config/generated-context.h"

namespace corvanite::desktop {

// The folders behind the $APP* variables (Linux forms of the XDG folders).
std::map<std::string, std::filesystem::path> scopeFolders();

bool scopeAllows(const FsScope& scope, const std::map<std::string, std::filesystem::path>& folders,
                 const std::string& path);

}  // namespace corvanite::desktop
