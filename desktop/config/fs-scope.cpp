/*
 * Decides whether a path is within the file-access scope. The folder map gives each variable its
 * folder, and each check expands the patterns against that map and compares them with the resolved
 * target, denials first. A path that cannot be resolved is refused.
 */
#include "desktop/config/fs-scope.h"

#include <cstdlib>
#include <system_error>

#include "desktop/common/identity.h"
#include "desktop/shell/app-data.h"

namespace corvanite::desktop {
namespace {

namespace fs = std::filesystem;

// Gives an empty path when neither variable holds an absolute one; a pattern on that folder then
// matches nothing.
fs::path xdgFolder(const char* variable, const char* fallbackBelowHome) {
  const char* value = std::getenv(variable);
  if (value != nullptr && value[0] == '/') return fs::path(value) / std::string(kIdentifier);
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') {
    return fs::path(home) / fallbackBelowHome / std::string(kIdentifier);
  }
  return {};
}

fs::path resolved(const fs::path& path) {
  std::error_code ec;
  fs::path out = fs::weakly_canonical(path, ec);
  return ec ? fs::path() : out;
}

// True when `path` lies inside `folder` (or is it, when `self` is allowed).
bool within(const fs::path& path, const fs::path& folder, bool below) {
  // An empty folder has no components to compare, so without this test every path would count as
  // below it.
  if (folder.empty()) return false;
  // Whole components are compared, not characters, so "/a/bc" is not inside "/a/b".
  auto p = path.begin(), f = folder.begin();
  for (; f != folder.end(); ++f, ++p) {
    if (p == path.end() || *p != *f) return false;
  }
  return below ? p != path.end() : p == path.end();
}

bool matches(const std::string& pattern, const std::map<std::string, fs::path>& folders,
             const fs::path& path) {
  const bool below = pattern.size() > 3 && pattern.compare(pattern.size() - 3, 3, "/**") == 0;
  std::string head = below ? pattern.substr(0, pattern.size() - 3) : pattern;
  std::string rest;
  if (auto slash = head.find('/'); slash != std::string::npos) {
    rest = head.substr(slash + 1);
    head = head.substr(0, slash);
  }
  auto it = folders.find(head);
  if (it == folders.end() || it->second.empty()) return false;
  // The folder is resolved like the target; otherwise a link in the home path would make the two
  // differ and an allowed file would be refused.
  const fs::path folder = resolved(rest.empty() ? it->second : it->second / rest);
  return within(path, folder, below);
}

}  // namespace

std::map<std::string, fs::path> scopeFolders() {
  std::map<std::string, fs::path> folders;
  const shell::PathOrError data = shell::appDataPath();
  const fs::path appData = data.ok() ? data.path : fs::path();
  folders["$APPDATA"] = appData;
  folders["$APPLOCALDATA"] = appData;
  folders["$APPLOG"] = appData.empty() ? fs::path() : appData / "logs";
  folders["$APPCONFIG"] = xdgFolder("XDG_CONFIG_HOME", ".config");
  folders["$APPCACHE"] = xdgFolder("XDG_CACHE_HOME", ".cache");
  return folders;
}

bool scopeAllows(const FsScope& scope, const std::map<std::string, fs::path>& folders,
                 const std::string& path) {
  if (path.empty() || path.front() != '/') return false;
  const fs::path target = resolved(path);
  if (target.empty()) return false;
  for (const std::string& pattern : scope.deny) {
    if (matches(pattern, folders, target)) return false;
  }
  for (const std::string& pattern : scope.allow) {
    if (matches(pattern, folders, target)) return true;
  }
  return false;
}

}  // namespace corvanite::desktop
