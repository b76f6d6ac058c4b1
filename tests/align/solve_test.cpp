// Whole solves on synthetic scenes with a known truth.
#include <gtest/gtest.h>

#include "tests/align/synth.h"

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
    // rec runs from 10 to 310 and overlaps every camera. camB ends at 195.37, before camC starts
    // at 200.5, so those two can only share a group through other sources.
    const char* id;
    double start, dur;
  } srcs[] = {{"rec", 10, 300}, {"camA", 40, 90}, {"camB", 120.37, 75}, {"camC", 200.5, 60}, {"camD", 5, 50}};
  std::vector<AlignSource> rows;
  unsigned seed = 100;
  for (const auto& s : srcs) {
    Hearing h;
    h.startSec = s.start;
    h.durationSec = s.dur;
    // A different seed for each source, so the hearings aren't generated from one repeated seed.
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
    // The expected lag of a link is the start of j minus the start of i: from rec to camA it is 40
    // - 10 = 30, and the reverse link would give -30.
    double truth = 0;
    for (const auto& s : srcs) {
      if (e.j == s.id) truth += s.start;
      if (e.i == s.id) truth -= s.start;
    }
    EXPECT_NEAR(e.lagSec, truth, 0.010) << e.i << " -> " << e.j;
    EXPECT_EQ(e.semanticWitnesses.size(), 3u);
  }
  // Offsets: the earliest source at 0.
  EXPECT_NEAR(r.offsetOf("camD"), 0, 1e-9);
  // Offsets count from camD, which starts at 5: rec gives 10 - 5 = 5 and camC gives 200.5 - 5 =
  // 195.5.
  EXPECT_NEAR(r.offsetOf("rec"), 5, 0.010);
  EXPECT_NEAR(r.offsetOf("camC"), 195.5, 0.010);
  std::map<std::string, std::string> unprovable(r.unprovableSources.begin(), r.unprovableSources.end());
  EXPECT_EQ(unprovable["silent"], "SILENT_AUDIO");
  EXPECT_EQ(unprovable["short"], "TOO_SHORT");
  // A source with usable sound that matches nothing is simply alone, neither unprovable nor
  // ambiguous.
  EXPECT_EQ(unprovable.count("stranger"), 0u);
  EXPECT_EQ(std::count(r.ambiguousSources.begin(), r.ambiguousSources.end(), "stranger"), 0);
}

}  // namespace
}  // namespace corvanite::align
