// Reading a placement row: every field as present, null, missing or of
// another type, and the id text of numeric ids.
#include <gtest/gtest.h>

#include <limits>

#include "engine/core/placement-row.h"

namespace corvanite::plan {
namespace {

// Checks the record that stands for one placement row, in both directions. Reading gives every
// field a state next to its value, so that null, missing and wrongly typed input stay
// distinguishable, and writing puts the fields back in one of two key orders. The later tests
// combine the two: they read a row, change some fields and write the record onto JSON that already
// has keys. Most compare the written text, since the order of the keys matters as much as the
// values.
TEST(PlacementRow, ReadsEachFieldWithHowItWasFound) {
  const Json row = parseJson(R"({
    "id": 7, "nodeId": "src-1", "parentVideoId": null, "syncGroupId": ["g"],
    "mediaPath": "  /a b/c.mov ", "kind": "video", "name": 3,
    "atSec": 1.5, "inSec": null, "outSec": "4", "videoTrack": 0,
    "keepCameraAudio": false, "evidenceRemovedByEdit": 1,
    "matchEvidence": {"not": "a list"}, "unknownKey": true
  })");
  const PlacementRow r = placementRowFromJson(row);

  struct Case {
    FieldState state;
    FieldState expected;
    const char* why;
  };
  // Only a wrong type keeps a trace of the input having been there. Null and missing are separate
  // states, because a written row may need an explicit null.
  const Case cases[] = {
      {r.id.state, FieldState::wrongType, "a numeric id is not text"},
      {r.nodeId.state, FieldState::present, "text"},
      {r.parentVideoId.state, FieldState::null, "null stays null"},
      {r.syncGroupId.state, FieldState::wrongType, "a list is not text"},
      {r.originalNodeId.state, FieldState::missing, "absent"},
      {r.name.state, FieldState::wrongType, "a number is not a name"},
      {r.atSec.state, FieldState::present, "a finite number"},
      {r.inSec.state, FieldState::null, "null number"},
      {r.outSec.state, FieldState::wrongType, "a number in text is not a number"},
      {r.audioTrack.state, FieldState::missing, "absent number"},
      {r.keepCameraAudio.state, FieldState::present, "a boolean"},
      {r.evidenceRemovedByEdit.state, FieldState::wrongType, "1 is not a boolean"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(c.state, c.expected);
  }

  // The id text is kept apart from the value. The number 7 has the text "7" for lookups, yet as a
  // field it is not text, so valueOr() still takes the fallback. A list gives no id text at all.
  EXPECT_EQ(r.id.idText, "7");
  EXPECT_EQ(r.id.valueOr("none"), "none");
  EXPECT_EQ(r.nodeId.idText, "src-1");
  EXPECT_EQ(r.syncGroupId.idText, "");
  EXPECT_EQ(r.mediaPath.value, "  /a b/c.mov ") << "paths are kept as given";
  EXPECT_TRUE(r.isVideo());
  EXPECT_EQ(r.atSec.get(), 1.5);
  EXPECT_EQ(r.videoTrack.get(), 0.0) << "zero is a value, not absence";
  EXPECT_FALSE(r.outSec.get().has_value());
  // The fallback is the opposite of the stored value, which proves that a present false is not
  // mistaken for an absent one.
  EXPECT_FALSE(r.keepCameraAudio.valueOr(true));
  EXPECT_FALSE(r.evidenceRemovedByEdit.valueOr(false));
  EXPECT_TRUE(r.matchEvidence.value.empty()) << "evidence that is not a list reads as none";
}

TEST(PlacementRow, NonFiniteNumbersAndNonObjectsReadAsAbsent) {
  Json row = Json::object();
  // Set in code because JSON text has no way to write NaN or infinity.
  row["atSec"] = std::numeric_limits<double>::quiet_NaN();
  row["outSec"] = std::numeric_limits<double>::infinity();
  const PlacementRow r = placementRowFromJson(row);
  EXPECT_EQ(r.atSec.state, FieldState::wrongType);
  EXPECT_EQ(r.outSec.state, FieldState::wrongType);

  // Something that is not an object yields a record whose fields are missing, not an error, so a
  // caller need not check the shape first.
  for (const Json& notARow : {Json(nullptr), Json("row"), Json::array({1, 2})}) {
    SCOPED_TRACE(toJsonText(notARow));
    const PlacementRow empty = placementRowFromJson(notARow);
    EXPECT_EQ(empty.mediaPath.state, FieldState::missing);
    EXPECT_EQ(empty.atSec.state, FieldState::missing);
    EXPECT_EQ(empty.id.idText, "");
  }
}

// Rows as the planner and the completion write them, each in its own key order.
TEST(PlacementRow, WritesEachLayoutBackInItsOwnKeyOrder) {
  struct Case {
    const char* text;
    RowLayout layout;
    const char* why;
  };
  // Each text must come back character for character. Explicit nulls such as correctedMediaPath
  // are written again, keys that were absent are not added, an empty sessionId stays an empty
  // text, and the long driftPpm keeps all its digits.
  const Case cases[] = {
      {R"({"id":"s0_video0","kind":"video","name":"A001.mov","nodeId":"n0","originalNodeId":"n0",)"
       R"("mediaPath":"/m/A001.mov","correctedMediaPath":null,"inSec":0,"outSec":12.5,"atSec":3.25,)"
       R"("videoTrack":0,"audioTrack":0,"keepCameraAudio":true,"motion":{"scale":100},"offsetSec":3.25,)"
       R"("sourceRole":"camera","deviceId":"cam-a","sessionId":"unknown","parentVideoId":"s0",)"
       R"("channelId":"embedded","matchState":"matched","syncGroupId":"sync-group-1","syncSourceId":"s0",)"
       R"("frameOffset":81,"frameOffsetFps":25,"matchEvidence":[{"i":"s0","j":"s1","lagSec":1.5}],)"
       R"("confidence":0.91,"driftPpm":-20.000000000575,"labelColor":9})",
       RowLayout::planned, "a planner row"},
      {R"({"id":"tail-s4","nodeId":"n4","originalNodeId":"n4","sourceId":"s4","syncSourceId":"s4",)"
       R"("kind":"audio","name":"ZOOM0004.WAV","mediaPath":"/m/ZOOM0004.WAV","inSec":0,"outSec":61.2,)"
       R"("atSec":140,"videoTrack":-1,"audioTrack":3,"keepCameraAudio":false,"sourceRole":"recorder",)"
       R"("deviceId":"zoom","sessionId":"","parentVideoId":null,"channelId":"mix","matchState":"unmatched",)"
       R"("syncGroupId":null,"matchEvidence":[],"confidence":0,"offsetSec":0,"driftPpm":0,"labelColor":11,)"
       R"("placementBasis":"chronology"})",
       RowLayout::unplaced, "a row for a file the sync could not place"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(toJsonText(toJson(placementRowFromJson(parseJson(c.text)), c.layout)), c.text);
  }
}

TEST(PlacementRow, BothLayoutsWriteEveryField) {
  // Motion and evidence are structured values, so they are filled by reading JSON, while the loops
  // below set the plain fields. There is one loop per field type because a braced list of pointers
  // needs a single type.
  PlacementRow all = placementRowFromJson(parseJson(R"({"motion": {}, "matchEvidence": []})"));
  for (auto* f : {&all.id, &all.nodeId, &all.originalNodeId, &all.sourceId, &all.syncSourceId, &all.syncGroupId,
                  &all.parentVideoId, &all.deviceId})
    f->set("x");
  for (auto* f : {&all.kind, &all.name, &all.mediaPath, &all.correctedMediaPath, &all.placementBasis,
                  &all.matchState, &all.sourceRole, &all.deviceKey, &all.sessionId, &all.channelId,
                  &all.sourceTimecode, &all.reason})
    f->set("x");
  for (auto* f : {&all.atSec, &all.inSec, &all.outSec, &all.videoTrack, &all.audioTrack, &all.sourceFrameRate,
                  &all.frameOffset, &all.frameOffsetFps, &all.confidence, &all.offsetSec, &all.driftPpm,
                  &all.labelColor})
    f->set(1);
  all.keepCameraAudio.set(true);
  all.evidenceRemovedByEdit.set(false);

  const Json planned = toJson(all, RowLayout::planned);
  const Json unplaced = toJson(all, RowLayout::unplaced);
  // 8 ids, 12 texts, 12 numbers and 2 booleans, plus motion and evidence, make 36. A new field has
  // to be set above and counted here, or a layout that leaves it out would go unnoticed.
  EXPECT_EQ(planned.size(), 36u);
  // Plain nlohmann::json sorts its keys, so parsing both texts into it compares the content
  // without the order. The next check then shows that the order does differ.
  EXPECT_EQ(nlohmann::json::parse(toJsonText(planned)), nlohmann::json::parse(toJsonText(unplaced)))
      << "the same fields, in another order";
  EXPECT_NE(toJsonText(planned), toJsonText(unplaced));
  EXPECT_EQ(placementRowFromJson(planned).reason.get(), std::optional<std::string>("x"));
  EXPECT_EQ(all.id.idText, "x") << "an id set in code has its id text";
  // Clearing an id must clear its text too, or a lookup would still find the old one.
  all.id.setNull();
  EXPECT_EQ(all.id.idText, "");
}

// Motion and evidence of any shape are read for what they say and written
// back as they were, unknown keys included.
TEST(PlacementRow, MotionAndEvidenceOfAnyShapeWriteBackAsGiven) {
  struct Case {
    const char* text;
    bool ok;
    std::size_t evidence;
    std::optional<std::string> firstI;  // the first evidence's i
  };
  // A numeric i reads as the text "7", as row ids do. Evidence entries that are not objects still
  // count, so the second case has three entries and the first of them, a bare 1, has no i.
  // Evidence that is no list counts as none but is still written back.
  const Case cases[] = {
      {R"({"motion":{"ok":true,"params":[{"p":1}],"x":2},"matchEvidence":[{"i":7,"j":null,"lagSec":"1","u":{}}]})", true,
       1, "7"},
      {R"({"motion":3,"matchEvidence":[1,"x",{"i":"s0"}]})", false, 3, std::nullopt},
      {R"({"motion":"text","matchEvidence":"none"})", false, 0, std::nullopt},
      {R"({"motion":[true],"matchEvidence":{"i":"s0"}})", false, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const PlacementRow r = placementRowFromJson(parseJson(c.text));
    EXPECT_TRUE(r.motion.present());
    EXPECT_EQ(r.motion.value.ok, c.ok);
    ASSERT_EQ(r.matchEvidence.value.size(), c.evidence);
    // The first entry may be read only when there is one; otherwise the expected value is empty.
    EXPECT_EQ(c.evidence > 0 ? r.matchEvidence.value[0].i : std::nullopt, c.firstI);
    Json written = parseJson(c.text);
    // Written over a copy of the same row, so any change in the text would mean that the record
    // altered something it had only read.
    writeFields(written, r, RowLayout::planned);
    EXPECT_EQ(toJsonText(written), c.text);
  }
}

// A record with a few fields set edits a row: known keys keep their place,
// new ones follow in the layout's order, unknown keys and fields the record
// lacks (or read as another type) stay as the row has them.
TEST(PlacementRow, WritingFieldsOntoARowPatchesItInPlace) {
  Json row = parseJson(R"({"id":7,"matchState":"matched","custom":{"kept":true},"syncGroupId":"g","atSec":4})");
  // Starts from the row itself, so fields that are not set below are written back with their own
  // values. The id 7 has the wrong type and is skipped, which is why it stays a number.
  PlacementRow patch = placementRowFromJson(row);
  patch.matchState.set("unmatched");
  patch.syncGroupId.setNull();
  patch.evidenceRemovedByEdit.set(true);
  patch.reason.set("MATCH_PARTNER_REMOVED");
  patch.placementBasis.set("edited");
  // The three new keys were set as evidenceRemovedByEdit, reason, placementBasis but come out in
  // reverse, because the layout decides their order and not the calls.
  writeFields(row, patch, RowLayout::planned);
  EXPECT_EQ(toJsonText(row),
            R"({"id":7,"matchState":"unmatched","custom":{"kept":true},"syncGroupId":null,"atSec":4,)"
            R"("placementBasis":"edited","reason":"MATCH_PARTNER_REMOVED","evidenceRemovedByEdit":true})");

  Json empty;  // null becomes a row
  // A fresh record has all its fields missing, so only the two set below are written. Here too the
  // timecode comes first, although the rate was set before it.
  PlacementRow stamp;
  stamp.sourceFrameRate.set(23.976);
  stamp.sourceTimecode.set("01:00:00:00");
  writeFields(empty, stamp, RowLayout::unplaced);
  EXPECT_EQ(toJsonText(empty), R"({"sourceTimecode":"01:00:00:00","sourceFrameRate":23.976})");
}

}  // namespace
}  // namespace corvanite::plan
