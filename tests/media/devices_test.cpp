// Device grouping, days, sessions, the overlap split, merge hints and the capture clock.
#include <gtest/gtest.h>

#include "engine/base/folder-ingest-clock.h"
#include "engine/media/folder-ingest-devices.h"

namespace corvanite::folder_ingest {
namespace {

// The tests fill this by position, so reordering the fields would silently change their meaning.
// Duration is in seconds, mtime in milliseconds.
struct Spec {
  std::string path;
  std::string kind = "video";
  std::string make = "", model = "", serial = "", originator = "", creation = "";
  double durationSec = 60;
  double mtimeMs = 0;
};

// Builds an entry as if it had been scanned and probed, without touching the disk. The id comes
// from the path, so paths within one test must differ.
InventoryEntry entryOf(const Spec& s) {
  InventoryEntry e;
  e.id = entryId(s.path);
  e.relativePath = s.path;
  e.absolutePath = "/shoot/" + s.path;
  e.classification = s.kind;
  e.decision = "include";
  e.reason = "supported-media";
  e.mtimeMs = s.mtimeMs;
  ProbeSummary probe;
  probe.durationSec = s.durationSec;
  probe.metadata.make = s.make;
  probe.metadata.model = s.model;
  probe.metadata.serial = s.serial;
  probe.metadata.originator = s.originator;
  probe.metadata.creationTime = s.creation;
  e.probe = probe;
  return e;
}

std::vector<InventoryEntry> entriesOf(const std::vector<Spec>& specs) {
  std::vector<InventoryEntry> out;
  for (const auto& s : specs) out.push_back(entryOf(s));
  return out;
}

// Sorted because device order is not under test. Expected lists must follow byte order, with
// capitals first: "Canon Canonet QL17 / Cam" comes before "canon 7". Repeated titles are kept.
std::vector<std::string> titles(const InventoryGroups& groups) {
  std::vector<std::string> out;
  for (const auto& d : groups.devices) out.push_back(d.title);
  std::sort(out.begin(), out.end());
  return out;
}

// Call this only after groupEntries has filled in deviceId, which is dereferenced unchecked. The
// returned reference points into groups and lives no longer than it.
const InventoryDevice& deviceOf(const InventoryGroups& groups, const InventoryEntry& entry) {
  for (const auto& d : groups.devices) {
    if (d.id == *entry.deviceId) return d;
  }
  throw std::runtime_error("no device");
}

TEST(DeviceGrouping, TitlesFollowMetadataAndFolders) {
  struct Case {
    std::vector<Spec> specs;
    std::vector<std::string> titles;
    const char* why;
  };
  // A serial takes the place of the folder in a title: Sony, X and 1 give "Sony X 1", while
  // without a serial the folder follows, as in "Sony X / Cam A". The maker is dropped only when
  // the model repeats it as a whole word, so "Canon EOS 5D Mark III" stands alone but "Canonet
  // QL17" still gets "Canon" in front.
  const std::vector<Case> cases = {
      {{{"Zoom/a.wav", "audio"}, {"Cam A/a.mov"}, {"Cam B/b.mov"}}, {"Cam A", "Cam B", "Zoom"}, "device folders"},
      {{{"Day/Zoom/a.wav", "audio"}, {"Day/Cam A/a.mov"}, {"Day/Cam B/b.mov"}},
       {"Cam A", "Cam B", "Zoom"},
       "a common container folder is skipped"},
      {{{"Cam A/1.mov", "video", "Sony", "X"}, {"Cam A/2.mov", "video", "Sony", "X"}},
       {"Sony X / Cam A"},
       "make and model without serial add the folder"},
      {{{"DCIM/100CANON/1.mov", "video", "Canon", "Canon EOS 5D Mark III"}, {"Other/c.mov"}},
       {"Canon EOS 5D Mark III / 100CANON", "Other"},
       "a model that names its maker says it once"},
      {{{"Cam/1.mov", "video", "CANON", "canon", "7"}, {"Cam/2.mov", "video", "Canon", "Canonet QL17"}},
       {"Canon Canonet QL17 / Cam", "canon 7"},
       "the maker alone as model, and a model that only begins with the maker's letters"},
      {{{"Cam A/1.mov", "video", "Sony", "X", "1"}, {"Cam A/2.mov", "video", "Sony", "X", "2"}},
       {"Sony X 1", "Sony X 2"},
       "serials separate two bodies"},
      {{{"AUDIO/Zoom/a.wav", "audio"}, {"DCIM/100CANON/b.mov"}, {"Other/c.mov"}},
       {"100CANON", "Other", "Zoom"},
       "generic and structural folders"},
      {{{"a.mov"}, {"b.mov"}}, {"root"}, "files in the dropped folder (named later)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    auto entries = entriesOf(c.specs);
    // Besides returning the groups, this writes the device and session ids into the entries, which
    // is why they are not const.
    const auto groups = groupEntries(entries);
    EXPECT_EQ(titles(groups), c.titles);
    for (const auto& e : entries) EXPECT_TRUE(e.deviceId.has_value());
  }
}

TEST(DeviceGrouping, RootDevicesAreNamedAfterTheFolderAndSessionsByTopFolder) {
  // The recorder file has no creation time, so its day must come from its mtime, 1716026400000 ms,
  // which is 2024-05-18T10:00:00Z.
  auto entries = entriesOf({{"a.mov", "video", "", "", "", "", "2024-05-18T10:00:00Z"},
                            {"b.mov", "video", "", "", "", "", "2024-05-18T11:00:00Z"},
                            {"Zoom/c.wav", "audio", "", "", "", "", "", 10, 1716026400000.0}});
  auto groups = groupEntries(entries);
  // Grouping leaves "root" as a placeholder title. This replaces it in the title and the device
  // path and leaves "Zoom" alone.
  nameRootDevices(groups, "Wedding");
  EXPECT_EQ(titles(groups), (std::vector<std::string>{"Wedding", "Zoom"}));
  EXPECT_EQ(deviceOf(groups, entries[0]).evidence.devicePath, "Wedding");
  ASSERT_EQ(groups.days.size(), 1u);
  EXPECT_EQ(groups.days[0].id, "2024-05-18");
  // The files share one day, yet the two in the root form one session and the one under Zoom
  // another.
  ASSERT_EQ(groups.sessions.size(), 2u);
  EXPECT_EQ(*entries[0].sessionId, *entries[1].sessionId);
  EXPECT_NE(*entries[0].sessionId, *entries[2].sessionId);
  // Only the whole word is replaced, and a number after it stays; "rooted" merely begins with the
  // same letters.
  EXPECT_EQ(nameFinalRoot("Sony X / root 2", "Day1"), "Sony X / Day1 2");
  EXPECT_EQ(nameFinalRoot("rooted", "Day1"), "rooted");
}

TEST(DeviceGrouping, OverlapSplitNeedsEnoughTimedFiles) {
  // Puts the files in one folder with no make or serial, so that nothing but their times can split
  // them. Each pair is a start time and a duration in seconds.
  auto specs = [](std::vector<std::pair<const char*, double>> times) {
    std::vector<Spec> out;
    int n = 0;
    for (auto& [t, d] : times) {
      Spec s{"Cam/" + std::to_string(++n) + ".mov"};
      s.creation = t;
      s.durationSec = d;
      out.push_back(s);
    }
    return out;
  };
  {
    SCOPED_TRACE("10:00-10:10, 10:05-10:15, 10:20-10:30: two lanes");
    auto entries = entriesOf(
        specs({{"2026-05-01T10:00:00Z", 600}, {"2026-05-01T10:05:00Z", 600}, {"2026-05-01T10:20:00Z", 600}}));
    const auto groups = groupEntries(entries);
    ASSERT_EQ(groups.devices.size(), 2u);
    // The first file ends at 10:10 and the third starts at 10:20, so they fit on one device. The
    // second starts at 10:05, while the first is still running, and needs a device of its own.
    EXPECT_EQ(*entries[0].deviceId, *entries[2].deviceId);
    const auto& split = deviceOf(groups, entries[1]);
    EXPECT_EQ(split.title, "Cam 2");
    EXPECT_EQ(split.evidence.splitReason, kSplitReasonOverlap);
    EXPECT_EQ(split.evidence.splitFrom, *entries[0].deviceId);
  }
  {
    // The same overlap as above, but two timed files are too little evidence for a split.
    SCOPED_TRACE("two overlapping files alone");
    auto entries = entriesOf(specs({{"2026-05-01T10:00:00Z", 600}, {"2026-05-01T10:05:00Z", 600}}));
    EXPECT_EQ(groupEntries(entries).devices.size(), 1u);
  }
  {
    // Ten files with the same start would need ten lanes, so the split is refused and they stay
    // together.
    SCOPED_TRACE("ten files that all overlap");
    std::vector<std::pair<const char*, double>> all(10, {"2026-05-01T10:00:00Z", 600});
    auto entries = entriesOf(specs(all));
    EXPECT_EQ(groupEntries(entries).devices.size(), 1u);
  }
  {
    SCOPED_TRACE("a recorder without creation time starts at mtime - duration");
    // 10:10:00 minus 600 s = 10:00:00; touches the 10:00-10:10 file only within the 2 s slack.
    std::vector<Spec> s = {{"Zoom/1.wav", "audio"}, {"Zoom/2.wav", "audio"}, {"Zoom/3.wav", "audio"}};
    // The files run 09:50-10:00, 10:00-10:10 and 10:05-10:15, so the third overlaps the second and
    // is split off. If mtime were taken as the start, the second would run from 10:10, the third
    // could follow the first, and both checks below would fail.
    s[0].creation = "2026-05-01T09:50:00Z";
    s[0].durationSec = 600;
    s[1].mtimeMs = *readDateMs("2026-05-01T10:10:00Z");
    s[1].durationSec = 600;
    s[2].creation = "2026-05-01T10:05:00Z";
    s[2].durationSec = 600;
    auto entries = entriesOf(s);
    const auto groups = groupEntries(entries);
    ASSERT_EQ(groups.devices.size(), 2u);
    EXPECT_EQ(*entries[0].deviceId, *entries[1].deviceId);
    EXPECT_NE(*entries[0].deviceId, *entries[2].deviceId);
  }
}

TEST(DeviceGrouping, MergeHintsKeepFolderDevicesApart) {
  auto entries = entriesOf({{"01-Day1/a.mov"}, {"02-Day1/b.mov"}});
  MergeHintMap hints;
  // The two hints differ in their first values, k1 and k2, but carry the same title. Hints are
  // looked up by entry id.
  hints[entries[0].id] = MergeHints{{"k1", "Day1", {}, "Day1"}, {"s1", "root"}};
  hints[entries[1].id] = MergeHints{{"k2", "Day1", {}, "Day1"}, {"s2", "root"}};
  const auto groups = groupEntries(entries, hints);
  // The equal titles do not merge the devices, so a title cannot serve as an identifier.
  ASSERT_EQ(groups.devices.size(), 2u);
  EXPECT_EQ(groups.devices[0].title, "Day1");
  EXPECT_EQ(groups.devices[1].title, "Day1");
  EXPECT_EQ(groups.sessions.size(), 2u);
  EXPECT_EQ(groups.devices[0].evidence.devicePath, "Day1");
}

TEST(DateReading, FormsAndRefusals) {
  // A date without a time is read as midnight UTC, here one day of 86400000 ms after the epoch.
  EXPECT_EQ(readDateMs("1970-01-02"), 86400000.0);
  EXPECT_EQ(readDateMs("1970-01-01T01:00:00.250Z"), 3600250.0);
  // The offset is subtracted: 02:00 at +01:00 is 01:00 UTC, or 3600000 ms.
  EXPECT_EQ(readDateMs("1970-01-01T02:00:00+01:00"), 3600000.0);
  // An impossible day is refused, not rolled over into March.
  EXPECT_EQ(readDateMs("2024-02-30"), std::nullopt);
  // A time of day alone is no date here, although the capture clock below does accept one.
  EXPECT_EQ(readDateMs("10:38:00"), std::nullopt);
  EXPECT_EQ(readDateMs(""), std::nullopt);
  EXPECT_EQ(utcDay(*readDateMs("2024-05-18T23:59:59Z")), "2024-05-18");
}

TEST(CaptureClock, TrustsTheDensestFortnight) {
  struct Case {
    std::vector<CaptureRow> rows;
    std::vector<double> starts;
    const char* why;
  };
  // Starts are in seconds. In the first case the 2018 file cannot be placed by its date, so it
  // goes where the previous file ends: 86400 + 60 = 86460. In the last case the zero duration
  // counts as 1 s, which puts the second file at 1, while device b has its own cursor and starts
  // at 0.
  const std::vector<Case> cases = {
      {{{"cam", 60, "2026-05-01T10:00:00Z"}, {"cam", 60, "2026-05-02T10:00:00Z"}, {"cam", 60, "2018-01-01T10:00:00Z"}},
       {0, 86400, 86460},
       "a stale outlier follows the previous file"},
      {{{"rec", 60, "10:00:00"}, {"rec", 60, "10:30:00"}}, {0, 1800}, "time of day without a date"},
      {{{"a", 60, "2026-01-01T00:00:00Z"}, {"a", 60, "2026-03-01T00:00:00Z"}},
       {0, 60},
       "equally full clusters: the later one is trusted, the earlier file falls back to the cursor"},
      {{{"a", 0, ""}, {"a", std::nullopt, "junk"}, {"b", 5, ""}}, {0, 1, 0}, "no times: gap-free order, 1 s minimum"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(captureClockStarts(c.rows, false), c.starts);
  }
  // The same rows as in the time-of-day case, but with the flag set the recorded gap is ignored:
  // the second file starts at 60, where the first ends, and not at 1800.
  EXPECT_EQ(captureClockStarts({{"rec", 60, "10:00:00"}, {"rec", 60, "10:30:00"}}, true),
            (std::vector<double>{0, 60}));
}

}  // namespace
}  // namespace corvanite::folder_ingest
