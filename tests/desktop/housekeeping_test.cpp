// Housekeeping ages at the exact boundary, the walk's limits, and the
// application data folder with its legacy move.
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <thread>

#include "desktop/shell/app-data.h"
#include "desktop/shell/housekeeping.h"
#include "tests/desktop/shell-support.h"

namespace corvanite::shell {
namespace {

namespace fs = std::filesystem;
using corvanite::testing::DataHome;
using corvanite::testing::readText;
using corvanite::testing::writeText;

constexpr long long kDay = 86400;
const std::chrono::system_clock::time_point kNow{std::chrono::seconds(1'800'000'000)};

// Writes a file whose last-write time is `ageSec` (+ `extraNs`) before kNow.
void writeAged(const fs::path& file, long long ageSec, long extraNs = 0) {
  // The file is written before it is stamped, because writing sets the last-write time to the real
  // present and would undo the stamp.
  writeText(file, "x");
  const long long now = std::chrono::duration_cast<std::chrono::seconds>(kNow.time_since_epoch()).count();
  struct timespec times[2];
  // The nanosecond field can't go below zero, so an extra part borrows one second and stores the
  // remainder. With ageSec 604800 and extraNs 1 this gives second 1799395199 and nanosecond
  // 999999999, exactly 1 ns before 1799395200. extraNs has to stay below one full second for this
  // to hold.
  times[0].tv_sec = times[1].tv_sec = now - ageSec - (extraNs > 0 ? 1 : 0);
  times[0].tv_nsec = times[1].tv_nsec = extraNs > 0 ? 1'000'000'000 - extraNs : 0;
  // A failed ASSERT here returns from this helper only; the calling test is marked as failed but
  // runs on.
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// Pins the sweep to the same instant writeAged counts back from, so that file ages are exact to
// the nanosecond and don't drift while the test runs.
SystemClockFn fixedClock() {
  return [] { return kNow; };
}

TEST(Housekeeping, AgesEachFolderAtItsExactBoundary) {
  DataHome home;
  const fs::path root = home.appData();
  struct Case {
    const char* folder;
    long long days;
  };
  const Case cases[] = {{"jobs", 7},
                        {"exports", 30},
                        {"runtimes/jobs", 7},
                        {"runtimes/inventory-cache", 30},
                        {"runtimes/sync-folder-inventory", 30},
                        {"runtimes/envelope-cache", 60},
                        {"waves", 60}};
  // Three files bracket each cut-off. For exports, 30 days is 2592000 seconds: one file is exactly
  // that old, one is 1 ns older, and one is a second younger at 2591999.
  for (const Case& c : cases) {
    writeAged(root / c.folder / "at-cutoff", c.days * kDay);
    writeAged(root / c.folder / "one-ns-older", c.days * kDay, 1);
    writeAged(root / c.folder / "young", c.days * kDay - 1);
  }
  // These three are far older than the longest limit, 60 days, but lie outside the folders in the
  // table. They show that place as well as age decides, and that runtimes is not swept as a whole.
  writeAged(root / "runtimes" / "logs" / "engine.log", 400 * kDay);
  writeAged(root / "runtimes" / "other-cache" / "old", 400 * kDay);
  writeAged(root / "foreign.txt", 400 * kDay);

  housekeepingSweep(root, fixedClock());

  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    EXPECT_TRUE(fs::exists(root / c.folder / "at-cutoff")) << "equal to the cut-off stays";
    EXPECT_FALSE(fs::exists(root / c.folder / "one-ns-older"));
    EXPECT_TRUE(fs::exists(root / c.folder / "young"));
  }
  EXPECT_TRUE(fs::exists(root / "runtimes" / "logs" / "engine.log"));
  EXPECT_TRUE(fs::exists(root / "runtimes" / "other-cache" / "old"));
  EXPECT_TRUE(fs::exists(root / "foreign.txt"));
}

TEST(Housekeeping, EmptiedSubfoldersGoSweptFoldersStay) {
  DataHome home;
  const fs::path cache = home.appData() / "runtimes" / "envelope-cache";
  writeAged(cache / "all-old" / "a", 61 * kDay);
  // The nested file checks that emptying carries upwards: all-old can only go once deeper has lost
  // its file and gone itself.
  writeAged(cache / "all-old" / "deeper" / "b", 90 * kDay);
  writeAged(cache / "mixed" / "old", 61 * kDay);
  // One young file is enough to keep its parent folder, while the old file beside it still goes.
  writeAged(cache / "mixed" / "new", 1 * kDay);
  fs::create_directories(home.appData() / "exports");

  housekeepingSweep(home.appData(), fixedClock());

  EXPECT_FALSE(fs::exists(cache / "all-old"));
  EXPECT_FALSE(fs::exists(cache / "mixed" / "old"));
  EXPECT_TRUE(fs::exists(cache / "mixed" / "new"));
  EXPECT_TRUE(fs::is_directory(home.appData() / "exports")) << "an empty swept folder stays";
  EXPECT_TRUE(fs::is_directory(cache));
}

TEST(Housekeeping, NeverFollowsOrDeletesLinks) {
  DataHome home;
  const fs::path root = home.appData();
  const fs::path outside = home.base() / "outside";
  writeAged(outside / "precious", 400 * kDay);
  writeAged(outside / "sub" / "precious", 400 * kDay);
  fs::create_directories(root / "jobs");
  fs::create_directories(root / "runtimes");
  fs::create_symlink(outside / "precious", root / "jobs" / "file-link");
  fs::create_symlink(outside / "sub", root / "jobs" / "folder-link");
  // A swept folder that is itself a link is not entered.
  fs::create_directory_symlink(outside, root / "waves");
  fs::create_directory_symlink(outside, root / "runtimes" / "envelope-cache");
  ::mkfifo((root / "jobs" / "fifo").c_str(), 0600);
  // One second after the epoch is older than any cut-off here, so age can't be what spares these
  // entries. AT_SYMLINK_NOFOLLOW stamps the link itself rather than its target.
  struct timespec old[2] = {{1, 0}, {1, 0}};
  ::utimensat(AT_FDCWD, (root / "jobs" / "file-link").c_str(), old, AT_SYMLINK_NOFOLLOW);
  ::utimensat(AT_FDCWD, (root / "jobs" / "fifo").c_str(), old, 0);

  housekeepingSweep(root, fixedClock());

  EXPECT_TRUE(fs::exists(outside / "precious"));
  EXPECT_TRUE(fs::exists(outside / "sub" / "precious"));
  // is_symlink looks at the entry itself, whereas exists would follow the link and report on the
  // target.
  EXPECT_TRUE(fs::is_symlink(root / "jobs" / "file-link"));
  EXPECT_TRUE(fs::is_symlink(root / "jobs" / "folder-link"));
  EXPECT_TRUE(fs::is_symlink(root / "waves"));
  EXPECT_TRUE(fs::exists(fs::symlink_status(root / "jobs" / "fifo")));
}

TEST(AppData, FolderFollowsXdgDataHome) {
  DataHome home;
  PathOrError root = appDataRoot();
  ASSERT_TRUE(root.ok()) << root.error;
  EXPECT_EQ(root.path, home.appData());
  EXPECT_TRUE(fs::is_directory(root.path));

  const char* oldHome = std::getenv("HOME");
  // The value is copied because the setenv call below may invalidate the pointer that getenv
  // returned.
  const std::string savedHome = oldHome != nullptr ? oldHome : "";
  ::setenv("XDG_DATA_HOME", "relative/ignored", 1);
  ::setenv("HOME", home.base().c_str(), 1);
  // A relative XDG_DATA_HOME is passed over, and the path falls back to .local/share under HOME.
  EXPECT_EQ(appDataPath().path, home.base() / ".local" / "share" / "com.corvanite.desktop");
  ::unsetenv("HOME");
  // With HOME gone too, neither variable gives a usable base, so the result is an error rather
  // than a guessed path.
  EXPECT_FALSE(appDataPath().ok());
  if (oldHome != nullptr) ::setenv("HOME", savedHome.c_str(), 1);
}

TEST(AppData, LegacyFolderMovesOnlyIntoAMissingFolder) {
  {
    DataHome home;
    writeText(home.dataHome() / kLegacyIdentifier / "jobs" / "old.json", "{}");
    migrateLegacyDataDir();
    EXPECT_EQ(readText(home.appData() / "jobs" / "old.json"), "{}");
    EXPECT_FALSE(fs::exists(home.dataHome() / kLegacyIdentifier));
  }
  {
    DataHome home;
    writeText(home.dataHome() / kLegacyIdentifier / "a", "legacy");
    // Having the current folder already there blocks the move entirely: the two are not merged,
    // even though their file names don't clash.
    writeText(home.appData() / "b", "current");
    migrateLegacyDataDir();
    EXPECT_EQ(readText(home.dataHome() / kLegacyIdentifier / "a"), "legacy");
    EXPECT_FALSE(fs::exists(home.appData() / "a"));
  }
  {
    DataHome home;
    // Here the legacy name belongs to a regular file, which must not be moved into place as the
    // data folder.
    writeText(home.dataHome() / kLegacyIdentifier, "a file");
    migrateLegacyDataDir();
    EXPECT_FALSE(fs::exists(home.appData()));
  }
}

TEST(AppData, FirstStartMovesTheLegacyFolderAndSweepsIt) {
  DataHome home;
  const fs::path legacy = home.dataHome() / kLegacyIdentifier;
  writeText(legacy / "jobs" / "stale.json", "{}");
  // fresh.json keeps its real write time, since this test runs without the fixed clock.
  writeText(legacy / "jobs" / "fresh.json", "{}");
  writeText(legacy / "runtimes" / "logs" / "engine.log", "kept\n");
  struct timespec old[2] = {{1, 0}, {1, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (legacy / "jobs" / "stale.json").c_str(), old, 0), 0);
  ASSERT_EQ(::utimensat(AT_FDCWD, (legacy / "runtimes" / "logs" / "engine.log").c_str(), old, 0), 0);

  setupDesktopApp();  // the sweep runs on a thread of its own
  const fs::path stale = home.appData() / "jobs" / "stale.json";
  // Polls for up to 500 × 10 ms, about five seconds, and stops as soon as the file is gone. A
  // missing file also ends the loop at once, so the wait is only meaningful if the move has
  // finished when setupDesktopApp returns.
  for (int i = 0; i < 500 && fs::exists(stale); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));

  EXPECT_FALSE(fs::exists(legacy));
  EXPECT_FALSE(fs::exists(stale)) << "the moved folder was swept";
  // The two survivors differ in reason: fresh.json is too young to go, while engine.log is as old
  // as stale.json but lies outside the swept folders.
  EXPECT_EQ(readText(home.appData() / "jobs" / "fresh.json"), "{}");
  EXPECT_EQ(readText(home.appData() / "runtimes" / "logs" / "engine.log"), "kept\n");
}

}  // namespace
}  // namespace corvanite::shell
