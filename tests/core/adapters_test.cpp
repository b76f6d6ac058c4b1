/*
 * Builds small folder inventories as JSON, reads them through the inventory parser and checks what
 * the two adapters make of them. analysisScan turns a report into a timeline with a frame rate,
 * tracks and clip starts, and devicePlanOptions maps planning sources to devices, channels and
 * sessions. Results are mostly compared in their written JSON form, so the tests also fix key
 * names and the ticks written as text.
 */
#include "engine/core/plan-adapters.h"

#include <gtest/gtest.h>
#include <string>

namespace corvanite::plan {
namespace {

using folder_ingest::inventoryReportFromJson;

// The path must start with a slash, since its first character is cut to form the relative path. An
// empty created means no capture time, and fps is used for video alone.
Json entry(const std::string& path, const std::string& kind, const std::string& device, double dur,
           const std::string& created = "", double fps = 25) {
  Json e{{"id", "src-" + path},        {"relativePath", path.substr(1)}, {"absolutePath", path},
         {"classification", kind},     {"decision", "include"},          {"durationSec", dur},
         {"metadata", Json{{"creationTime", created}}}, {"deviceId", device}, {"sessionId", "session-1"}};
  if (kind == "video") e["video"] = Json{{"frameRate", fps}};
  return e;
}

// The line break in the root name is deliberate: the sequence name must show it as a space.
folder_ingest::InventoryReport report(Json entries, Json devices) {
  return inventoryReportFromJson(Json{{"schema", "corvanite-sync-folder-inventory"}, {"version", 1},
                                      {"rootName", "Day\n1"}, {"entries", entries},
                                      {"groups", Json{{"devices", devices}}}});
}

Json device(const std::string& id, const std::string& kind, const std::string& title = "") {
  return Json{{"id", id}, {"kind", kind}, {"title", title}};
}

TEST(Adapters, SnapshotTracksRatesAndClock) {
  const auto r = report(
      Json::array({entry("/x/A1.mp4", "video", "dev-a", 600, "2026-05-01T10:00:00Z", 25),
                   entry("/x/B1.mp4", "video", "dev-b", 1200, "", 50),
                   entry("/x/A2.mp4", "video", "dev-a", 60, "2026-05-01T10:30:00Z", 25),
                   entry("/x/R1.wav", "audio", "dev-r", 60, "10:00:00"),
                   entry("/x/R2.wav", "audio", "dev-r", 60, "10:30:00")}),
      Json::array({device("dev-a", "video", "Cam A"), device("dev-b", "video"), device("dev-r", "audio")}));
  auto scanned = analysisScan(r, "auto");
  ASSERT_TRUE(scanned.ok()) << scanned.failure().code;
  const Json written = toJson(*scanned);
  const Json* s = &written;
  // The rate is weighted by duration, not by number of clips: two clips have 25, but the single
  // one at 50 lasts longer.
  EXPECT_EQ((*s)["fps"], 50);  // 20 minutes at 50 beat 10 at 25
  // The expected ticks follow from 254016000000 per second: divided by 50 here, and times 1800 for
  // the clip start below.
  EXPECT_EQ((*s)["frameTicks"], "5080320000");
  EXPECT_EQ((*s)["videoTracks"], 2);
  EXPECT_EQ((*s)["audioTracks"], 3);
  EXPECT_EQ((*s)["sequenceName"], "Folder preview - Day 1");
  const Json& clips = (*s)["clips"];
  ASSERT_EQ(clips.size(), 3u);
  // The number in an id is the position in the inventory entries, counted across video and audio,
  // so the first recording, the fourth entry, is fa3.
  EXPECT_EQ(clips[0]["id"], "fv0");
  EXPECT_EQ(clips[1]["trackIndex"], 1);
  EXPECT_EQ(clips[2]["id"], "fv2");
  EXPECT_EQ(clips[2]["clipIndex"], 1);
  // 10:30 less 10:00 is 1800 seconds, although the first clip ends at 600.
  EXPECT_EQ(clips[2]["startSec"], 1800);  // trusted capture time opens a gap
  EXPECT_EQ(clips[2]["startTicks"], "457228800000000");
  const Json& audio = (*s)["externalAudio"];
  EXPECT_EQ(audio[0]["id"], "fa3");
  EXPECT_EQ(audio[0]["trackIndex"], 2);
  EXPECT_EQ(audio[1]["startSec"], 1800);  // time of day without a date

  // In name order the capture times open no gaps, so the second recording starts where the first
  // ends, at 60.
  auto byName = analysisScan(r, "name");
  ASSERT_TRUE(byName.ok());
  EXPECT_EQ(byName->clips[2].startSec, 600);  // right after A1
  EXPECT_EQ(byName->externalAudio[1].startSec, 60);
}

TEST(Adapters, FrameRateTiesAndDefaults) {
  struct Case {
    const char* why;
    Json entries;
    double fps;
    const char* ticks;
  } cases[] = {
      {"no camera file", Json::array({entry("/r.wav", "audio", "d", 5)}), 25, "10160640000"},
      {"equal footage: first met", Json::array({entry("/a.mp4", "video", "d", 10, "", 30000.0 / 1001),
                                                entry("/b.mp4", "video", "d", 10, "", 25)}),
       30000.0 / 1001, "8475667200"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    auto s = analysisScan(report(c.entries, Json::array({device("d", "video")})), "auto");
    ASSERT_TRUE(s.ok());
    EXPECT_DOUBLE_EQ(s->fps, c.fps);
    EXPECT_EQ(toJson(*s)["frameTicks"], c.ticks);
    // Holds for the audio-only case too: a timeline keeps at least one video track.
    EXPECT_GE(s->videoTracks, 1);
  }
  // The parser lets a foreign schema through as a report, and the scan is what refuses it.
  auto bad = analysisScan(inventoryReportFromJson(Json{{"schema", "other"}}), "auto");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.failure().code, "BAD_INVENTORY");
}

TEST(Adapters, DeviceOptions) {
  Json entries = Json::array({entry("/c/C0001.mp4", "video", "cam1", 5), entry("/c/C0002.mp4", "video", "cam1", 5),
                              entry("/c/C0010.mp4", "video", "cam1", 5), entry("/d/Intro.mp4", "video", "cam2", 5),
                              entry("/d/C0002.mp4", "video", "cam2", 5), entry("/d/C0003.mp4", "video", "cam2", 5),
                              entry("/r/T1.wav", "audio", "rec", 5)});
  Json proxy = entry("/c/proxy.mp4", "video", "cam1", 5);
  proxy["decision"] = "exclude";
  entries.push_back(proxy);
  // The recorder is listed before cam2 here, yet the expected device order puts it last.
  const auto r = report(entries, Json::array({device("cam1", "video"), device("unused", "video"),
                                              device("rec", "audio"), device("cam2", "video", "B")}));
  Json sources = Json::array({Json{{"id", "s0"}, {"mediaPath", "/c/C0001.mp4"}},
                              Json{{"id", "s1"}, {"mediaPath", "/d/Intro.mp4"}},
                              Json{{"id", "s2"}, {"mediaPath", "/nowhere"}, {"placementPath", "/r/T1.wav"}}});
  auto options = devicePlanOptions(r, readPlanningSources(sources));
  ASSERT_TRUE(options.ok()) << options.failure().code;
  const Json written = toJson(*options);
  const Json* o = &written;
  EXPECT_EQ((*o)["deviceOrder"], Json::parse(R"(["cam1","cam2","rec"])"));
  // A device without a title gets a general label for its kind, while cam2 keeps its own title.
  EXPECT_EQ((*o)["deviceLabelByKey"]["rec"], "מקליט");
  EXPECT_EQ((*o)["deviceLabelByKey"]["cam1"], "מצלמה");
  EXPECT_EQ((*o)["deviceLabelByKey"]["cam2"], "B");
  EXPECT_FALSE((*o)["deviceLabelByKey"].contains("unused"));
  EXPECT_EQ((*o)["channelIdBySourceId"]["s2"], "mix");
  EXPECT_EQ((*o)["channelIdBySourceId"]["s0"], "embedded");
  EXPECT_EQ((*o)["sessionIdBySourceId"]["s0"], "session-1");
  // The cam1 names share a prefix with rising numbers, while cam2 has Intro among its numbered
  // files.
  EXPECT_EQ((*o)["unorderedDevices"], Json::parse(R"(["cam2"])"));

  // The proxy is in the inventory but excluded, so it gives no device. One such source fails the
  // whole call, though the first three still resolve.
  sources.push_back(Json{{"id", "s3"}, {"mediaPath", "/c/proxy.mp4"}});
  auto missing = devicePlanOptions(r, readPlanningSources(sources));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.failure().code, "FOLDER_DEVICE_MAPPING_INCOMPLETE");
}

}  // namespace
}  // namespace corvanite::plan
