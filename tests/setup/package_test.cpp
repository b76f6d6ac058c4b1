// The installer package's pure parts: trailer, entry paths, install folder
// and desktop entry; and the extraction of hostile archives, whose digest is
// right, into a staging folder they must not leave.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "engine/base/atomic-file.h"
#include "tests/support/temp-folder.h"

#include "desktop/common/install-location.h"
#include "setup/package/desktop-entry.h"
#include "setup/package/package-install.h"
#include "setup/package/package-trailer.h"

namespace corvanite::setup {
namespace {

// Covers the package format from its parts up to extraction. The first tests call functions that
// work on text or paths alone, with a table of inputs for each rule. The extraction tests build
// real archives in memory with libarchive, pack them with a correct digest and run verifyPackage
// before extractPackage, so a refusal there comes from the entries and not from the digest. The
// last test goes one step further and moves the staging folder into an install folder that already
// holds links.
const std::string kDigest(64, 'a');

TEST(PackageTrailer, RoundTripsAndPlacesTheArchiveBeforeTheTrailer) {
  const std::string trailer = encodeTrailer(1000, kDigest);
  ASSERT_EQ(trailer.size(), kTrailerSize);
  auto parsed = parseTrailer(trailer, 5000);
  ASSERT_TRUE(parsed.ok()) << parsed.failure().code;
  EXPECT_EQ(parsed->archiveSize, 1000u);
  // The archive ends where the trailer begins: with a trailer of 80 bytes its offset is 5000 - 80
  // - 1000 = 3920.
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
  // The 64 digits of the digest fill the end of the 80-byte trailer, from position 16, so position
  // 20 is one of them, and 'G' is just past the hex letters.
  badHex[20] = 'G';
  // In a file of 500 bytes the trailer leaves 420 for the archive, so 421 is one too many. The
  // largest 64-bit length plus 80 would wrap round to 79 and seem to fit, so the length must be
  // checked without that sum.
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
  // The largest length that fits: 420 + 80 = 500 puts the archive at offset 0, which is allowed.
  EXPECT_TRUE(parseTrailer(encodeTrailer(420, kDigest), 500).ok()) << "archive right after a 0-byte stub";
}

TEST(PackageEntries, OnlyPlainRelativeNamesAreSafe) {
  struct Case {
    const char* path;
    bool safe;
  };
  // One trailing slash is accepted, as in the name of a folder. Empty parts, "." and ".." are
  // refused wherever they stand, even if the path as a whole would stay inside the target.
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
  // The sources are tried in the order xdg, home, account. A relative value is passed over like an
  // empty one, so a later source can still answer, and the call fails only when none of them is
  // absolute. The xdg value is used as it is, while the other two get /.local/share added.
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
  // Two layers of escaping meet here. Quoting puts a backslash before $, the double quote and the
  // backslash, then the rule for string values doubles every backslash. So $ gets two backslashes
  // before it and a single backslash becomes four. The percent sign is doubled because Exec uses
  // it for field codes.
  const std::string text = desktopEntryText("/home/a b/$x\"q\\/Corvanite%");
  EXPECT_NE(text.find("Exec=\"/home/a b/\\\\$x\\\\\"q\\\\\\\\/Corvanite%%/corvanite\"\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("Icon=corvanite\n"), std::string::npos);
  EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u);
}

// One tar entry: a file with `data`, a folder, a symbolic link or a hard link to `target`.
struct TarEntry {
  std::string path;
  char type;  // 'f', 'd', 'l' (symbolic), 'h' (hard)
  std::string data;
};

// Builds the archive in memory without checking any path, so a test can give it names that an
// ordinary tar tool might clean up.
std::string tarArchive(const std::vector<TarEntry>& entries) {
  // The whole archive has to fit into this 1 MiB. libarchive writes into the buffer and counts in
  // used, so both must live until the archive is closed.
  std::vector<char> buffer(1 << 20);
  size_t used = 0;
  archive* a = archive_write_new();
  archive_write_set_format_pax_restricted(a);
  archive_write_open_memory(a, buffer.data(), buffer.size(), &used);
  for (const TarEntry& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.path.c_str());
    archive_entry_set_perm(entry, 0755);
    if (e.type == 'f') {
      archive_entry_set_filetype(entry, AE_IFREG);
      // The size goes into the header, so it has to be set before the header is written and must
      // match the data that follows.
      archive_entry_set_size(entry, static_cast<la_int64_t>(e.data.size()));
    } else if (e.type == 'd') {
      archive_entry_set_filetype(entry, AE_IFDIR);
    } else if (e.type == 'l') {
      archive_entry_set_filetype(entry, AE_IFLNK);
      archive_entry_set_symlink(entry, e.data.c_str());
    } else {
      archive_entry_set_filetype(entry, AE_IFREG);
      // A hard link is marked by its target and not by a file type of its own; it carries no data
      // here.
      archive_entry_set_hardlink(entry, e.data.c_str());
    }
    archive_write_header(a, entry);
    if (e.type == 'f') archive_write_data(a, e.data.data(), e.data.size());
    archive_entry_free(entry);
  }
  // Closing writes out what is still held back and the end of the archive, so used is complete
  // only after this.
  archive_write_close(a);
  archive_write_free(a);
  return std::string(buffer.data(), used);
}

class PackageExtraction : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(staging());
    std::filesystem::create_directories(outside());
  }
  std::filesystem::path staging() const { return work_.path() / "staging"; }
  std::filesystem::path outside() const { return work_.path() / "outside"; }
  // Packs, checks the digest as the installer does, and extracts into staging.
  std::optional<Failure> extract(const std::vector<TarEntry>& entries) {
    const std::filesystem::path file = work_.path() / "package";
    EXPECT_FALSE(writeFileAtomic(file, assemblePackage("#!stub\n", tarArchive(entries))).has_value());
    // The same open file is used for the check and the extraction, so the bytes unpacked come from
    // the file whose digest was checked, even if the path were replaced in between.
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    auto trailer = verifyPackage(fd);
    EXPECT_TRUE(trailer.ok()) << "the digest is right: only the entries are hostile";
    // Extraction needs the offset and size from the trailer, so without a valid trailer its
    // failure is returned instead.
    std::optional<Failure> failed =
        trailer.ok() ? extractPackage(fd, *trailer, staging()) : std::optional<Failure>(trailer.failure());
    close(fd);
    return failed;
  }
  // Both "../escaped" and "icons/../../escaped" lead from the staging folder to "escaped" in the
  // work folder, so that name is checked besides the outside folder.
  bool outsideUntouched() const {
    return std::filesystem::is_empty(outside()) && !std::filesystem::exists(work_.path() / "escaped");
  }
  testing::TempFolder work_;
};

TEST_F(PackageExtraction, PlainFilesAndFoldersLandInTheStagingFolder) {
  ASSERT_FALSE(extract({{"icons", 'd', ""}, {"icons/128x128.png", 'f', "png"}, {"engine", 'f', "elf"}}));
  EXPECT_EQ(*readFileText(staging() / "engine"), "elf");
  EXPECT_EQ(*readFileText(staging() / "icons" / "128x128.png"), "png");
}

TEST_F(PackageExtraction, RefusesEntriesThatCouldLeaveTheTarget) {
  const std::string out = outside().string();
  struct Case {
    std::vector<TarEntry> entries;
    const char* why;
  };
  // The link case tries two steps: the link alone writes nothing outside, but the file after it
  // would. In the hard link case a good entry comes first, so the refusal must also work in the
  // middle of an archive.
  const std::vector<Case> cases = {
      {{{"../escaped", 'f', "x"}}, "a parent folder"},
      {{{"icons/../../escaped", 'f', "x"}}, "a parent folder inside the path"},
      {{{out + "/abs", 'f', "x"}}, "an absolute path"},
      {{{"link", 'l', out}, {"link/through", 'f', "x"}}, "a link out, then a file through it"},
      {{{"engine", 'f', "elf"}, {"hard", 'h', out + "/target"}}, "a hard link"},
      {{{"./engine", 'f', "x"}}, "a dot part"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // Entries unpacked before a refusal can stay behind, so each case starts with an empty staging
    // folder.
    std::filesystem::remove_all(staging());
    std::filesystem::create_directories(staging());
    const std::optional<Failure> failed = extract(c.entries);
    ASSERT_TRUE(failed.has_value());
    EXPECT_EQ(failed->code, "PACKAGE_ENTRY") << failed->detail;
    EXPECT_TRUE(outsideUntouched());
  }
}

TEST_F(PackageExtraction, MovingIntoPlaceNeverWritesThroughALinkInTheInstallFolder) {
  ASSERT_FALSE(extract({{"icons", 'd', ""}, {"icons/128x128.png", 'f', "png"}, {"engine", 'f', "new"}}));
  const std::filesystem::path install = work_.path() / "Corvanite";
  std::filesystem::create_directories(install);
  // Someone left links where the package puts a folder and a file.
  std::filesystem::create_directory_symlink(outside(), install / "icons");
  writeFileAtomic(outside() / "kept", "theirs");
  std::filesystem::create_symlink(outside() / "kept", install / "engine");
  // Both links must be replaced as names and not followed. Following "engine" would overwrite
  // "kept", and following "icons" would put the image into the outside folder.
  ASSERT_FALSE(moveIntoPlace(staging(), install));
  EXPECT_FALSE(std::filesystem::is_symlink(install / "icons"));
  EXPECT_FALSE(std::filesystem::is_symlink(install / "engine"));
  EXPECT_EQ(*readFileText(install / "engine"), "new");
  EXPECT_EQ(*readFileText(outside() / "kept"), "theirs");
  EXPECT_FALSE(std::filesystem::exists(outside() / "128x128.png"));
}

}  // namespace
}  // namespace corvanite::setup
