// Sync groups, chronology and pass 1: where each group sits on the day.
#include <gtest/gtest.h>

#include <functional>

#include "engine/core/plan-groups.h"
#include "tests/core/placement-fixtures.h"

namespace corvanite::placementtest {
namespace {

// The length of one frame in seconds, used below as the gap the shelf leaves before each lone
// source.
constexpr double kFrame = 0.04;

// One row of the table: setup fills an empty Day, then the built plan is compared with the
// expected row times and the expected anchor. The anchor is either a device name or a fixed word
// for a day that no device anchors.
struct ChronologyCase {
  const char* why;
  std::function<void(Day&)> setup;
  std::vector<std::pair<std::string, double>> atSec;  // row id -> expected time
  Json anchor;
};

// The rows cover, in turn, groups placed by a proven clock, groups that follow at the cursor, lone
// sources on the shelf, and the choice of the anchor. Expected times are absolute seconds on the
// finished day.
TEST(Chronology, GroupsSitWhereTheClocksSay) {
  const ChronologyCase cases[] = {
      {"one camera, two groups 600 s apart: the proven clock opens the gap",
       [](Day& d) {
         // Both devices appear in both groups with the same relation, so the 600 s between the
         // files is believed. Without that the second group would start at 100, where the first
         // one ends.
         d.camera("s0", "dev-a", 0, 100);
         d.camera("s1", "dev-a", 600, 100);
         d.recorder("r0", "dev-r", 0, 100);
         d.recorder("r1", "dev-r", 600, 100);
         d.group({"s0", "r0"}, {0, 0});
         d.group({"s1", "r1"}, {0, 0});
       },
       {{"s0_video0", 0}, {"s1_video0", 600}, {"r1_audio0", 600}},
       "dev-a"},
      {"the first group lasts longer than the gap: the second starts at its end",
       [](Day& d) {
         // The clock asks for 600, but the first group runs until 700. Groups do not overlap, so
         // the later of the two times wins.
         d.camera("s0", "dev-a", 0, 700);
         d.camera("s1", "dev-a", 600, 100);
         d.recorder("r0", "dev-r", 0, 700);
         d.recorder("r1", "dev-r", 600, 100);
         d.group({"s0", "r0"}, {0, 0});
         d.group({"s1", "r1"}, {0, 0});
       },
       {{"s1_video0", 700}},
       "dev-a"},
      {"a recorder whose calibrations spread 3 s does not agree: the group it alone reaches "
       "follows the group before it",
       [](Day& d) {
         const double starts[] = {0, 1000, 2000};
         // Each value is how far the recorder's clock runs behind the camera's in that group. The
         // recorder starts are therefore -10, 989.5 and 1986.5 for camera starts of 0, 1000 and
         // 2000.
         const double lag[] = {10.0, 10.5, 13.5};
         for (int k = 0; k < 3; ++k) {
           const std::string c = "c" + std::to_string(k), r = "r" + std::to_string(k);
           d.camera(c, "dev-a", starts[k], 100);
           d.recorder(r, "dev-r", starts[k] - lag[k], 100);
           d.group({c, r}, {0, 0});
         }
         // Only dev-r ties this group to the rest, since dev-q appears nowhere else. With dev-r in
         // disagreement the group goes to the end of the one before: 2000 + 100 = 2100, not near
         // 3010.
         d.recorder("r3", "dev-r", 3000, 50);
         d.recorder("q3", "dev-q", 0, 50);
         d.group({"r3", "q3"}, {0, 0});
       },
       {{"c1_video0", 1000}, {"c2_video0", 2000}, {"r3_audio0", 2100}},
       "dev-a"},
      {"a recorder whose two calibrations agree (10.0, 10.5 s) proves the group it alone reaches",
       [](Day& d) {
         const double starts[] = {0, 1000};
         // The expected 3010.5 is the recorder's own 3000 plus 10.5, the larger of the two
         // offsets. An average would give 3010.25 and fail the tolerance.
         const double lag[] = {10.0, 10.5};
         for (int k = 0; k < 2; ++k) {
           const std::string c = "c" + std::to_string(k), r = "r" + std::to_string(k);
           d.camera(c, "dev-a", starts[k], 100);
           d.recorder(r, "dev-r", starts[k] - lag[k], 100);
           d.group({c, r}, {0, 0});
         }
         d.recorder("r3", "dev-r", 3000, 50);
         d.recorder("q3", "dev-q", 3000, 50);
         d.group({"r3", "q3"}, {0, 0});
       },
       {{"c1_video0", 1000}, {"r3_audio0", 3010.5}},
       "dev-a"},
      {"an island (no device shared with the placed day) follows at the cursor, unproven",
       [](Day& d) {
         d.camera("s0", "dev-a", 0, 50);
         d.recorder("r0", "dev-r", 0, 50);
         // Neither dev-c nor dev-q occurs in the first group, so the start of 1000 cannot be
         // related to the day. The group lands at 50, the end of the first.
         d.camera("s1", "dev-c", 1000, 50);
         d.recorder("r1", "dev-q", 1000, 50);
         d.group({"s0", "r0"}, {0, 0});
         d.group({"s1", "r1"}, {0, 0});
       },
       {{"s1_video0", 50}},
       "dev-a"},
      {"lone sources of an unseen device: the shelf opens one frame after the programme, "
       "each lone source one frame after the one before",
       [](Day& d) {
         d.camera("s0", "dev-a", 0, 60);
         d.recorder("r0", "dev-r", 0, 60);
         // The programme ends at 60, so x opens the shelf at 60.04 and ends at 70.04, and y
         // follows at 70.08. The 190 s between their own starts is not used, as dev-x has no link
         // to the placed day.
         d.recorder("x", "dev-x", 10, 10);
         d.recorder("y", "dev-x", 200, 10);
         d.group({"s0", "r0"}, {0, 0});
         d.group({"x"}, {0});
         d.group({"y"}, {0});
       },
       {{"x_audio0", 60 + kFrame}, {"y_audio0", 70 + 2 * kFrame}},
       "dev-a"},
      {"a lone later file of the anchor camera sits at shelf start plus its clock's delta",
       [](Day& d) {
         d.camera("s0", "dev-a", 0, 60);
         d.recorder("r0", "dev-r", 0, 60);
         // The shelf opens at 60.04 and this file starts 100 s after s0 on the same camera clock,
         // which gives 160.04.
         d.camera("s2", "dev-a", 100, 10);
         d.group({"s0", "r0"}, {0, 0});
         d.group({"s2"}, {0});
       },
       {{"s2_video0", 160 + kFrame}},
       "dev-a"},
      {"... but never before the shelf cursor",
       [](Day& d) {
         d.camera("s0", "dev-a", 0, 60);
         d.recorder("r0", "dev-r", 0, 60);
         // This source takes the shelf from 60.04 to 100.04. By its clock s2 would sit at 60.04 +
         // 10 = 70.04, inside x, so it moves on to the cursor at 100.08.
         d.recorder("x", "dev-x", 5, 40);
         d.camera("s2", "dev-a", 10, 10);
         d.group({"s0", "r0"}, {0, 0});
         d.group({"x"}, {0});
         d.group({"s2"}, {0});
       },
       {{"x_audio0", 60 + kFrame}, {"s2_video0", 100 + 2 * kFrame}},
       "dev-a"},
      {"clip order audio: a recorder in fewer groups than the camera still anchors",
       [](Day& d) {
         // With this option the anchor must be a recorder, although dev-c is in both groups and
         // each recorder is in only one.
         d.options["clipOrder"] = "audio";
         d.camera("s0", "dev-c", 0, 50);
         d.camera("s1", "dev-c", 100, 50);
         d.recorder("r0", "dev-r", 0, 50);
         d.recorder("q1", "dev-q", 100, 50);
         d.group({"s0", "r0"}, {0, 0});
         d.group({"s1", "q1"}, {0, 0});
       },
       // The camera's clock has one calibration only: it orders but cannot open a gap.
       {{"s1_video0", 50}},
       "dev-r"},
      {"an unordered camera never anchors",
       [](Day& d) {
         d.camera("s0", "dev-c", 0, 50);
         d.recorder("r0", "dev-r", 0, 50);
         // Marking the camera unordered takes it out of the choice, so the recorder becomes the
         // anchor. The next row has the same files and shows that ordering by name lets the camera
         // back in.
         d.options["unorderedDevices"] = Json::array({"dev-c"});
         d.group({"s0", "r0"}, {0, 0});
       },
       {{"s0_video0", 0}},
       "dev-r"},
      {"... unless the clip order is by name",
       [](Day& d) {
         d.camera("s0", "dev-c", 0, 50);
         d.recorder("r0", "dev-r", 0, 50);
         d.options["unorderedDevices"] = Json::array({"dev-c"});
         d.options["clipOrder"] = "name";
         d.group({"s0", "r0"}, {0, 0});
       },
       {{"s0_video0", 0}},
       "dev-c"},
      {"one verified group and no chronology key at all",
       [](Day& d) {
         d.camera("s0", "dev-c", 0, 50);
         d.camera("s1", "dev-d", 0, 50);
         d.options["unorderedDevices"] = Json::array({"dev-c", "dev-d"});
         // The second offset puts s1 one second after s0. That relation inside the group holds
         // even when no device can order the day.
         d.group({"s0", "s1"}, {0, 1});
       },
       {{"s1_video0", 1}},
       "single-verified-group"},
      {"two groups of unordered cameras: no device can anchor, yet the contract names the day",
       [](Day& d) {
         d.camera("s0", "dev-c", 0, 50);
         d.camera("s1", "dev-d", 0, 50);
         // The start of 500 is ignored because both devices are unordered, so the second group
         // simply follows the first at 50.
         d.camera("s2", "dev-c", 500, 50);
         d.camera("s3", "dev-d", 500, 50);
         d.options["unorderedDevices"] = Json::array({"dev-c", "dev-d"});
         d.group({"s0", "s1"}, {0, 0});
         d.group({"s2", "s3"}, {0, 0});
       },
       {{"s2_video0", 50}},
       "unanchored-verified-groups"},
  };
  for (const ChronologyCase& c : cases) {
    SCOPED_TRACE(c.why);
    Day day;
    c.setup(day);
    const Json out = day.build();
    // The payload is read right after this, so a refused plan has to stop the test. The whole
    // output is printed to show the reason.
    ASSERT_FALSE(out.contains("error")) << toJsonText(out);
    for (const auto& [id, expected] : c.atSec) EXPECT_NEAR(at(out, id), expected, 1e-6) << id;
    const Json& contract = out["payload"]["outputContract"];
    EXPECT_EQ(contract["chronologyAnchorDevice"], c.anchor);
    EXPECT_EQ(contract["chronologyResolvedGroups"], contract["chronologyVerifiedGroups"]);
    // Without this lower bound, a plan with no verified group would pass the equality above as 0
    // against 0.
    EXPECT_GE(contract["chronologyVerifiedGroups"].get<int>(), 1);
  }
}

// Uses the same three calibrations as the disagreeing recorder above, and checks the number that
// the contract publishes for them.
TEST(Chronology, ClockSpreadIsRecordedPerDevice) {
  Day day;
  const double starts[] = {0, 1000, 2000};
  const double lag[] = {10.0, 10.5, 13.5};
  for (int k = 0; k < 3; ++k) {
    const std::string c = "c" + std::to_string(k), r = "r" + std::to_string(k);
    day.camera(c, "dev-a", starts[k], 100);
    day.recorder(r, "dev-r", starts[k] - lag[k], 100);
    day.group({c, r}, {0, 0});
  }
  const Json out = day.build();
  ASSERT_FALSE(out.contains("error")) << toJsonText(out);
  const Json& spread = out["payload"]["outputContract"]["chronologyClockSpread"];
  EXPECT_EQ(spread["dev-a"], 0);
  // The offsets are 10, 10.5 and 13.5. The expected 3 is the largest distance from the middle one,
  // 13.5 - 10.5, and not the full range of 3.5.
  EXPECT_NEAR(spread["dev-r"].get<double>(), 3, 1e-9);
}

// Each row spoils one thing in a small day and expects an error code in place of a payload.
TEST(Chronology, RefusalsComeWithTheirCodes) {
  struct Case {
    const char* why;
    std::function<void(Day&)> setup;
    std::string code;
  };
  // Adds the two sources but no group, so each row decides how they are grouped. The rows capture
  // this lambda by reference, which works because it outlives the table.
  auto pair = [](Day& d) {
    d.camera("s0", "dev-a", 0, 50);
    d.recorder("r0", "dev-r", 0, 50);
  };
  const Case cases[] = {
      {"a witness 0.6 frame off: the group is not connected by publishable links",
       [&](Day& d) {
         pair(d);
         d.group({"s0", "r0"}, {0, 0});
         // The edit follows group() because it changes the link of the pair just grouped. An error
         // of 24 ms in a 40 ms frame is the 0.6 frame in the title.
         d.solved["links"][0]["semanticWitnesses"] = witnesses(0, 24, 0);
       },
       "SEMANTIC_VALIDATION_FAILED"},
      {"a fit residual over half a frame",
       [&](Day& d) {
         pair(d);
         d.group({"s0", "r0"}, {0, 0});
         // Half a frame is 0.02 s, so 0.021 s is just past the limit.
         d.solved["links"][0]["semanticEvidence"]["fitResidualSec"] = 0.021;
       },
       "SEMANTIC_VALIDATION_FAILED"},
      {"a redundant link alone does not connect",
       [&](Day& d) {
         pair(d);
         d.group({"s0", "r0"}, {0, 0});
         d.solved["links"][0]["tree"] = false;
       },
       "SEMANTIC_VALIDATION_FAILED"},
      {"a snapshot rate that is not usable publishes nothing",
       [&](Day& d) {
         pair(d);
         d.group({"s0", "r0"}, {0, 0});
         d.scan["fps"] = 0;
       },
       "SEMANTIC_VALIDATION_FAILED"},
      {"no groups", [&](Day& d) { pair(d); }, "NO_ALIGNMENT"},
      {"lone sources only",
       [&](Day& d) {
         pair(d);
         // The two groups hold one source each, so there is something to align but nothing
         // verified. That has its own code, distinct from having no groups.
         d.group({"s0"}, {0});
         d.group({"r0"}, {0});
       },
       "NO_VERIFIED_SYNC_GROUP"},
      {"the user removed one of the only two sources: fewer than two placed",
       [&](Day& d) {
         pair(d);
         d.group({"s0", "r0"}, {0, 0});
         // The exclusion leaves one source of the pair, and the result is the same code as for a
         // day without groups.
         d.options["excludeSourceIds"] = Json::array({"r0"});
       },
       "NO_ALIGNMENT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Day day;
    c.setup(day);
    const Json out = day.build();
    // The empty default makes a plan that was not refused fail as a plain mismatch of codes.
    EXPECT_EQ(out.value("error", ""), c.code) << toJsonText(out);
    EXPECT_FALSE(out.contains("payload"));
    if (c.code == "NO_ALIGNMENT") {
      // The list of dropped sources must be present and empty for this code, even when the user's
      // exclusion caused the refusal.
      EXPECT_EQ(out["dropped"], Json::array());
    }
  }
}

TEST(Chronology, CorrectedCopyMapsItemTimes) {
  Day day;
  day.camera("s0", "dev-a", 0, 60);
  // The fixture's source is edited through the returned reference, before anything else is added
  // to the day.
  Json& rec = day.recorder("r0", "dev-r", 0, 60);
  rec["audioItems"][0]["inSec"] = 10;
  rec["audioItems"][0]["outSec"] = 50;
  rec["correctionPath"] = "/corrections/r0.wav";
  rec["correctionTempo"] = 1.0001;
  // Item times are divided by the tempo and then moved by the delay. The in-point 10 becomes about
  // 10.0190 and the out-point 50 about 50.0150.
  rec["correctionPhaseDelaySec"] = 0.02;
  day.group({"s0", "r0"}, {0, 0});
  const Json out = day.build();
  ASSERT_FALSE(out.contains("error")) << toJsonText(out);
  const Json r = row(out, "r0_audio0");
  EXPECT_DOUBLE_EQ(r["inSec"].get<double>(), 10 / 1.0001 + 0.02);
  EXPECT_DOUBLE_EQ(r["outSec"].get<double>(), 50 / 1.0001 + 0.02);
  EXPECT_EQ(r["mediaPath"], "/corrections/r0.wav");
  EXPECT_EQ(r["correctedMediaPath"], "/corrections/r0.wav");
  // The drift comes from the tempo: (1.0001 - 1) * 1e6 = 100.
  EXPECT_NEAR(r["driftPpm"].get<double>(), 100, 1e-6);
  const Json cam = row(out, "s0_video0");
  // The camera has no correction, so its in-point and out-point pass through unchanged and its
  // drift is zero.
  EXPECT_EQ(cam["inSec"], 0);
  EXPECT_EQ(cam["outSec"], 60);
  EXPECT_EQ(cam["driftPpm"], 0);
  // The recorder's row sits where its uncorrected in-point would: offset + corrected in.
  EXPECT_NEAR(r["atSec"].get<double>() - cam["atSec"].get<double>(), 10 / 1.0001 + 0.02, 1e-9);
}

// Ordering shelf components by hint where both have one and by start otherwise
// is not transitive when hinted and unhinted ones meet (A < C by hint, C < B and
// B < A by start), and std::sort needs a strict weak order; the order
// used is total: by (hint, else earliest start), then earliest start, then group.
TEST(Chronology, ComponentOrderIsTotal) {
  using namespace plan::placement;
  // Sets only the three values that the order is built from. kUnsetSec as the hint means the
  // component has none and is ordered by its earliest start.
  auto comp = [](std::size_t group, double hint, double earliest) {
    Component c;
    c.groupIndex = group;
    c.hintSec = hint;
    c.earliestStartSec = earliest;
    return c;
  };
  // The keys are 10, 20 and 30: the second component has no hint and uses its start. Comparing
  // pairs in the mixed way would send these same three round in a circle.
  std::vector<Component> shelf = {comp(0, 10, 50), comp(1, kUnsetSec, 20), comp(2, 30, 5)};
  EXPECT_EQ(orderComponents(shelf), (std::vector<std::size_t>{0, 1, 2}));

  // The keys are 7, 3 and 3. The tie between the last two is settled by their starts, 1 before 9,
  // which gives 2, 1, 0.
  std::vector<Component> mixed = {comp(0, kUnsetSec, 7), comp(1, 3, 9), comp(2, 3, 1)};
  mixed[0].verified = mixed[1].verified = false;
  mixed[2].verified = true;
  EXPECT_EQ(orderComponents(mixed), (std::vector<std::size_t>{2, 1, 0}));
}

}  // namespace
}  // namespace corvanite::placementtest
