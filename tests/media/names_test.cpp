// Name patterns: word boundaries decide copies and proxies.
#include <gtest/gtest.h>

#include "engine/media/folder-ingest.h"

namespace corvanite::folder_ingest {
namespace {

// Matching part of a word would misjudge ordinary names, so each pattern has near misses beside
// its hits.
TEST(NamePatterns, WordsNeedBoundaries) {
  struct Case {
    std::string path;
    bool copy, proxyName, hidden;
  };
  // Blanks, underscores and slashes end a word, letters and digits do not: `A_dup` is a copy and
  // `Duplex` is not, and `C0001proxy` is no proxy. The Hebrew folder name means backup. `._`
  // counts only at the start of a name.
  const std::vector<Case> cases = {
      {"Backup/Day1/A.wav", true, false, false},
      {"Day1 copy/A.wav", true, false, false},
      {"גיבוי/A.wav", true, false, false},
      {"Day1/A_dup.wav", true, false, false},
      {"Copyright/A.wav", false, false, false},
      {"Duplex/A.wav", false, false, false},
      {"Day1/C0001_Proxy.mp4", false, true, false},
      {"Day1/C0001 LOW-RES.mov", false, true, false},
      {"Day1/C0001proxy.mp4", false, false, false},
      {"Day1/Previews.mp4", false, false, false},
      {"Day1/._C0001.MP4", false, false, true},
      {"Day1/thumbs.DB", false, false, true},
      {"System Volume Information/x.mov", false, false, true},
      {"Day1/a._b.mov", false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(isCopyPath(c.path), c.copy);
    // `isProxyName` gets the bare file name, the other two the whole path.
    EXPECT_EQ(isProxyName(c.path.substr(c.path.rfind('/') + 1)), c.proxyName);
    EXPECT_EQ(isHiddenSystemPath(c.path), c.hidden);
  }
  // Case, extension and marker words are removed, so a proxy and its original arrive at the same
  // stem.
  EXPECT_EQ(proxyStem("C0001_Proxy.mp4"), "c0001");
  EXPECT_EQ(proxyStem("C0001.MP4"), "c0001");
  EXPECT_EQ(proxyStem("C0001 - proxies copy.mov"), "c0001");
  EXPECT_TRUE(isProxyFolder("Proxy Media"));
  EXPECT_FALSE(isProxyFolder("Preview Night"));
}

}  // namespace
}  // namespace corvanite::folder_ingest
