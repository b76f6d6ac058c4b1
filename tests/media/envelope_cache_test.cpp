// Envelope cache entries: names, round trips, damage, foreign versions, retention.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include "engine/base/atomic-file.h"
#include "engine/media/envelope-cache.h"
#include "tests/support/temp-folder.h"

namespace corvanite::envelope {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

// Binary mode matters: entries mix a text header with raw floats, and a translated line feed would
// shift every byte after it. The stream closes on return, so the next read sees the whole file.
void writeBytes(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::string readBytes(const fs::path& path) { return readFileText(path).value(); }

// Four onset values at 100 per second make the 0.04 s duration. Fingerprint and metadata stay
// unset, so the fingerprint read back later is not copied from here.
CacheEntry sampleEntry() {
  CacheEntry e;
  e.onset = {0.5f, -1.25f, 2.0f, 0.0f};
  e.timbre = std::vector<float>{0.1f, 0.2f, 0.3f, 0.4f};
  e.rate = 100;
  e.durationSec = 0.04;
  e.startWallClock = 1709600400000.0;
  e.channels = 4;
  e.channelMode = "first";
  e.audioStream = 2;
  return e;
}

class EnvelopeCacheTest : public ::testing::Test {
 protected:
  // The media file must exist before entry() is called, because a missing file has no entry path.
  // Its content is never decoded here, so plain text will do.
  void SetUp() override {
    media_ = tmp_.path() / "clip one.wav";
    writeBytes(media_, "not really audio");
    cache_ = std::make_unique<EnvelopeCache>(tmp_.path() / "envelope-cache");
  }
  // Works the path out anew on each call, so it follows a changed modification time; a stored path
  // would go stale.
  fs::path entry() { return *cache_->entryPath(media_, settings_); }

  TempFolder tmp_;
  fs::path media_;
  EnvelopeSettings settings_;
  std::unique_ptr<EnvelopeCache> cache_;
};

TEST_F(EnvelopeCacheTest, EntryRoundTripsWithHeaderInOrder) {
  cache_->write(media_, settings_, sampleEntry());
  const std::string bytes = readBytes(entry());
  const std::string header = bytes.substr(0, bytes.find('\n'));
  // rfind with position 0 can match only at the very start, so this is a prefix test that also
  // pins the order of the keys.
  EXPECT_EQ(header.rfind(R"({"v":2,"onsetLength":4,"timbreLength":4,"fingerprint":"sha256:)", 0), 0u)
      << header;
  EXPECT_NE(header.find(R"("rate":100,"durationSec":0.04,"startWallClock":1709600400000,"channels":4,"channelMode":"first","metadata":null,"audioStream":2})"),
            std::string::npos)
      << header;
  // Header, one line feed, then 4 onset and 4 timbre floats of 4 bytes each: 33 bytes after the
  // header.
  EXPECT_EQ(bytes.size(), header.size() + 1 + 8 * 4);

  auto read = cache_->read(media_, settings_);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->onset, sampleEntry().onset);
  EXPECT_EQ(read->timbre, sampleEntry().timbre);
  EXPECT_EQ(read->fingerprint, analysisFingerprint(sampleEntry().onset, sampleEntry().timbre));
  EXPECT_EQ(read->audioStream, 2);
  EXPECT_EQ(read->channelMode, "first");
  EXPECT_EQ(cache_->cachedAudioStream(media_, settings_), 2);
  // No temporary is left beside the entry.
  std::size_t files = 0;
  for (const auto& item : fs::directory_iterator(cache_->folder())) {
    ++files;
    EXPECT_EQ(item.path().extension(), ".env");
  }
  EXPECT_EQ(files, 1u);
}

enum class Damage { cut, flip, noLineFeed, lineFeedFirst, badHeader, notFinite, version3 };

// Takes the entry by value and finds the header's end before any edit, so each case starts from
// intact bytes.
std::string damaged(std::string b, Damage how) {
  const std::size_t headerEnd = b.find('\n');
  switch (how) {
    // Six bytes are one and a half floats: the sample's 32-byte body shrinks to 26, short of the
    // lengths in its header.
    case Damage::cut: return b.substr(0, b.size() - 6);
    // Changes one bit inside the last float, 0.4. Length and header stay right and the value stays
    // finite, so only the fingerprint can give it away.
    case Damage::flip: b[b.size() - 3] = static_cast<char>(b[b.size() - 3] ^ 0x40); return b;
    case Damage::noLineFeed: return b.substr(0, headerEnd);
    case Damage::lineFeedFirst: return b.insert(0, 1, '\n');
    case Damage::badHeader: return b.replace(0, headerEnd, "{v:2");
    case Damage::notFinite: {
      const float inf = INFINITY;
      std::memcpy(b.data() + b.size() - 4, &inf, 4);
      return b;
    }
    // The body stays and only the header changes, to a version that must be refused without
    // deleting the file.
    case Damage::version3: return b.replace(0, headerEnd, R"({"v":3})");
  }
  return b;
}

TEST_F(EnvelopeCacheTest, DamagedEntriesAreDeletedForeignOnesLeftAlone) {
  struct Case {
    std::string why;
    Damage how;
    bool deleted;
  };
  const std::vector<Case> cases = {
      {"cut short", Damage::cut, true},
      {"flipped byte in the body", Damage::flip, true},
      {"no line feed", Damage::noLineFeed, true},
      {"line feed first", Damage::lineFeedFirst, true},
      {"header not JSON", Damage::badHeader, true},
      {"not finite", Damage::notFinite, true},
      {"version 3", Damage::version3, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // A fresh entry each round, since the round before left it deleted or damaged.
    cache_->write(media_, settings_, sampleEntry());
    // The old bytes are read in full as an argument before writeBytes truncates the same file.
    writeBytes(entry(), damaged(readBytes(entry()), c.how));
    EXPECT_FALSE(cache_->read(media_, settings_));
    EXPECT_EQ(fs::exists(entry()), !c.deleted);
  }
}

TEST_F(EnvelopeCacheTest, NoAudioVerdictAndVersionOneEntries) {
  CacheEntry verdict;
  verdict.noAudio = true;
  cache_->write(media_, settings_, verdict);
  // A verdict has no body: the entry ends at the header's line feed, with both lengths zero and no
  // fingerprint.
  EXPECT_EQ(readBytes(entry()), "{\"v\":2,\"noAudio\":true,\"onsetLength\":0,\"timbreLength\":0}\n");
  auto read = cache_->read(media_, settings_);
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->noAudio);

  // Version 1: no lengths, the whole body is the onset.
  std::string v1 = R"({"v":1,"rate":100,"durationSec":0.02,"channels":1})";
  v1 += '\n';
  // Two values at 100 per second match the 0.02 s in the header, and both are exact in binary, so
  // equality holds.
  const float values[2] = {1.5f, -0.5f};
  v1.append(reinterpret_cast<const char*>(values), sizeof(values));
  writeBytes(entry(), v1);
  read = cache_->read(media_, settings_);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->onset, (std::vector<float>{1.5f, -0.5f}));
  EXPECT_FALSE(read->timbre);
  EXPECT_EQ(cache_->cachedAudioStream(media_, settings_), std::nullopt);
}

TEST_F(EnvelopeCacheTest, KeyFollowsSettingsAndTheFile) {
  const std::string name = entry().filename().string();
  // 40 characters and the four of ".env".
  EXPECT_EQ(name.size(), 44u);
  auto key = cacheKeyText(media_, settings_);
  ASSERT_TRUE(key);
  EXPECT_EQ(key->rfind("a8|" + media_.string() + "|", 0), 0u);
  EXPECT_TRUE(key->ends_with("|8000|10|25|200-4000|phase-safe-energy")) << *key;

  // Edits a copy, so each change is compared alone against the untouched settings.
  auto changed = [&](auto edit) {
    EnvelopeSettings s = settings_;
    edit(s);
    return cache_->entryPath(media_, s)->filename().string();
  };
  EXPECT_NE(changed([](auto& s) { s.hopMs = 5; }), name);
  EXPECT_NE(changed([](auto& s) { s.bandLowHz = 100; }), name);
  EXPECT_NE(changed([](auto& s) { s.channelMode = "first"; }), name);
  // Size and content stay the same, so the modification time alone must change the name. Three
  // seconds also shows on file systems with coarse timestamps.
  fs::last_write_time(media_, fs::last_write_time(media_) + std::chrono::seconds(3));
  EXPECT_NE(entry().filename().string(), name);
  EXPECT_FALSE(cache_->entryPath(tmp_.path() / "missing.wav", settings_));
}

TEST_F(EnvelopeCacheTest, RetentionCutsOldestFirstAndHonoursTheStamp) {
  fs::create_directories(cache_->folder());
  const auto now = fs::file_time_type::clock::now();
  // The time is set after the write, which would otherwise reset it to the present.
  auto make = [&](const std::string& name, std::size_t size, std::chrono::hours age) {
    writeBytes(cache_->folder() / name, std::string(size, 'x'));
    fs::last_write_time(cache_->folder() / name, now - age);
  };
  make("a.env", 1000, std::chrono::hours(5));
  make("b.env", 1000, std::chrono::hours(4));
  make("c.env", 1000, std::chrono::hours(3));
  make("d.env", 1000, std::chrono::hours(24 * 91));  // unread 91 days
  make("e.env.tmp123", 10, std::chrono::hours(25));    // crash mid-write
  make("f.env.tmp124", 10, std::chrono::hours(1));     // a write in progress
  make("notes.txt", 10, std::chrono::hours(24 * 400));

  RetentionLimits limits;
  // The four .env entries hold 4000 bytes. Without d, the oldest, 3000 remain, above the cap.
  // Dropping a leaves 2000, under the cap but above the target of 1875, so b goes too and c stays.
  limits.capBytes = 2500;
  limits.targetBytes = 1875;
  cache_->prune(limits);
  auto exists = [&](const char* n) { return fs::exists(cache_->folder() / n); };
  EXPECT_FALSE(exists("a.env"));
  EXPECT_FALSE(exists("b.env"));
  EXPECT_TRUE(exists("c.env"));
  EXPECT_FALSE(exists("d.env"));
  EXPECT_FALSE(exists("e.env.tmp123"));
  EXPECT_TRUE(exists("f.env.tmp124"));
  EXPECT_TRUE(exists("notes.txt"));
  EXPECT_TRUE(exists(kPruneStamp));

  // A fresh stamp skips the next pass.
  make("g.env", 5000, std::chrono::hours(1));
  cache_->prune(limits);
  // At 5000 bytes g.env alone is over the cap, so it survives only if the pass did not run.
  EXPECT_TRUE(exists("g.env"));
}

}  // namespace
}  // namespace corvanite::envelope
