/*
 * Checks what the user's edits do to a completed result and how gaps in a timeline are closed. The
 * edit tests read options, apply them to a completed result and look at the JSON written back,
 * using either the sample shoot or a small plan of three overlapping cameras. The gap tests skip
 * the plan and hand typed rows straight to the gap closing, then compare the new starts in the
 * order it lists them. The helpers build fresh input on every call, so a test cannot see another's
 * changes. A last test covers timecode text.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "engine/timeline/timeline-edits.h"
#include "engine/timeline/timeline-model.h"
#include "engine/timeline/unplaced.h"
#include "timeline-fixtures.h"

namespace corvanite::timeline {
namespace {

using timeline_test::rowWithId;

// Completes the sample shoot anew on each call, so a caller can compare an edited result with an
// untouched one.
Json completedShoot() {
  return timeline_test::completeJson(timeline_test::readInventory(timeline_test::inventory()), timeline_test::syncResult(),
                            std::nullopt);
}

// The edits applied the way the export does: the result read once, written once.
Expected<Json> applyEditsToJson(const Json& completed, const Edits& edits) {
  auto out = applyEdits(readCompletedResult(completed), edits);
  // A refused edit is passed on as its failure, and nothing is written in that case.
  if (!out.ok()) return out.failure();
  return writeCompletedResult(*out);
}

// Applies options that are expected to be accepted. A refusal is recorded with EXPECT, because
// ASSERT cannot be used in a function that returns a value, and the caller then gets a null Json.
Json edited(const Json& options) {
  auto out = applyEditsToJson(completedShoot(), readEdits(options));
  EXPECT_TRUE(out.ok()) << (out.ok() ? "" : out.failure().detail);
  return out.ok() ? *out : Json();
}

// Each pair becomes its two source ids joined by a dash, such as "s1-s2", in the row's own order.
std::vector<std::string> evidencePairs(const Json& row) {
  std::vector<std::string> out;
  for (const Json& e : row["matchEvidence"]) out.push_back(e["i"].get<std::string>() + "-" + e["j"].get<std::string>());
  return out;
}

TEST(ApplyEdits, RemovalsTakeEvidenceAndPartnersWithThem) {
  // Group s0 (Cam A), s1 (Cam A), s2 (Zoom).
  {
    SCOPED_TRACE("one of three members removed: the others stay matched, evidence citing it goes");
    const Json out = edited(Json{{"removedClipIds", {"s0_video0"}}});
    EXPECT_EQ(rowWithId(out, "s0_video0"), nullptr);
    const Json& zoom = *rowWithId(out, "s2_audio0");
    EXPECT_EQ(zoom["matchState"], "matched");
    // The pair that joins the two remaining members is all that is left; a pair naming s0 would
    // point at a row that is gone.
    EXPECT_EQ(evidencePairs(zoom), (std::vector<std::string>{"s1-s2"}));
    // The flag marks a row that has lost all its evidence, so it must be missing while one pair
    // remains.
    EXPECT_FALSE(zoom.contains("evidenceRemovedByEdit"));
    // s1 and s2 still form a group, so the count stays at 1, and the anchor device still has a row
    // because s1 comes from the same camera as s0.
    EXPECT_EQ(out["plan"]["outputContract"]["chronologyVerifiedGroups"], 1);
    EXPECT_EQ(out["plan"]["outputContract"]["chronologyAnchorDevice"], "dev-a");
  }
  {
    SCOPED_TRACE("a member that loses all its evidence keeps its place and says so");
    // This removal names a source, not a clip id, and takes the rows made from that source.
    const Json out = edited(Json{{"removedSourceIds", {"s2"}}});
    const Json& camA = *rowWithId(out, "s0_video0");
    // s0 and s1 are still together in the group, so s0 stays matched even without a pair to show
    // for it.
    EXPECT_EQ(camA["matchState"], "matched");
    // The list is written empty rather than left out, so readers of the row still find an array.
    EXPECT_EQ(camA["matchEvidence"], Json::array());
    EXPECT_EQ(camA["evidenceRemovedByEdit"], true);
    EXPECT_EQ(camA["atSec"], 10);
  }
  {
    SCOPED_TRACE("the last member alone becomes an edited singleton; no group is left");
    // With both camera rows gone s2 has no partner, so it leaves the group and its row records
    // that an edit caused this.
    const Json out = edited(Json{{"removedClipIds", {"s0_video0", "s1_video0"}}});
    const Json& zoom = *rowWithId(out, "s2_audio0");
    EXPECT_EQ(zoom["matchState"], "unmatched");
    EXPECT_EQ(zoom["syncGroupId"], nullptr);
    EXPECT_EQ(zoom["placementBasis"], "edited");
    EXPECT_EQ(zoom["reason"], "MATCH_PARTNER_REMOVED");
    EXPECT_EQ(zoom["evidenceRemovedByEdit"], true);
    EXPECT_EQ(zoom["atSec"], 0);
    const Json& contract = out["plan"]["outputContract"];
    // With no group left the chronology keys are removed, not set to 0 or null: a null count would
    // still be read as claiming a chronology.
    EXPECT_FALSE(contract.contains("chronologyResolvedGroups"));
    EXPECT_FALSE(contract.contains("chronologyVerifiedGroups"));
    EXPECT_FALSE(contract.contains("chronologyAnchorDevice"));
  }
  {
    SCOPED_TRACE("tail ids remove the shelf rows of dropped files");
    // The id names the one shelf row made for source s4, so the row of s5 has to stay.
    const Json out = edited(Json{{"removedClipIds", {"tail-s4"}}});
    EXPECT_EQ(rowWithId(out, "tail-s4"), nullptr);
    EXPECT_NE(rowWithId(out, "tail-s5"), nullptr);
  }
  // Empty options must leave the contract and the report exactly as the completion wrote them.
  const Json untouched = edited(Json::object());
  EXPECT_EQ(untouched["plan"]["outputContract"], completedShoot()["plan"]["outputContract"]);
  EXPECT_EQ(untouched["report"], completedShoot()["report"]);
}

// After the removals s2_audio0 is unmatched, so a filter that looked at matchState alone would
// drop it. It stays because the edit made it single, and tail-s3 stays because timecode placed it;
// the other unmatched rows go.
TEST(ApplyEdits, OnlySyncedMaterialKeepsTimecodePlacedRowsAndEditedSingletons) {
  const Json out = edited(Json{{"includeUnmatched", false}, {"removedClipIds", {"s0_video0", "s1_video0"}}});
  std::vector<std::string> ids;
  for (const Json& r : out["plan"]["placements"]) ids.push_back(r["id"].get<std::string>());
  EXPECT_EQ(ids, (std::vector<std::string>{"s2_audio0", "tail-s3"}));
}

// The model and the edited plan are made by separate calls from the same completed result. The
// test holds them to the same lanes, so that what the window shows is what gets exported.
TEST(ApplyEdits, SameLanesAsTheTimelineModel) {
  const Json inv = timeline_test::inventory();
  const Json completed = completedShoot();
  const Json model = toJson(build(timeline_test::readInventory(inv).entries, readCompletedResult(completed)));
  const Json out = edited(Json{{"labelColors", {{"mode", "devices"}}}});
  ASSERT_EQ(out["plan"]["placements"].size(), model["clips"].size());
  for (const Json& r : out["plan"]["placements"]) {
    SCOPED_TRACE(r["id"].get<std::string>());
    for (const Json& c : model["clips"]) {
      // Rows and clips are paired by id, since their positions in the two lists need not agree.
      if (c["id"] != r["id"]) continue;
      // A model track id is a letter and an index: a video row on videoTrack 1 belongs to "v1", an
      // audio row on audioTrack 1 to "a1".
      const std::string want = r["kind"] == "video" ? "v" + std::to_string(r["videoTrack"].get<int>())
                                                    : "a" + std::to_string(r["audioTrack"].get<int>());
      EXPECT_EQ(c["trackId"], want);
    }
  }
  // Each label is reduced to track id plus name, such as "v0Cam A", so a right name on a wrong
  // lane also fails.
  std::vector<std::string> modelLabels, planLabels;
  for (const Json& t : model["tracks"]) modelLabels.push_back(t["id"].get<std::string>() + t["label"].get<std::string>());
  for (const Json& l : out["plan"]["trackLabels"])
    planLabels.push_back((l["kind"] == "video" ? "v" : "a") + std::to_string(l["trackIndex"].get<int>()) +
                         l["name"].get<std::string>());
  // The model lists video tracks from the highest index down, so both lists are sorted before they
  // are compared.
  std::sort(modelLabels.begin(), modelLabels.end());
  std::sort(planLabels.begin(), planLabels.end());
  EXPECT_EQ(modelLabels, planLabels);
}

// Three camera rows that cover 0-10, 1-11 and 2-12 s. They all claim video track 0 but overlap, so
// they need lanes 0, 1 and 2. Camera sound is off, which leaves the plan without audio lanes, and
// the empty label list gives the lanes generic names.
Json threeCameras() {
  Json rows = Json::array();
  for (int i = 0; i < 3; ++i)
    rows.push_back({{"id", "s" + std::to_string(i) + "_video0"}, {"kind", "video"}, {"syncSourceId", "s" + std::to_string(i)},
                    {"inSec", 0}, {"outSec", 10}, {"atSec", i}, {"videoTrack", 0}, {"audioTrack", 0},
                    {"keepCameraAudio", false}, {"matchState", "unmatched"}, {"labelColor", 11}});
  return Json{{"plan", {{"placements", rows}, {"trackLabels", Json::array()}}}, {"report", {{"sequenceFps", 25}}}};
}

TEST(ApplyEdits, TrackOrderMovesLanesAndLabels) {
  // Each position in the list is a new lane and its value the old lane that moves there. With 2,
  // 0, 1 old lane 2 goes to 0, old lane 0 to 1 and old lane 1 to 2.
  auto out = applyEditsToJson(threeCameras(), readEdits(Json{{"trackOrder", {{"video", {2, 0, 1}}}}}));
  ASSERT_TRUE(out.ok());
  std::vector<int> tracks;
  for (const Json& r : (*out)["plan"]["placements"]) tracks.push_back(r["videoTrack"].get<int>());
  EXPECT_EQ(tracks, (std::vector<int>{1, 2, 0}));  // old lanes 0, 1, 2
  std::vector<std::string> labels;
  for (const Json& l : (*out)["plan"]["trackLabels"])
    labels.push_back(std::to_string(l["trackIndex"].get<int>()) + " " + l["name"].get<std::string>());
  // Names travel with their lanes and are not numbered again: the lane called CAM 1 keeps that
  // name on index 1.
  EXPECT_EQ(labels, (std::vector<std::string>{"1 CAM 1 \u2014 Camera \u2014 Video", "2 CAM 2 \u2014 Camera \u2014 Video",
                                              "0 CAM 3 \u2014 Camera \u2014 Video"}));
}

// A lane the list leaves out keeps its index (a window that knows fewer lanes
// than the plan holds still reorders the ones it shows).
TEST(ApplyEdits, TrackOrderLeavesUnlistedLanesInPlace) {
  struct Case {
    Json order;
    std::vector<int> tracks;  // new lanes of old lanes 0, 1, 2
  };
  // In the first case old lane 1 goes to 0 and old lane 0 to 1, while lane 2 is not listed and
  // stays on 2. Listing a lane at its own index, or listing none, changes nothing.
  const Case cases[] = {
      {Json{{"video", {1, 0}}}, {1, 0, 2}},
      {Json{{"video", {0, 1}}}, {0, 1, 2}},
      {Json{{"video", Json::array()}}, {0, 1, 2}},
      {Json{{"video", {0}}, {"audio", Json::array()}}, {0, 1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(toJsonText(c.order));
    auto out = applyEditsToJson(threeCameras(), readEdits(Json{{"trackOrder", c.order}}));
    ASSERT_TRUE(out.ok()) << out.failure().code;
    std::vector<int> tracks;
    for (const Json& r : (*out)["plan"]["placements"]) tracks.push_back(r["videoTrack"].get<int>());
    EXPECT_EQ(tracks, c.tracks);
    std::set<int> labelled;
    for (const Json& l : (*out)["plan"]["trackLabels"]) labelled.insert(l["trackIndex"].get<int>());
    // Moving lanes must leave a label on each of the three indexes; the set ignores the order in
    // which the labels are written.
    EXPECT_EQ(labelled, (std::set<int>{0, 1, 2}));
  }
}

TEST(ApplyEdits, TrackOrderThatIsNoPermutationIsRefused) {
  const Json cases[] = {
      Json{{"video", {0, 0, 1}}},  // two lanes merged onto one track
      Json{{"video", {2}}},        // lane 2 onto lane 0, which stays where it is
      Json{{"video", {1, 2}}},     // lanes 1 and 2 onto 0 and 1, lane 0 stays on 0
      Json{{"video", {0, 1, 3}}},  // a lane that does not exist
      Json{{"video", {0, 1.5, 2}}},
      Json{{"video", "0,1,2"}},
      Json{{"audio", {0}}},  // there are no audio lanes
      Json("video"),
  };
  for (const Json& order : cases) {
    SCOPED_TRACE(toJsonText(order));
    auto out = applyEditsToJson(threeCameras(), readEdits(Json{{"trackOrder", order}}));
    // This has to stop the test, because the lines below read the failure, which exists only when
    // the order was refused.
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.failure().code, "BAD_TRACK_ORDER");
    // The refusal quotes what was given.
    const Json& quoted = order.is_object() ? order.begin().value() : order;
    EXPECT_NE(out.failure().detail.find(toJsonText(quoted)), std::string::npos) << out.failure().detail;
  }
  // An empty audio list is a valid order for a plan without audio lanes, unlike the list with lane
  // 0 that is refused above.
  const Json identity = {{"video", {0, 1, 2}}, {"audio", Json::array()}};
  EXPECT_TRUE(applyEditsToJson(threeCameras(), readEdits(Json{{"trackOrder", identity}})).ok());
}

// inSec is 0, so a row covers atSec to atSec plus durSec. An empty group is written as null, which
// leaves the row as a block of its own.
Json clip(const std::string& id, double atSec, double durSec, const std::string& group,
          const std::string& state = "matched") {
  return Json{{"id", id},         {"inSec", 0},        {"outSec", durSec},
              {"atSec", atSec},   {"matchState", state}, {"syncGroupId", group.empty() ? Json() : Json(group)}};
}

// Each row's id and new start, in the order the gaps closing lists them.
using Placed = std::vector<std::pair<std::string, double>>;
// order holds indexes into rows, so the starts are read through it. A row without a start would
// show up as -1.
Placed placed(const ClosedGaps& closed) {
  Placed out;
  for (std::size_t i : closed.order) out.emplace_back(closed.rows[i].id.idText, closed.rows[i].atSec.valueOr(-1));
  return out;
}

ClosedGaps closeGaps(const Json& rows, double fps, const Json& options) {
  std::vector<plan::PlacementRow> typed;
  for (const Json& r : rows) typed.push_back(plan::placementRowFromJson(r));
  return collapseGaps(std::move(typed), fps, readGapClosing(options));
}

TEST(CollapseGaps, ClosesLongGapsByWholeFramesKeepingBlocksRigid) {
  const Json rows = Json::array({
      clip("a", 0, 60, "g1"), clip("b", 30, 20, "g1"),      // one block 0..60
      clip("c", 62, 10, ""),                                 // 2 s gap stays
      clip("d", 72 + 2700.03, 10, "g2"),                     // 45 min break
      clip("e", 72 + 2700.03 + 50, 10, "g2"),                // same group, 40 s hole inside
      clip("s1", 5000, 10, "", "unmatched"), clip("s2", 9000, 10, "", "unmatched"),
  });
  // The break before d is 2700.03 s. Keeping 1 s leaves 2699.03 s, or 67475.75 frames of 0.04 s,
  // so 67475 frames or 2699 s are cut and d moves from 2772.03 to 73.03. A maxGapSec of 0 does not
  // mean closing every gap: the 2 s before c stay.
  const ClosedGaps out = closeGaps(rows, 25, Json{{"maxGapSec", 0}});
  const Placed got = placed(out);
  // The break keeps 1 s plus the 0.03 s that is not a whole frame's worth;
  // the shelf starts 1 s after the programme, again to the frame below (the
  // 0.97 s left of 4865.97 s is kept as 0.01 s more).
  const double d = 73.03, shelf = d + 60 + 1 + 0.01;
  // e keeps its 50 s distance from d, because rows of one group move together whatever hole lies
  // between them. On the shelf s2 starts 1 s after s1 ends.
  const std::vector<std::pair<std::string, double>> want = {
      {"a", 0}, {"b", 30}, {"c", 62}, {"d", d}, {"e", d + 50}, {"s1", shelf}, {"s2", shelf + 10 + 1}};
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(want[i].first);
    EXPECT_EQ(got[i].first, want[i].first);
    EXPECT_NEAR(got[i].second, want[i].second, 1e-6);
  }
  // Only time cut from the programme is counted; the thousands of seconds taken out before and
  // between the shelf rows are not.
  EXPECT_NEAR(out.removedSec, 2699.0, 1e-6);
}

// Both states go to the shelf. With no programme its end counts as 0, so s1 starts at the kept gap
// of 0.4 and ends at 10.4. The 2 s gap to s2 is over the limit of 1, so 0.4 s of it is kept and s2
// starts at 10.8.
TEST(CollapseGaps, ShelfAfterAnEmptyProgrammeAndCustomGaps) {
  const Json rows = Json::array({clip("s1", 100, 10, "", "unmatched"), clip("s2", 112, 10, "", "ambiguous")});
  const ClosedGaps out = closeGaps(rows, 0, Json{{"maxGapSec", 1}, {"keepGapSec", 0.4}});
  const Placed got = placed(out);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_NEAR(got[0].second, 0.4, 1e-9);
  EXPECT_NEAR(got[1].second, 10.8, 1e-9);
  // There was no programme to shorten, so nothing counts as removed although both rows moved.
  EXPECT_EQ(out.removedSec, 0);
}

TEST(CollapseGaps, ShelfStartsAfterTheNewProgrammeEndEvenWhenItLayInsideTheOldOne) {
  // Programme [p1 0-10] (50 s) [p2 60-70] closes to [p1 0-10] (1 s) [p2 11-21];
  // the shelf then starts at 22, whether it lay before, inside or after that.
  struct Case {
    const char* why;
    Json shelf;
    Placed want;
  };
  // In the case off the frame grid, 20.01 has to move 1.99 s to reach 22. That is 49.75 frames,
  // rounded up to 50, so the row lands on 22.01. In the last case s1 ends at 25, s2 follows at 26
  // and ends at 30, and the 1 s gap before s3 is short enough to stay, which gives 31.
  const std::vector<Case> cases = {
      {"a shelf row inside the old gap moves later, off the pulled-back programme",
       Json::array({clip("s", 20, 5, "", "unmatched")}), {{"s", 22}}},
      {"a shelf row under the programme's first take moves later too",
       Json::array({clip("s", 2, 3, "", "ambiguous")}), {{"s", 22}}},
      {"off the frame grid it lands on the frame after the start, never before it",
       Json::array({clip("s", 20.01, 5, "", "unmatched")}), {{"s", 22.01}}},
      {"a shelf row after the programme moves earlier as before",
       Json::array({clip("s", 100, 5, "", "unmatched")}), {{"s", 22}}},
      {"the rows after the first keep their own gaps closed",
       Json::array({clip("s1", 20, 3, "", "unmatched"), clip("s2", 200, 4, "", "unmatched"),
                    clip("s3", 205, 4, "", "unmatched")}),
       {{"s1", 22}, {"s2", 26}, {"s3", 31}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Json rows = Json::array({clip("p1", 0, 10, "g1"), clip("p2", 60, 10, "g2")});
    for (const Json& r : c.shelf) rows.push_back(r);
    // Empty options use the built-in limits: the 50 s gap is closed to 1 s, so p2 moves from 60 to
    // 11.
    const ClosedGaps out = closeGaps(rows, 25, Json::object());
    const Placed got = placed(out);
    Placed want = {{"p1", 0}, {"p2", 11}};
    want.insert(want.end(), c.want.begin(), c.want.end());
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
      SCOPED_TRACE(want[i].first);
      EXPECT_EQ(got[i].first, want[i].first);
      EXPECT_NEAR(got[i].second, want[i].second, 1e-6);
    }
    // The figure is the same in all cases, since moving the shelf earlier or later does not change
    // what the programme lost.
    EXPECT_NEAR(out.removedSec, 49, 1e-6);
  }
}

// The first count is one hour, 12 seconds and 13 frames at 25 frames a second. A count of -1 is
// the last frame of the day before, where a clip that begins just ahead of midnight would lie.
TEST(NonDropTimecode, NegativeCountsWrapFromTheDaysEnd) {
  EXPECT_EQ(nonDropTimecode(3600LL * 25 + 12 * 25 + 13, 25), "01:00:12:13");
  EXPECT_EQ(nonDropTimecode(-1, 25), "23:59:59:24");
}

}  // namespace
}  // namespace corvanite::timeline
