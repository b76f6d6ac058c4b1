// corvanite-installer: the per-user installer package. Run with "/S" it
// checks the package it carries, installs it into $XDG_DATA_HOME/Corvanite
// (or over an existing installation), links Debian's FFmpeg tools where the
// engine looks for them and adds the program to the application menu.
// Exit codes: 0 installed; 1 not run (only the silent "/S" form exists);
// 2 the install failed (damaged package, no data folder, a full disk, ...);
// 3 the install path holds something that is not a folder (a user's file or
// a link), which is never replaced: the setup window shows it as E3.
// Nothing is written before the package has proved whole.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <iostream>
#include <string>
#include <unistd.h>

#include "engine/base/atomic-file.h"
#include "desktop/common/install-location.h"
#include "setup/package/desktop-entry.h"
#include "setup/package/package-install.h"

namespace fs = std::filesystem;
using namespace corvanite;
using namespace corvanite::setup;

namespace {

constexpr int kInstalled = 0;
constexpr int kNotRun = 1;
constexpr int kFailed = 2;
constexpr int kPathNotFolder = 3;

int fail(const Failure& failure) {
  std::cerr << "corvanite-installer: " << failure.detail << " (" << failure.code << ")\n";
  return failure.code == "INSTALL_PATH_NOT_FOLDER" ? kPathNotFolder : kFailed;
}

// The tool's absolute path from PATH, or "" when it is not there.
std::string findOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string rest = path ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= rest.size()) {
    std::size_t colon = rest.find(':', start);
    if (colon == std::string::npos) colon = rest.size();
    const fs::path folder = rest.substr(start, colon - start);
    if (folder.is_absolute() && access((folder / name).c_str(), X_OK) == 0) return (folder / name).string();
    start = colon + 1;
  }
  return "";
}

void linkFfmpegTools(const fs::path& staging) {
  const fs::path folder = staging / "binaries" / "ffmpeg" / "linux-x64";
  std::error_code ec;
  fs::create_directories(folder, ec);
  for (const char* tool : {"ffmpeg", "ffprobe"}) {
    const std::string target = findOnPath(tool);
    if (target.empty()) {
      std::cerr << "corvanite-installer: " << tool << " is not installed; the engine will look on PATH\n";
      continue;
    }
    fs::create_symlink(target, folder / tool, ec);
  }
}

std::optional<Failure> addToMenu(const fs::path& dataFolder, const fs::path& installFolder) {
  const fs::path applications = dataFolder / "applications";
  const fs::path icons = dataFolder / "icons" / "hicolor" / "128x128" / "apps";
  std::error_code ec;
  fs::create_directories(applications, ec);
  fs::create_directories(icons, ec);
  auto icon = readFileText(installFolder / "icons" / "128x128.png");
  if (icon) {
    if (auto failed = writeFileAtomic(icons / (std::string(kIconName) + ".png"), *icon)) return failed;
  }
  return writeFileAtomic(applications / kDesktopEntryName, desktopEntryText(installFolder));
}

class StagingFolder {
 public:
  explicit StagingFolder(const fs::path& dataFolder) {
    std::string pattern = (dataFolder / ".Corvanite-install-XXXXXX").string();
    if (mkdtemp(pattern.data())) path_ = pattern;
  }
  ~StagingFolder() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || std::strcmp(argv[1], "/S") != 0) {
    std::cerr << "usage: corvanite-installer /S  (installs Corvanite for this user, silently)\n";
    return kNotRun;
  }
  const int self = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
  if (self < 0) return fail(Failure{errnoCode(errno), "the installer cannot read itself"});
  auto trailer = verifyPackage(self);
  if (!trailer) return fail(trailer.failure());

  auto dataFolder = userDataFolder();
  if (!dataFolder) return fail(dataFolder.failure());
  const fs::path installFolder = *dataFolder / kInstallFolderName;
  std::error_code ec;
  fs::create_directories(*dataFolder, ec);
  if (ec) return fail(Failure{errnoCode(ec.value()), "the data folder cannot be made: " + ec.message()});

  // Refused before anything is unpacked.
  if (auto refused = checkInstallPath(installFolder)) return fail(*refused);
  StagingFolder staging(*dataFolder);
  if (staging.path().empty()) return fail(Failure{errnoCode(errno), "no staging folder can be made"});
  if (auto failed = extractPackage(self, *trailer, staging.path())) return fail(*failed);
  close(self);
  linkFfmpegTools(staging.path());
  if (auto failed = moveIntoPlace(staging.path(), installFolder)) return fail(*failed);
  if (fs::exists(installFolder / kInstalledProgram)) {
    if (auto failed = addToMenu(*dataFolder, installFolder)) return fail(*failed);
  }
  return kInstalled;
}
