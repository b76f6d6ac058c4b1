// The install worker with fake packages (small shell scripts) and a host that
// records every page call.
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <thread>
#include <sys/stat.h>

#include "setup/app/directory-size.h"
#include "setup/app/install-worker.h"
#include "tests/support/temp-folder.h"
#include "tests/support/shell-quote.h"

namespace corvanite::setup {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs the install worker from start to end against shell scripts that play the installer package.
// The fixture fills the settings with a temporary folder and very short waits, run hands a script
// to runInstall and returns when it has finished, and the host keeps the page calls in order for
// the test to compare. The host has no lock, so the one test that uses a second thread joins it
// before it ends and does not read the host meanwhile.
class RecordingHost : public SetupHost {
 public:
  bool window = true;
  std::vector<std::string> calls;
  int launches = 0;
  // Stays -1 until exitProgram is called, which tells "never ended" apart from an end with code 0.
  int exitCode = -1;
  bool hasWindow() override { return window; }
  void eval(const std::string& script) override { calls.push_back(script); }
  void launchInstalledApp() override { ++launches; }
  void exitProgram(int code) override { exitCode = code; }
};

class InstallWorker : public ::testing::Test {
 protected:
  // Creates the temporary root but not the install folder. The scripts make that folder
  // themselves, so its absence can prove that a package never ran.
  void SetUp() override {
    fs::create_directories(tempRoot());
    settings_.carriedVersion = "0.2.9";
    // The unit is bytes, chosen so that a script can pass the 90% mark with a few hundred of them.
    settings_.expectedSize = 1000;
    settings_.installFolder = folder_.path() / "data" / "Corvanite";
    settings_.tempRoot = tempRoot();
    settings_.tick = 5ms;
    settings_.finishToDone = settings_.doneToLaunch = settings_.launchToExit = 1ms;
  }
  fs::path tempRoot() const { return folder_.path() / "tmp"; }
  // The bytes are kept in a member, so they outlive the temporary string that most callers pass
  // in.
  void run(const std::string& package) {
    package_ = package;
    settings_.package = package_;
    runInstall(host_, settings_);
  }
  // The first script line insists on the /S argument; without it the script ends with 9, a code
  // that no test expects. D holds the quoted install folder for use in the body.
  std::string script(const std::string& body) const {
    return "#!/bin/sh\n[ \"$1\" = /S ] || exit 9\nD=" + corvanite::testing::shellQuoted(*settings_.installFolder) + "\n" + body + "\n";
  }
  std::vector<std::string> errorCalls() const {
    std::vector<std::string> out;
    for (const auto& c : host_.calls) {
      // rfind with position 0 matches only at the start of the text, so it works as a prefix test.
      if (c.rfind("setupState('error'", 0) == 0) out.push_back(c);
    }
    return out;
  }
  testing::TempFolder folder_;
  InstallSettings settings_;
  RecordingHost host_;
  std::string package_;
};

TEST_F(InstallWorker, SuccessReportsProgressThenDoneLaunchesAndEnds) {
  // The folder goes from 600 to 1000 of 1000 expected bytes, so the share moves from 0.59 to the
  // 0.923 cap and the phase to "shortcuts". Each sleep spans many 5 ms ticks, so that the worker
  // gets to see every stage. The second file is also the program whose presence makes exit 0 a
  // success.
  run(script("mkdir -p \"$D\"; sleep 0.1; head -c 600 /dev/zero > \"$D/data\"; sleep 0.1; "
             "head -c 400 /dev/zero > \"$D/corvanite\"; sleep 0.1; exit 0"));
  ASSERT_GE(host_.calls.size(), 4u);
  EXPECT_EQ(host_.calls.front(), "setupState('installing'); setupProgress(0.02, 'copying');");
  EXPECT_EQ(host_.calls[1], "setupProgress(0.050, 'copying');") << "the first tick comes at once";
  const std::size_t n = host_.calls.size();
  EXPECT_EQ(host_.calls[n - 2], "setupProgress(1, 'shortcuts');");
  EXPECT_EQ(host_.calls[n - 1], "setupState('done');");
  double last = 0;
  bool sawShortcuts = false;
  // Skips the opening call, which holds two statements, and the two closing calls, which are
  // compared by themselves above.
  for (std::size_t i = 1; i + 2 < n; ++i) {
    double value = 0;
    char phase[16] = {};
    // The width 15 leaves room for the terminating zero in phase, and a result of 2 means that
    // both the number and the phase were read.
    ASSERT_EQ(std::sscanf(host_.calls[i].c_str(), "setupProgress(%lf, '%15[a-z]');", &value, phase), 2)
        << host_.calls[i];
    EXPECT_GE(value, last) << "progress never goes back";
    EXPECT_LE(value, 0.923);
    last = value;
    sawShortcuts |= std::string(phase) == "shortcuts";
  }
  EXPECT_TRUE(sawShortcuts) << "the folder passed 90% of the expected size";
  EXPECT_EQ(host_.launches, 1);
  EXPECT_EQ(host_.exitCode, 0);
  EXPECT_TRUE(fs::is_empty(tempRoot())) << "the package and its folder are gone";
}

TEST_F(InstallWorker, FailuresReportTheirCodeAndLeaveNoTemporaryFile) {
  struct Case {
    std::string package;
    std::string call;
    const char* why;
  };
  // "kill -9 $$" makes the script's shell kill itself, so there is a signal but no exit code. The
  // ELF literal is split after \x7f because E is a hex digit and would otherwise be taken into the
  // escape.
  const Case cases[] = {
      {script("exit 2"), "setupState('error', 'E2')", "installer failed"},
      {script("exit 0"), "setupState('error', 'E0')", "exit 0 without the program"},
      {script("kill -9 $$"), "setupState('error', 'E?')", "installer killed: no exit code"},
      {std::string("\x7f" "ELF not really a program"), "setupState('error', 'S8')", "cannot be started (ENOEXEC)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // A new host for each case, or the error calls of earlier cases would be counted again.
    host_ = RecordingHost{};
    run(c.package);
    // Comparing the whole list also proves that the error was reported exactly once.
    EXPECT_EQ(errorCalls(), std::vector<std::string>{c.call});
    EXPECT_EQ(host_.launches, 0);
    EXPECT_EQ(host_.exitCode, -1) << "an error leaves the setup running";
    EXPECT_TRUE(fs::is_empty(tempRoot()));
  }
}

TEST_F(InstallWorker, AnEndingSetupDiscardsThePackageOfARunningInstall) {
  // The fake installer says it runs, then waits for the setup to end before
  // it looks at the temporary folder; both waits are for an event, with a
  // limit only for a package that never starts.
  const fs::path running = folder_.path() / "running";
  const fs::path ended = folder_.path() / "ended";
  const fs::path seen = folder_.path() / "seen";
  const std::string q = corvanite::testing::shellQuoted(ended.string());
  std::thread worker([&] {
    // The loop gives up after 6000 waits of 0.05 seconds, which is 5 minutes, the same limit as
    // the test's own wait below. The script then lists the temporary folder into "seen".
    run(script("touch " + corvanite::testing::shellQuoted(running.string()) + "; i=0; while [ ! -e " + q +
               " ] && [ $i -lt 6000 ]; do sleep 0.05; i=$((i+1)); done; ls -A " +
               corvanite::testing::shellQuoted(tempRoot()) + " > " + corvanite::testing::shellQuoted(seen) +
               "; exit 2"));
  });
  const auto limit = std::chrono::steady_clock::now() + 5min;
  while (!fs::exists(running) && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(10ms);
  // Must not be a fatal assertion: returning here would destroy a thread that is still joinable,
  // and that ends the whole test program.
  EXPECT_TRUE(fs::exists(running)) << "the package never started";
  EXPECT_FALSE(fs::is_empty(tempRoot())) << "the package is written while the installer runs";
  discardTemporaryPackages();
  EXPECT_TRUE(fs::is_empty(tempRoot()));
  // Creating this file releases the waiting script. It has to come after the discard, so that the
  // listing shows the folder as the discard left it.
  std::ofstream(ended).put('\n');
  worker.join();
  ASSERT_TRUE(fs::exists(seen));
  // ls -A prints nothing for an empty folder, so an empty file means that no package was left,
  // hidden names included.
  EXPECT_EQ(fs::file_size(seen), 0u);
}

TEST_F(InstallWorker, UnwritableTemporaryFolderGivesWWithTheSystemCode) {
  // This folder is never created, so writing the package fails with ENOENT, which is 2.
  settings_.tempRoot = folder_.path() / "missing";
  run(script("exit 0"));
  EXPECT_EQ(errorCalls(), std::vector<std::string>{"setupState('error', 'W2')"});  // ENOENT
}

TEST_F(InstallWorker, WithoutTheWindowNothingHappens) {
  host_.window = false;
  run(script("mkdir -p \"$D\"; touch \"$D/corvanite\""));
  EXPECT_TRUE(host_.calls.empty());
  EXPECT_FALSE(fs::exists(*settings_.installFolder)) << "the package was never run";
}

TEST(DirectorySize, CountsFilesBelowAndLinksWithTheirOwnSize) {
  testing::TempFolder folder;
  const fs::path root = folder.path() / "root";
  fs::create_directories(root / "a" / "b");
  std::ofstream(root / "top") << std::string(100, 'x');
  std::ofstream(root / "a" / "b" / "deep") << std::string(23, 'y');
  fs::create_directories(folder.path() / "elsewhere");
  std::ofstream(folder.path() / "elsewhere" / "big") << std::string(5000, 'z');
  fs::create_directory_symlink(folder.path() / "elsewhere", root / "link");
  // lstat describes the link itself, whose size depends on the length of the temporary path, so
  // the expected total has to be measured. The files add 100 + 23 = 123 bytes; the 5000 bytes
  // behind the link must not appear.
  struct stat info {};
  ASSERT_EQ(lstat((root / "link").c_str(), &info), 0);
  EXPECT_EQ(directorySize(root), 123u + static_cast<std::uint64_t>(info.st_size));
  EXPECT_EQ(directorySize(folder.path() / "absent"), 0u);
}

}  // namespace
}  // namespace corvanite::setup
