// What a failed export takes back: only what it made, never what another
// run put in a folder they share.
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

#include "engine/cli/export-leftovers.h"
#include "tests/support/temp-folder.h"

namespace corvanite::cli {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

void touch(const fs::path& file) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << "x";
}

TEST(ExportLeftovers, UndoRemovesWhatThisRunMadeAndNothingAnotherRunAdded) {
  TempFolder tmp;
  const fs::path out = tmp.path() / "out";
  const fs::path shared = tmp.path() / "rt" / "mic-pieces";
  touch(out / "Day1_media" / "earlier-copy.wav");  // an earlier export's
  fs::create_directories(shared);

  ExportLeftovers leftovers;
  ASSERT_TRUE(leftovers.makeFolder(out / "Day1_media"));
  ASSERT_TRUE(leftovers.makeFolder(out / "Day1_mic" / "nested"));
  touch(out / "Day1_media" / "copy.wav");
  leftovers.made(out / "Day1_media" / "copy.wav");
  touch(out / "Day1_mic" / "nested" / "piece.wav");
  leftovers.made(out / "Day1_mic" / "nested" / "piece.wav");
  const fs::path own = shared / "Day1-a1B2c3";
  touch(own / "piece.wav");
  touch(own / ".piece.wav.1.partial");  // never noted: the private folder goes whole
  leftovers.madePrivateFolder(own);
  // Another export, running at the same time, adds its own files.
  touch(out / "Day1_media" / "other-run-copy.wav");
  touch(shared / "Day2-x9Y8z7" / "other-run-piece.wav");
  touch(shared / "other-run-loose.wav");

  leftovers.undo();
  struct Case {
    fs::path path;
    bool kept;
    const char* why;
  };
  const Case cases[] = {
      {out / "Day1_media" / "copy.wav", false, "a copy this run made"},
      {out / "Day1_media" / "earlier-copy.wav", true, "there before the run"},
      {out / "Day1_media" / "other-run-copy.wav", true, "another run's, in a folder both use"},
      {out / "Day1_media", true, "still holds others' files"},
      {out / "Day1_mic", false, "made by this run and empty again"},
      {own, false, "this run's own piece folder"},
      {shared / "Day2-x9Y8z7" / "other-run-piece.wav", true, "another run's own piece folder"},
      {shared / "other-run-loose.wav", true, "new since the run began, but not its own"},
      {shared, true, "the shared folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(fs::exists(c.path), c.kept) << c.path;
  }
}

TEST(ExportLeftovers, AFolderInTheWayIsNotMadeAndNeverTaken) {
  TempFolder tmp;
  touch(tmp.path() / "Day1_mic");  // a file where the folder would go
  ExportLeftovers leftovers;
  EXPECT_FALSE(leftovers.makeFolder(tmp.path() / "Day1_mic"));
  leftovers.undo();
  EXPECT_TRUE(fs::is_regular_file(tmp.path() / "Day1_mic"));
}

}  // namespace
}  // namespace corvanite::cli
