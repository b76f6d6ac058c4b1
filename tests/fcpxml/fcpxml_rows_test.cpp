// Export rows: the edited plan joined to the inventory, pictures snapped.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/export/fcpxml/fcpxml-rows.h"
#include "fcpxml-test-support.h"
#include "tests/support/inventory-record.h"

namespace corvanite::fcpxml {
namespace {

using testing::fixture;

// Checks how an edited plan and a media inventory are joined into export rows, and how those rows
// are made ready for a writer. Most tests read the same two shoot fixtures through
// rowsFromEngine() or exportRows(); the one for snapPictures() builds its own rows, so that each
// start time can be worked out by hand. Pictures have to land on whole frames of this rate, while
// sound keeps its exact length and moves only along with its group.
constexpr double kNtsc = 30000.0 / 1001;

// Returns the first match as a reference into rows, so the vector must outlive it. A missing name
// throws, which fails the test with that name in the message.
const ExportRow& byName(const std::vector<ExportRow>& rows, const std::string& name) {
  for (const ExportRow& r : rows) {
    if (r.name == name) return r;
  }
  throw std::runtime_error("no row " + name);
}

TEST(FcpxmlRows, JoinsThePlanToTheInventory) {
  const auto inventory = corvanite::testing::inventoryEntries(fixture("shoot-inventory.json"));
  const Json engine = fixture("shoot-edited.json");
  // The second option keeps rows that are not synced. With true all six rows arrive; with false,
  // in the next test, B002.mov drops out.
  const auto rows = rowsFromEngine(corvanite::timeline::readCompletedResult(engine), inventory, RowOptions{kNtsc, true});
  ASSERT_EQ(rows.size(), 6u);

  const ExportRow& rec = byName(rows, "R001.wav");
  EXPECT_EQ(rec.kind, "audio");
  EXPECT_TRUE(rec.synced);
  EXPECT_EQ(rec.deviceKey.value_or(""), "dev-rec");
  // The ampersand is still plain here, since rows carry unescaped text.
  EXPECT_EQ(rec.deviceLabel.value_or(""), "REC 1 \u2014 Zoom & Co");
  EXPECT_EQ(rec.groupKey, "sync-group-1");
  ASSERT_TRUE(rec.audioStreams.has_value());  // listened to its second stream
  EXPECT_EQ(rec.audioStreams->index, 1);
  EXPECT_EQ(rec.audioStreams->channels, (std::vector<int>{2, 1}));
  // The channel count is that of the chosen stream: index 1 of {2, 1} is 1.
  EXPECT_EQ(rec.channels.value_or(0), 1);
  EXPECT_DOUBLE_EQ(rec.outSec, 80.25);  // sound keeps its exact length
  EXPECT_DOUBLE_EQ(rec.durationSec.value_or(0), 90);

  const ExportRow& cam = byName(rows, "A001.mov");
  // 45.5 s is about 1363.64 frames at this rate, hence 1364.
  EXPECT_NEAR((cam.outSec - cam.inSec) * kNtsc, 1364, 1e-9);  // 45.5 s rounded to whole frames
  EXPECT_TRUE(cam.keepCameraAudio);
  EXPECT_EQ(cam.width.value_or(0), 1920);

  const ExportRow& shelf = byName(rows, "B002.mov");
  EXPECT_FALSE(shelf.synced);
  EXPECT_FALSE(shelf.keepCameraAudio);  // its file has no sound
  // A row outside any sync group gets a key of its own, so snapping moves it alone.
  EXPECT_EQ(shelf.groupKey, "row:s4_video0");
  EXPECT_FALSE(byName(rows, "R002.wav").synced);  // reason recorded: placed by timecode
}

TEST(FcpxmlRows, SyncedOnlyKeepsTimecodeAndEditedRows) {
  const auto inventory = corvanite::testing::inventoryEntries(fixture("shoot-inventory.json"));
  Json engine = fixture("shoot-edited.json");
  // The lambda holds engine by reference and reads it afresh on each call, so the second call sees
  // the changed placement.
  auto names = [&] {
    std::vector<std::string> out;
    for (const ExportRow& r : rowsFromEngine(corvanite::timeline::readCompletedResult(engine), inventory, RowOptions{kNtsc, false})) out.push_back(r.name);
    return out;
  };
  EXPECT_EQ(names(), (std::vector<std::string>{"R001.wav", "A001.mov", "B001.mov", "A002.mov", "R002.wav"}));
  // Marking this placement as edited is enough to bring the sixth row back, though unsynced rows
  // are still left out.
  engine["plan"]["placements"][5]["placementBasis"] = "edited";
  EXPECT_EQ(names().size(), 6u);
}

// The sound of g1 starts before its picture, which shows that the picture and not the earliest row
// decides the move.
TEST(FcpxmlRows, GroupsMoveAsOneSoTheirFirstPictureSitsOnAFrame) {
  auto row = [](const char* kind, const char* key, double at) {
    ExportRow r;
    r.kind = kind;
    r.groupKey = key;
    r.atSec = at;
    r.inSec = 0;
    r.outSec = 1;
    return r;
  };
  std::vector<ExportRow> rows = {row("audio", "g1", 0.9876), row("video", "g1", 1.0123),
                                 row("video", "g1", 1.0123 + 10 * 1001.0 / 30000), row("audio", "g2", 3.3333),
                                 row("video", "row:x", 7.0000004)};
  snapPictures(rows, kNtsc);
  // 1.0123 s is about frame 30.34, so the group goes back to frame 30 at 1.001 s, a move of about
  // -0.0113 s.
  const double move = std::round(1.0123 * kNtsc) / kNtsc - 1.0123;
  EXPECT_DOUBLE_EQ(rows[0].atSec, 0.9876 + move);  // sound moves with its group
  EXPECT_DOUBLE_EQ(rows[1].atSec * kNtsc, std::round(1.0123 * kNtsc));
  // The second picture lies ten whole frames after the first, so the shared move puts it on a
  // frame too.
  EXPECT_NEAR(rows[2].atSec - rows[1].atSec, 10 * 1001.0 / 30000, 1e-12);
  EXPECT_DOUBLE_EQ(rows[3].atSec, 3.3333);  // a group without a picture stays
  // 7 s is about frame 209.79, so this row moves forward to frame 210.
  EXPECT_NEAR(rows[4].atSec * kNtsc, std::round(7 * kNtsc), 1e-9);
}

TEST(FcpxmlRows, RateAndCallback) {
  const auto inventory = corvanite::testing::inventoryEntries(fixture("shoot-inventory.json"));
  Json engine = fixture("shoot-edited.json");
  double seenFps = 0;
  std::size_t seenRows = 0;
  // With no rate given, the one in the engine's report is used. The callback gets the rows and
  // that rate, and may return other rows to replace them.
  auto prepared = exportRows(inventory, corvanite::timeline::readCompletedResult(engine), std::nullopt, true,
                             [&](const std::vector<ExportRow>& rows, double fps) -> std::optional<std::vector<ExportRow>> {
                               seenFps = fps;
                               seenRows = rows.size();
                               return std::nullopt;  // keep the rows
                             });
  ASSERT_TRUE(prepared.ok());
  EXPECT_DOUBLE_EQ(seenFps, kNtsc);
  EXPECT_EQ(seenRows, 6u);
  EXPECT_EQ(prepared->rows.size(), 6u);

  // A rate of zero is refused rather than taken as not given.
  EXPECT_EQ(exportRows(inventory, corvanite::timeline::readCompletedResult(engine), 0.0, true, nullptr).failure().detail, "INVALID_NUMBER: fps");
  // With neither a given nor a reported rate, 25 is used.
  engine["report"]["sequenceFps"] = nullptr;
  EXPECT_DOUBLE_EQ(exportRows(inventory, corvanite::timeline::readCompletedResult(engine), std::nullopt, true, nullptr)->fps, 25);
}

TEST(FcpxmlRows, FormatTakesTheDominantPictureSize) {
  const auto inventory = corvanite::testing::inventoryEntries(fixture("shoot-inventory.json"));
  const Json engine = fixture("shoot-edited.json");
  const auto rows = rowsFromEngine(corvanite::timeline::readCompletedResult(engine), inventory, RowOptions{kNtsc, true});
  const Format format = pickFormat(rows, kNtsc);
  EXPECT_EQ(format.width, 1920);  // A001 + A002 run longer than B001 + B002
  EXPECT_EQ(format.height, 1080);
  EXPECT_DOUBLE_EQ(pickFormat({}, std::nullopt).fps, 25);
}

TEST(FcpxmlRows, JsonRoundTrip) {
  const auto inventory = corvanite::testing::inventoryEntries(fixture("shoot-inventory.json"));
  const auto rows = rowsFromEngine(corvanite::timeline::readCompletedResult(fixture("shoot-edited.json")), inventory, RowOptions{kNtsc, true});
  // A field that rowFromJson() loses or alters shows up as a difference between the two JSON
  // values. The Resolve refusal table reads its rows through the same function.
  for (const ExportRow& r : rows) EXPECT_EQ(toJson(rowFromJson(toJson(r))), toJson(r));
}

}  // namespace
}  // namespace corvanite::fcpxml
