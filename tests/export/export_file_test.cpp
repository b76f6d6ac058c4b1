// Media checks and the interchange-file writer of every export.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/support/temp-folder.h"
#include "engine/export/export-file.h"
#include "engine/export/media-check.h"

namespace corvanite::exporting {
namespace {

// Binary mode keeps line ends as they are on disk. A file that cannot be opened reads as an empty
// string.
std::string readText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(ExportFile, ManifestPathsInOrderOfFirstUse) {
  corvanite::testing::TempFolder temp;
  const std::string a = (temp.path() / "a.mov").string();
  const std::string b = (temp.path() / "b.wav").string();
  std::ofstream(a) << "x";
  std::ofstream(b) << "x";
  const std::string gone1 = (temp.path() / "gone1.mov").string();
  const std::string gone2 = (temp.path() / "gone2.wav").string();
  premiere_xml::ReadbackManifest manifest;
  const auto clipAt = [](const std::string& path) {
    premiere_xml::ReadbackClip clip;
    clip.path = path;
    return clip;
  };
  // Six clips name four different paths. Video is walked before audio, so gone1 is reported ahead
  // of gone2, and its second use under audio adds nothing to the total or to the missing list.
  for (const std::string& path : {a, gone1, a}) manifest.video.push_back(clipAt(path));
  for (const std::string& path : {gone2, b, gone1}) manifest.audio.push_back(clipAt(path));
  EXPECT_EQ(toJson(verifyMedia(manifest)), (Json{{"total", 4}, {"ok", 2}, {"missing", {gone1, gone2}}}));
  // With no clips the missing list must still be written as an empty array, not as null.
  EXPECT_EQ(toJson(verifyMedia(premiere_xml::ReadbackManifest{})), (Json{{"total", 0}, {"ok", 0}, {"missing", Json::array()}}));
}

TEST(ExportFile, WriteAtomicMakesFoldersAndReplaces) {
  corvanite::testing::TempFolder temp;
  // Neither folder level exists yet, so the first write has to create both.
  const auto target = temp.path() / "exports" / "day 1" / "Day1.fcpxml";
  ASSERT_TRUE(writeExportFile(target, "first").ok());
  auto written = writeExportFile(target, "second");
  ASSERT_TRUE(written.ok());
  EXPECT_EQ(*written, target);
  EXPECT_EQ(readText(target), "second");
  int files = 0;
  for (const auto& e : std::filesystem::directory_iterator(target.parent_path())) files += e.is_regular_file();
  EXPECT_EQ(files, 1);  // no temporary left behind
}

TEST(ExportFile, WriteAtomicFailureKeepsTheTarget) {
  corvanite::testing::TempFolder temp;
  // A folder where the file should go: the rename fails, nothing is left.
  const auto target = temp.path() / "Day1.fcpxml";
  // The child folder shows afterwards that the target was neither removed nor emptied by the
  // failed write.
  std::filesystem::create_directories(target / "inside");
  const auto failed = writeExportFile(target, "text");
  ASSERT_FALSE(failed.ok());
  EXPECT_FALSE(failed.failure().code.empty());
  EXPECT_TRUE(std::filesystem::is_directory(target / "inside"));
  // The one entry is the target folder itself; a leftover temporary beside it would make the count
  // 2.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(temp.path()), {}), 1);

  // A file where a folder should go.
  std::ofstream(temp.path() / "plain") << "x";
  // The parent path exists but is not a folder, so creating it cannot succeed, and the system's
  // error name comes back as the code.
  EXPECT_EQ(writeExportFile(temp.path() / "plain" / "Day1.fcpxml", "text").failure().code, "ENOTDIR");
}

}  // namespace
}  // namespace corvanite::exporting
