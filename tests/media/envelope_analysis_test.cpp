// The analysis record the batch's rows and the cache entries share.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/base/envelope-analysis.h"
#include "engine/media/envelope-batch.h"
#include "engine/media/envelope-cache.h"

namespace corvanite::envelope {
namespace {

// Keys come back in iteration order. The order checks below rely on Json keeping keys as written,
// since the expected list is not alphabetical.
std::vector<std::string> keysOf(const Json& object) {
  std::vector<std::string> keys;
  for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
  return keys;
}

// Three onset values at a rate of 100 match the duration of 0.03 s. The fingerprint is computed
// from onset and timbre, so both must be set before it.
AnalysedRow sampleRow() {
  AnalysedRow row;
  row.ok = true;
  row.id = "s1";
  row.name = "ZOOM0001.WAV";
  row.kind = "audio";
  row.path = "/shoot/ZOOM0001.WAV";
  row.onset = {0.5f, -1.25f, 2.0f};
  row.timbre = std::vector<float>{0.1f, 0.2f};
  row.fingerprint = analysisFingerprint(row.onset, row.timbre);
  row.rate = 100;
  row.durationSec = 0.03;
  row.startWallClock = 1709600400000.0;
  row.channels = 2;
  row.channelMode = "channel:1";
  row.audioStream = 1;
  return row;
}

TEST(AnalysisRecord, RowAndCacheHeaderWriteTheFactsAlikeAndTheCacheReadsThemBack) {
  const AnalysedRow row = sampleRow();
  const Json rowJson = rowToJson(row, false);
  CacheEntry entry;
  // Copies just the Analysis part that both types share.
  static_cast<Analysis&>(entry) = row;
  const std::string bytes = encodeEntry(entry);
  // An entry starts with its JSON header on a single line; the rest, after the first newline, is
  // not parsed here.
  const Json header = parseJson(bytes.substr(0, bytes.find('\n')));

  // metadata is expected although sampleRow sets none, so the key must be written even then.
  const std::vector<std::string> facts = {"fingerprint", "rate",        "durationSec", "startWallClock",
                                          "channels",    "channelMode", "metadata",    "audioStream"};
  // Skips whatever comes before the fingerprint and keeps everything after it, so an extra key at
  // the end fails too. A missing fingerprint gives an empty list.
  auto tail = [&](const Json& j) {
    auto keys = keysOf(j);
    auto from = std::find(keys.begin(), keys.end(), "fingerprint");
    return std::vector<std::string>(from, keys.end());
  };
  EXPECT_EQ(tail(rowJson), facts);
  EXPECT_EQ(tail(header), facts);
  for (const auto& key : facts) EXPECT_EQ(rowJson[key], header[key]) << key;

  const ParsedEntry parsed = parseEntry(bytes);
  ASSERT_EQ(parsed.verdict, EntryVerdict::usable);
  // Compared exactly, so storing the floats must not round them.
  EXPECT_EQ(parsed.entry.onset, row.onset);
  EXPECT_EQ(parsed.entry.timbre, row.timbre);
  EXPECT_EQ(parsed.entry.channelMode, "channel:1");
  EXPECT_EQ(parsed.entry.audioStream, 1);
  EXPECT_EQ(parsed.entry.startWallClock, row.startWallClock);
}

TEST(AnalysisRecord, ReadFactsNeedsRateAndDurationAndBoundsTheRest) {
  struct Case {
    const char* header;
    bool ok;
    int channels;
    const char* channelMode;
    bool hasStream;
    const char* why;
  };
  // Bad optional facts fall back instead of failing the read: channels 0 or 1.5 become 1, and
  // streams -1 and 64 are dropped.
  const Case cases[] = {
      {R"({"rate":100,"durationSec":1,"channels":2,"channelMode":"first","audioStream":3})", true, 2, "first",
       true, "every fact given"},
      {R"({"durationSec":1})", false, 1, "", false, "no rate"},
      {R"({"rate":100,"durationSec":"1"})", false, 1, "", false, "duration as text"},
      {R"({"rate":100,"durationSec":1,"channels":0,"audioStream":64})", true, 1, "phase-safe-energy", false,
       "no channels, no mode, a stream beyond 63"},
      {R"({"rate":100,"durationSec":1,"channels":1.5,"audioStream":-1})", true, 1, "phase-safe-energy", false,
       "fractional channels, negative stream"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    Analysis a;
    EXPECT_EQ(readFacts(parseJson(c.header), a), c.ok);
    // After a refusal the remaining columns are just fillers.
    if (!c.ok) continue;
    EXPECT_EQ(a.channels, c.channels);
    EXPECT_EQ(a.channelMode, c.channelMode);
    EXPECT_EQ(a.audioStream.has_value(), c.hasStream);
  }
}

}  // namespace
}  // namespace corvanite::envelope
