/*
 * Finds the newest installed Premiere Pro and starts it with a file. The environment gives the
 * search roots, the roots give the candidates and a version comparison picks one, which is then
 * spawned and not tracked further. The search steps take their input as parameters, so they can
 * run on made-up folders. Failures come back as text, and an empty text means the program was
 * started.
 */
#include "desktop/shell/editor-bridge.h"

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

#include "engine/base/clean-text.h"
#include "engine/base/natural-order.h"

// Declared outside the namespace so that it names the C library's variable.
extern char** environ;

namespace corvanite::shell {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kInstallPrefix = "Adobe Premiere Pro";

// The numbers in an installation folder's name, in order: "Adobe Premiere Pro 2024.1" -> 2024, 1.
std::vector<unsigned long long> versionOf(const std::string& name) {
  std::vector<unsigned long long> parts;
  for (std::size_t i = 0; i < name.size();) {
    if (name[i] >= '0' && name[i] <= '9') {
      unsigned long long value = 0;
      for (; i < name.size() && name[i] >= '0' && name[i] <= '9'; ++i) {
        // The cap keeps a long run of digits from overflowing: at most ten times 10^12 plus 9 is
        // formed before it is cut back. Numbers above the cap count as equal.
        value = std::min<unsigned long long>(value * 10 + static_cast<unsigned>(name[i] - '0'),
                                             1'000'000'000'000ULL);
      }
      parts.push_back(value);
    } else {
      ++i;
    }
  }
  return parts;
}

int compareVersions(const std::vector<unsigned long long>& a,
                    const std::vector<unsigned long long>& b) {
  for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
    // Missing parts count as 0, so 2024 equals 2024.0 and 2024.1 is newer than both. A name
    // without digits ranks as 0.
    const unsigned long long x = i < a.size() ? a[i] : 0, y = i < b.size() ? b[i] : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

}  // namespace

std::vector<fs::path> premiereSearchRoots(const EnvFn& env) {
  std::vector<fs::path> roots;
  for (const char* name : {"ProgramW6432", "ProgramFiles", "ProgramFiles(x86)"}) {
    if (std::optional<std::string> value = env(name)) roots.push_back(fs::path(*value) / "Adobe");
  }
  roots.emplace_back("C:\\Program Files\\Adobe");
  // Drops only neighbouring repeats. A root that stays in twice is searched twice, which does not
  // change the choice.
  roots.erase(std::unique(roots.begin(), roots.end()), roots.end());
  return roots;
}

std::vector<fs::path> findPremiereCandidates(const std::vector<fs::path>& roots) {
  std::vector<fs::path> found;
  for (const fs::path& root : roots) {
    // Only absolute roots: the fixed Windows folder, or a relative variable,
    // would otherwise be looked up in whatever folder we were started from.
    if (!root.is_absolute()) continue;
    std::error_code ec;
    fs::directory_iterator it(root, ec), end;
    // A root that is missing or unreadable sets `ec` and ends its loop without throwing;
    // candidates found so far are kept.
    for (; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (toValidUtf8(name) != name || name.compare(0, kInstallPrefix.size(), kInstallPrefix) != 0) continue;
      const fs::path exe = it->path() / kPremiereExe;
      std::error_code statError;
      // symlink_status does not follow links, so an executable that is itself a link counts by its
      // own presence.
      if (fs::exists(fs::symlink_status(exe, statError))) found.push_back(exe);
    }
  }
  return found;
}

std::optional<fs::path> choosePremiere(const std::vector<fs::path>& candidates) {
  if (candidates.empty()) return std::nullopt;
  // The installation folder is the executable's parent.
  auto newer = [](const fs::path& a, const fs::path& b) {
    const int byVersion = compareVersions(versionOf(a.parent_path().filename().string()),
                                          versionOf(b.parent_path().filename().string()));
    // Equal versions fall back to the natural order of the full paths, so the choice does not
    // depend on the order in which the folders were listed.
    if (byVersion != 0) return byVersion < 0;
    return naturalLess(a.string(), b.string());
  };
  return *std::max_element(candidates.begin(), candidates.end(),
                           [&](const fs::path& a, const fs::path& b) { return newer(a, b); });
}

std::string sendToEditor(const std::string& target, const std::string& path) {
  if (target != kPremiereTarget) return kPremiereNotFound;
  auto env = [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
  };
  const std::optional<fs::path> exe = choosePremiere(findPremiereCandidates(premiereSearchRoots(env)));
  if (!exe) return kPremiereNotFound;
  // Started and left alone: the editor is not ours to track.
  const std::string program = exe->string();
  // The path is handed over as one argument with no shell in between, so spaces need no quoting.
  // The casts are there because posix_spawn takes non-const pointers.
  char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(path.c_str()), nullptr};
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ);
  // posix_spawn returns the error number itself, so errno is not read.
  if (rc != 0) return std::strerror(rc);
  // Without the wait, an ended editor would stay a zombie for as long as this process runs;
  // waiting here directly would block the caller until the editor closes.
  std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();  // reap it whenever it ends
  return {};
}

bool editorRunning(const std::string& target) {
  // Premiere Pro has no Linux build, so it never runs next to this one.
  (void)target;
  return false;
}

}  // namespace corvanite::shell
