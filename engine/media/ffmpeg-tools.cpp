/*
 * Finds ffmpeg and ffprobe in the binaries folders and checks who could alter them before a path
 * is handed out. A lookup walks the candidate folders under one mutex, runs the ownership check on
 * each tool it finds, and stores either the accepted path or the refusal. Both tools share the
 * refusal list, while each has its own remembered path.
 */
#include "engine/media/ffmpeg-tools.h"

#include <filesystem>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/base/process-runner.h"
#include "engine/base/runtimes.h"

namespace corvanite::envelope {
namespace {

namespace fs = std::filesystem;

std::mutex mutex;
std::optional<std::string> foundFfmpeg;
std::optional<std::string> foundFfprobe;
std::vector<RefusedTool> refused;

// Owner and write permissions of one path (not followed when it is a link).
std::optional<std::string> ownershipProblem(const fs::path& path, bool isFolder) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return "cannot read the status of " + path.string();
  if (st.st_uid != 0 && st.st_uid != ::geteuid()) return path.string() + " belongs to another user";
  if (S_ISLNK(st.st_mode)) return std::nullopt;  // a link's own mode means nothing
  // In a sticky folder a user cannot rename or delete entries of others, so a root-owned /tmp
  // passes although everyone may write there.
  const bool sharedSticky = isFolder && (st.st_mode & S_ISVTX) && st.st_uid == 0;
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) && !sharedSticky) return path.string() + " can be written by other users";
  return std::nullopt;
}

// Expects an absolute path. For /a/b/ffmpeg it checks the file, /a/b, /a and /, because whoever
// can write a parent could swap what lies below it.
std::optional<std::string> chainProblem(const fs::path& file) {
  if (auto problem = ownershipProblem(file, false)) return problem;
  for (fs::path folder = file.parent_path();; folder = folder.parent_path()) {
    if (auto problem = ownershipProblem(folder, true)) return problem;
    if (folder == folder.root_path() || folder.empty()) break;
  }
  return std::nullopt;
}

// Called with the mutex held. Lookups meet the same refused file again until a tool is accepted,
// so a path is listed once, with its first reason.
void remember(const std::string& path, const std::string& reason) {
  for (const auto& r : refused) {
    if (r.path == path) return;
  }
  refused.push_back({path, reason});
}

std::string locate(const std::string& name, std::optional<std::string>& remembered) {
  std::lock_guard lock(mutex);
  if (remembered) return *remembered;
  const fs::path programFolder = runtimes::programFolder();
  const fs::path candidates[] = {
      runtimes::binariesRoot(),
      programFolder.parent_path() / "binaries",
      programFolder.parent_path().parent_path() / "binaries",
  };
  for (const auto& root : candidates) {
    const fs::path tool = root / "ffmpeg" / platformArch() / name;
    std::error_code ec;
    if (!fs::exists(tool, ec)) continue;
    if (auto problem = untrustedReason(tool.string())) {
      remember(tool.string(), *problem);
      continue;
    }
    remembered = tool.string();
    return *remembered;
  }
  // A miss is not remembered: a tool installed later is found by the next call.
  return name;
}

}  // namespace

std::optional<std::string> untrustedReason(const std::string& path) {
  std::error_code ec;
  const fs::path given = fs::absolute(path, ec).lexically_normal();
  if (ec) return "cannot resolve " + path;
  // The path is checked as written and again with links resolved, since the link's folders and the
  // target's folders can have different owners.
  if (auto problem = chainProblem(given)) return problem;
  const fs::path target = fs::canonical(given, ec);
  if (ec) return "cannot resolve " + path;
  if (target != given) {
    if (auto problem = chainProblem(target)) return problem;
  }
  struct stat st {};
  if (::stat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return target.string() + " is not a regular file";
  return std::nullopt;
}

std::vector<RefusedTool> refusedTools() {
  // Both lookups must finish before the lock is taken here: locate takes the same mutex, which is
  // not recursive.
  ffmpegPath();
  ffprobePath();
  std::lock_guard lock(mutex);
  return refused;
}

std::string platformArch() {
#if defined(__aarch64__)
  return "linux-arm64";
#else
  return "linux-x64";
#endif
}

std::string ffmpegPath() { return locate("ffmpeg", foundFfmpeg); }
std::string ffprobePath() { return locate("ffprobe", foundFfprobe); }

bool toolUsable(const std::string& pathOrName) {
  const std::string resolved = resolveProgram(pathOrName);
  if (resolved.empty()) return false;
  std::error_code ec;
  // The file test is needed because X_OK also succeeds on a folder that may be searched.
  return fs::is_regular_file(resolved, ec) && ::access(resolved.c_str(), X_OK) == 0;
}

}  // namespace corvanite::envelope
