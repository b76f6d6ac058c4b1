// Recall of lone clips: whole-clip location in a long partner, and the
// verdict over several partners' answers.
#include "engine/core/recall.h"

#include <gtest/gtest.h>

#include <random>

#include "engine/base/sync.h"

namespace corvanite::recall {
namespace {

// Samples per second for the locate cases, so one sample is 0.125 ms and the half-sample tolerance
// used below is 62.5 microseconds. The correction test at the end sets its own lower rate.
constexpr double kRate = 8000;

// Seeded Gaussian noise, so a run can be repeated. A clip and the bed it is laid into must take
// different seeds: with the same seed they would share samples and correlate at a place where no
// test put the clip.
std::vector<float> noise(std::size_t n, unsigned seed, float amp = 1) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> g(0, amp);
  std::vector<float> out(n);
  for (auto& v : out) v = g(rng);
  return out;
}

// A partner of `partnerSec` holding `clip` (heard at `snr` amplitude over its own noise) at each start.
std::vector<float> partnerHolding(const std::vector<float>& clip, double partnerSec, std::vector<double> atSec,
                                  unsigned seed) {
  // The bed has half the clip's amplitude. Copies are added to it rather than written over it, so
  // two starts may overlap and sum.
  auto out = noise(static_cast<std::size_t>(partnerSec * kRate), seed, 0.5f);
  for (double at : atSec) {
    const auto from = static_cast<long long>(std::llround(at * kRate));
    for (std::size_t n = 0; n < clip.size(); ++n) {
      // Signed, because a start may be negative: at -6.5 s from is -52000, so the clip's first
      // 52000 samples fall outside and the next one lands on the partner's first sample. The same
      // test on k cuts a tail: a 20 s clip at 107.25 s loses its last 7.25 s in a 120 s partner.
      const long long k = from + static_cast<long long>(n);
      if (k >= 0 && k < static_cast<long long>(out.size())) out[static_cast<std::size_t>(k)] += clip[n];
    }
  }
  return out;
}

TEST(RecallLocate, FindsAClipAnywhereInALongPartner) {
  const sync::SyncEngine engine;
  struct Case {
    double clipSec, partnerSec, atSec;
    const char* why;
  };
  const Case cases[] = {
      {12, 300, 211.437, "deep inside, past several blocks"},
      {8, 60, 0.0, "at the partner's first sample"},
      {20, 120, -6.5, "starting before the partner (partial overlap)"},
      {20, 120, 107.25, "running past the partner's end"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const auto clip = noise(static_cast<std::size_t>(c.clipSec * kRate), 7);
    const auto partner = partnerHolding(clip, c.partnerSec, {c.atSec}, 11);
    const auto peak = locateClip(clip, partner, kRate, 3, engine);
    ASSERT_TRUE(peak);
    // The lag is the clip's start on the partner's time, so it is negative when the clip began
    // first. The half-sample limit applies even to the two cases where about a third of the clip
    // is cut off.
    EXPECT_NEAR(peak->lagSec, c.atSec, 0.5 / kRate);
    EXPECT_GT(peak->peakRatio, 3);
    EXPECT_GT(peak->z, 20);
  }
}

TEST(RecallLocate, ASoundHeardTwiceHasTwoEqualPeaks) {
  const sync::SyncEngine engine;
  const auto clip = noise(static_cast<std::size_t>(10 * kRate), 3);
  const auto partner = partnerHolding(clip, 200, {40.0, 150.0}, 5);
  const auto peak = locateClip(clip, partner, kRate, 3, engine);
  ASSERT_TRUE(peak);
  // Both copies are the same samples and only the bed under them differs, so the best peak and the
  // runner-up are nearly equal and their ratio stays close to 1.
  EXPECT_LT(peak->peakRatio, 1.35);
  EXPECT_GT(peak->secondZ, 20);
  // Which copy wins depends on the bed noise, so the two lags are sorted before they are compared.
  EXPECT_NEAR(std::min(peak->lagSec, peak->secondLagSec), 40.0, 1e-3);
  EXPECT_NEAR(std::max(peak->lagSec, peak->secondLagSec), 150.0, 1e-3);
}

TEST(RecallLocate, ASoundPlayedTwiceHoldsAtBothPlaces) {
  const sync::SyncEngine engine;
  const auto clip = noise(static_cast<std::size_t>(16 * kRate), 3);
  const auto partner = partnerHolding(clip, 200, {40.0, 150.0}, 5);
  const auto peak = locateClip(clip, partner, kRate, 3, engine);
  ASSERT_TRUE(peak);
  // Every segment of the clip has to line up at the best place and again at the second. This sets
  // the case apart from the retake below, where the second place holds for at most one segment.
  EXPECT_EQ(peak->holding, peak->segments);
  EXPECT_EQ(peak->secondHolding, peak->segments);
  EXPECT_EQ(readPlaces(*peak, Settings{}), PlaceReading::kTwice);
}

// The same lines again at another pace: each piece of the clip a little later
// than the one before, so only the first lines up.
std::vector<float> partnerWithRetake(const std::vector<float>& clip, double trueAtSec, double retakeAtSec,
                                     double slower, unsigned seed) {
  auto out = partnerHolding(clip, 240, {trueAtSec}, seed);
  const std::size_t piece = static_cast<std::size_t>(2 * kRate);
  for (std::size_t from = 0; from < clip.size(); from += piece) {
    // Only the start of a piece is stretched; its samples are copied at the original pace. With
    // slower at 1.03 the second piece starts 2.06 s into the retake instead of 2 s, and the last
    // piece of a 24 s clip 22.66 s in instead of 22 s. The cast is to an unsigned type, so
    // retakeAtSec must not be negative.
    const auto at = static_cast<std::size_t>((retakeAtSec + static_cast<double>(from) / kRate * slower) * kRate);
    for (std::size_t n = from; n < std::min(clip.size(), from + piece) && at + n - from < out.size(); ++n)
      out[at + n - from] += clip[n];
  }
  return out;
}

TEST(RecallLocate, ARetakeAtAnotherPaceDoesNotHoldOverTheClip) {
  const sync::SyncEngine engine;
  const auto clip = noise(static_cast<std::size_t>(24 * kRate), 9);
  const auto partner = partnerWithRetake(clip, 61.25, 170.0, 1.03, 4);
  const auto peak = locateClip(clip, partner, kRate, 3, engine);
  ASSERT_TRUE(peak);
  EXPECT_NEAR(peak->lagSec, 61.25, 1 / kRate);
  EXPECT_GE(peak->holding, peak->segments - 1);
  // Neighbouring pieces of the retake are 60 ms out of step with each other, so a single lag
  // cannot fit more than one of them.
  EXPECT_LE(peak->secondHolding, 1);
  EXPECT_EQ(readPlaces(*peak, Settings{}), PlaceReading::kOne);
}

TEST(RecallLocate, PeaksWithinTheMainLobeAreOnePlace) {
  const sync::SyncEngine engine;
  const auto clip = noise(static_cast<std::size_t>(12 * kRate), 21);
  // An echo 30 ms after the direct sound, nearly as loud.
  auto partner = partnerHolding(clip, 150, {80.0}, 22);
  const auto echo = static_cast<std::size_t>(80.03 * kRate);
  // There is no bounds check here: the echo runs from 80.03 s to 92.03 s, inside the 150 s
  // partner. New lengths must keep it inside.
  for (std::size_t n = 0; n < clip.size(); ++n) partner[echo + n] += 0.9f * clip[n];
  const auto peak = locateClip(clip, partner, kRate, 3, engine);
  ASSERT_TRUE(peak);
  // Confirms that locateClip did report a second peak apart from the first. Without this, the next
  // check could pass with no nearby peak for readPlaces to fold into one place.
  EXPECT_GT(std::fabs(peak->secondLagSec - peak->lagSec), kPeakSeparationSec);
  EXPECT_EQ(readPlaces(*peak, Settings{}), PlaceReading::kOne);
}

TEST(RecallLocate, TooShortOrEmptyGivesNothing) {
  const sync::SyncEngine engine;
  // 16000 samples are 2 s of clip, too short to locate even in a 60 s partner; the next line
  // passes no clip samples at all. Both must come back empty rather than with a weak peak.
  EXPECT_FALSE(locateClip(noise(2 * 8000, 1), noise(60 * 8000, 2), kRate, 3, engine));
  EXPECT_FALSE(locateClip({}, noise(60 * 8000, 2), kRate, 3, engine));
}

// Builds one partner's answer by hand, so decide can be tested without audio. The defaults
// describe a strong peak with a weak runner-up and no segment counts. Accepted rows that leave
// segments at 0 show that zero of zero must not be read as a clip that fails to hold.
Placement answer(const char* partner, const char* device, double atSec, double ratio, double z = 30,
                 double secondZ = 5, int group = 0, double segments = 0, double holding = 0, double secondHolding = 0) {
  Placement p;
  p.partnerId = partner;
  p.device = device;
  p.group = group;
  p.atSec = atSec;
  // A clip placed at 512.3 s therefore has a lag of 412.3 s, and the check on the link's lag below
  // relies on the same 100.
  p.lagSec = atSec - 100;  // every partner sits at 100 s in these cases
  p.overlapSec = 20;
  p.peak.z = z;
  p.peak.peakRatio = ratio;
  p.peak.secondZ = secondZ;
  p.peak.segments = segments;
  p.peak.holding = holding;
  p.peak.secondHolding = secondHolding;
  return p;
}

TEST(RecallDecide, JoinsOnlyWhatTheAnswersProve) {
  struct Case {
    std::vector<Placement> answers;
    bool accepted;
    const char* code;
    // Compared only when accepted is true; the 0 in refused rows is not read.
    double atSec;
    const char* why;
  };
  // Some rows fix a limit from both sides: a lone ratio of 1.8 is refused and 2.0 accepted, and
  // answers 40 ms apart join while 80 ms apart contradict. When several agree, the place comes
  // from the one with the highest ratio, as 512.301 from 1.7 against 1.6. The cases run on the
  // default Settings, so a changed default can move these limits.
  const Case cases[] = {
      {{answer("zoom", "Zoom", 512.3, 1.6), answer("tascam", "Tascam", 512.302, 1.5)}, true, "", 512.3,
       "two devices agree within a few ms, neither clear alone: joined where the clearer measured it"},
      {{answer("zoom", "Zoom", 512.3, 4.0)}, true, "", 512.3, "one clear answer, nothing contradicts"},
      {{answer("zoom", "Zoom", 512.3, 1.8)}, false, "NO_COMMON_AUDIO", 0, "one answer without a clear margin"},
      {{answer("zoom", "Zoom", 512.3, 1.6), answer("tascam", "Tascam", 512.38, 1.5)}, false, "AMBIGUOUS_MATCH", 0,
       "two answers 80 ms apart contradict each other"},
      {{answer("zoom", "Zoom", 512.3, 1.6), answer("tascam", "Tascam", 512.34, 1.5)}, true, "", 512.3,
       "40 ms apart 512 s into a group whose clocks are not corrected yet: one place"},
      {{answer("zoom1", "Zoom", 310.0, 6.0), answer("zoom2", "Zoom", 850.0, 6.0),
        answer("board", "Board", 310.0, 1.02, 30, 29)},
       false, "AMBIGUOUS_MATCH", 0, "the sound occurs twice: each take hears one copy, the long one both"},
      {{answer("zoom", "Zoom", 512.3, 5.0), answer("board", "Board", 512.3, 1.05, 30, 29)}, false, "AMBIGUOUS_MATCH", 0,
       "a clear answer, but another partner hears the sound twice"},
      {{answer("zoom", "Zoom", 512.3, 5.0), answer("tascam", "Tascam", 700.0, 3.0)}, false, "AMBIGUOUS_MATCH", 0,
       "a clear answer contradicted by another"},
      {{answer("zoom", "Zoom", 512.3, 5.0, 6)}, false, "NO_COMMON_AUDIO", 0, "a peak no higher than chance"},
      {{answer("zoom", "Zoom", 512.3, 1.6), answer("cam", "Zoom", 512.3, 1.6)}, false, "NO_COMMON_AUDIO", 0,
       "two files of one device are one witness"},
      {{answer("zoom", "Zoom", 512.3, 1.6), answer("camb", "CamB", 512.301, 1.7), answer("x", "CamD", 40.0, 1.1, 7)},
       true, "", 512.301, "a chance peak elsewhere does not contradict"},
      {{answer("zoom", "Zoom", 512.3, 2.0)}, true, "", 512.3, "one partner with a peak ratio of 2 is clear"},
      // Judged segment by segment (the last three numbers: segments, holding at the best, at the second).
      {{answer("zoom", "Zoom", 512.3, 1.03, 30, 29, 0, 6, 6, 1), answer("tascam", "Tascam", 512.301, 1.05, 30, 28, 0, 6, 5, 0)},
       true, "", 512.301, "retakes of the same lines: each partner's second peak does not hold over the clip"},
      {{answer("zoom", "Zoom", 512.3, 1.03, 30, 29, 0, 6, 6, 6), answer("tascam", "Tascam", 512.3, 5.0, 30, 5, 0, 6, 6, 0)},
       false, "AMBIGUOUS_MATCH", 0, "a sound played twice holds at both places in one partner"},
      {{answer("zoom", "Zoom", 512.3, 5.0, 30, 5, 0, 6, 6, 0), answer("tascam", "Tascam", 700.0, 3.0, 30, 5, 0, 6, 1, 0)},
       true, "", 512.3, "a place that does not hold over the clip contradicts nothing"},
      {{answer("zoom", "Zoom", 512.3, 5.0, 30, 5, 0, 6, 1, 0)}, false, "NO_COMMON_AUDIO", 0,
       "a tall peak that does not hold over the clip places nothing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const Verdict v = decide("phone7", c.answers, Settings{});
    EXPECT_EQ(v.accepted, c.accepted);
    EXPECT_EQ(v.code, c.code);
    if (c.accepted) {
      // A missing link ends the whole test here, before it is dereferenced, and later rows do not
      // run. The EXPECT checks let the loop go on.
      ASSERT_TRUE(v.link);
      // Tight enough to rule out an average: 512.3 and 512.302 must give 512.3, not 512.301.
      EXPECT_NEAR(v.atSec, c.atSec, 1e-9);
      EXPECT_NEAR(v.link->lagSec, v.atSec - 100, 1e-9);  // the partner's own measurement
    }
  }
}


// A recording of `scene` (at `rate`) from `startSec` of the scene on: its
// sample at own time r holds the scene at startSec + (r - delaySec) * pace
// (a clock off by 1 / pace), silence before delaySec, plus its own faint noise.
std::vector<float> heard(const std::vector<float>& scene, double rate, double startSec, double lengthSec,
                         double pace, double delaySec, unsigned seed) {
  auto out = noise(static_cast<std::size_t>(lengthSec * rate), seed, 0.3f);
  for (std::size_t n = 0; n < out.size(); ++n) {
    // Turns own time into a scene position in samples. With startSec 100, no delay and pace 1 /
    // 1.0002, own time 40 s reads the scene at about 139.992 s.
    const double at = (startSec + (static_cast<double>(n) / rate - delaySec) * pace) * rate;
    const auto k = static_cast<long long>(std::floor(at));
    // Interpolation also reads sample k + 1, so that one must exist too. The last condition keeps
    // the delay silent: 12.5 ms at 2000 Hz is 25 samples of bed noise alone, where the scene from
    // before startSec would otherwise leak in.
    if (k < 0 || k + 1 >= static_cast<long long>(scene.size()) || at < startSec * rate) continue;
    const double f = at - static_cast<double>(k);
    out[n] += static_cast<float>((1 - f) * scene[static_cast<std::size_t>(k)] + f * scene[static_cast<std::size_t>(k + 1)]);
  }
  return out;
}

TEST(RecallMapPeak, APeakMovedThroughACorrectionIsWhereTheCopiesPutIt) {
  // The recall's own rate; a recorder 200 ppm fast, corrected by that tempo
  // after 12.5 ms of silence: its copy (frame c reads source frame
  // (c - delay) * tempo) hears the scene on the scene's clock, 12.5 ms late.
  const double rate = 2000, tempo = 1.0002, delaySec = 0.0125;
  const sync::SyncEngine engine;
  // Longer than the 250 s partner, so no recording runs off the end of the scene.
  const auto scene = noise(static_cast<std::size_t>(260 * rate), 31);
  struct Case {
    bool clipCorrected;
    const char* why;
  };
  const Case cases[] = {
      {false, "a camera clip in a corrected recorder's take"},
      {true, "a corrected recorder's clip in a camera's take"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const double clipAt = 100, clipSec = 40, partnerSec = 250;
    const TimeMap corrected{tempo, delaySec}, none{};
    const double clipTempo = c.clipCorrected ? tempo : 1, partnerTempo = c.clipCorrected ? 1 : tempo;
    const auto clip = heard(scene, rate, clipAt, clipSec, 1 / clipTempo, 0, 41);
    // The corrected copy is shorter, 40 / 1.0002 = 39.992 s, and runs at the scene's pace. Only
    // one side of each case gets the tempo and the delay; the other side's copy equals its source.
    const auto clipCopy = heard(scene, rate, clipAt, clipSec / clipTempo, 1, c.clipCorrected ? delaySec : 0, 41);
    const auto partner = heard(scene, rate, 0, partnerSec, 1 / partnerTempo, 0, 43);
    const auto partnerCopy = heard(scene, rate, 0, partnerSec / partnerTempo, 1, c.clipCorrected ? 0 : delaySec, 43);
    const auto source = locateClip(clip, partner, rate, 3, engine);
    const auto copies = locateClip(clipCopy, partnerCopy, rate, 3, engine);
    ASSERT_TRUE(source && copies && source->witnesses && copies->witnesses);
    // Each side is given its own map, together with the lengths of the source recordings and not
    // of the copies.
    const ClipPeak mapped = mapPeak(*source, c.clipCorrected ? corrected : none, c.clipCorrected ? none : corrected,
                                    clipSec, partnerSec);
    // The correction moves this place by milliseconds; the map lands
    // within a sample or two of what measuring the copies finds.
    EXPECT_GT(std::fabs(source->lagSec - copies->lagSec), 0.005);
    EXPECT_NEAR(mapped.lagSec, copies->lagSec, 1.5 / rate);
    ASSERT_TRUE(mapped.witnesses);
    for (std::size_t q = 0; q < 3; ++q) {
      EXPECT_NEAR(mapped.witnesses->witnesses[q].residualSec, copies->witnesses->witnesses[q].residualSec, 1.5 / rate);
      EXPECT_NEAR(mapped.witnesses->witnesses[q].startSec, copies->witnesses->witnesses[q].startSec, 0.02);
    }
    // The copies run on one clock: the line through the witnesses is flat.
    EXPECT_GT(std::fabs(source->witnesses->evidence.driftPpm), 120);
    EXPECT_NEAR(mapped.witnesses->evidence.driftPpm, copies->witnesses->evidence.driftPpm, 60);
    // Mapping moves positions and drift; the strength and the segment count are those measured on
    // the source and must pass through unchanged.
    EXPECT_EQ(mapped.z, source->z);
    EXPECT_EQ(mapped.holding, source->holding);
  }
}

}  // namespace
}  // namespace corvanite::recall
