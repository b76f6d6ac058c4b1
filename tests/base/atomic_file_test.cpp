/*
 * Checks on a real file system that an atomic write either replaces its target whole or fails with
 * an errno name and leaves no partial file, and that the hash helpers give known digests. Each
 * file test works in its own TempFolder and mostly judges the result by what remains there.
 * writeFileAtomic answers with a failure or nothing, so ASSERT_FALSE on it means the write
 * succeeded.
 */
#include "engine/base/atomic-file.h"
#include "engine/base/hashing.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include "tests/support/temp-folder.h"

namespace corvanite {
namespace {

namespace fs = std::filesystem;

using testing::TempFolder;

// Counts direct entries only, so a folder counts as one whatever it holds.
std::size_t entryCount(const fs::path& folder) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

TEST(AtomicFile, WritesWholeContentAndReplacesTarget) {
  TempFolder tmp;
  const auto target = tmp.path() / "report.json";
  ASSERT_FALSE(writeFileAtomic(target, "old"));
  ASSERT_FALSE(writeFileAtomic(target, "new content"));
  EXPECT_EQ(*readFileText(target), "new content");
  // One entry means the target alone remains, with no temporary beside it.
  EXPECT_EQ(entryCount(tmp.path()), 1u);
}

TEST(AtomicFile, NamedTemporaryNeverFollowsALinkAndIsRemovedOnFailure) {
  TempFolder tmp;
  const auto victim = tmp.path() / "victim";
  ASSERT_FALSE(writeFileAtomic(victim, "keep"));
  // The link occupies the temporary's name. Opening it as an ordinary file would write through to
  // victim, so the write has to stop with EEXIST.
  fs::create_symlink(victim, tmp.path() / "x.tmp");
  AtomicWriteOptions options;
  options.tempName = "x.tmp";
  auto failure = writeFileAtomic(tmp.path() / "target", "data", options);
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->code, "EEXIST");
  EXPECT_EQ(*readFileText(victim), "keep");
  EXPECT_FALSE(fs::exists(tmp.path() / "target"));
}

TEST(AtomicFile, DroppedOrDestroyedFileLeavesNothing) {
  TempFolder tmp;
  {
    auto file = AtomicFile::open(tmp.path() / "piece.wav");
    ASSERT_TRUE(file.ok());
    // The file goes out of scope without being committed, so its destructor has to clean up.
    ASSERT_FALSE((*file)->write("partial"));
  }
  EXPECT_EQ(entryCount(tmp.path()), 0u);
}

TEST(AtomicFile, RenameFailureRemovesTemporary) {
  TempFolder tmp;
  fs::create_directory(tmp.path() / "occupied");
  fs::create_directory(tmp.path() / "occupied" / "child");
  auto failure = writeFileAtomic(tmp.path() / "occupied", "x");
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->code, "EISDIR");
  // Only "occupied" is counted; its child lies one level down.
  EXPECT_EQ(entryCount(tmp.path()), 1u);
}

TEST(AtomicFile, MissingFolderAndMissingFileReportErrnoCodes) {
  TempFolder tmp;
  auto failure = writeFileAtomic(tmp.path() / "nope" / "file", "x");
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->code, "ENOENT");
  auto read = readFileText(tmp.path() / "absent");
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.failure().code, "ENOENT");
}

TEST(Hashing, KnownDigests) {
  EXPECT_EQ(sha1Hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  Sha256 incremental;
  incremental.update("a");
  incremental.update("bc");
  EXPECT_EQ(incremental.finalHex(), sha256Hex("abc"));
}

}  // namespace
}  // namespace corvanite
