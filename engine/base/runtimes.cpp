/*
 * Keeps two folder paths behind one mutex and hands out copies, computing defaults on each call
 * until install has stored a pair. The defaults derive from the user's home and from the running
 * executable's location. rootProblem looks only at the text and touches no shared state.
 */
#include "engine/base/runtimes.h"

#include <cstdlib>
#include <mutex>
#include <pwd.h>
#include <unistd.h>

namespace corvanite::runtimes {
namespace {

std::mutex mutex;
bool installed = false;
std::filesystem::path binaries;
std::filesystem::path runtimesFolder;

std::filesystem::path homeFolder() {
  // An empty HOME counts as unset; the password database is asked next, and "/" is the last
  // resort.
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/";
}

}  // namespace

void install(const std::filesystem::path& binariesRoot, const std::filesystem::path& runtimesRoot) {
  std::lock_guard lock(mutex);
  binaries = binariesRoot;
  runtimesFolder = runtimesRoot;
  installed = true;
}

std::optional<std::string> rootProblem(std::string_view root) {
  if (root.empty()) return "must not be empty";
  if (root.find('\0') != std::string_view::npos) return "must not hold a NUL character";
  if (root.front() != '/') return "must be an absolute path";
  return std::nullopt;
}

std::filesystem::path binariesRoot() {
  std::lock_guard lock(mutex);
  return installed ? binaries : defaultBinariesRoot();
}

std::filesystem::path runtimesRoot() {
  std::lock_guard lock(mutex);
  return installed ? runtimesFolder : defaultRuntimesRoot();
}

std::filesystem::path defaultRuntimesRoot() { return homeFolder() / ".corvanite" / "runtimes"; }

std::filesystem::path programFolder() {
  std::error_code ec;
  // For a program at /opt/app/bin/tool this gives /opt/app/bin, hence /opt/app/binaries as the
  // default root. If the link cannot be read, the current directory stands in.
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::filesystem::current_path(ec);
  return exe.parent_path();
}

std::filesystem::path defaultBinariesRoot() { return programFolder().parent_path() / "binaries"; }

}  // namespace corvanite::runtimes
