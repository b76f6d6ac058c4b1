// Verified-unit separation and frame reservation on hand-made rows.
#include <gtest/gtest.h>

#include "engine/core/plan-units.h"
#include "tests/core/placement-fixtures.h"

namespace corvanite::placementtest {
namespace {

using namespace plan::placement;

// Builds small day plans by hand and checks how the placement code pushes units apart once their
// times are rounded to frames. A test adds sources, units and rows to a Units value, runs
// separateUnits or the frame reservation over the same vectors, then reads the moved atSec values
// and the dropped edges. Most times sit on half frames on purpose: at 25 frames per second 0.02 s
// is half a frame and rounds up. The last test goes through the whole plan build and compares the
// frames of the placements it returns.
constexpr double kRate = 25;

// Sources, units and rows refer to each other by index, so a source and a unit have to be added
// before the row that names them. The code under test changes rows in place, which is why tests
// read the result from here.
struct Units {
  std::vector<PlacementSource> sources;
  std::vector<Component> components;
  std::vector<PlannedRow> rows;
  std::vector<std::size_t> order;

  std::size_t source(const std::string& device, bool camera = true) {
    PlacementSource s;
    s.id = "s" + std::to_string(sources.size());
    s.deviceKey = device;
    s.camera = camera;
    sources.push_back(s);
    return sources.size() - 1;
  }
  std::size_t unit(bool verified) {
    Component c;
    c.groupIndex = components.size();
    c.verified = verified;
    components.push_back(c);
    // Units are ordered as they are added, so a test adds them in the order it wants them placed.
    order.push_back(components.size() - 1);
    return components.size() - 1;
  }
  void row(std::size_t unit, std::size_t source, double atSec, double inSec, double outSec) {
    PlannedRow r;
    r.component = unit;
    r.source = source;
    // The first-pass time starts equal to the current one, as if no later step had moved the row
    // yet.
    r.atSec = r.pass1AtSec = atSec;
    r.inSec = inSec;
    r.outSec = outSec;
    rows.push_back(r);
  }
  Json reserve(bool linear = true) {
    ReservationInput in;
    // One flag per source, sized here, so all sources have to be added before the call. The flag
    // says whether files of that source's device must follow each other in time.
    in.linearSource.assign(sources.size(), linear);
    return toJson(reserveFrames(rows, components, order, sources, in, kRate));
  }
};

TEST(Units, SeparationMovesLaterUnitsOffTheOneBefore) {
  struct Case {
    const char* why;
    // Adds a second row to the first unit. It ends at 0.02 + 9.98 = 10.0 s like the other one, but
    // its start rounds to frame 1 and its length to 250 frames, so it ends on frame 251.
    bool roundedLate;  // the first unit ends on frame 251 although it ends at 10.0 s
    double secondAt;
    double expectedShift;
  };
  const Case cases[] = {
      {"touching in seconds, but the first ends on frame 251 and the second starts on 250", true, 10.0, 0.04},
      {"overlapping by 0.3 s", false, 9.7, 0.3},
      {"one frame apart already", true, 10.04, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Units u;
    const std::size_t a = u.source("dev-a"), b = u.source("dev-b"), x = u.source("dev-x");
    const std::size_t first = u.unit(true), second = u.unit(true), third = u.unit(true);
    u.row(first, a, 0, 0, 10);          // frames 0..250
    if (c.roundedLate) u.row(first, b, 0.02, 0, 9.98);  // round(0.5) + round(249.5): frames 1..251
    u.row(second, a, c.secondAt, 0, 10);
    u.row(third, x, c.secondAt + 10, 0, 5);  // pass 1 put it right after the second
    separateUnits(u.rows, u.components, u.order, kRate);
    // The first unit has one or two rows depending on the case, so the second and third units are
    // found from the end.
    const std::size_t n = u.rows.size();
    // In the first case the second unit starts on frame 250 while the first ends on 251: one
    // frame, or 1/25 = 0.04 s. In the second, 10.0 - 9.7 gives 0.3 s.
    EXPECT_NEAR(u.rows[n - 2].atSec - c.secondAt, c.expectedShift, 1e-9);
    EXPECT_NEAR(u.rows[n - 1].atSec - (c.secondAt + 10), c.expectedShift, 1e-9) << "every later unit moves with it";
    EXPECT_DOUBLE_EQ(u.rows[0].atSec, 0);
  }
}

TEST(Units, FrameReservationKeepsALinearDevicesFilesInOrder) {
  struct Case {
    const char* why;
    bool linear;
    double secondAt;
    double expectedShiftSec;
  };
  const Case cases[] = {
      {"starts where the first ends, but rounding puts it a frame early", true, 10.0, 0.04},
      {"an auto device gives no device edge", false, 10.0, 0},
      {"one frame apart keeps its place", true, 10.04, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Units u;
    const std::size_t cam = u.source("dev-a");
    const std::size_t first = u.unit(true), lone = u.unit(false);
    // round(0.5) = 1 and round(249.5) = 250, so the end is 251 although the seconds say 10.0. A
    // start at 10.0 s is frame 250 and has to move by one; a start at 10.04 s is already frame
    // 251.
    u.row(first, cam, 0.02, 0, 9.98);  // occupies frames 1..251
    u.row(lone, cam, c.secondAt, 0, 5);
    const Json dropped = u.reserve(c.linear);
    // Nothing is dropped in any of the cases: the wish is either met by moving the later unit or
    // was never made.
    EXPECT_EQ(dropped, Json::array());
    EXPECT_NEAR(u.rows[1].atSec - c.secondAt, c.expectedShiftSec, 1e-9);
    EXPECT_DOUBLE_EQ(u.rows[0].atSec, 0.02);
  }
}

TEST(Units, SameUnitFilesGetNoEdge) {
  Units u;
  // Two sources with one device key: their files count as the same device although the source
  // indices differ.
  const std::size_t c0 = u.source("dev-a"), c1 = u.source("dev-a");
  const std::size_t g = u.unit(true);
  u.row(g, c0, 0, 0, 10);
  u.row(g, c1, 5, 0, 10);  // sound says both at once: the lane check's to report
  EXPECT_EQ(u.reserve(), Json::array());
  EXPECT_DOUBLE_EQ(u.rows[1].atSec, 5);
}

TEST(Units, AnXYXCycleDropsOneDeviceEdge) {
  Units u;
  const std::size_t d1 = u.source("dev-d"), d2 = u.source("dev-d"), d3 = u.source("dev-d");
  const std::size_t x = u.unit(true), y = u.unit(true);
  u.row(x, d1, 0, 0, 10);           // frames 0..250
  u.row(y, d2, 10.0, 0.02, 10.02);  // round(249.5) + round(0.5) = 251..501, ends 20.0 s
  // The device order wants Y before this row, so X would have to move 501 - 500 = 1 frame later. X
  // also holds the row Y has to follow, and moving X moves both of its rows, so the two wishes
  // chase each other.
  u.row(x, d3, 20.0, 0, 10);        // 500..750: rigid with d1, one frame inside d2
  const Json dropped = u.reserve();
  ASSERT_EQ(dropped.size(), 1u) << toJsonText(dropped);
  EXPECT_EQ(dropped[0], Json::parse(R"({"from":1,"to":0,"weightFrames":1,"stage":"frame-reservation",
                                       "derived":false,"cycle":true})"));
  // The verified chain still holds: Y no longer overlaps X.
  EXPECT_DOUBLE_EQ(u.rows[0].atSec, 0);
  EXPECT_DOUBLE_EQ(u.rows[2].atSec, 20);
  const PlannedRow& moved = u.rows[1];
  // The start frame is the rounded file origin plus the rounded in point, the same sum as in the
  // row comments above. X ends on frame 750, so Y has to start there or later.
  EXPECT_GE(frameOf(moved.atSec - moved.inSec, kRate) + frameOf(moved.inSec, kRate), 750);
}

TEST(Units, CycleSearchWalksPredecessors) {
  const std::vector<ReservationEdge> edges = {{0, 1, 1, false}, {1, 2, 1, false}, {2, 1, 1, true}};
  // Each pair reads as a unit and the edge that last set it: unit 1 by edge 2 (2 to 1), unit 2 by
  // edge 1 (1 to 2). Walking back from 1 gives edge 2, then edge 1, and is at 1 again.
  const auto cycle = chronologyCycleEdges(edges, {{1, 2}, {2, 1}}, 3);
  ASSERT_TRUE(cycle.has_value());
  EXPECT_EQ(*cycle, (std::vector<std::size_t>{2, 1}));
  // Here unit 1 was set by edge 0, which comes from unit 0. Unit 0 has no entry, so the walk ends
  // there without a cycle.
  EXPECT_FALSE(chronologyCycleEdges(edges, {{1, 0}, {2, 1}}, 3).has_value());
  EXPECT_FALSE(chronologyCycleEdges(edges, {}, 3).has_value());
}

// Through buildPlacement: two groups of one linear camera whose rounded
// frames would touch are kept apart, and the contract records nothing dropped.
TEST(Units, TouchingGroupsEndUpDisjointInFrames) {
  Day day;
  day.camera("c0", "dev-a", 0, 9.98);
  day.recorder("r0", "dev-r", 0, 10);
  day.camera("c1", "dev-a", 10, 10);
  day.recorder("r1", "dev-r", 10, 10);
  day.group({"r0", "c0"}, {0, 0});
  day.group({"c1", "r1"}, {0, 0});
  const Json out = day.build();
  ASSERT_FALSE(out.contains("error")) << toJsonText(out);
  EXPECT_EQ(out["payload"]["outputContract"]["chronologyConstraintsDropped"], Json::array());
  // The start value is far above any frame of this day, so the first placement outside group 1
  // replaces it.
  long long firstEnd = 0, secondStart = 1LL << 40;
  for (const Json& r : out["payload"]["placements"]) {
    const long long start = frameOf(r["atSec"].get<double>(), kRate);
    const long long end = start + frameOf(r["outSec"].get<double>(), kRate) - frameOf(r["inSec"].get<double>(), kRate);
    if (r["syncGroupId"] == "sync-group-1") firstEnd = std::max(firstEnd, end);
    else secondStart = std::min(secondStart, start);
  }
  // Ends are exclusive, so an end equal to the next start is no overlap.
  EXPECT_LE(firstEnd, secondStart);
}

}  // namespace
}  // namespace corvanite::placementtest
