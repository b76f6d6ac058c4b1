// The update facility against a loopback HTTPS server: version order,
// signatures, the feed, downloads cut short or badly signed, and the install.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

#include "desktop/update/https-get.h"
#include "desktop/update/update-signature.h"
#include "desktop/update/update-version.h"
#include "desktop/update/updater.h"
#include "tests/desktop/update-support.h"
#include "tests/support/shell-quote.h"

namespace corvanite::update {
namespace {

namespace fs = std::filesystem;
using corvanite::testing::HttpsServer;
using corvanite::testing::Signer;
using corvanite::testing::TempFolder;
using corvanite::testing::readText;
using corvanite::testing::writeText;

// Version parts compare as numbers, not text: "0.2.9" against "0.2.10" must give -1, though as
// text "9" sorts after "1". The table also fixes the loose ends: a missing part counts as zero, so
// "1.0" equals "1.0.0"; a part that is no number counts as zero, so "1.x.2" equals "1.0.2"; and an
// empty version equals "0".
TEST(UpdateVersion, OrderByNumbersInEachPart) {
  struct Case {
    const char* a;
    const char* b;
    int expected;
  };
  const Case cases[] = {
      {"0.2.9", "0.2.10", -1}, {"1.0", "1.0.0", 0},   {"0.3.0", "0.2.99", 1},
      {"1.0-beta", "1.0", 0},  {"1.x.2", "1.0.2", 0}, {"2024.1", "2024.1.1", -1},
      {"", "0", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    EXPECT_EQ(compareVersions(c.a, c.b), c.expected);
    // Swapping the arguments must flip the sign, so each row is checked in both directions; an
    // expected 0 stays 0.
    EXPECT_EQ(compareVersions(c.b, c.a), -c.expected);
  }
}

TEST(UpdateSignature, OnlyThePublishersKeyOverTheSameBytesVerifies) {
  Signer publisher, stranger;
  const std::string package = "package bytes \x01\x02";
  // An empty expected string means the package verified; otherwise the whole returned text must
  // equal the failure code. Key and data vary separately, so a wrong key and changed bytes are
  // told apart by their codes.
  struct Case {
    std::string signature;
    std::string data;
    std::string key;
    std::string expected;
    const char* why;
  };
  std::string badComment = publisher.sign(package);
  const std::vector<Case> cases = {
      {publisher.sign(package), package, publisher.publicKey(), "", "prehashed signature"},
      {publisher.sign(package, true), package, publisher.publicKey(), "", "legacy signature"},
      {publisher.sign(package), package + "x", publisher.publicKey(), "UPDATE_SIGNATURE_MISMATCH",
       "changed package"},
      {stranger.sign(package), package, publisher.publicKey(), "UPDATE_KEY_MISMATCH", "another key"},
      {"not base64!", package, publisher.publicKey(), "UPDATE_SIGNATURE_INVALID", "garbage"},
      {publisher.sign(package), package, "", "UPDATE_KEY_INVALID", "no key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(verifyPackage(c.data, c.signature, c.key), c.expected);
  }
}

TEST(UpdateSignature, TheTrustedCommentIsBound) {
  Signer publisher;
  const std::string package = "abc";
  // The second argument asks for the prehashed form rather than the legacy one; the third becomes
  // the trusted comment that is altered below.
  const std::string good = publisher.sign(package, false, "file:a");
  // Base64 turns four characters into three bytes, so a buffer as long as the encoded text has
  // room for the decoded form.
  std::string text(good.size(), '\0');
  // EVP_DecodeBlock counts padding as decoded zero bytes: "YQ==" yields three bytes, 'a' and two
  // zeros. The loop after this strips those zeros, which would otherwise end up inside the text
  // that is encoded again.
  text.resize(static_cast<std::size_t>(EVP_DecodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                                       reinterpret_cast<const unsigned char*>(good.data()),
                                                       static_cast<int>(good.size()))));
  while (!text.empty() && text.back() == '\0') text.pop_back();
  // The untouched signature has to verify first, so that the mismatch at the end can only come
  // from the changed comment.
  ASSERT_EQ(verifyPackage(package, good, publisher.publicKey()), "");
  // The same signature lines under another comment.
  const std::size_t at = text.find("trusted comment: file:a");
  ASSERT_NE(at, std::string::npos);
  // 23 is the length of "trusted comment: file:a", 17 characters up to the file part and 6 for it.
  // The replacement is equally long, so the rest of the signature text keeps its bytes.
  text.replace(at, 23, "trusted comment: file:b");
  EXPECT_EQ(verifyPackage(package, corvanite::testing::base64(text), publisher.publicKey()),
            "UPDATE_SIGNATURE_MISMATCH");
}

// A feed may name its package per platform or directly at the top level. A well-formed feed that
// lists only another platform fails with UPDATE_NO_PACKAGE, which is kept apart from text that is
// not a feed at all.
TEST(UpdateFeed, PlatformEntryOrFlatForm) {
  EXPECT_EQ(parseFeed(R"({"version":"0.3.0","platforms":{"linux-x86_64":{"url":"https://h/p","signature":"s"}}})",
                      "linux-x86_64")->url, "https://h/p");
  EXPECT_EQ(parseFeed(R"({"version":"0.3.0","url":"https://h/q","signature":"s"})", "linux-x86_64")->url,
            "https://h/q");
  EXPECT_EQ(parseFeed(R"({"version":"0.3.0","platforms":{"windows-x86_64":{"url":"u","signature":"s"}}})",
                      "linux-x86_64").failure().code, "UPDATE_NO_PACKAGE");
  EXPECT_EQ(parseFeed("<html>", "linux-x86_64").failure().code, "UPDATE_FEED_INVALID");
}

// One server and one key for the facility's cases.
class UpdateServer : public ::testing::Test {
 protected:
  // Runs once for the whole suite, so the tests share one folder, one server and one key. The
  // folder comes first because the server is given its path.
  static void SetUpTestSuite() {
    temp_ = new TempFolder();
    server_ = new HttpsServer(temp_->path());
    signer_ = new Signer();
  }
  static void TearDownTestSuite() {
    // The server goes before the folder whose path it was given. What tests leave in the folder,
    // such as markers and links, stays there until this point.
    delete server_;
    delete signer_;
    delete temp_;
  }

  // Publishes `version` with a package (a shell script) and its signature.
  void publish(const std::string& version, const std::string& package, const std::string& signature,
               const std::string& packagePath = "/pkg/corvanite-setup",
               const std::string& extra = "") {
    // The package file keeps one place on disk whatever packagePath says. That argument changes
    // just the address written into the feed, so a prefix such as /cut or /chunked asks the server
    // for the same bytes in another manner.
    writeText(server_->root() / "pkg" / "corvanite-setup", package);
    // The feed is pasted together as raw JSON. `extra` lands right before "platforms", so it must
    // be empty or end in a comma, as in "minVersion":"0.2.10", and nothing here escapes the
    // values.
    writeText(server_->root() / "updates" / "latest.json",
              R"({"version":")" + version + R"(","notes":"fixes","pub_date":"2026-12-01T00:00:00Z",)" + extra +
                  R"("platforms":{"linux-x86_64":{"url":")" + server_->url(packagePath) +
                  R"(","signature":")" + signature + R"("}}})");
  }

  // A working baseline: the loopback feed, the matching key, the server's certificate as
  // authority, and a program that runs from the folder being installed to. Tests change a field or
  // two of their own copy, so a refusal can be put down to that change.
  UpdaterSettings settings() {
    UpdaterSettings s;
    s.feedUrl = server_->url("/updates/latest.json");
    s.pubkey = signer_->publicKey();
    s.currentVersion = "0.2.9";
    s.caFile = server_->cert();
    s.installDir = temp_->path();
    s.installTarget = temp_->path();
    return s;
  }

  // The package is a shell script that writes its arguments to the marker. That the marker exists
  // shows the package ran, and its text shows how it was called. The path is quoted because the
  // shell parses this line.
  static std::string fakeInstaller(const fs::path& marker) {
    return "#!/bin/sh\necho \"installed with $*\" > " + corvanite::testing::shellQuoted(marker) + "\n";
  }

  // GoogleTest builds a new fixture object for each test, so what must outlive a single test has
  // to be static.
  static TempFolder* temp_;
  static HttpsServer* server_;
  static Signer* signer_;
};
TempFolder* UpdateServer::temp_ = nullptr;
HttpsServer* UpdateServer::server_ = nullptr;
Signer* UpdateServer::signer_ = nullptr;

TEST_F(UpdateServer, NoUpdateWhenTheFeedIsNotNewer) {
  // Without a listening port the checks below would fail as network errors, which would say
  // nothing about versions.
  ASSERT_GT(server_->port(), 0);
  // The running version is 0.2.9. The feed offers the same one, an older one, and 0.1.10, whose
  // last part is larger but whose second part already decides that it is older.
  for (const char* version : {"0.2.9", "0.2.8", "0.1.10"}) {
    SCOPED_TRACE(version);
    publish(version, "x", signer_->sign("x"));
    Updater updater(settings());
    Expected<Json> found = updater.check();
    ASSERT_TRUE(found) << found.failure().code << found.failure().detail;
    // "No update" is a success that holds a JSON null, not a failure; callers have to tell the two
    // apart.
    EXPECT_TRUE(found->is_null());
    // Nothing found, nothing to install: no downgrade through the back door.
    EXPECT_EQ(updater.downloadAndInstall({}).rfind("UPDATE_NOTHING_FOUND", 0), 0u);
  }
}

TEST_F(UpdateServer, UpdateFoundWithItsFeedAndWhetherItCanInstall) {
  publish("0.2.10", "x", signer_->sign("x"), "/pkg/corvanite-setup", R"("minVersion":"0.2.10",)");
  Expected<Json> found = Updater(settings()).check();
  ASSERT_TRUE(found) << found.failure().detail;
  EXPECT_EQ((*found)["version"], "0.2.10");
  EXPECT_EQ((*found)["currentVersion"], "0.2.9");
  EXPECT_EQ((*found)["rawJson"]["minVersion"], "0.2.10");  // the window decides it is required
  EXPECT_EQ((*found)["installable"], true);

  // A missing key does not make the check fail. The update is still reported, marked as not
  // installable, with the reason in blockedBy.
  UpdaterSettings noKey = settings();
  noKey.pubkey.clear();
  found = Updater(noKey).check();
  EXPECT_EQ((*found)["installable"], false);
  EXPECT_EQ((*found)["blockedBy"], "UPDATE_NO_INSTALLER");

  // A copy that does not run from the folder the installer writes: a restart
  // would start it again, old, and a required update would never go away.
  UpdaterSettings elsewhere = settings();
  elsewhere.installTarget = temp_->path() / "www";
  found = Updater(elsewhere).check();
  EXPECT_EQ((*found)["blockedBy"], "UPDATE_NOT_INSTALLED");
  // The same folder through a link is the same folder.
  const fs::path link = temp_->path() / "install-link";
  // Removing a link that is not there is no error, while creating one over an existing entry would
  // throw.
  fs::remove(link);
  fs::create_directory_symlink(temp_->path(), link);
  UpdaterSettings linked = settings();
  linked.installTarget = link;
  EXPECT_EQ((*Updater(linked).check())["installable"], true);

  UpdaterSettings readOnly = settings();
  // The folder does not exist, so it cannot be written to. Both fields get the same path, or the
  // comparison of the two folders could answer first with UPDATE_NOT_INSTALLED.
  readOnly.installDir = temp_->path() / "no-such-folder";
  readOnly.installTarget = readOnly.installDir;
  found = Updater(readOnly).check();
  EXPECT_EQ((*found)["blockedBy"], "UPDATE_FOLDER_READONLY");
}

TEST_F(UpdateServer, BadSignatureCutShortAndPlainHttpAreRefused) {
  const fs::path marker = temp_->path() / "refused-marker";
  const std::string package = fakeInstaller(marker);
  // `feed` selects one of three setups: empty keeps the normal feed, "system" drops the test's
  // certificate file, and other text replaces the feed address. `path` goes into the feed as the
  // package's address.
  struct Case {
    std::string signature;
    std::string path;
    std::string feed;
    std::string expectedCode;
    const char* why;
  };
  Signer stranger;
  const std::vector<Case> cases = {
      {signer_->sign(package + "\n"), "/pkg/corvanite-setup", "", "UPDATE_SIGNATURE_MISMATCH",
       "signed bytes differ"},
      {stranger.sign(package), "/pkg/corvanite-setup", "", "UPDATE_KEY_MISMATCH", "another publisher"},
      {signer_->sign(package), "/cut/pkg/corvanite-setup", "", "UPDATE_CUT_SHORT", "download cut short"},
      {signer_->sign(package), "/pkg/corvanite-setup", server_->plainUrl("/updates/latest.json"),
       "UPDATE_NOT_HTTPS", "plain HTTP feed"},
  };
  const std::vector<Case> more = {
      {signer_->sign(package), "/to-http/pkg/corvanite-setup", "", "UPDATE_NOT_HTTPS",
       "package redirected to plain HTTP (served there, well signed)"},
      {signer_->sign(package), "/pkg/corvanite-setup", "system", "UPDATE_NETWORK",
       "a certificate no authority vouches for"},
  };
  // The plain-HTTP side does serve the files: a refusal below is the scheme's.
  publish("0.3.0", package, signer_->sign(package));
  ProcessRequest plain;
  plain.argv = {"python3", "-c", "import sys, urllib.request; sys.stdout.write(urllib.request.urlopen(sys.argv[1]).read().decode())",
                server_->plainUrl("/pkg/corvanite-setup")};
  plain.timeLimit = std::chrono::seconds(300);
  // Fetches the package over plain HTTP with a separate client. If this side served nothing, the
  // UPDATE_NOT_HTTPS cases could pass merely because the download failed.
  ASSERT_EQ(systemProcessRunner().run(plain).out, package);
  std::vector<Case> all = cases;
  all.insert(all.end(), more.begin(), more.end());
  for (const Case& c : all) {
    SCOPED_TRACE(c.why);
    publish("0.3.0", package, c.signature, c.path);
    UpdaterSettings s = settings();
    if (c.feed == "system") {
      // With no certificate file of its own the updater falls back on authorities that do not know
      // the loopback server's certificate, so the connection must fail.
      s.caFile.clear();
    } else if (!c.feed.empty()) {
      s.feedUrl = c.feed;
    }
    Updater updater(s);
    Expected<Json> found = updater.check();
    // A refusal may come at either stage. One that concerns the feed ends in check(), and there is
    // then nothing to download; the others have to surface from downloadAndInstall().
    if (!found) {
      EXPECT_EQ(found.failure().code, c.expectedCode);
      continue;
    }
    bool finished = false;
    DownloadEvents events;
    events.finished = [&] { finished = true; };
    const std::string error = updater.downloadAndInstall(events);
    // The error reads as a code, then a colon and details. If there is no colon, find() returns
    // npos and substr() takes the whole text, so a bare code compares as well.
    EXPECT_EQ(error.substr(0, error.find(':')), c.expectedCode) << error;
    // The finished event must stay silent for a refused package, even where all of its bytes
    // arrived and just the signature was wrong.
    EXPECT_FALSE(finished);
    EXPECT_FALSE(fs::exists(marker)) << "a refused package never runs";
  }
}

TEST_F(UpdateServer, VerifiedPackageRunsSilentlyWithProgress) {
  const fs::path marker = temp_->path() / "installed-marker";
  const std::string package = fakeInstaller(marker);
  publish("0.3.0", package, signer_->sign(package));
  Updater updater(settings());
  ASSERT_TRUE(updater.check());
  std::uint64_t announced = 0, received = 0;
  int finished = 0;
  DownloadEvents events;
  events.started = [&](std::uint64_t length) { announced = length; };
  // Progress reports the size of the latest chunk, not a running total, so the listener has to add
  // the chunks up to reach the package's size.
  events.progress = [&](std::uint64_t chunk) { received += chunk; };
  events.finished = [&] { ++finished; };
  EXPECT_EQ(updater.downloadAndInstall(events), "");
  EXPECT_EQ(announced, package.size());
  EXPECT_EQ(received, package.size());
  EXPECT_EQ(finished, 1);
  // The script echoes its arguments, so this text shows that the package was started with /S and
  // nothing else.
  EXPECT_EQ(readText(marker), "installed with /S\n");
}

TEST_F(UpdateServer, FailingInstallerIsAFailure) {
  // The script complains on stderr and exits with 3. The error has to begin with the code and
  // carry the stderr text, so that the user can learn the cause.
  const std::string package = "#!/bin/sh\necho 'disk full' >&2\nexit 3\n";
  publish("0.3.0", package, signer_->sign(package));
  Updater updater(settings());
  ASSERT_TRUE(updater.check());
  const std::string error = updater.downloadAndInstall({});
  EXPECT_EQ(error.rfind("UPDATE_INSTALL_FAILED", 0), 0u) << error;
  EXPECT_NE(error.find("disk full"), std::string::npos) << error;
}

// Peak resident memory of this process since the last reset, in bytes.
std::uint64_t peakResidentBytes() {
  // The kernel writes a line such as "VmHWM:   2000 kB". stoull skips the leading blanks and stops
  // at the unit, and 2000 times 1024 gives 2048000 bytes. Without such a line the answer is 0.
  std::istringstream status(readText("/proc/self/status"));
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}

// On Linux, writing 5 to clear_refs sets the peak back to the current resident size. Otherwise a
// peak from an earlier test could hide the growth being measured.
void resetPeakResident() { std::ofstream("/proc/self/clear_refs") << "5"; }

// $TMPDIR pointed at a folder of the test's own for the life of the object.
class PrivateTemp {
 public:
  // Members are initialised before the body runs, so the caller's value is stored before setenv
  // replaces it.
  PrivateTemp() : old_(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "") {
    fs::create_directories(folder_.path());
    ::setenv("TMPDIR", folder_.path().c_str(), 1);
  }
  ~PrivateTemp() {
    // An empty old_ stands for a variable that was not set, so it is removed again. The body runs
    // before folder_ is destroyed, so TMPDIR no longer names the folder when it goes.
    if (old_.empty()) ::unsetenv("TMPDIR");
    else ::setenv("TMPDIR", old_.c_str(), 1);
  }
  bool empty() const { return fs::is_empty(folder_.path()); }

 private:
  std::string old_;
  TempFolder folder_;
};

TEST_F(UpdateServer, AChunkedPackageWithoutALengthIsStreamedToDiskAndCapped) {
  const fs::path marker = temp_->path() / "chunked-marker";
  const std::string package = fakeInstaller(marker);
  struct Case {
    const char* why;
    std::string path;
    std::uint64_t cap;
    std::string expected;  // the failure's code, "" for installed
  };
  // 2 GiB, far above the 64 MiB cap. The shift is done in 64 bits because 2 << 30 does not fit a
  // 32-bit int.
  const std::uint64_t endless = std::uint64_t{2} << 30;
  const Case cases[] = {
      {"a well-signed package sent in chunks installs", "/chunked/pkg/corvanite-setup", 1 << 20, ""},
      {"an endless body stops at the cap", "/endless/" + std::to_string(endless), 64u << 20, "UPDATE_TOO_LARGE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // The first case installs and leaves its marker behind, and the second expects none, so the
    // marker must go before each round.
    fs::remove(marker);
    PrivateTemp temp;
    publish("0.3.0", package, signer_->sign(package), c.path);
    UpdaterSettings s = settings();
    s.maxPackageBytes = c.cap;
    Updater updater(s);
    ASSERT_TRUE(updater.check());
    // Starts at 1 so that the 0 expected below proves the started event came and reported an
    // unknown length, rather than never having fired.
    std::uint64_t announced = 1, received = 0;
    DownloadEvents events;
    events.started = [&](std::uint64_t length) { announced = length; };
    events.progress = [&](std::uint64_t chunk) { received += chunk; };
    // The reset and the first reading sit right before the download, so the growth covers the
    // download and install alone.
    resetPeakResident();
    const std::uint64_t before = peakResidentBytes();
    const std::string error = updater.downloadAndInstall(events);
    const std::uint64_t growth = peakResidentBytes() - before;
    EXPECT_EQ(announced, 0u) << "no length was announced";
    if (c.expected.empty()) {
      EXPECT_EQ(error, "");
      EXPECT_EQ(received, package.size());
      EXPECT_EQ(readText(marker), "installed with /S\n");
    } else {
      EXPECT_EQ(error.substr(0, error.find(':')), c.expected) << error;
      EXPECT_FALSE(fs::exists(marker));
      EXPECT_LE(received, c.cap);
      // For a cap of 64 MiB, between 32 and 64 MiB must have arrived. This rules out a pass where
      // the transfer broke off early for some other reason.
      EXPECT_GT(received, c.cap / 2);
      // The bytes went to disk: memory grew by far less than was received.
      std::cout << "received " << (received >> 20) << " MiB, peak memory grew by " << (growth >> 20) << " MiB\n";
      // A download held in memory would grow the peak by about what was received; after 64 MiB the
      // limit here is 16 MiB.
      EXPECT_LT(growth, received / 4) << "peak memory grew by " << growth << " bytes";
    }
    EXPECT_TRUE(temp.empty()) << "the private package folder is gone";
  }
}

// Checking through a file descriptor must give the same answer as checking the bytes in memory,
// for both signature forms and for good and bad signatures alike.
TEST(UpdateSignature, APackageFileVerifiesAsItsBytesDo) {
  Signer publisher;
  TempFolder folder;
  const std::string package(300000, 'p');
  writeText(folder.path() / "pkg", package);
  struct Case {
    std::string signature;
    std::string expected;
    const char* why;
  };
  const Case cases[] = {
      {publisher.sign(package), "", "prehashed, read in chunks"},
      {publisher.sign(package, true), "", "legacy, mapped"},
      {publisher.sign(package + "x"), "UPDATE_SIGNATURE_MISMATCH", "prehashed over other bytes"},
      {publisher.sign(package + "x", true), "UPDATE_SIGNATURE_MISMATCH", "legacy over other bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // Opened anew for each case, so reading starts at offset 0 whatever the previous check did to
    // its descriptor.
    const int fd = ::open((folder.path() / "pkg").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(verifyPackageFile(fd, c.signature, publisher.publicKey()), c.expected);
    EXPECT_EQ(verifyPackage(package, c.signature, publisher.publicKey()), c.expected);
    ::close(fd);
  }
}

}  // namespace
}  // namespace corvanite::update
