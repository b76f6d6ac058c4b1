/*
 * Checks how inventory entries pass between JSON and their struct through two readers of different
 * strictness. reportEntries takes a whole report and returns one entry per array element, filled
 * as far as it can be read, while entryFromJson gives nothing unless the entry is whole. The tests
 * start from a small valid entry and damage or extend it, then look at the accessors and at what
 * toJson writes back.
 */
#include "engine/base/folder-ingest-entry.h"

#include <cmath>
#include <gtest/gtest.h>

namespace corvanite::folder_ingest {
namespace {

// Holds what the strict reader needs and no probe facts, so a test can break one key or add the
// probe's keys itself.
Json entryJson(const std::string& id, const std::string& classification, const std::string& decision) {
  return Json{{"id", id},
              {"relativePath", id + ".mov"},
              {"absolutePath", "/shoot/" + id + ".mov"},
              {"size", 10},
              {"mtimeMs", 1.5},
              {"signature", "m5:10:1.5"},
              {"classification", classification},
              {"decision", decision},
              {"reason", "r"}};
}

TEST(InventoryEntry, ReportEntriesReadAsFarAsTheyGoWhereTheCacheRefuses) {
  Json broken = entryJson("c", "video", "include");
  broken["size"] = "ten";
  Json partial = Json{{"classification", "audio"}, {"decision", "include"}, {"durationSec", 4}};
  // Has no id, path or size, yet the lenient reader still finds enough to call it media.
  const Json report{{"entries", Json::array({entryJson("b", "audio", "include"), broken, 7, partial})}};
  const auto entries = reportEntries(report);
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].id, "b");
  EXPECT_EQ(entries[0].size, 10);
  EXPECT_EQ(entries[1].id, "c");
  // The unreadable size becomes NaN, so it cannot be mistaken for an empty file.
  EXPECT_TRUE(std::isnan(entries[1].size));
  // The bare 7 still takes a place in the list, which keeps positions in step with the report.
  EXPECT_FALSE(entries[2].isMedia());
  EXPECT_TRUE(entries[3].isMedia());
  EXPECT_EQ(entries[3].durationSec(), 4);
  EXPECT_EQ(entries[3].absolutePath, "");
  // The inventory cache trusts only whole entries.
  EXPECT_TRUE(entryFromJson(report["entries"][0]));
  for (int k : {1, 2, 3}) EXPECT_FALSE(entryFromJson(report["entries"][k])) << k;
  // Entries that are not an array, or a report that is not an object, give an empty list.
  EXPECT_TRUE(reportEntries(Json{{"entries", "x"}}).empty());
  EXPECT_TRUE(reportEntries(Json::array()).empty());
}

TEST(InventoryEntry, MediaIsIncludedSoundOrPicture) {
  struct Case {
    const char* classification;
    const char* decision;
    bool media;
  };
  // An included image is still not media: both the class and the decision have to fit.
  const Case cases[] = {{"video", "include", true},  {"audio", "include", true}, {"video", "exclude", false},
                        {"image", "include", false}, {"sidecar", "exclude", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.classification) + " " + c.decision);
    const auto e = entryFromJson(entryJson("x", c.classification, c.decision));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->isMedia(), c.media);
  }
}

TEST(InventoryEntry, ProbeFactsAreAbsentWithoutAProbeAndReadBackWithOne) {
  Json j = entryJson("x", "video", "include");
  const auto bare = entryFromJson(j);
  ASSERT_TRUE(bare);
  EXPECT_FALSE(bare->durationSec());
  EXPECT_EQ(bare->video(), nullptr);
  EXPECT_EQ(bare->audio(), nullptr);
  EXPECT_EQ(bare->timecode(), "");

  j["formatName"] = "mov";
  j["durationSec"] = 12.5;
  j["video"] = Json{{"codec", "h264"}, {"frameRate", 25}};
  // An explicit null reads the same as a missing key: no audio.
  j["audio"] = nullptr;
  j["metadata"] = Json{{"timecode", "10:00:00:00"}, {"creationTime", "2024-03-05T10:00:00Z"}};
  const auto probed = entryFromJson(j);
  ASSERT_TRUE(probed);
  EXPECT_EQ(probed->durationSec(), 12.5);
  ASSERT_NE(probed->video(), nullptr);
  EXPECT_EQ(probed->video()->frameRate, 25);
  EXPECT_EQ(probed->audio(), nullptr);
  EXPECT_EQ(probed->timecode(), "10:00:00:00");
  EXPECT_EQ(probed->creationTime(), "2024-03-05T10:00:00Z");
  // The written form keeps the keys and their order.
  const Json back = toJson(*probed);
  std::vector<std::string> keys;
  for (auto it = back.begin(); it != back.end(); ++it) keys.push_back(it.key());
  // bitRate was never set above but is written all the same, so the key list does not depend on
  // which facts the probe found.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "relativePath", "absolutePath", "size", "mtimeMs", "signature",
                                            "classification", "decision", "reason", "formatName", "durationSec",
                                            "bitRate", "video", "audio", "metadata"}));
}

}  // namespace
}  // namespace corvanite::folder_ingest
