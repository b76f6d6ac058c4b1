// Whole solves on synthetic scenes with a known truth.
#include <gtest/gtest.h>

#include "engine/base/ordered-pool.h"
#include "tests/core/align-synth.h"

namespace corvanite::align {
namespace {

using testing::heard;
using testing::Hearing;
using testing::linkBetween;
using testing::makeScene;
using testing::solve;
using testing::source;

TEST(Solve, OneSceneLandsInOneGroupWithTrueLags) {
  const auto scene = makeScene(400, 7);
  struct Src {
    const char* id;
    double start, dur;
  } srcs[] = {{"rec", 10, 300}, {"camA", 40, 90}, {"camB", 120.37, 75}, {"camC", 200.5, 60}, {"camD", 5, 50}};
  std::vector<AlignSource> rows;
  unsigned seed = 100;
  for (const auto& s : srcs) {
    Hearing h;
    h.startSec = s.start;
    h.durationSec = s.dur;
    h.seed = seed++;
    rows.push_back(heard(s.id, scene, h, std::string(s.id) == "rec" ? "audio" : "video"));
  }
  // Shares no sound with anything.
  rows.push_back(heard("stranger", makeScene(100, 99), Hearing{.startSec = 0, .durationSec = 80, .seed = 5}));
  // Silent and too short.
  rows.push_back(source("silent", std::vector<float>(6000, 0.0f)));
  rows.push_back(heard("short", scene, Hearing{.startSec = 50, .durationSec = 2.5, .seed = 6}));

  SolveResult r = solve(rows);
  EXPECT_EQ(r.candidateMode, "coarse");
  ASSERT_FALSE(r.groups.empty());
  EXPECT_EQ(r.groups[0].size(), 5u);
  for (const auto& s : srcs) EXPECT_EQ(r.groupSizeOf(s.id), 5) << s.id;
  EXPECT_EQ(r.groupSizeOf("stranger"), 1);
  EXPECT_EQ(r.groupSizeOf("silent"), 1);
  EXPECT_EQ(r.groupSizeOf("short"), 1);
  for (const auto& e : r.links) {
    double truth = 0;
    for (const auto& s : srcs) {
      if (e.j == s.id) truth += s.start;
      if (e.i == s.id) truth -= s.start;
    }
    EXPECT_NEAR(e.lagSec, truth, 0.010) << e.i << " -> " << e.j;
    EXPECT_EQ(e.witnesses ? e.witnesses->size() : 0u, 3u);
  }
  // Offsets: the earliest source at 0.
  EXPECT_NEAR(r.offsetOf("camD"), 0, 1e-9);
  EXPECT_NEAR(r.offsetOf("rec"), 5, 0.010);
  EXPECT_NEAR(r.offsetOf("camC"), 195.5, 0.010);
  std::map<std::string, std::string> unprovable(r.unprovableSources.begin(), r.unprovableSources.end());
  EXPECT_EQ(unprovable["silent"], "SILENT_AUDIO");
  EXPECT_EQ(unprovable["short"], "TOO_SHORT");
  EXPECT_EQ(unprovable.count("stranger"), 0u);
  EXPECT_EQ(std::count(r.ambiguousSources.begin(), r.ambiguousSources.end(), "stranger"), 0);
}

}  // namespace
}  // namespace corvanite::align

namespace corvanite::align {
namespace {

using testing::heard;
using testing::Hearing;
using testing::makeScene;
using testing::solve;

TEST(Solve, DriftingRecorderYieldsClockEdgeAndDriftWitness) {
  const auto scene = makeScene(1900, 21);
  std::vector<AlignSource> rows;
  rows.push_back(heard("cam", scene, Hearing{.startSec = 0, .durationSec = 1800, .seed = 1}, "video"));
  rows.push_back(heard("rec", scene, Hearing{.startSec = 3, .durationSec = 1800, .ppm = 100, .seed = 2}));
  SolveResult r = solve(rows);
  ASSERT_EQ(r.groups[0].size(), 2u);
  ASSERT_EQ(r.clockEdges.size(), 1u);
  const clock_correction::ClockEdge& c = r.clockEdges[0];
  // The recorder's clock runs fast: seen from the camera the lag shrinks.
  const double expected = c.i == "cam" ? -100 : 100;
  EXPECT_NEAR(c.ppm.value_or(0), expected, 10);
  EXPECT_EQ(c.attemptedWindows, 7);
  ASSERT_EQ(r.drift.size(), 1u);
  EXPECT_NEAR(r.drift[0].ppm.value_or(0), c.ppm.value_or(1), 1e-9);
  EXPECT_NEAR(r.drift[0].endShiftMs.value_or(0), 180, 20);
}

TEST(Solve, PeriodicClicksAreNeverJoined) {
  // Clicks at a fixed rate: every bar looks like every other.
  auto clicks = [](double offsetSec, unsigned seed) {
    testing::Scene s;
    for (double t = offsetSec; t < 200; t += 0.5) {
      s.eventSec.push_back(t);
      s.amp.push_back(2.0);
    }
    return testing::hear(s, Hearing{.startSec = 0, .durationSec = 180, .missProb = 0, .extraPerSec = 0,
                                    .noise = 0.02, .seed = seed});
  };
  std::vector<AlignSource> rows{testing::source("a", clicks(0.13, 1)), testing::source("b", clicks(0.31, 2))};
  SolveResult r = solve(rows);
  EXPECT_EQ(r.nComponents, 2);
  for (const auto& e : r.links) EXPECT_FALSE(e.tree) << e.i << "-" << e.j;
  for (const auto& a : r.ambiguousLinks) EXPECT_GE(a.options.size(), 2u);
}

// Four shoots of a recorder and nine cameras each, with misses, own sounds,
// noise and timing jitter, plus two decoys: the rhythm index takes over.
TEST(Solve, IndexModeJoinsEveryRelatedSourceAndLeavesDecoysAlone) {
  std::vector<AlignSource> rows;
  std::map<std::string, std::pair<int, double>> truth;  // id -> (shoot, start)
  unsigned seed = 1;
  for (int shoot = 0; shoot < 4; ++shoot) {
    const auto scene = makeScene(300, 1000 + static_cast<unsigned>(shoot));
    const std::string rec = "rec" + std::to_string(shoot);
    rows.push_back(heard(rec, scene, Hearing{.startSec = 5, .durationSec = 240, .missProb = 0.15,
                                             .extraPerSec = 0.4, .noise = 0.1, .jitterSec = 0.001, .seed = seed++}));
    truth[rec] = {shoot, 5};
    for (int c = 0; c < 9; ++c) {
      const std::string id = "cam" + std::to_string(shoot) + "_" + std::to_string(c);
      const double start = 8 + c * 24.3;
      rows.push_back(heard(id, scene, Hearing{.startSec = start, .durationSec = 30.0 + c % 3 * 10, .missProb = 0.12,
                                              .extraPerSec = 0.3, .noise = 0.1, .gain = 0.8 + 0.05 * c,
                                              .jitterSec = 0.001, .seed = seed++}, "video"));
      truth[id] = {shoot, start};
    }
  }
  rows.push_back(heard("decoy1", makeScene(100, 77), Hearing{.durationSec = 90, .seed = seed++}));
  rows.push_back(heard("decoy2", makeScene(100, 78), Hearing{.durationSec = 45, .seed = seed++}, "video"));
  SolveResult r = solve(rows);
  EXPECT_EQ(r.candidateMode, "index");
  EXPECT_EQ(r.groupSizeOf("decoy1"), 1);
  EXPECT_EQ(r.groupSizeOf("decoy2"), 1);
  for (const auto& [id, t] : truth) {
    EXPECT_EQ(r.groupSizeOf(id), 10) << id;
    EXPECT_EQ(r.componentOf(id), r.componentOf("rec" + std::to_string(t.first))) << id;
  }
  for (const auto& e : r.links) EXPECT_NEAR(e.lagSec, truth[e.j].second - truth[e.i].second, 0.010) << e.i << "->" << e.j;
}

// Two groups whose only shared sound is faint in the bridging recorder: its
// landmarks never see the other room, so the index leaves the groups apart;
// the groups' own shortlists must bring them together through audio.
TEST(Solve, IndexModeJoinsGroupsTheIndexLeftApart) {
  const auto roomA = makeScene(260, 501);
  const auto roomB = makeScene(260, 502);
  std::vector<AlignSource> rows;
  unsigned seed = 40;
  rows.push_back(heard("recA", roomA, Hearing{.startSec = 10, .durationSec = 220, .seed = seed++}));
  for (int c = 0; c < 19; ++c)
    rows.push_back(heard("camA" + std::to_string(c), roomA,
                         Hearing{.startSec = 12 + c * 10.0, .durationSec = 30, .seed = seed++}, "video"));
  // recB hears room B loudly and room A faintly (heights between the spike
  // and the peak levels), not z-scored so the heights stay where they are.
  auto loud = testing::hear(roomB, Hearing{.startSec = 0, .durationSec = 240, .missProb = 0, .extraPerSec = 0,
                                           .noise = 0, .fixedAmp = 4.0, .normalise = false, .seed = seed++});
  auto faint = testing::hear(roomA, Hearing{.startSec = 0, .durationSec = 240, .missProb = 0, .extraPerSec = 0,
                                            .noise = 0, .fixedAmp = 2.3, .normalise = false, .seed = seed++});
  std::vector<float> recB(loud.size());
  for (size_t k = 0; k < recB.size(); ++k) recB[k] = std::max(loud[k], faint[k]);
  rows.push_back(testing::source("recB", recB));
  for (int c = 0; c < 19; ++c)
    rows.push_back(heard("camB" + std::to_string(c), roomB,
                         Hearing{.startSec = 5 + c * 10.0, .durationSec = 30, .seed = seed++}, "video"));
  rows.push_back(heard("decoy", makeScene(100, 9), Hearing{.durationSec = 70, .seed = seed++}));
  SolveResult r = solve(rows);
  EXPECT_EQ(r.candidateMode, "index");
  EXPECT_EQ(r.groupSizeOf("recA"), 40);
  EXPECT_EQ(r.componentOf("recA"), r.componentOf("camB0"));
  EXPECT_EQ(r.groupSizeOf("decoy"), 1);
  EXPECT_NEAR(r.offsetOf("recA") - r.offsetOf("recB"), 10, 0.010);
}

// A 5.8-second clip heard by two recorders of one group: each ordinary trial
// finds it but cannot verify it (three 2-second witnesses need 6 s), so each
// leaves a weak answer; the two answers agree, and the corroboration pass's
// clock-bounded trials (1-second witnesses) join it at its true place.
TEST(Solve, CorroborationJoinsAShortClipTwoRecordersPlaceAlike) {
  const auto scene = makeScene(200, 71, 0.3);
  std::vector<AlignSource> rows;
  rows.push_back(heard("rec1", scene, Hearing{.startSec = 2, .durationSec = 190, .missProb = 0.05, .seed = 1}));
  rows.push_back(heard("rec2", scene, Hearing{.startSec = 4, .durationSec = 190, .missProb = 0.05, .seed = 2}));
  rows.push_back(heard("clip", scene, Hearing{.startSec = 101.37, .durationSec = 5.8, .missProb = 0.05,
                                                .extraPerSec = 0, .seed = 3}, "video"));
  SolveResult r = solve(rows);
  EXPECT_EQ(r.candidateMode, "coarse");
  EXPECT_GE(r.corroboratedSources, 1);
  ASSERT_EQ(r.groupSizeOf("clip"), 3);
  EXPECT_NEAR(r.offsetOf("clip") - r.offsetOf("rec1"), 99.37, 0.015);
}

// A recorder, 38 cameras and two cameras that hear the room faintly under
// loud sounds of their own: their landmarks are their own sounds, so the
// rhythm index gives them no true pair, and only a shortlist drawn by audio
// tries them against the recorder. "faint" gets no proposal at all; "stale"
// carries a timecode that points at three early clips it never heard.
std::vector<AlignSource> loneSourcesShoot() {
  const auto room = makeScene(300, 601);
  std::vector<AlignSource> rows;
  unsigned seed = 60;
  rows.push_back(heard("rec", room, Hearing{.startSec = 5, .durationSec = 250, .seed = seed++}));
  for (int c = 0; c < 38; ++c)
    rows.push_back(heard("cam" + std::to_string(c), room,
                         Hearing{.startSec = 8 + c * 6.0, .durationSec = 30, .seed = seed++}, "video"));
  auto lone = [&](const char* id, double startSec, unsigned ownScene) {
    auto own = testing::hear(makeScene(100, ownScene), Hearing{.startSec = 0, .durationSec = 80, .missProb = 0,
                                                               .extraPerSec = 0, .noise = 0, .fixedAmp = 4.0,
                                                               .normalise = false, .seed = seed++});
    auto faint = testing::hear(room, Hearing{.startSec = startSec, .durationSec = 80, .missProb = 0,
                                             .extraPerSec = 0, .noise = 0, .fixedAmp = 2.3, .normalise = false,
                                             .seed = seed++});
    for (size_t k = 0; k < own.size(); ++k) own[k] = std::max(own[k], faint[k]);
    return testing::source(id, own, "video");
  };
  rows.push_back(lone("faint", 120, 602));
  rows.push_back(lone("stale", 170, 603));
  rows.back().timecodeSec = 36000;
  for (int c = 0; c < 3; ++c) rows[static_cast<size_t>(1 + c)].timecodeSec = 36000 + c * 6.0;
  return rows;
}

// Both join at their true places: "stale" through the shortlist of the rescue
// pass, drawn for a source still alone once the list is spent.
TEST(Solve, IndexModeRescuesLoneSourcesByAudio) {
  SolveResult r = solve(loneSourcesShoot());
  EXPECT_EQ(r.candidateMode, "index");
  EXPECT_GE(r.timecodeCandidatePairs, 1);
  const std::pair<const char*, double> truth[] = {{"faint", 115}, {"stale", 165}};
  for (const auto& [id, lagSec] : truth) {
    SCOPED_TRACE(id);
    ASSERT_EQ(r.componentOf(id), r.componentOf("rec"));
    EXPECT_NEAR(r.offsetOf(id) - r.offsetOf("rec"), lagSec, 0.010);
  }
}

// A source without any proposal gets its shortlist when the job starts, so it
// joins in the first pass: when the list is first spent only "stale" (whose
// failed timecode trials count as proposals) is still alone.
TEST(Solve, LoneSourceWithoutProposalsIsTriedInTheFirstPass) {
  static const sync::SyncEngine engine;
  AlignJob job = createJob(loneSourcesShoot(), engine, {});
  EXPECT_GE(job.rescueCandidatePairs(), 1);
  int guard = 0;
  while (job.phase() == "matching" && job.step() && guard++ < 100000) {
  }
  EXPECT_EQ(job.components(), 2);
}

// Two recorders of one group place a short clip 0.4 s apart (around the clip
// the second recorder heard the room late): the placements do not agree, so
// corroboration proposes nothing and the clip stays alone.
TEST(Solve, CorroborationIgnoresPlacementsThatDisagree) {
  const auto scene = makeScene(200, 71, 0.3);
  auto shifted = scene;
  for (double& t : shifted.eventSec)
    if (t > 101.2 && t < 107.3) t += 0.4;
  std::vector<AlignSource> rows;
  rows.push_back(heard("rec1", scene, Hearing{.startSec = 2, .durationSec = 190, .missProb = 0.05, .seed = 1}));
  rows.push_back(heard("rec2", shifted, Hearing{.startSec = 4, .durationSec = 190, .missProb = 0.05, .seed = 2}));
  rows.push_back(heard("clip", scene, Hearing{.startSec = 101.37, .durationSec = 5.8, .missProb = 0.05,
                                                .extraPerSec = 0, .seed = 3}, "video"));
  SolveResult r = solve(rows);
  ASSERT_EQ(r.componentOf("rec1"), r.componentOf("rec2"));
  EXPECT_EQ(r.corroboratedSources, 0);
  EXPECT_EQ(r.groupSizeOf("clip"), 1);
}

// The pairs are measured on the engine's pool: the solve is the same text on
// one thread as on several.
TEST(Solve, SameResultOnOneThreadAsOnSeveral) {
  const auto scene = makeScene(700, 31);
  std::vector<AlignSource> rows;
  for (unsigned k = 0; k < 10; ++k) {
    Hearing h;
    h.startSec = 13.7 * k;
    h.durationSec = k % 3 == 0 ? 500 : 90;
    h.ppm = k == 3 ? 40 : 0;
    h.seed = 300 + k;
    rows.push_back(heard("s" + std::to_string(k), scene, h, k % 3 == 0 ? "audio" : "video"));
  }
  struct Restore {
    ~Restore() { setPoolWorkers(0); }
  } restore;
  setPoolWorkers(1);
  const std::string alone = toJson(solve(rows)).dump();
  for (std::size_t workers : {2, 7}) {
    SCOPED_TRACE(workers);
    setPoolWorkers(workers);
    EXPECT_EQ(toJson(solve(rows)).dump(), alone);
  }
}

}  // namespace
}  // namespace corvanite::align
