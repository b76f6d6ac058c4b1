// Measuring and verifying one link.
#include <gtest/gtest.h>

#include "engine/core/align-verify.h"
#include "tests/core/align-synth.h"

namespace corvanite::align {
namespace {

using testing::hear;
using testing::Hearing;
using testing::makeScene;

// One engine serves the measuring tests in this file. It is const, so the tests share it only
// through its const methods.
const sync::SyncEngine kEngine;

// Each row picks a partner file, a hint and two flags, and pins which window the measurement
// reports. A starts at 0 s and both partners at 20 s of the same scene, so 20 s is the right
// answer wherever one is given.
TEST(CorrelateFocused, WindowChoice) {
  const auto scene = makeScene(400, 3);
  const auto longA = hear(scene, Hearing{.startSec = 0, .durationSec = 200, .seed = 1});
  // B lies wholly inside A's 200 s. A hint of 185 s would leave only 200 - 185 = 15 s shared,
  // which is how the last two rows get their short overlap.
  const auto longB = hear(scene, Hearing{.startSec = 20, .durationSec = 150, .seed = 2});
  const auto shortB = hear(scene, Hearing{.startSec = 20, .durationSec = 60.5, .seed = 3});
  struct Case {
    const char* why;
    const std::vector<float>* b;
    std::optional<double> hint;
    bool boundedOnly, clockBounded;
    std::string mode;
    bool refusal;
  } cases[] = {
      {"no hint: whole files", &longB, std::nullopt, false, false, "full", false},
      {"hint: a window of the overlap", &longB, 20.0, false, false, "focused", false},
      {"60.5 s file: whole files", &shortB, 20.0, true, false, "full", false},
      {"60.5 s file on a clock trial: bounded", &shortB, 20.0, true, true, "bounded-short", false},
      {"rescue hint with 15 s overlap: refusal", &longB, 185.0, true, false, "focused", true},
      {"ordinary hint with 15 s overlap: whole files", &longB, 185.0, false, false, "full", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    FocusRequest req;
    req.hintSec = c.hint;
    req.boundedOnly = c.boundedOnly;
    req.clockBounded = c.clockBounded;
    // The 100 is the rate of the vectors in values per second, so a lag of 2000 values is 20 s.
    Measurement m = correlateFocused(kEngine, longA, *c.b, 100, req);
    // The window is optional and is dereferenced just below, so the test has to stop here if it is
    // absent.
    ASSERT_TRUE(m.window);
    EXPECT_EQ(m.window->mode, c.mode);
    // A refusal still reports the mode "focused". What tells it apart is zero confidence together
    // with a zero window length.
    if (c.refusal) {
      EXPECT_EQ(m.r.confidence, 0);
      EXPECT_EQ(m.window->durationSec, 0);
    } else {
      // The tolerance is one value at 100 per second. The row with the ordinary 185 s hint must
      // also land on 20 s, because whole files are compared and the poor hint does not steer the
      // result.
      EXPECT_NEAR(m.r.lag / 100, 20, 0.01);
      EXPECT_GT(m.r.confidence, 6);
    }
    if (c.mode == "bounded-short") {
      EXPECT_EQ(m.window->hintSec, 20);
    }
  }
}

// Each row changes the claim about one pair and names the check expected to refuse it. B starts 10
// s after a and both last 100 s, so a claimed lag of L leaves 100 - L seconds: 98.01 leaves 1.99 s
// and 85 leaves 15 s.
TEST(VerifyEdge, Refusals) {
  const auto scene = makeScene(400, 5);
  const auto a = hear(scene, Hearing{.startSec = 0, .durationSec = 100, .seed = 1});
  const auto b = hear(scene, Hearing{.startSec = 10, .durationSec = 100, .seed = 2});
  // Three spikes in a, nothing else.
  std::vector<float> sparse(10000, 0.0f);
  // At 100 values per second the spikes stand at 10, 40 and 70 s of a 100 s vector. The lag
  // claimed for this row is the true one, so the refusal comes from the lack of material.
  sparse[1000] = sparse[4000] = sparse[7000] = 5.0f;
  struct Case {
    const char* why;
    const std::vector<float>* a;
    double lagSec, ratio;
    bool timbre;
    bool accepted;
    std::string refusedBy;
  } cases[] = {
      {"true lag", &a, 10, 5, false, true, ""},
      {"1.99 s of claimed overlap", &a, 98.01, 5, false, false, "OVERLAP"},
      {"short edge with ratio 1.9", &a, 85, 1.9, false, false, "SHORT_EDGE"},
      {"wrong lag", &a, 11.3, 5, false, false, "WITNESSES"},
      {"three spikes in a", &sparse, 10, 5, false, false, "WITNESSES"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    VerifyRequest req;
    req.lagSec = c.lagSec;
    req.peakRatio = c.ratio;
    req.resolvedByTimbre = c.timbre;
    VerifyOutcome v = verifyEdge(kEngine, *c.a, b, 100, req);
    EXPECT_EQ(v.accepted, c.accepted);
    EXPECT_EQ(v.refusedBy, c.refusedBy);
    if (c.accepted) {
      ASSERT_EQ(v.witnesses.size(), 3u);
      // Two values at 100 per second are allowed between a witness and the claimed lag.
      for (const auto& w : v.witnesses) EXPECT_NEAR(w.residualSec, 0, 0.02);
    }
  }
  // The same short edge resolved by timbre is not a short edge.
  VerifyRequest req;
  req.lagSec = 85;
  req.peakRatio = 1.9;
  req.resolvedByTimbre = true;
  // Only the name of the refusal is checked: 85 s is still far from the true 10 s, so another
  // check may refuse the link.
  EXPECT_NE(verifyEdge(kEngine, a, b, 100, req).refusedBy, "SHORT_EDGE");
}

TEST(VerifyEdge, ClockLineOfWitnesses) {
  const auto scene = makeScene(100, 8);
  const auto a = hear(scene, Hearing{.startSec = 0, .durationSec = 60, .missProb = 0.02, .seed = 1});
  struct Case {
    double ppm;
    bool accepted;  // by the witnesses
    const char* reason;
  } cases[] = {{2000, true, ""}, {3500, false, "INCONSISTENT_WINDOW_EVIDENCE"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ppm);
    const auto b = hear(scene, Hearing{.startSec = 0, .durationSec = 60, .missProb = 0.02, .ppm = c.ppm, .seed = 2});
    VerifyRequest req;
    // For 2000 ppm this is -0.06 s and for 3500 ppm -0.105 s. Taking the middle splits the walk
    // evenly, so the two ends are off by the same amount in opposite directions.
    req.lagSec = -c.ppm * 1e-6 * 30;  // the lag at the middle of the overlap
    req.peakRatio = 5;
    VerifyOutcome v = verifyEdge(kEngine, a, b, 100, req);
    // The witnesses judge the clock line; the halves and landmarks follow.
    if (c.accepted) {
      EXPECT_NE(v.refusedBy, "WITNESSES");
    } else {
      ASSERT_TRUE(v.witnessFailure);
      EXPECT_EQ(v.witnessFailure->reason, c.reason);
    }
  }
}

// Half an hour 600 ppm apart: each half walks half a second within itself.
// Heard along the witnesses' line the halves are one recording; a b that
// agrees only in the witness windows stays refused.
TEST(VerifyEdge, FarClockOverALongOverlap) {
  const auto scene = makeScene(1900, 11);
  const auto other = makeScene(1900, 12);
  // Over 1800 s, 600 ppm adds up to 1.08 s, or 0.54 s in each half.
  const double ppm = 600, lengthSec = 1800;
  const auto a = hear(scene, Hearing{.startSec = 0, .durationSec = lengthSec, .seed = 1});
  const auto b = hear(scene, Hearing{.startSec = 0, .durationSec = lengthSec, .ppm = ppm, .seed = 2});
  // b's own sound kept only around the three witness windows (30 s each),
  // other sound or the scene on another clock between them.
  auto spliced = hear(other, Hearing{.startSec = 0, .durationSec = lengthSec, .ppm = ppm, .seed = 3});
  auto reclocked = hear(scene, Hearing{.startSec = 0, .durationSec = lengthSec, .ppm = -ppm, .seed = 3});
  // The copied stretches are 0 to 31 s, 884 to 915 s and 1769 to 1800 s. The last one ends at
  // index 180000, so all three vectors must hold at least that many values: the indexing is
  // unchecked.
  for (const double from : {0.0, lengthSec / 2 - 16, lengthSec - 31}) {
    for (size_t k = static_cast<size_t>(from * 100); k < static_cast<size_t>((from + 31) * 100); ++k)
      spliced[k] = reclocked[k] = b[k];
  }
  struct Case {
    const char* why;
    const std::vector<float>* b;
    bool accepted;
  } cases[] = {{"one recording", &b, true},
               {"other sound between the witness windows", &spliced, false},
               {"the scene on another clock between them", &reclocked, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    VerifyRequest req;
    req.lagSec = -ppm * 1e-6 * lengthSec / 2;
    req.peakRatio = 3;
    const VerifyOutcome v = verifyEdge(kEngine, a, *c.b, 100, req);
    EXPECT_EQ(v.accepted, c.accepted) << v.refusedBy;
    if (c.accepted) {
      // The sign is opposite to the one given to hear(): b heard at +600 ppm is reported as a
      // drift near -600.
      EXPECT_NEAR(v.evidence.driftPpm, -ppm, 20);
    } else {
      // The spliced files carry b's own sound in the witness windows, so the refusal has to come
      // from a different check.
      EXPECT_NE(v.refusedBy, "WITNESSES");
    }
  }
}

TEST(DominantPeriod, Cases) {
  // The three positions in few are evenly spaced by 50, yet 0 is expected: so few positions do not
  // establish a period.
  std::vector<int> regular, few{10, 60, 110}, random;
  for (int k = 0; k < 40; ++k) regular.push_back(100 + 50 * k);
  unsigned x = 7;
  int p = 0;
  for (int k = 0; k < 60; ++k) {
    // Unsigned arithmetic wraps, so the sequence is the same on each run. From 7 the first x is
    // 3429651764, its upper part 52332 leaves 42 after the modulo, and the first position is 25 +
    // 42 = 67. Gaps range from 25 to 114.
    x = x * 1103515245u + 12345u;
    p += 25 + static_cast<int>((x >> 16) % 90);
    random.push_back(p);
  }
  EXPECT_EQ(dominantPeriodOf(few), 0);
  // The positions are 50 apart and the expected result is 51, so code that returns the bare
  // spacing fails here.
  EXPECT_EQ(dominantPeriodOf(regular), 51);
  EXPECT_EQ(dominantPeriodOf(random), 0);
}

}  // namespace
}  // namespace corvanite::align
