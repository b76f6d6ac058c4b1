// Candidates, trials, positions and rescue passes of a solver job.
#include <gtest/gtest.h>

#include <functional>

#include "engine/core/align-candidates.h"
#include "engine/core/align-positions.h"
#include "tests/core/align-synth.h"

namespace corvanite::align {
namespace {

using testing::heard;
using testing::Hearing;
using testing::makeScene;
using testing::solve;
using testing::source;

// Declared at namespace scope, so the engine outlives each job and measurement below that borrows
// it.
const sync::SyncEngine kEngine;

// Each case edits one field of a fresh AlignConfig, so the other three expectations also show that
// the edit leaves their values alone. An out-of-range value is handled in two ways: 100 proposals
// is cut to the upper bound of 32, while 0 goes back to the default of 8 instead of rising to some
// minimum.
TEST(Settings, DefaultsAndBounds) {
  struct Case {
    const char* why;
    // Applied to a default-constructed config before effectiveSettings reads it.
    std::function<void(AlignConfig&)> set;
    int tcPerSource, rescuePerSource;
    // An ambiguity of 0 is a real setting and must come through as 0. A slack of 0 means unset and
    // becomes 900.
    double ambiguity, slack;
  } cases[] = {
      {"defaults", [](AlignConfig&) {}, 8, 16, 2.2, 900},
      {"100 timecode proposals is 32", [](AlignConfig& c) { c.timecodeCandidatesPerSource = 100; }, 32, 16, 2.2, 900},
      {"0 timecode proposals is 8", [](AlignConfig& c) { c.timecodeCandidatesPerSource = 0; }, 8, 16, 2.2, 900},
      {"0.5 rescue pairs is 16", [](AlignConfig& c) { c.rescueCandidatesPerSource = 0.5; }, 8, 16, 2.2, 900},
      {"ambiguity 0 switches the gate off", [](AlignConfig& c) { c.ambiguityRatio = 0; }, 8, 16, 0, 900},
      {"slack 0 is 900", [](AlignConfig& c) { c.wallClockSlackSec = 0; }, 8, 16, 2.2, 900},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    AlignConfig cfg;
    c.set(cfg);
    Settings s = effectiveSettings(cfg);
    EXPECT_EQ(s.timecodePerSource, c.tcPerSource);
    EXPECT_EQ(s.rescuePerSource, c.rescuePerSource);
    EXPECT_EQ(s.ambiguityRatio, c.ambiguity);
    EXPECT_EQ(s.wallClockSlackSec, c.slack);
  }
}

// Spans are a start second within the day and a length. The first starts 60 s before midnight and
// runs to 86640, four minutes into the next day. The second starts at 60, which is 86460 on the
// first span's day, so it begins 86460 - 86340 = 120 s later and inside the first, which leaves a
// gap of 0.
TEST(Candidates, TimecodeSpansWrapAroundMidnight) {
  auto rel = relateSpans(TimecodeSpan{86340, 300}, TimecodeSpan{60, 120}, 300);
  ASSERT_TRUE(rel);
  EXPECT_EQ(rel->gapSec, 0);
  EXPECT_EQ(rel->deltaSec, 120);
  // The first span ends at 1010 and the second starts at 2000. That gap of 990 s is over the 300
  // allowed, so no relation comes back.
  EXPECT_FALSE(relateSpans(TimecodeSpan{1000, 10}, TimecodeSpan{2000, 10}, 300));
}

// Two recordings count as apart when the silence between their clock spans exceeds the slack, but
// only if both clocks come from the same kind of source. A clock of another or unnamed kind must
// not rule a pair out, since that would drop a true match before its audio is heard.
TEST(Candidates, WallClockPruneComparesClocksOfOneKind) {
  AlignSource cam = source("cam", std::vector<float>(100, 0.0f));
  cam.durationSec = 60;
  cam.startWallClockMs = 0;
  cam.wallClockSource = "creation-time-iso";
  AlignSource cam2 = cam;
  // Three hours is 10800 s. With cam ending at 60 s the gap is 10740 s, far beyond the slack of
  // 900.
  cam2.startWallClockMs = 3 * 3600e3;
  // Copied after the three-hour shift, so rec and unknown differ from cam2 only in the kind of
  // clock.
  AlignSource rec = cam2;
  rec.wallClockSource = "bwf-origin-clock";
  AlignSource unknown = cam2;
  unknown.wallClockSource = "";
  EXPECT_TRUE(wallClocksApart(cam, cam2, 900));
  EXPECT_FALSE(wallClocksApart(cam, rec, 900)) << "local time says nothing against UTC";
  EXPECT_FALSE(wallClocksApart(cam, unknown, 900));
  // The slack is measured from the end of cam, not its start: cam2 now begins at 959 s, cam ends
  // at 60 s, and the gap of 899 s is just inside 900.
  cam2.startWallClockMs = 60e3 + 899e3;
  EXPECT_FALSE(wallClocksApart(cam, cam2, 900));
}

// Each source hears the same 12 seconds under its own seed, so any two of them are related and the
// number of sources is what varies.
std::vector<AlignSource> tinySources(int n) {
  std::vector<AlignSource> rows;
  const auto scene = makeScene(40, 3);
  for (int k = 0; k < n; ++k)
    rows.push_back(heard("s" + std::to_string(k), scene,
                         Hearing{.startSec = 0, .durationSec = 12, .seed = static_cast<unsigned>(k + 1)}));
  return rows;
}

// With "auto" the switch to the index happens between 39 and 40 sources, and "off" keeps the
// coarse mode even at 40. In each mode the pair s0 and s1 must be missing, because both belong to
// one device whose content is linear and such a device cannot have recorded the same moment twice.
TEST(Candidates, ModeAndSameDeviceRule) {
  struct Case {
    int n;
    std::string index;
    std::string mode;
  } cases[] = {{39, "auto", "coarse"}, {40, "auto", "index"}, {40, "off", "coarse"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    AlignConfig cfg;
    cfg.candidateIndex = c.index;
    cfg.deviceKeyBySourceId = {{"s0", "camA"}, {"s1", "camA"}};
    cfg.contentModeByDeviceKey = {{"camA", "linear"}};
    AlignJob job = createJob(tinySources(c.n), kEngine, cfg);
    EXPECT_EQ(job.candidateMode(), c.mode);
    for (const auto& p : job.candidates()) EXPECT_FALSE(p.i == 0 && p.j == 1) << "one linear device";
    // In coarse mode the pair s0 and s1 accounts for the single pruned pair.
    if (c.mode == "coarse") {
      EXPECT_EQ(job.prunedPairs(), 1);
    }
  }
}

// Candidates run from the highest score down, and equal scores are ordered by the pair (i, j). A
// fixed order for ties keeps the sequence of trials, and so the solve, repeatable.
TEST(Candidates, EqualScoresKeepProposalOrder) {
  AlignJob job = createJob(tinySources(6), kEngine, {});
  const auto& list = job.candidates();
  for (size_t k = 1; k < list.size(); ++k) {
    EXPECT_GE(list[k - 1].score, list[k].score);
    if (list[k - 1].score == list[k].score) {
      // The comparison is strict, so the same pair listed twice in a row with one score fails as
      // well.
      EXPECT_LT(std::make_pair(list[k - 1].i, list[k - 1].j), std::make_pair(list[k].i, list[k].j));
    }
  }
}

// The two sources share 70 s of sound (20 to 90) and would be a natural match. The refusal names
// them as b, a while the rows run a, b, so it has to hold in either order. Zero correlations shows
// that the pair is dropped before any audio is compared, not rejected afterwards.
TEST(Trials, RefusedPairIsNeverMeasured) {
  const auto scene = makeScene(200, 4);
  std::vector<AlignSource> rows{heard("a", scene, Hearing{.startSec = 0, .durationSec = 90, .seed = 1}),
                                heard("b", scene, Hearing{.startSec = 20, .durationSec = 90, .seed = 2})};
  AlignConfig cfg;
  cfg.refusedPairs = {{"b", "a"}};
  SolveResult r = solve(rows, cfg);
  EXPECT_EQ(r.nComponents, 2);
  EXPECT_EQ(r.correlations, 0);
}

TEST(Trials, SeedingSkipsCyclicAndDisagreeingLinks) {
  const auto scene = makeScene(200, 4);
  std::vector<AlignSource> rows{heard("a", scene, Hearing{.startSec = 0, .durationSec = 90, .seed = 1}),
                                heard("b", scene, Hearing{.startSec = 20, .durationSec = 90, .seed = 2}),
                                heard("c", scene, Hearing{.startSec = 40, .durationSec = 90, .seed = 3})};
  // Confidence and peak ratio are the same for each link, so only the ends, the lag and the tree
  // flag can decide which links are taken.
  auto link = [](const char* i, const char* j, double lag, bool tree) {
    Edge e;
    e.i = i;
    e.j = j;
    e.lagSec = lag;
    e.confidence = 20;
    e.peakRatio = 4;
    e.tree = tree;
    return e;
  };
  AlignConfig cfg;
  // The first two links already place c at 20 + 20 = 40 from a. The third agrees with that exactly
  // and is still left out, since a tree link may not join two sources that are already connected.
  cfg.preverifiedLinks = std::vector<Edge>{link("a", "b", 20, true), link("b", "c", 20, true),
                                           link("a", "c", 40, true),    // cyclic: ignored
                                           link("a", "c", 40.2, false),  // 0.2 s off: ignored
                                           link("c", "zz", 1, true)};    // unknown: ignored
  cfg.preverifiedSourceIds = std::vector<std::string>{"a", "b", "c"};
  AlignJob job = createJob(rows, kEngine, cfg);
  EXPECT_EQ(job.preverifiedLinkCount(), 2);
  // Checked before the first step: the reused links join the three sources while the job is being
  // created.
  EXPECT_EQ(job.components(), 1);
  while (!job.done()) job.step();
  SolveResult r = job.finish();
  EXPECT_EQ(r.correlations, 0) << "pairs inside the reused forest are skipped";
  // The tolerance is far tighter than the 10 ms used for measured lags, because this offset is
  // just the sum of two given lags.
  EXPECT_NEAR(r.offsetOf("c"), 40, 1e-9);
  EXPECT_EQ(r.preverifiedSourceCount, 3);
}

// The only edge is already met exactly and source 2 has no edge at all, so there is nothing to
// adjust. Positions must come back bit for bit, including the negative one: refinement does not
// shift a group to start at 0.
TEST(Positions, OneEdgeAndLoneSources) {
  std::vector<double> pos{0, -3, 0};
  std::vector<int> group{0, 0, 1};
  auto refined = refineGraphPositions(pos, group, {{0, 1, -3, 10, true}});
  EXPECT_EQ(refined, pos);
}

TEST(Positions, RefinementSpreadsSmallCycleErrors) {
  // Triangle 0 -> 1 -> 2 with a redundant 0 -> 2 that disagrees.
  struct Case {
    // The tree edges put source 2 at 2, so the cycle error is this value minus 2: 0.05 is small
    // enough to be spread, 0.15 is not and leaves the positions untouched.
    double redundantLag;
    bool moves;
  } cases[] = {{2.05, true}, {2.15, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.redundantLag);
    std::vector<double> pos{0, 1, 2};
    std::vector<int> group{0, 0, 0};
    std::vector<RefineEdge> edges{{0, 1, 1, 10, true}, {1, 2, 1, 10, true}, {0, 2, c.redundantLag, 10, false}};
    auto refined = refineGraphPositions(pos, group, edges);
    EXPECT_EQ(refined[0], 0) << "the first source stays put";
    if (c.moves) {
      EXPECT_GT(refined[2], 2.0);
      EXPECT_LT(refined[2], 2.05);
      // Three edges of equal weight share the error equally. Source 2 lies two tree edges from the
      // fixed source 0, so it moves by two thirds of the error: 0.05 * 2 / 3 puts it at about
      // 2.0333.
      EXPECT_NEAR(refined[2] - 2, (c.redundantLag - 2) * 2 / 3, 1e-6);
    } else {
      EXPECT_EQ(refined, pos);
    }
  }
}

// Too little overlap (19 s) gives no line at all, 25 s gives three windows and 700 s gives four.
// The sign is that of the lag seen from a: when b runs 40 ppm fast, the measured value is about
// -40.
TEST(Positions, ClockWindowsByOverlap) {
  const auto scene = makeScene(800, 12);
  struct Case {
    double overlapSec;
    double ppm;
    bool measured;
    int windows;
    bool witness;
  } cases[] = {{19, 0, false, 0, false}, {25, 0, true, 3, false}, {700, 0, true, 4, false},
               {700, 40, true, 4, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.overlapSec);
    const auto a = testing::hear(scene, Hearing{.startSec = 0, .durationSec = c.overlapSec, .seed = 1});
    const auto b = testing::hear(scene, Hearing{.startSec = 0, .durationSec = c.overlapSec, .ppm = c.ppm, .seed = 2});
    auto line = measureClockLine(kEngine, a, b, 100, 0, 6, 1.35);
    ASSERT_EQ(line.has_value(), c.measured);
    // The rest reads through the optional, which is empty for the 19 s case.
    if (!line) continue;
    EXPECT_EQ(line->attemptedWindows, c.windows);
    EXPECT_TRUE(line->clean);
    // Timing noise weighs more on a short baseline: 50 ppm over 25 s is 1.25 ms, and 4 ppm over
    // 700 s is 2.8 ms.
    EXPECT_NEAR(line->ppm, -c.ppm, c.overlapSec < 100 ? 50 : 4);  // sub-step noise over short spans
    if (c.overlapSec > 100) {
      // A bar of 8 ppm separates the steady pair, within 4 of zero, from the drifting one, within
      // 4 of -40.
      EXPECT_EQ(std::abs(line->ppm) >= 8, c.witness);
    }
  }
}

// A recorder and three camera clips joined by audio; more clips of the
// camera alone, placed by the clock learned from the joined ones.
TEST(Rescue, ClockRescueReasons) {
  const auto scene = makeScene(400, 31);
  // Wall clocks are in milliseconds. A source's clock is its device's base plus its start in the
  // scene, so within one device the clock differences equal the true ones.
  const double camClock = 1.7e12, recClock = 1.7e12 + 3600e3;  // the recorder is an hour off
  auto clip = [&](std::string id, double start, double dur, const char* device, bool wall = true) {
    AlignSource s = heard(id, scene, Hearing{.startSec = start, .durationSec = dur,
                                             .seed = static_cast<unsigned>(start * 10 + dur)}, "video");
    if (wall) {
      s.startWallClockMs = (std::string(device) == "rec" ? recClock : camClock) + start * 1000;
      s.wallClockSource = std::string(device) == "rec" ? "bwf-origin-clock" : "creation-time-iso";
    }
    return s;
  };
  std::vector<AlignSource> rows{clip("rec", 0, 380, "rec"),      clip("c1", 20, 60, "cam"),
                                clip("c2", 100, 60, "cam"),      clip("c3", 200, 60, "cam"),
                                clip("c4", 300, 4, "cam"),       clip("c5", 320, 2.9, "cam"),
                                clip("other", 150, 30, "cam2"),  clip("nowall", 340, 4, "cam", false)};
  // "other" shares no sound and "nowall" carries no clock.
  rows[6] = heard("other", makeScene(100, 5), Hearing{.durationSec = 30, .seed = 9});
  // The replaced row starts without the clock that clip had set, so it is given again here. The
  // index 6 depends on the order of the list above.
  rows[6].startWallClockMs = camClock + 150e3;
  rows[6].wallClockSource = "creation-time-iso";
  AlignConfig cfg;
  // The cam device is linear, so its clips are never compared with each other and can only be
  // joined through the recorder.
  cfg.deviceKeyBySourceId = {{"rec", "rec"}, {"c1", "cam"}, {"c2", "cam"}, {"c3", "cam"}, {"c4", "cam"},
                             {"c5", "cam"}, {"other", "cam2"}, {"nowall", "cam"}};
  cfg.contentModeByDeviceKey = {{"rec", "linear"}, {"cam", "linear"}, {"cam2", "linear"}};
  SolveResult r = solve(rows, cfg);
  ASSERT_TRUE(r.clockModel);
  EXPECT_FALSE(r.clockModel->refused);
  EXPECT_EQ(r.clockModel->anchorDevice, "cam");
  // Looking up a missing id with [] yields an empty string and fails the comparison. The check on
  // c4 uses count instead, as absence is what it expects.
  std::map<std::string, std::string> why(r.clockRescueSkips.bySource.begin(), r.clockRescueSkips.bySource.end());
  EXPECT_EQ(why["c1"], "ALREADY_IN_COMPONENT");
  EXPECT_EQ(why["c5"], "TOO_SHORT");
  // "other" is the only source of cam2 and joins nothing by audio, so no joined clip ties that
  // device's clock to the rest.
  EXPECT_EQ(why["other"], "DEVICE_CLOCK_UNKNOWN");
  EXPECT_EQ(why["nowall"], "NO_WALL_CLOCK");
  EXPECT_EQ(why.count("c4"), 0u) << "c4 received clock proposals";
  EXPECT_GE(r.clockRescuedSources, 1);
  EXPECT_GE(r.clockRescueCandidatePairs, 1);
  // A proposal only earns c4 a trial, and 4 s of sound may not pass it. If it does join, it has to
  // land at its true place.
  if (r.componentOf("c4") == r.componentOf("rec")) {
    EXPECT_NEAR(r.offsetOf("c4") - r.offsetOf("rec"), 300, 0.010);
  }
}

// A 5.8-second clip of a linear camera that only the recorder hears: the
// ordinary trial finds it but cannot verify it (three 2-second witnesses) and
// no second partner corroborates it, so only the clock learned from the
// camera's joined clips, an hour away from the recorder's, puts it on trial.
TEST(Rescue, ClockRescueJoinsAShortClipAtItsPlace) {
  const auto scene = makeScene(400, 31);
  const double camClock = 1.7e12, recClock = 1.7e12 + 3600e3;
  auto clip = [&](std::string id, double start, double dur, bool rec) {
    AlignSource s = heard(id, scene, Hearing{.startSec = start, .durationSec = dur, .missProb = 0.05,
                                             .extraPerSec = rec ? 0.3 : 0.0, .seed = static_cast<unsigned>(start + 7)},
                          rec ? "audio" : "video");
    s.startWallClockMs = (rec ? recClock : camClock) + start * 1000;
    s.wallClockSource = rec ? "bwf-origin-clock" : "creation-time-iso";
    return s;
  };
  std::vector<AlignSource> rows{clip("rec", 0, 380, true), clip("c1", 20, 60, false), clip("c2", 100, 60, false),
                                clip("c3", 200, 60, false), clip("short", 301.37, 5.8, false)};
  AlignConfig cfg;
  // Both devices are linear, so the recorder is the only possible partner for "short".
  cfg.deviceKeyBySourceId = {{"rec", "rec"}, {"c1", "cam"}, {"c2", "cam"}, {"c3", "cam"}, {"short", "cam"}};
  cfg.contentModeByDeviceKey = {{"rec", "linear"}, {"cam", "linear"}};
  SolveResult r = solve(rows, cfg);
  ASSERT_TRUE(r.clockModel);
  EXPECT_FALSE(r.clockModel->refused);
  // No source came in by corroboration, so the one rescued source below owes its place to the
  // clock.
  EXPECT_EQ(r.corroboratedSources, 0);
  EXPECT_EQ(r.clockRescuedSources, 1);
  // Offsets are only comparable within one component, so the test stops here if the clip stayed
  // alone.
  ASSERT_EQ(r.componentOf("short"), r.componentOf("rec"));
  EXPECT_NEAR(r.offsetOf("short") - r.offsetOf("rec"), 301.37, 0.015);
}

TEST(Rescue, ModelRefusedWhenClocksDisagreeWithAudio) {
  const auto scene = makeScene(400, 31);
  std::vector<AlignSource> rows;
  const double starts[] = {0, 20, 100, 200};
  for (int k = 0; k < 4; ++k) {
    AlignSource s = heard("s" + std::to_string(k), scene,
                          Hearing{.startSec = starts[k], .durationSec = k == 0 ? 380.0 : 60.0, .seed = static_cast<unsigned>(k + 3)});
    // Camera clocks that wander by minutes against what the audio proves.
    s.startWallClockMs = 1.7e12 + starts[k] * 1000 + (k % 2 ? 300e3 : -200e3) * k;
    rows.push_back(s);
  }
  // Shares no sound with the others, so a second component remains and the clock rescue has
  // something to look at. Its own clock is set, which leaves the refused model as the reason for
  // no proposals.
  rows.push_back(heard("lone", makeScene(100, 6), Hearing{.durationSec = 30, .seed = 9}));
  rows.back().startWallClockMs = 1.7e12;
  AlignConfig cfg;  // one camera whose files may be compared (not a linear device)
  for (const auto& s : rows) cfg.deviceKeyBySourceId[s.id] = "cam";
  SolveResult r = solve(rows, cfg);
  EXPECT_TRUE(r.clockRescueSkips.modelRefused);
  ASSERT_TRUE(r.clockModel);
  EXPECT_TRUE(r.clockModel->refused);
  EXPECT_EQ(r.clockRescueCandidatePairs, 0);
}

// One component is left after the audio trials, so there is nothing for the clock rescue to do and
// it reports neither a model nor skips. b starts 3 s before a and becomes the zero point, which
// puts a at 3.
TEST(Result, JoinedBeforeClockRescueHasNoModel) {
  const auto scene = makeScene(200, 4);
  std::vector<AlignSource> rows{heard("a", scene, Hearing{.startSec = 0, .durationSec = 90, .seed = 1}),
                                heard("b", scene, Hearing{.startSec = -3, .durationSec = 90, .seed = 2})};
  SolveResult r = solve(rows);
  EXPECT_EQ(r.nComponents, 1);
  EXPECT_FALSE(r.clockModel);
  EXPECT_TRUE(r.clockRescueSkips.bySource.empty());
  EXPECT_NEAR(r.offsetOf("a"), 3, 0.010);
  EXPECT_NEAR(r.offsetOf("b"), 0, 1e-9);
  // The published record keeps the stated key order.
  Json j = toJson(r);
  EXPECT_EQ(j.begin().key(), "offsets");
  EXPECT_EQ(j["links"][0]["evidenceType"], "onset");
  EXPECT_EQ(j["clockModel"], nullptr);
}

}  // namespace
}  // namespace corvanite::align

namespace corvanite::align {
namespace {

// With a strong bar nothing reaches, an edge between two groups of several
// sources waits for a second, different pair that implies the same shift.
TEST(Trials, WeakBridgesJoinOnlyWithASecondWitness) {
  const auto scene = makeScene(300, 17);
  // Each source is 100 s long, so those one, two and three places apart share 70, 40 and 10 s.
  // That gives two groups several different pairs that can confirm the same shift.
  const double starts[] = {0, 30, 60, 90, 120, 150};
  std::vector<AlignSource> rows;
  for (int k = 0; k < 6; ++k)
    rows.push_back(testing::heard("s" + std::to_string(k), scene,
                                  Hearing{.startSec = starts[k], .durationSec = 100, .seed = static_cast<unsigned>(k + 1)}));
  AlignConfig cfg;
  cfg.strongConfidence = 1000;
  // Declared before the job, so it is destroyed after it.
  const sync::SyncEngine engine;
  AlignJob job = createJob(rows, engine, cfg);
  while (!job.done()) job.step();
  // Only constrains the phase when more than one component is left. With a single one the phase is
  // compared with itself.
  EXPECT_EQ(job.phase(), job.components() > 1 ? "clock-rescue" : job.phase());
  SolveResult r = job.finish();
  EXPECT_EQ(r.nComponents, 1);
  int tree = 0;
  // Redundant links are checked along with tree links: each lag must match the difference of the
  // final offsets.
  for (const auto& e : r.links) {
    tree += e.tree ? 1 : 0;
    EXPECT_NEAR(e.lagSec, r.offsetOf(e.j) - r.offsetOf(e.i), 0.010);
  }
  // Joining six sources into one component takes exactly five tree links.
  EXPECT_EQ(tree, 5);
  EXPECT_LT(r.worstCycleErrSec, 0.010);
  for (int k = 0; k < 6; ++k) EXPECT_NEAR(r.offsetOf("s" + std::to_string(k)), starts[k], 0.010);
}

}  // namespace
}  // namespace corvanite::align

namespace corvanite::align {
namespace {

// A result with every field the solver writes, each rejection's detail shape among them.
SolveResult everyField() {
  // The values are filled in by hand to differ from the defaults and need not make up a possible
  // solve. A field lost on the way back then changes the text.
  SolveResult r;
  r.ids = {"a", "b", "c"};
  r.offsets = {0, 2.5, 0};
  r.component = {0, 0, 1};
  r.groups = {{"a", "b"}, {"c"}};
  r.nComponents = 2;
  r.worstCycleErrSec = 0.0004;
  r.correlations = 12;
  r.edges = 1;
  Edge e;
  e.i = "a";
  e.j = "b";
  e.lagSec = 2.5;
  e.confidence = 14.25;
  e.peakRatio = 3.5;
  e.tree = true;
  e.comparisonWindow = ComparisonWindow{"bounded-short", 1, 2, 30, 31, 0, 4};
  auto witness = [](const char* position, double startSec, double residualSec, double confidence, double peakRatio,
                    int aSpikes, int bSpikes) {
    plan::SemanticWitness w;
    w.position = position;
    w.startSec = startSec;
    w.durationSec = 2;
    w.residualSec = residualSec;
    w.confidence = confidence;
    w.peakRatio = peakRatio;
    w.aSpikes = aSpikes;
    w.bSpikes = bSpikes;
    return w;
  };
  // One residual is negative, so a lost sign would show.
  e.witnesses = std::vector<plan::SemanticWitness>{witness("start", 1, 0.001, 9, 2, 40, 38),
                                             witness("end", 20, -0.002, 8, 1.9, 35, 36)};
  e.evidence = plan::SemanticEvidence{0.5, 0.001, 0.0002};
  // The edge is copied here, and its witnesses are used once more in the misfit rejection below.
  r.links = {e};
  r.unprovableSources = {{"c", "NO_COMMON_AUDIO"}};
  r.clockRescueSkips = {{{"c", "NO_WALL_CLOCK"}}, true};
  r.clockModel = ClockModelSummary{3, 0.02, false, "cam", {{"cam", 0}, {"rec", 3600.5}}};
  r.ambiguousSources = {"c"};
  r.ambiguousLinks = {{"a", "c", {{1, 9, 1}, {7, 8, 0.9}}}};
  // One rejection for each detail shape, the empty one included, because the reader has to rebuild
  // the right alternative from the text alone.
  r.semanticRejections = {
      {"a", "c", "INSUFFICIENT_COVERAGE", 1, CoverageShortfall{4}},
      {"a", "c", "INSUFFICIENT_WINDOW_EVIDENCE", 1, SparseWindow{"middle", 3, 4, 2}},
      {"a", "c", "INVALID_WINDOW_EVIDENCE", 1, UnusableWindow{"end"}},
      {"b", "c", "INCONSISTENT_WINDOW_EVIDENCE", 2, WitnessMisfit{80, 0.01, 0.02, 0.005, *e.witnesses}},
      {"b", "c", "INVALID_WINDOW_GEOMETRY", 2, std::monostate{}}};
  r.prunedPairs = 5;
  r.candidateMode = "rhythm-index";
  r.candidatePairs = 3;
  r.drift = {{"a", "b", 12.5, 3.75, 0.4}};
  r.clockEdges = {{"a", "b", 12.5, 3.75, 0.4, 5, 6, 300}};
  return r;
}

// The solver cache keeps a solve as its written text: read back, it must
// write the same text, whatever the solve holds.
TEST(Result, ReadBackWritesTheSameText) {
  // b starts before a and "lone" has a scene of its own, so the solved case holds both a link and
  // a source without a partner.
  const auto scene = makeScene(200, 4);
  std::vector<AlignSource> pair{heard("a", scene, Hearing{.startSec = 0, .durationSec = 90, .seed = 1}),
                                heard("b", scene, Hearing{.startSec = -3, .durationSec = 90, .seed = 2}),
                                heard("lone", makeScene(100, 6), Hearing{.durationSec = 30, .seed = 9})};
  struct Case {
    SolveResult result;
    const char* why;
  };
  // The filled case covers optional parts that are present, the empty solve covers absent ones and
  // empty lists.
  const Case cases[] = {{everyField(), "every field and detail shape"},
                        {solve(pair), "a solved pair beside a lone source"},
                        {SolveResult{}, "an empty solve"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const std::string written = toJsonText(toJson(c.result));
    // Comparing text with text covers nested fields without needing equality on SolveResult.
    EXPECT_EQ(toJsonText(toJson(solveResultFromJson(parseJson(written)))), written);
  }
}

}  // namespace
}  // namespace corvanite::align
