// The install worker: writes the carried installer package to a private
// temporary file, runs it with "/S", reports progress to the page while it
// runs, reports the outcome with its short code and, on success, starts the
// installed program and ends the setup.
//
// The package goes into a file made with mkstemp inside a folder made with
// mkdtemp; the file and the folder are removed on every path once the
// installer is done with them, including a failed write. A setup that ends
// while the installer runs removes them with `discardTemporaryPackages` (the
// running installer reads itself through /proc/self/exe).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace corvanite::setup {

// What the worker needs of the program around it.
class SetupHost {
 public:
  virtual ~SetupHost() = default;
  virtual bool hasWindow() = 0;
  virtual void eval(const std::string& script) = 0;  // failures ignored
  virtual void launchInstalledApp() = 0;             // failures ignored
  virtual void exitProgram(int code) = 0;
};

struct InstallSettings {
  std::string_view package;                           // the carried installer, written byte for byte
  std::string carriedVersion;                         // names the temporary file
  std::uint64_t expectedSize = 1;
  std::optional<std::filesystem::path> installFolder;  // none when no data folder exists
  std::filesystem::path tempRoot;                      // where the private folder is made
  std::chrono::milliseconds tick{150};
  std::chrono::milliseconds finishToDone{380};
  std::chrono::milliseconds doneToLaunch{1300};
  std::chrono::milliseconds launchToExit{2600};
};

// The whole install; every outcome reaches the page.
void runInstall(SetupHost& host, const InstallSettings& settings);

// Runs `runInstall` on a detached thread, unless one is still running
// (a retry can only come from the error view, after the last call).
void startInstallWorker(SetupHost& host, const InstallSettings& settings);

// Removes the packages of workers still running; for the program's end.
void discardTemporaryPackages();

// The system's temporary folder: $TMPDIR when absolute, else /tmp.
std::filesystem::path systemTempFolder();

}  // namespace corvanite::setup
