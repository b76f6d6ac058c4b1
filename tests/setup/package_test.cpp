// The installer package's pure parts: trailer, entry paths, install folder
// and desktop entry.
#include <gtest/gtest.h>

#include "setup/common/install-location.h"
#include "setup/package/desktop-entry.h"
#include "setup/package/package-install.h"
#include "setup/package/package-trailer.h"

namespace corvanite::setup {
namespace {

const std::string kDigest(64, 'a');

TEST(PackageTrailer, RoundTripsAndPlacesTheArchiveBeforeTheTrailer) {
  const std::string trailer = encodeTrailer(1000, kDigest);
  ASSERT_EQ(trailer.size(), kTrailerSize);
  auto parsed = parseTrailer(trailer, 5000);
  ASSERT_TRUE(parsed.ok()) << parsed.failure().code;
  EXPECT_EQ(parsed->archiveSize, 1000u);
  EXPECT_EQ(parsed->archiveOffset, 5000u - kTrailerSize - 1000u);
  EXPECT_EQ(parsed->sha256Hex, kDigest);
}

TEST(PackageTrailer, RefusesWhatIsNotAWholeTrailer) {
  struct Case {
    std::string tail;
    std::uint64_t fileSize;
    std::string code;
    const char* why;
  };
  std::string badMagic = encodeTrailer(10, kDigest);
  badMagic[0] = 'X';
  std::string badHex = encodeTrailer(10, kDigest);
  badHex[20] = 'G';
  const Case cases[] = {
      {"", 0, "PACKAGE_NO_TRAILER", "empty file"},
      {encodeTrailer(10, kDigest).substr(1), 79, "PACKAGE_NO_TRAILER", "shorter than a trailer"},
      {badMagic, 500, "PACKAGE_NO_TRAILER", "no magic"},
      {badHex, 500, "PACKAGE_NO_TRAILER", "digest not hex"},
      {encodeTrailer(0, kDigest), 500, "PACKAGE_SIZE", "empty archive"},
      {encodeTrailer(421, kDigest), 500, "PACKAGE_SIZE", "archive longer than the file"},
      {encodeTrailer(~0ull, kDigest), 500, "PACKAGE_SIZE", "length that would wrap"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    auto parsed = parseTrailer(c.tail, c.fileSize);
    ASSERT_FALSE(parsed.ok());
    EXPECT_EQ(parsed.failure().code, c.code);
  }
  EXPECT_TRUE(parseTrailer(encodeTrailer(420, kDigest), 500).ok()) << "archive right after a 0-byte stub";
}

TEST(PackageEntries, OnlyPlainRelativeNamesAreSafe) {
  struct Case {
    const char* path;
    bool safe;
  };
  const Case cases[] = {
      {"engine", true},           {"icons/128x128.png", true}, {"icons/", true},
      {"", false},                {"/etc/passwd", false},      {"../outside", false},
      {"icons/../../x", false},   {"./engine", false},         {"a//b", false},
      {"icons/..", false},        {"..", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(isSafeEntryPath(c.path), c.safe);
  }
}

TEST(InstallLocation, NeverGivesARelativeFolder) {
  struct Case {
    std::string xdg, home, account;
    std::string expected;  // "" means refused
  };
  const Case cases[] = {
      {"/data", "/home/u", "/home/p", "/data"},
      {"", "/home/u", "/home/p", "/home/u/.local/share"},
      {"relative/data", "/home/u", "", "/home/u/.local/share"},
      {"", "", "/home/p", "/home/p/.local/share"},
      {"", "home", "/home/p", "/home/p/.local/share"},
      {"", "", "", ""},
      {"rel", "rel", "rel", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xdg + "|" + c.home + "|" + c.account);
    auto folder = dataFolderFrom(c.xdg, c.home, c.account);
    if (c.expected.empty()) {
      ASSERT_FALSE(folder.ok());
      EXPECT_EQ(folder.failure().code, "NO_DATA_FOLDER");
    } else {
      ASSERT_TRUE(folder.ok());
      EXPECT_EQ(folder->string(), c.expected);
    }
  }
}

TEST(DesktopEntry, QuotesAndEscapesTheProgramPath) {
  const std::string text = desktopEntryText("/home/a b/$x\"q\\/Corvanite%");
  EXPECT_NE(text.find("Exec=\"/home/a b/\\\\$x\\\\\"q\\\\\\\\/Corvanite%%/corvanite\"\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("Icon=corvanite\n"), std::string::npos);
  EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u);
}

}  // namespace
}  // namespace corvanite::setup
