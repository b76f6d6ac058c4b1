/*
 * Feeds a fixture inventory and sync result through completeJson and checks where files that the
 * sync dropped end up: at a timecode position, or on a shelf after the programme end. Tests that
 * need another situation edit the JSON before the call, then look rows up by id in the completed
 * plan and compare them with the reasons in the report. The ShelfOrder tests below call the name
 * comparison, queue ordering and date reading directly. Expected seconds depend on the fixture's
 * clip lengths and its programme end of 300 s, so a fixture change moves them.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "engine/timeline/unplaced-order.h"
#include "engine/timeline/unplaced.h"
#include "timeline-fixtures.h"

namespace corvanite::unplaced {
namespace {

using timeline_test::entryAt;
using timeline_test::rowWithId;

// Reads through a const reference, which cannot add a missing key, so src must already have a
// reason in the report.
Json reasonOf(const Json& completed, const std::string& src) { return completed["report"]["unmatchedReasons"][src]; }

// Every included file has a row: placed, placed by timecode, or on the shelf
// with a reason.
void expectEveryFileAccountedFor(const Json& inv, const Json& completed) {
  // The check runs from inventory to rows: an included path without a row fails, while a row with
  // a path outside the inventory goes unnoticed here.
  std::set<std::string> rowPaths;
  for (const Json& r : completed["plan"]["placements"]) {
    rowPaths.insert(r["mediaPath"].get<std::string>());
    // A timecode placement is still not "matched", so it needs a reason under its syncSourceId
    // just as a shelf row does.
    if (r["matchState"] != "matched") {
      EXPECT_TRUE(completed["report"]["unmatchedReasons"].contains(r["syncSourceId"])) << r["id"];
    }
  }
  for (const std::string& path : timeline_test::includedPaths(inv)) EXPECT_TRUE(rowPaths.count(path)) << path;
}

TEST(Complete, PlacesDroppedFilesByTimecodeOrOnTheShelf) {
  const Json inv = timeline_test::inventory();
  const Json completed = timeline_test::completeJson(timeline_test::readInventory(inv), timeline_test::syncResult(), std::nullopt);
  expectEveryFileAccountedFor(inv, completed);

  // A track of -1 means the row has no clip of that kind. A null basis skips the placementBasis
  // check and does not claim that the field is absent.
  struct Case {
    const char* id;
    double atSec;
    int videoTrack, audioTrack, labelColor;
    const char* basis;
  };
  // Cam B's timecode 10:01:00:00 against the agreed origin -35990 s is 70 s;
  // the shelf is Zoom's take (earliest capture), then Tascam in name order
  // (T9 before T10 although T10 was recorded first), 1 s apart from 302 s.
  const Case cases[] = {
      {"tail-s3", 70, 1, -1, 6, "timecode"},
      {"s6_audio0", 302, -1, 1, 11, nullptr},
      {"tail-s5", 333, -1, 2, 11, "chronology"},
      {"tail-s4", 354, -1, 2, 11, "chronology"},
      {"s0_video0", 10, 0, 0, 9, nullptr},
  };
  // 10:01:00:00 is 36060 s, and 36060 - 35990 gives the 70. On the shelf, 302 + 30 s of Zoom + 1 s
  // gap = 333, and 333 + 20 s of T9 + 1 = 354.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const Json* r = rowWithId(completed, c.id);
    // ASSERT leaves the whole test on a missing row, which is also what lets the code after the
    // loop dereference tail-s3 without a check of its own.
    ASSERT_NE(r, nullptr);
    EXPECT_DOUBLE_EQ((*r)["atSec"].get<double>(), c.atSec);
    EXPECT_EQ((*r)["videoTrack"], c.videoTrack);
    EXPECT_EQ((*r)["audioTrack"], c.audioTrack);
    EXPECT_EQ((*r)["labelColor"], c.labelColor);
    if (c.basis) {
      EXPECT_EQ((*r)["placementBasis"], c.basis);
    }
  }

  const Json& camB = *rowWithId(completed, "tail-s3");
  EXPECT_EQ(camB["nodeId"], "src-b1");
  EXPECT_EQ(camB["mediaPath"], "/shoot/CamB/B001.MP4");
  EXPECT_EQ(camB["keepCameraAudio"], false);
  EXPECT_EQ(camB["parentVideoId"], "src-b1");
  EXPECT_EQ(camB["channelId"], "embedded");
  EXPECT_EQ(camB["matchState"], "unmatched");
  EXPECT_EQ(reasonOf(completed, "s3"), (Json{{"reason", "NO_AUDIO"}, {"placedBy", "timecode"}}));
  EXPECT_EQ(reasonOf(completed, "s5"), (Json{{"reason", "SILENT_AUDIO"}, {"placedBy", "chronology"}}));

  // One lane per new device, opened in capture order (Tascam's files were
  // recorded before Cam B's): Tascam's two files share one track.
  const Json& labels = completed["plan"]["trackLabels"];
  // The size is asserted first because the next checks index entries 3 and 4. Labels follow the
  // order in which lanes were opened, so audio track 2 comes before video track 1.
  ASSERT_EQ(labels.size(), 5u);
  EXPECT_EQ(labels[3], (Json{{"kind", "audio"}, {"trackIndex", 2}, {"name", "Tascam"}}));
  EXPECT_EQ(labels[4], (Json{{"kind", "video"}, {"trackIndex", 1}, {"name", "Cam B"}}));
  EXPECT_EQ(completed["report"]["clipOrder"], "auto");
  EXPECT_EQ(completed["replan"], Json::object());
}

TEST(Complete, CameraWithoutSoundGoesToTheShelfOnItsOwnVideoLane) {
  Json inv = timeline_test::inventory();
  (*entryAt(inv, "CamB/B001.MP4"))["metadata"]["timecode"] = "";
  // Without a timecode the camera cannot reach 70 s, so it takes the shelf colour 11 and the
  // chronology basis but keeps a video lane.
  const Json completed = timeline_test::completeJson(timeline_test::readInventory(inv), timeline_test::syncResult(), std::nullopt);
  const Json& camB = *rowWithId(completed, "tail-s3");
  EXPECT_EQ(camB["placementBasis"], "chronology");
  EXPECT_EQ(camB["videoTrack"], 1);
  EXPECT_EQ(camB["audioTrack"], -1);
  EXPECT_EQ(camB["labelColor"], 11);
  EXPECT_GE(camB["atSec"].get<double>(), 302);
  EXPECT_EQ(reasonOf(completed, "s3"), (Json{{"reason", "NO_AUDIO"}, {"placedBy", "chronology"}}));
  expectEveryFileAccountedFor(inv, completed);
}

TEST(Complete, TimecodePlacementNeedsAgreeingAnchorsOfTwoDevices) {
  // Each case breaks one condition for timecode placement. The edits are plain function pointers,
  // so the lambdas cannot capture and must work on the two documents they are given.
  struct Case {
    const char* why;
    void (*edit)(Json& inv, Json& result);
    const char* clipOrder;
  };
  // An origin is position minus timecode: 10 - 36000 = -35990. The same-timecode case moves Zoom
  // to 10 s at 10:00:00:00 so that its origin still agrees, leaving the lack of a second timecode
  // as the cause. In the late case 39600 - 35990 = 3610 s, far beyond the end at 300 s.
  const Case cases[] = {
      {"origins differ by more than a frame",
       [](Json&, Json& r) { (*rowWithId(r, "s2_audio0"))["atSec"] = 0.05; }, nullptr},
      {"only one device has anchors",
       [](Json& inv, Json&) { (*entryAt(inv, "Zoom/ZOOM0001.WAV"))["metadata"]["timecode"] = ""; }, nullptr},
      {"all anchors carry the same timecode",
       [](Json& inv, Json& r) {
         (*entryAt(inv, "CamA/A002.MOV"))["metadata"]["timecode"] = "";
         (*entryAt(inv, "Zoom/ZOOM0001.WAV"))["metadata"]["timecode"] = "10:00:00:00";
         (*rowWithId(r, "s2_audio0"))["atSec"] = 10;
       },
       nullptr},
      {"position after the programme end",
       [](Json& inv, Json&) { (*entryAt(inv, "CamB/B001.MP4"))["metadata"]["timecode"] = "11:00:00:00"; }, nullptr},
      {"anchors were recorded on another day",
       [](Json& inv, Json&) { (*entryAt(inv, "CamB/B001.MP4"))["metadata"]["creationTime"] = "2026-05-02T10:01:00Z"; },
       nullptr},
      {"clip order by name", [](Json&, Json&) {}, "name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // Fresh copies keep one case's edits from reaching the next.
    Json inv = timeline_test::inventory();
    Json result = timeline_test::syncResult();
    c.edit(inv, result);
    const auto order = c.clipOrder ? std::optional<std::string>(c.clipOrder) : std::nullopt;
    const Json completed = timeline_test::completeJson(timeline_test::readInventory(inv), result, order);
    const Json& camB = *rowWithId(completed, "tail-s3");
    EXPECT_EQ(camB["placementBasis"], "chronology");
    EXPECT_EQ(camB["labelColor"], 11);
    // A lower bound is enough here, since the edits change capture data and with it the camera's
    // place in the shelf order.
    EXPECT_GE(camB["atSec"].get<double>(), 302);
  }
}

TEST(Complete, NameOrderShelfIsPureNameOrder) {
  const Json completed =
      timeline_test::completeJson(timeline_test::readInventory(timeline_test::inventory()), timeline_test::syncResult(), "name");
  // B001, T9, T10, ZOOM0002 after the programme end 300 + 2.
  const std::pair<const char*, double> expected[] = {
      {"tail-s3", 302}, {"tail-s5", 343}, {"tail-s4", 364}, {"s6_audio0", 385}};
  // The steps are clip length plus a 1 s gap: B001 takes 40 s (302 to 343), T9 and T10 take 20 s
  // each (343 to 364 to 385). The camera's usable timecode is ignored in this order.
  for (const auto& [id, atSec] : expected) {
    SCOPED_TRACE(id);
    EXPECT_DOUBLE_EQ((*rowWithId(completed, id))["atSec"].get<double>(), atSec);
  }
  EXPECT_EQ(completed["report"]["clipOrder"], "name");
}

TEST(Complete, IsIdempotent) {
  const Json inv = timeline_test::inventory();
  for (const char* order : {"auto", "name"}) {
    SCOPED_TRACE(order);
    const Json once = timeline_test::completeJson(timeline_test::readInventory(inv), timeline_test::syncResult(), order);
    // The second pass gets no order, so it has to take "name" from the report of the first;
    // falling back to "auto" would reorder the shelf. It must also recognise its own tail rows
    // instead of adding them again.
    const Json twice = timeline_test::completeJson(timeline_test::readInventory(inv), once, std::nullopt);
    EXPECT_EQ(toJsonText(twice), toJsonText(once));
  }
}

TEST(Complete, ExcludedPathsLoseRowsDroppedRecordsAndTailRows) {
  const Json inv = timeline_test::inventory();
  Json result = timeline_test::syncResult();
  // T10 is known through a dropped record and ZOOM0002 through an existing row, so the removal has
  // to work on both kinds.
  result["report"]["excludedSourcePaths"] = {"/shoot/Tascam/T10.WAV", "/shoot/Zoom/ZOOM0002.WAV"};
  const Json completed = timeline_test::completeJson(timeline_test::readInventory(inv), result, std::nullopt);
  EXPECT_EQ(rowWithId(completed, "tail-s4"), nullptr);
  EXPECT_EQ(rowWithId(completed, "s6_audio0"), nullptr);
  ASSERT_NE(rowWithId(completed, "tail-s5"), nullptr);
  for (const Json& d : completed["report"]["dropped"]) EXPECT_NE(d["id"], "s4");
  // The count shows that removing s4 left the other dropped records in place.
  EXPECT_EQ(completed["report"]["dropped"].size(), 2u);
  // A dropped record of a file the inventory excluded (a proxy) gets no row.
  result["report"]["dropped"].push_back({{"id", "s7"}, {"kind", "video"}, {"name", "A002_proxy.MOV"}, {"reason", "NO_AUDIO"}});
  result["report"]["sourcePaths"]["s7"] = "/shoot/CamA/A002_proxy.MOV";
  EXPECT_EQ(rowWithId(timeline_test::completeJson(timeline_test::readInventory(inv), result, std::nullopt), "tail-s7"), nullptr);
  // T9 now opens the shelf right after the programme.
  EXPECT_DOUBLE_EQ((*rowWithId(completed, "tail-s5"))["atSec"].get<double>(), 302);
}

// A recorder played through its drift-corrected copy stays removed whether
// the user's removal names the copy or the original, and no dropped record of
// the same file brings it back as a tail row.
TEST(Complete, RemovedCorrectedRecorderStaysRemoved) {
  const char* copy = "/runtimes/sync-corrections/zoom0001-corrected.wav";
  for (const char* removed : {"/shoot/Zoom/ZOOM0001.WAV", copy}) {
    SCOPED_TRACE(removed);
    Json result = timeline_test::syncResult();
    Json& zoom = *rowWithId(result, "s2_audio0");
    // The row now plays the copy, so comparing mediaPath alone with the removed original would
    // miss it.
    zoom["mediaPath"] = copy;
    zoom["correctedMediaPath"] = copy;
    result["report"]["dropped"].push_back({{"id", "s2"}, {"kind", "audio"}, {"name", "ZOOM0001.WAV"}, {"reason", "NO_AUDIO"}});
    result["report"]["excludedSourcePaths"] = {removed};
    const Json completed = timeline_test::completeJson(timeline_test::readInventory(timeline_test::inventory()), result, std::nullopt);
    EXPECT_EQ(rowWithId(completed, "s2_audio0"), nullptr);
    EXPECT_EQ(rowWithId(completed, "tail-s2"), nullptr);
    // Looking for the node catches a row of the recorder that returns under some other id.
    for (const Json& r : completed["plan"]["placements"]) EXPECT_NE(r["nodeId"], "src-z1");
  }
}

// The same file re-synced without a correction (the planner now plays the
// original) stays removed when the removal named the copy's entry.
TEST(Complete, RemovalByInventoryEntryCoversEveryPathOfTheFile) {
  Json result = timeline_test::syncResult();
  result["report"]["excludedSourcePaths"] = {"/shoot/Zoom/ZOOM0001.WAV"};
  Json& zoom = *rowWithId(result, "s2_audio0");
  // This path matches neither the removed path nor a correctedMediaPath set here, so the row has
  // to be tied to its inventory entry by something other than the path.
  zoom["mediaPath"] = "/elsewhere/zoom-copy.wav";
  const Json completed = timeline_test::completeJson(timeline_test::readInventory(timeline_test::inventory()), result, std::nullopt);
  EXPECT_EQ(rowWithId(completed, "s2_audio0"), nullptr);
}

TEST(ShelfOrder, NamesCompareNaturallyIgnoringCaseAndAccents) {
  struct Case {
    const char* a;
    const char* b;
    int sign;
  };
  // Digit runs compare as numbers, so 9 is before 10 and 07 equals 7. A name that is the beginning
  // of another sorts first.
  const Case cases[] = {
      {"Clip 9.wav", "Clip 10.wav", -1}, {"clip 10", "CLIP 10", 0}, {"Café", "cafe", 0},
      {"take07", "take7", 0},           {"A002", "B001", -1},      {"zoom", "Zoom 2", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    const int got = shelfNameCompare(c.a, c.b);
    EXPECT_EQ(got < 0 ? -1 : got > 0 ? 1 : 0, c.sign);
    // The branches are swapped for the reversed call, so both directions must agree with the same
    // expected sign.
    const int back = shelfNameCompare(c.b, c.a);
    EXPECT_EQ(back < 0 ? 1 : back > 0 ? -1 : 0, c.sign);
  }
}

TEST(ShelfOrder, EqualNamesKeepTheirOrderAndDevicesKeepTheirSequence) {
  const std::vector<ShelfItem> items = {
      {"b.wav", "rec", "2026-05-01T10:00:00Z"},
      {"A.wav", "rec", "2026-05-01T12:00:00Z"},
      {"a.wav", "rec", ""},
      {"cam2.mov", "cam", "2026-05-01T11:00:00Z"},
      {"cam1.mov", "cam", "2026-05-01T11:30:00Z"},
      {"lone.wav", "", "not a date"},
  };
  // Name order ignores dates: b.wav has the earliest one and still comes third. A.wav and a.wav
  // compare equal, so their input positions 1 and 2 decide.
  EXPECT_EQ(shelfOrder(items, true), (std::vector<std::size_t>{1, 2, 0, 4, 3, 5}));
  // rec queue: A (12:00), a (none), b; cam queue: cam1 (11:30), cam2. Heads
  // by time where both have one: cam1 before A; cam2 (11:00) before A; then
  // rec's A, a (no date: by name, before "lone"), b, and the lone file.
  EXPECT_EQ(shelfOrder(items, false), (std::vector<std::size_t>{4, 3, 1, 2, 0, 5}));
}

TEST(ShelfOrder, ReadsIsoDates) {
  struct Case {
    const char* text;
    std::optional<double> ms;
  };
  // A bare date is midnight UTC, 24 * 3600 * 1000 = 86400000 ms, and an offset is subtracted, so
  // 01:00+01:00 is 0. That 0 is a valid date, distinct from nullopt; 30 February is refused, not
  // rolled into March.
  const Case cases[] = {
      {"1970-01-02", 86400000.0},
      {"1970-01-01T00:00:01.5Z", 1500.0},
      {"1970-01-01 01:00:00+01:00", 0.0},
      {"2026-02-30T00:00:00Z", std::nullopt},
      {"10:00:00", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(readDateMs(c.text), c.ms);
  }
}

}  // namespace
}  // namespace corvanite::unplaced
