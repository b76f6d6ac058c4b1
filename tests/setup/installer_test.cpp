// The built installer package run as a user would: a fresh install into an
// empty home, an install in place over it, and tampered copies that must be
// refused before anything is written.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include "engine/base/atomic-file.h"
#include "engine/base/process-runner.h"
#include "setup/package/package-trailer.h"
#include "tests/support/temp-folder.h"

namespace corvanite::setup {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Starts the real installer program as a child process with a temporary folder as its home, then
// looks at the exit code, the error text and what lies on disk. The tests go through runAs, most
// of them by way of install, which adds the silent switch. The expected exit codes tell the
// outcomes apart: 0 for installed, 1 for wrong arguments, 2 for a damaged package and 3 for an
// install path that is not a folder. Every test makes its own home, so none depends on another
// having run.
struct InstallerRun {
  int exitCode;
  std::string out;
  std::string err;
};

// XDG_DATA_HOME is named even when empty, so a value from the session that runs the tests cannot
// redirect the install. An empty value leads to .local/share under the home.
InstallerRun runAs(const fs::path& home, const std::vector<std::string>& argv, const std::string& xdg = "") {
  ProcessRequest request;
  request.argv = argv;
  request.timeLimit = 60s;
  request.environment = {"HOME=" + home.string(), "XDG_DATA_HOME=" + xdg};
  ProcessResult r = systemProcessRunner().run(request);
  return {r.exitCode, r.out, r.err};
}

InstallerRun install(const fs::path& home, const fs::path& installer = INSTALLER_BINARY) {
  return runAs(home, {installer.string(), "/S"});
}

fs::path installFolder(const fs::path& home) { return home / ".local" / "share" / "Corvanite"; }

// lstat does not follow links, so for a link this is the number of the link itself. The result is
// 0 if nothing is there.
ino_t inodeOf(const fs::path& file) {
  struct stat info {};
  return lstat(file.c_str(), &info) == 0 ? info.st_ino : 0;
}

TEST(Installer, FreshInstallPutsProgramsToolsAndMenuEntryInPlace) {
  testing::TempFolder home;
  const InstallerRun run = install(home.path());
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const fs::path folder = installFolder(home.path());
  for (const char* program : {"engine", "engine-worker"}) {
    SCOPED_TRACE(program);
    struct stat info {};
    // stat follows links, unlike lstat in inodeOf, so this reads the mode of the file that would
    // really be run.
    ASSERT_EQ(stat((folder / program).c_str(), &info), 0);
    EXPECT_TRUE(info.st_mode & S_IXUSR);
  }
  const fs::path tools = folder / "binaries" / "ffmpeg" / "linux-x64";
  EXPECT_TRUE(fs::is_symlink(tools / "ffmpeg"));
  EXPECT_TRUE(fs::is_symlink(tools / "ffprobe"));
  EXPECT_TRUE(fs::path(fs::read_symlink(tools / "ffmpeg")).is_absolute());
  // The menu entry and icon are checked only if the package carried the desktop program; a package
  // without it passes on the engine and tools alone.
  if (fs::exists(folder / "corvanite")) {
    auto entry = readFileText(home.path() / ".local/share/applications/corvanite.desktop");
    ASSERT_TRUE(entry.ok());
    EXPECT_NE(entry->find("Exec=\"" + (folder / "corvanite").string() + "\""), std::string::npos);
    EXPECT_TRUE(fs::exists(home.path() / ".local/share/icons/hicolor/128x128/apps/corvanite.png"));
  }
  // The installer unpacks into a folder whose name starts with .Corvanite-install, beside the
  // final one. A result of 0 from rfind would mean that such a name is still there.
  for (const auto& item : fs::directory_iterator(home.path() / ".local" / "share")) {
    EXPECT_NE(item.path().filename().string().rfind(".Corvanite-install", 0), 0u) << "staging left behind";
  }

  // The installed engine finds the linked tools the way the desktop program points it at them.
  std::ofstream(home.path() / "job.json") << nlohmann::json{{"binariesRoot", (folder / "binaries").string()},
                                                            {"runtimesRoot", (home.path() / "rt").string()}};
  const InstallerRun runtime = runAs(home.path(), {(folder / "engine").string(), "runtime", (home.path() / "job.json").string()});
  ASSERT_EQ(runtime.exitCode, 0) << runtime.err;
  // Takes the last line of the output. The search starts at size - 2 to step over the final
  // newline: for "a\nb\n" it finds the newline at 1 and parses from 2. With a single line rfind
  // gives npos, and npos + 1 is 0, so the whole text is parsed.
  const auto result = nlohmann::json::parse(runtime.out.substr(runtime.out.rfind('\n', runtime.out.size() - 2) + 1));
  // The engine must report the path of the link inside the install folder, not the file it points
  // to.
  EXPECT_EQ(result["ffmpeg"], (tools / "ffmpeg").string());
  EXPECT_EQ(result["ffmpegOk"], true);
  EXPECT_EQ(result["ffprobeOk"], true);
}

TEST(Installer, InstallsInPlaceOverAnEarlierInstallation) {
  testing::TempFolder home;
  ASSERT_EQ(install(home.path()).exitCode, 0);
  const fs::path folder = installFolder(home.path());
  // An older engine, a user's file beside it, and a folder where a file belongs.
  ASSERT_FALSE(writeFileAtomic(folder / "engine", "old engine").has_value());
  ASSERT_FALSE(writeFileAtomic(folder / "notes.txt", "mine").has_value());
  fs::remove(folder / "engine-worker");
  // The inner folder keeps engine-worker from being empty. A file cannot be renamed over a folder,
  // so the installer has to clear the way first.
  fs::create_directories(folder / "engine-worker" / "stale");
  const ino_t before = inodeOf(folder / "engine");

  const InstallerRun again = install(home.path());
  ASSERT_EQ(again.exitCode, 0) << again.err;
  // Rewriting a file keeps its inode number, so a different number shows that another file took
  // over the name.
  EXPECT_NE(inodeOf(folder / "engine"), before) << "replaced by a new file, not rewritten in place";
  // Relies on the build placing the engine in the same folder as the installer.
  EXPECT_EQ(fs::file_size(folder / "engine"), fs::file_size(fs::path(INSTALLER_BINARY).parent_path() / "engine"));
  EXPECT_TRUE(fs::is_regular_file(folder / "engine-worker"));
  // Files that the package does not know must survive an install over them.
  EXPECT_EQ(*readFileText(folder / "notes.txt"), "mine");
  EXPECT_TRUE(fs::is_symlink(folder / "binaries" / "ffmpeg" / "linux-x64" / "ffmpeg"));
}

TEST(Installer, RefusesAChangedByteBeforeWritingAnything) {
  auto original = readFileText(INSTALLER_BINARY);
  ASSERT_TRUE(original.ok());
  const std::size_t size = original->size();
  struct Case {
    std::size_t offset;
    const char* code;
    const char* why;
  };
  // Offsets count from the end, where the trailer holds the magic, the archive length and the
  // digest in that order. The last two cases check only the start of the code because the outcome
  // depends on the byte hit: in the digest '0' turns into '1', still hex but a wrong digest, while
  // 'f' turns into 'g', which is no hex digit at all.
  const Case cases[] = {
      {size - kTrailerSize - 1, "PACKAGE_DAMAGED", "last archive byte"},
      {size - kTrailerSize - 3000, "PACKAGE_DAMAGED", "inside the archive"},
      {size - kTrailerSize + 3, "PACKAGE_NO_TRAILER", "the trailer's magic"},
      {size - kTrailerSize + 10, "PACKAGE_", "the archive length"},
      {size - 1, "PACKAGE_", "the digest"},
  };
  testing::TempFolder work;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    std::string copy = *original;
    // Flipping the lowest bit changes the byte whatever its value, so no case can leave the copy
    // intact by chance.
    copy[c.offset] = static_cast<char>(copy[c.offset] ^ 0x01);
    const fs::path tampered = work.path() / "corvanite-installer";
    AtomicWriteOptions executable;
    // Without the execute bits the copy could not be started, and the test would not reach the
    // installer's own check.
    executable.mode = 0755;
    ASSERT_FALSE(writeFileAtomic(tampered, copy, executable).has_value());
    // A new home for each case, so the check for an empty folder covers this run alone.
    testing::TempFolder home;
    const InstallerRun run = install(home.path(), tampered);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find(c.code), std::string::npos) << run.err;
    EXPECT_TRUE(fs::is_empty(home.path())) << "nothing written";
  }
}

TEST(Installer, NeverReplacesWhatIsNotAFolderAtItsInstallPath) {
  struct Case {
    const char* why;
    // Puts the obstacle at the install path. It returns void because a fatal assertion needs that,
    // and such an assertion leaves only this function, not the test.
    std::function<void(const fs::path& at, const fs::path& elsewhere)> make;
    const char* says;
  };
  const Case cases[] = {
      {"a user's own file named Corvanite",
       [](const fs::path& at, const fs::path&) { ASSERT_FALSE(writeFileAtomic(at, "my notes").has_value()); },
       "is a file"},
      {"a link to a folder elsewhere",
       [](const fs::path& at, const fs::path& elsewhere) { fs::create_directory_symlink(elsewhere, at); }, "is a link"},
      {"a link to nothing", [](const fs::path& at, const fs::path& elsewhere) { fs::create_symlink(elsewhere / "gone", at); },
       "is a link"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    testing::TempFolder home;
    const fs::path at = installFolder(home.path());
    const fs::path elsewhere = home.path() / "elsewhere";
    fs::create_directories(elsewhere);
    // No installer has run in this home yet, so the parent of the install path has to be made
    // before an obstacle can be put there.
    fs::create_directories(at.parent_path());
    c.make(at, elsewhere);
    const ino_t before = inodeOf(at);
    const InstallerRun run = install(home.path());
    EXPECT_EQ(run.exitCode, 3) << run.err;
    EXPECT_NE(run.err.find("(INSTALL_PATH_NOT_FOLDER)"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    // The inode comes from lstat, so for the two link cases this shows that the link itself is
    // still the same one.
    EXPECT_EQ(inodeOf(at), before) << "left as it was";
    EXPECT_TRUE(fs::is_empty(elsewhere)) << "nothing written through a link";
    // symlink_status does not follow links, so only the case with the user's own file gets its
    // text compared.
    if (fs::is_regular_file(fs::symlink_status(at))) {
      EXPECT_EQ(*readFileText(at), "my notes");
    }
    for (const auto& item : fs::directory_iterator(at.parent_path())) {
      EXPECT_NE(item.path().filename().string().rfind(".Corvanite-install", 0), 0u) << "nothing unpacked";
    }
  }
}

TEST(Installer, RunsOnlySilentlyAndNeverIntoARelativeFolder) {
  testing::TempFolder home;
  EXPECT_EQ(runAs(home.path(), {INSTALLER_BINARY}).exitCode, 1);
  EXPECT_EQ(runAs(home.path(), {INSTALLER_BINARY, "/X"}).exitCode, 1);
  // Checked before the next run, which does install into this same home.
  EXPECT_TRUE(fs::is_empty(home.path()));
  // A relative XDG_DATA_HOME is ignored for the home's own folder.
  const InstallerRun relative = runAs(home.path(), {INSTALLER_BINARY, "/S"}, "relative/data");
  EXPECT_EQ(relative.exitCode, 0) << relative.err;
  EXPECT_TRUE(fs::exists(installFolder(home.path()) / "engine"));
  // A relative path would be resolved against the working directory, so that is where a wrongly
  // placed folder would show up.
  EXPECT_FALSE(fs::exists(fs::current_path() / "relative"));
}

}  // namespace
}  // namespace corvanite::setup
