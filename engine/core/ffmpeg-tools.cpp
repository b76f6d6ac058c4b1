/*
 * Finds the two FFmpeg programs by trying three folders in order, and keeps a hit in one slot per
 * tool so that later calls skip the disk.
 */
#include "engine/core/ffmpeg-tools.h"

#include <filesystem>
#include <mutex>
#include <optional>
#include <unistd.h>

#include "engine/base/process-runner.h"
#include "engine/base/runtimes.h"

namespace corvanite::envelope {
namespace {

namespace fs = std::filesystem;

// Guards both slots and is held for the whole search.
std::mutex mutex;
std::optional<std::string> foundFfmpeg;
std::optional<std::string> foundFfprobe;

std::string locate(const std::string& name, std::optional<std::string>& remembered) {
  std::lock_guard lock(mutex);
  if (remembered) return *remembered;
  const fs::path programFolder = runtimes::programFolder();
  // With the program in /opt/app/bin, the second and third candidates are /opt/app/binaries and
  // /opt/binaries.
  const fs::path candidates[] = {
      runtimes::binariesRoot(),
      programFolder.parent_path() / "binaries",
      programFolder.parent_path().parent_path() / "binaries",
  };
  for (const auto& root : candidates) {
    const fs::path tool = root / "ffmpeg" / platformArch() / name;
    // The error code keeps `exists` from throwing, so a folder that cannot be read counts as a
    // miss.
    std::error_code ec;
    if (fs::exists(tool, ec)) {
      remembered = tool.string();
      return *remembered;
    }
  }
  // A miss is not remembered: a tool installed later is found by the next call.
  return name;
}

}  // namespace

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
  // X_OK also succeeds on a directory, hence the regular file test first.
  return fs::is_regular_file(resolved, ec) && ::access(resolved.c_str(), X_OK) == 0;
}

}  // namespace corvanite::envelope
