// Temporaries of dead engine runs: which names are the engine's, and the sweep.
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "engine/cli/stale-temps.h"
#include "tests/support/temp-folder.h"

namespace corvanite::cli {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

// The id of a process that has ended (and been reaped).
pid_t deadPid() {
  // The child leaves through _exit, so it runs none of the exit handlers and flushes none of the
  // output buffers it inherited from the test process.
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  // Waiting for the child reaps it, so its id no longer names a process. Without the wait it would
  // stay behind as a zombie, a case the sweep test sets up separately.
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

TEST(StaleTemps, OnlyTheEngineOwnNamesCarryAnOwner) {
  struct Case {
    const char* name;
    pid_t owner;  // 0: not an engine temporary
  };
  // The owner's id sits in a different place in each family of names: before a timestamp
  // ("part-4242-1734180000000"), directly after "tmp", or as a dotted part before the ending. The
  // rows expecting 0 are near misses: no ".tmp" ending, "x" in place of an id, "xyz" where the
  // other names carry hex digits, an id of 0, and 99999999999, which is too large for a 32-bit
  // pid_t (at most 2147483647).
  const Case cases[] = {
      {"Take-1-sync-0123456789abcdef01234567.wav.part-4242-1734180000000.wav", 4242},
      {".inventory-4242-0123456789ab.tmp", 4242},
      {".report-77-abcdefabcdef.tmp", 77},
      {"abc.json.tmp-4242-1734180000000", 4242},
      {"abc.json.part-4242", 4242},
      {"0123abcd.env.tmp4242", 4242},
      {"unfinished-4242-0.pcm.tmp", 4242},
      {"unfinished-4242-0.pcm", 0},
      {"unfinished-x-0.pcm.tmp", 0},
      {"sync-1.result.json.4242.0123456789abcdef.tmp", 4242},
      {".ZOOM0001-cam-0123456789abcdef.wav.4242.partial", 4242},
      {"ZOOM0001-0123456789abcdef.WAV.4242.part", 4242},
      {"ZOOM0001.WAV", 0},
      {"Take-1-sync-0123456789abcdef01234567.wav", 0},
      {"notes.part", 0},
      {"report.tmp", 0},
      {".inventory-4242-xyz.tmp", 0},
      {"clip.0.part", 0},
      {"clip.99999999999.part", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto owner = temporaryOwner(c.name);
    // An empty answer becomes 0, the table's mark for a name that is not an engine temporary.
    EXPECT_EQ(owner.value_or(0), c.owner);
  }
}

TEST(StaleTemps, SweepRemovesTemporariesOfDeadRunsAndNothingElse) {
  TempFolder tmp;
  const fs::path rt = tmp.path() / "rt";
  const std::string dead = std::to_string(deadPid());
  // The parent is the process that started this test. It is still running during the sweep, so
  // files carrying its id stand for work in progress.
  const std::string alive = std::to_string(::getppid());
  // Ended but never reaped: it writes nothing any more.
  const pid_t zombiePid = ::fork();
  // The child ends at once, but the parent does not wait for it until after the sweep, so its id
  // stays in the process table all that time.
  if (zombiePid == 0) ::_exit(0);
  // The pause gives the child time to exit. If it were still running during the sweep, its file
  // would rightly be kept and the zombie row would fail.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const std::string zombie = std::to_string(zombiePid);
  struct Case {
    fs::path file;
    bool removed;
    const char* why;
  };
  // Most rows differ in one respect only: the same kind of name with a dead or a living owner, or
  // a finished file beside its temporary. The "waves" folder lies next to rt, not inside it, yet
  // its temporary must go too. The "logs" and "other" rows carry a dead owner and must stay, so
  // the folder counts as well as the name.
  const Case cases[] = {
      {rt / "sync-corrections" / ("a-sync-0123.wav.part-" + dead + "-1.wav"), true, "a correction killed mid-write"},
      {rt / "sync-corrections" / ("a-sync-0123.wav.part-" + alive + "-1.wav"), false, "a correction still running"},
      {rt / "sync-corrections" / "a-sync-0123.wav", false, "a finished corrected copy"},
      {rt / "sync-corrections" / ("b-sync-0123.wav.part-" + zombie + "-1.wav"), true, "a writer left as a zombie"},
      {rt / "inventory-cache" / (".inventory-" + dead + "-0123456789ab.tmp"), true, "a scan killed mid-write"},
      {rt / "inventory-cache" / "reports" / (".report-" + dead + "-0123456789ab.tmp"), true, "a report cache write"},
      {rt / "solver-cache-v18" / ("k.json.tmp-" + dead + "-5"), true, "a solver cache write"},
      {rt / "sync-precision-cache-v3" / ("k.json.part-" + dead), true, "a fine-timing cache write"},
      {rt / "envelope-cache" / ("k.env.tmp" + dead), true, "an envelope cache write"},
      {rt / "envelope-cache" / "samples" / ("k.pcm.tmp" + dead), true, "a kept-samples write"},
      {rt / "envelope-cache" / "samples" / ("unfinished-" + dead + "-0.pcm.tmp"), true,
       "samples kept by a sync killed while correcting"},
      {rt / "envelope-cache" / "samples" / ("unfinished-" + alive + "-0.pcm.tmp"), false,
       "samples kept by a sync still correcting"},
      {rt / "jobs" / ("sync-1.result.json." + dead + ".0123456789abcdef.tmp"), true, "a result file write"},
      {rt / "mic-pieces" / (".a-cam-0123456789abcdef.wav." + dead + ".partial"), true, "a piece cut"},
      {rt / "mic-pieces" / "Day1-a1B2c3" / (".a-cam-0123456789abcdef.wav." + dead + ".partial"), true,
       "a piece cut in an export's own piece folder"},
      {rt / "mic-pieces" / "Day1-a1B2c3" / "a-cam-0123456789abcdef.wav", false, "a piece an export plays"},
      {tmp.path() / "waves" / ("0123abcd.json." + dead + ".0123456789abcdef.tmp"), true, "a waveform cache write"},
      {tmp.path() / "waves" / "0123abcd.json", false, "a finished waveform"},
      {rt / "logs" / ("engine.log." + dead + ".0123456789abcdef.tmp"), false, "outside the swept folders"},
      {rt / "other" / ("k.json.part-" + dead), false, "a folder the engine does not own"},
  };
  for (const auto& c : cases) {
    fs::create_directories(c.file.parent_path());
    std::ofstream(c.file) << "x";
  }
  // One call gets only the runtimes folder and has to reach its nested folders, such as "samples"
  // and "Day1-a1B2c3", by itself.
  sweepRuntimes(rt);
  // The zombie is reaped only now. Doing it before the sweep would turn its row into another plain
  // dead-process case.
  int status = 0;
  ::waitpid(zombiePid, &status, 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(fs::exists(c.file), !c.removed) << c.file;
  }
  // A link named like a temporary is never followed or removed.
  fs::create_directories(tmp.path() / "keep");
  std::ofstream(tmp.path() / "keep" / "target") << "keep";
  // The link's name carries a dead owner, so by name alone it would be swept. It is made after the
  // first sweep's results are checked, which keeps the two cases apart.
  fs::create_symlink(tmp.path() / "keep" / "target", rt / "jobs" / ("x.json.part-" + dead));
  sweepRuntimes(rt);
  // is_symlink looks at the link itself and does not follow it, so this shows that the link
  // survived. The next line checks the target by its own path.
  EXPECT_TRUE(fs::is_symlink(rt / "jobs" / ("x.json.part-" + dead)));
  EXPECT_TRUE(fs::exists(tmp.path() / "keep" / "target"));
}

// An export killed while writing leaves temporaries in its "_media" and "_mic"
// folders; any later export into the same folder takes them away, whatever
// its own name, and touches no other name there.
TEST(StaleTemps, AnExportSweepsTheTemporariesOfEveryDeadExportInItsFolder) {
  TempFolder tmp;
  const fs::path out = tmp.path() / "out";
  const std::string dead = std::to_string(deadPid());
  const std::string alive = std::to_string(::getppid());
  struct Case {
    fs::path file;
    bool removed;
    const char* why;
  };
  // The rows to be removed cover the media and mic folders of another export, but loose files only
  // for "Second.xml". The kept rows each break one condition: a living owner, a finished name, a
  // name without the form of a copy or piece, a folder without the "_media" or "_mic" ending, or a
  // loose file belonging to "First.xml".
  const Case cases[] = {
      {out / "First_media" / ("ZOOM0001-0123456789abcdef.WAV." + dead + ".part"), true, "a killed copy of another export"},
      {out / "First_mic" / (".ZOOM0001-cam-0123456789abcdef.wav." + dead + ".partial"), true, "a killed piece of another export"},
      {out / "Second_media" / ("ZOOM0001-0123456789abcdef.WAV." + dead + ".part"), true, "this export's own copy"},
      {out / ("Second.xml." + dead + ".0123456789abcdef.tmp"), true, "this export's own file"},
      {out / "First_media" / ("ZOOM0001-0123456789abcdef.WAV." + alive + ".part"), false, "a copy still being written"},
      {out / "First_media" / "ZOOM0001-0123456789abcdef.WAV", false, "a finished copy"},
      {out / "First_media" / ("notes." + dead + ".part"), false, "not a copy's name"},
      {out / "First_mic" / ("take." + dead + ".part"), false, "not a piece's name"},
      {out / "Footage" / ("ZOOM0001-0123456789abcdef.WAV." + dead + ".part"), false, "not an export's folder"},
      {out / ("First.xml." + dead + ".0123456789abcdef.tmp"), false, "another export's file: its own run sweeps it"},
  };
  for (const auto& c : cases) {
    fs::create_directories(c.file.parent_path());
    std::ofstream(c.file) << "x";
  }
  // The file name passed here decides which loose temporaries in the folder may go:
  // "Second.xml.<dead id>..." is removed while "First.xml.<dead id>..." stays.
  sweepExportFolder(out, "Second.xml");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(fs::exists(c.file), !c.removed) << c.file;
  }
}

}  // namespace
}  // namespace corvanite::cli
