// Reading a placement row: every field as present, null, missing or of
// another type, and the id text of numeric ids.
#include <gtest/gtest.h>

#include <limits>

#include "engine/core/placement-row.h"

namespace corvanite::plan {
namespace {

TEST(PlacementRow, ReadsEachFieldWithHowItWasFound) {
  // One row mixes all four states: present, null, wrong type and, for keys left out such as
  // originalNodeId and audioTrack, missing. The unknown key must not disturb the rest.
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
  // EXPECT lets the loop go on after a mismatch, and the trace names the case that failed.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(c.state, c.expected);
  }

  // Numeric ids are kept apart from text: the state is wrongType, so valueOr gives the fallback,
  // yet idText still holds "7". A list yields no id text at all.
  EXPECT_EQ(r.id.idText, "7");
  EXPECT_EQ(r.id.valueOr("none"), "none");
  EXPECT_EQ(r.nodeId.idText, "src-1");
  EXPECT_EQ(r.syncGroupId.idText, "");
  EXPECT_EQ(r.mediaPath.value, "  /a b/c.mov ") << "paths are kept as given";
  EXPECT_TRUE(r.isVideo());
  EXPECT_EQ(r.atSec.get(), 1.5);
  EXPECT_EQ(r.videoTrack.get(), 0.0) << "zero is a value, not absence";
  // The text "4" is not converted, so the optional is empty.
  EXPECT_FALSE(r.outSec.get().has_value());
  // Each fallback is the opposite of what a wrong reading would give: a stored false must win over
  // true, and a 1 taken as true would show up against false.
  EXPECT_FALSE(r.keepCameraAudio.valueOr(true));
  EXPECT_FALSE(r.evidenceRemovedByEdit.valueOr(false));
  EXPECT_EQ(r.matchEvidence, Json::array()) << "evidence that is not a list reads as none";
}

TEST(PlacementRow, NonFiniteNumbersAndNonObjectsReadAsAbsent) {
  // Built in code because JSON text has no way to write NaN or infinity.
  Json row = Json::object();
  row["atSec"] = std::numeric_limits<double>::quiet_NaN();
  row["outSec"] = std::numeric_limits<double>::infinity();
  const PlacementRow r = placementRowFromJson(row);
  EXPECT_EQ(r.atSec.state, FieldState::wrongType);
  EXPECT_EQ(r.outSec.state, FieldState::wrongType);

  // A value that is not an object gives a row whose fields are missing, not of the wrong type,
  // since there was no key to look up.
  for (const Json& notARow : {Json(nullptr), Json("row"), Json::array({1, 2})}) {
    SCOPED_TRACE(toJsonText(notARow));
    const PlacementRow empty = placementRowFromJson(notARow);
    EXPECT_EQ(empty.mediaPath.state, FieldState::missing);
    EXPECT_EQ(empty.atSec.state, FieldState::missing);
    EXPECT_EQ(empty.id.idText, "");
  }
}

TEST(PlacementRow, PlanRowsComeFromThePlanListOnly) {
  // The list is looked for at plan, then placements. No plan, a plan that is a list and placements
  // that are an object each give no rows rather than an error.
  EXPECT_TRUE(planPlacementRows(Json::object()).empty());
  EXPECT_TRUE(planPlacementRows(parseJson(R"({"plan": []})")).empty());
  EXPECT_TRUE(planPlacementRows(parseJson(R"({"plan": {"placements": {"a": {}}}})")).empty());
  // The 5 is no object but still takes a slot, so row indexes match positions in the list.
  // Dropping it would shift the rows after it.
  const auto rows = planPlacementRows(parseJson(R"({"plan": {"placements": [{"mediaPath": "/x"}, 5]}})"));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].mediaPath.get(), std::optional<std::string>("/x"));
  EXPECT_EQ(rows[1].mediaPath.state, FieldState::missing);
}

}  // namespace
}  // namespace corvanite::plan
