/*
 * Runs one installation on a background thread. The package is written to a private folder and
 * spawned, then polled while each tick sends an estimate to the page. Once the installer has
 * ended, the package is removed and the exit status and the installed program are checked, before
 * the app is launched and the setup exits. A failed step reports an error call and ends the run
 * early. The set of live folders, guarded by its mutex, lets discardTemporaryPackages clean up
 * from outside the run.
 */
#include "setup/app/install-worker.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "setup/app/directory-size.h"
#include "setup/app/install-estimate.h"
#include "desktop/common/install-location.h"

extern char** environ;

namespace corvanite::setup {

namespace fs = std::filesystem;

namespace {

// True from an accepted start until its run returns, so a failed installation can be started
// again.
std::atomic<bool> workerRunning{false};

// Private folders of packages not yet removed, for a setup that ends mid-install.
std::mutex liveMutex;
std::set<fs::path> liveFolders;

// The private folder and the package file inside it; both go when this goes.
class TempPackage {
 public:
  ~TempPackage() { remove(); }
  // Returns 0 or the errno of the failing call.
  int write(const fs::path& root, const std::string& version, std::string_view bytes) {
    // mkdtemp replaces the X's in this string and creates the folder for the owner only.
    std::string folder = (root / "corvanite-setup-XXXXXX").string();
    if (!mkdtemp(folder.data())) return errno;
    folder_ = folder;
    {
      std::lock_guard lock(liveMutex);
      liveFolders.insert(folder_);
    }
    std::string file = (folder_ / ("Corvanite-" + version + "-install-XXXXXX")).string();
    // Close-on-exec keeps programs started meanwhile from holding the file open for writing, which
    // would block its start with ETXTBSY.
    const int fd = mkostemp(file.data(), O_CLOEXEC);
    if (fd < 0) return errno;
    file_ = file;
    std::size_t done = 0;
    int error = 0;
    while (done < bytes.size()) {
      const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote <= 0) {
        error = wrote < 0 ? errno : 0;
        break;
      }
      done += static_cast<std::size_t>(wrote);
    }
    // mkostemp creates the file without execute permission, and the spawn needs it.
    if (done == bytes.size() && fchmod(fd, 0700) != 0) error = errno;
    if (close(fd) != 0 && error == 0 && done == bytes.size()) error = errno;
    // -1 marks a write that stopped short without an errno; runInstall reports it as W0.
    if (done != bytes.size() || error != 0) return error == 0 ? -1 : error;
    return 0;
  }
  const fs::path& file() const { return file_; }
  void remove() {
    std::error_code ec;
    // The file goes first, because fs::remove deletes a folder only when it is empty. Clearing
    // both paths afterwards makes a second call, such as the destructor's, do nothing.
    if (!file_.empty()) fs::remove(file_, ec);
    if (!folder_.empty()) {
      fs::remove(folder_, ec);
      std::lock_guard lock(liveMutex);
      liveFolders.erase(folder_);
    }
    file_.clear();
    folder_.clear();
  }

 private:
  fs::path folder_;
  fs::path file_;
};

// Starts the package with "/S"; returns 0 or the spawn error. A freshly closed
// file can still be held open for writing by a fork elsewhere in the process
// for a moment (ETXTBSY), so that one error is retried briefly.
int startInstaller(const fs::path& file, pid_t& pid) {
  std::string path = file.string();
  std::string silent = "/S";
  char* argv[] = {path.data(), silent.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  int failed = 0;
  // At most 20 tries 25 ms apart, so about half a second before ETXTBSY is returned.
  for (int attempt = 0; attempt < 20; ++attempt) {
    failed = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ);
    if (failed != ETXTBSY) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  posix_spawn_file_actions_destroy(&actions);
  return failed;
}

std::uint64_t folderSize(const InstallSettings& settings) {
  return settings.installFolder ? directorySize(*settings.installFolder) : 0;
}

}  // namespace

fs::path systemTempFolder() {
  const char* tmp = std::getenv("TMPDIR");
  // A relative TMPDIR is ignored, as it would depend on the working directory.
  if (tmp && fs::path(tmp).is_absolute()) return tmp;
  return "/tmp";
}

void runInstall(SetupHost& host, const InstallSettings& settings) {
  if (!host.hasWindow()) return;
  host.eval(startCall());

  TempPackage package;
  if (const int error = package.write(settings.tempRoot, settings.carriedVersion, settings.package)) {
    package.remove();
    host.eval(errorCall('W', error < 0 ? 0 : error));
    return;
  }

  ProgressRun run;
  run.expectedSize = settings.expectedSize == 0 ? 1 : settings.expectedSize;
  // Measured before the installer starts: a folder already holding half the expected size or more
  // says little about progress, so that run goes by time alone.
  run.initialSize = folderSize(settings);
  pid_t pid = 0;
  if (const int error = startInstaller(package.file(), pid)) {
    package.remove();
    host.eval(errorCall('S', error));
    return;
  }

  const auto start = std::chrono::steady_clock::now();
  int status = 0;
  pid_t ended = 0;
  for (;;) {
    // WNOHANG returns 0 while the installer runs, its pid once it has ended and -1 on failure; an
    // interrupted call is simply repeated.
    ended = waitpid(pid, &status, WNOHANG);
    if (ended == -1 && errno == EINTR) continue;
    if (ended != 0) break;
    const std::uint64_t size = usesSizeFraction(run) ? folderSize(settings) : 0;
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    host.eval(tickCall(advance(run, size, elapsed)));
    std::this_thread::sleep_for(settings.tick);
  }
  package.remove();

  // A failed wait or an installer ended by a signal has no exit code to show.
  if (ended != pid || !WIFEXITED(status)) {
    host.eval(unknownEndCall());
    return;
  }
  const int code = WEXITSTATUS(status);
  if (code != 0) {
    host.eval(errorCall('E', code));
    return;
  }
  std::error_code ec;
  // Exit code 0 is not enough: without the installed program in its folder the run ends as E0.
  if (!settings.installFolder || !fs::exists(*settings.installFolder / kInstalledProgram, ec)) {
    host.eval(errorCall('E', 0));
    return;
  }
  host.eval(finishCall());
  std::this_thread::sleep_for(settings.finishToDone);
  host.eval(doneCall());
  std::this_thread::sleep_for(settings.doneToLaunch);
  host.launchInstalledApp();
  std::this_thread::sleep_for(settings.launchToExit);
  host.exitProgram(0);
}

void discardTemporaryPackages() {
  std::lock_guard lock(liveMutex);
  std::error_code ec;
  // The package file may still be inside, hence remove_all. A later TempPackage::remove finds
  // nothing and ignores the error.
  for (const fs::path& folder : liveFolders) fs::remove_all(folder, ec);
  liveFolders.clear();
}

void startInstallWorker(SetupHost& host, const InstallSettings& settings) {
  if (workerRunning.exchange(true)) return;
  // The thread is detached and holds `host` by reference, so the host must outlive the run; the
  // settings are copied.
  std::thread([&host, settings] {
    runInstall(host, settings);
    workerRunning = false;
  }).detach();
}

}  // namespace corvanite::setup
