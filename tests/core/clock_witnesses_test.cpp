// Clock witnesses: whitened lags along a recorder's overlaps.
#include <gtest/gtest.h>

#include "engine/core/clock-witnesses.h"
#include "tests/core/synthetic-reader.h"

namespace corvanite::precision {
namespace {

using precisiontest::SyntheticFile;
using precisiontest::SyntheticReader;

TEST(WhitenedLag, FindsWholeAndPartSampleLagsWithTheirSign) {
  // Noise bursts at 48 kHz, smoothed below 4 kHz so a part-sample delay survives the 8 kHz cut.
  const std::vector<float> raw = precisiontest::makeScene(3, 48000, 5);
  // Each output sample sums 12 inputs, with weights rising from 1 at k = 0 to 7 at k = 6 and
  // falling to 2 at k = 11. Starting at n = 12 keeps n - k from running below zero.
  std::vector<float> fine(raw.size(), 0.f);
  for (std::size_t n = 12; n < raw.size(); ++n) {
    for (std::size_t k = 0; k < 12; ++k) fine[n] += raw[n - k] * static_cast<float>(6 - std::abs(static_cast<int>(k) - 6) + 1);
  }
  sync::SyncEngine engine;
  struct Case {
    long long shift48k;  // b's content this many 48 kHz samples earlier than a's
    double expectSec;
    const char* why;
  };
  const Case cases[] = {{0, 0, "same sound"},
                        {240, 0.005, "b started 5 ms later"},
                        {-96, -0.002, "b started 2 ms earlier"},
                        {2, 2.0 / 48000, "a third of an 8 kHz sample"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    std::vector<float> a, b;
    // Every sixth sample turns 48 kHz into 8 kHz, while the shift is still applied on the 48 kHz
    // grid, which is how a lag smaller than one 8 kHz sample arises. The margin of 600 keeps n +
    // shift48k inside the buffer for shifts of up to 600 samples either way.
    for (std::size_t n = 600; n + 600 < fine.size(); n += 6) {
      a.push_back(fine[n]);
      b.push_back(fine[static_cast<std::size_t>(static_cast<long long>(n) + c.shift48k)]);
    }
    auto peak = whitenedLag(a, b, 8000, 0.08, engine);
    ASSERT_TRUE(peak);
    // Two 48 kHz samples last 41.7 us, so with 20 us of tolerance a peak rounded to the
    // whole-sample lag 0 fails the last case.
    EXPECT_NEAR(peak->lagSec, c.expectSec, 0.00002);
    EXPECT_GT(peak->z, 10);
  }
  // Silence must give no peak at all; a lag of zero would look like the first case, the same
  // sound.
  EXPECT_FALSE(whitenedLag(std::vector<float>(1000), std::vector<float>(1000), 8000, 0.08, engine));
}

// Holds one scene that the synthetic files cut their sound from. The reader keeps a pointer to
// scene_, so scene_ must outlive its use and be filled before anything is measured.
class ClockWitnessesOnSyntheticFiles : public ::testing::Test {
 protected:
  void SetUp() override { scene_ = precisiontest::makeScene(200, SyntheticReader::kRate, 7); }
  // A recording has to be entered twice under one id: in the reader, which serves its sound, and
  // in the rows, which give its length and kind.
  void file(const std::string& id, const std::string& kind, double startSec, double durationSec) {
    reader_.add("/m/" + id, SyntheticFile{&scene_, startSec, durationSec, 0.8, false});
    rows_.push_back(precisiontest::syntheticRow(id, durationSec, kind));
  }
  std::vector<float> scene_;
  SyntheticReader reader_;
  std::vector<envelope::AnalysedRow> rows_;
  sync::SyncEngine engine_;
};

TEST_F(ClockWitnessesOnSyntheticFiles, EveryRecorderOverlapIsSampledAndCached) {
  file("rec", "audio", 0, 150);
  file("camA", "video", 40, 60);
  file("camB", "video", 70, 50);
  file("alone", "video", 10, 30);
  // The solve placed camA 3 ms late; "alone" sits in another group.
  const Json solved{{"offsets", Json{{"rec", 0}, {"camA", 40.003}, {"camB", 70}, {"alone", 10}}},
                    {"component", Json{{"rec", 0}, {"camA", 0}, {"camB", 0}, {"alone", 1}}}};
  MemoryPrecisionCache cache;
  ClockWitnessOptions options;
  // The options hold a plain pointer, so the cache must live through both runs below.
  options.cache = &cache;
  const sync_settings::SyncSettings settings = sync_settings::readSyncSettings(Json::object());
  auto samples = measureClockWitnesses(plan::solveFromJson(solved), rows_, settings, engine_, reader_, options);
  ASSERT_TRUE(samples.ok()) << samples.failure().code;
  int toA = 0, toB = 0;
  for (const auto& s : *samples) {
    EXPECT_EQ(s.i, "rec") << "the recorder is always the first end";
    if (s.j == "camA") {
      ++toA;
      // The residual is the true lag minus the solved one: 40 - 40.003 = -0.003 s.
      EXPECT_NEAR(s.residualSec, -0.003, 0.0001);
      // Times are on the recorder's file. It starts at scene second 0, so camA's 60 seconds lie
      // from 40 to 100.
      EXPECT_GE(s.tSec, 40);
      EXPECT_LE(s.tSec, 100);
    } else {
      EXPECT_EQ(s.j, "camB") << "cameras are not paired with each other, nor across groups";
      ++toB;
      EXPECT_NEAR(s.residualSec, 0, 0.0001);
    }
  }
  EXPECT_GE(toA, 3);
  EXPECT_GE(toB, 3);
  // The count is taken after the first run, so an equal count later proves that the windows came
  // from the cache.
  const std::size_t reads = reader_.reads();
  auto again = measureClockWitnesses(plan::solveFromJson(solved), rows_, settings, engine_, reader_, options);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(reader_.reads(), reads) << "a second run reads no window";
  EXPECT_EQ(again->size(), samples->size());
}

TEST_F(ClockWitnessesOnSyntheticFiles, FarClocksAreFollowedAlongAnHourLongOverlap) {
  // An hour: the recorder runs +300 ppm, the camera -300 ppm, so the lag walks
  // 2.2 s along the overlap; the solve knows it only at the overlap's middle.
  scene_ = precisiontest::makeScene(3700, SyntheticReader::kRate, 11);
  const double recPpm = 300, camPpm = -300, camStart = 20, camSec = 3600;
  reader_.add("/m/rec", SyntheticFile{&scene_, 0, 3690, 0.8, false, recPpm});
  reader_.add("/m/cam", SyntheticFile{&scene_, camStart, camSec, 0.8, false, camPpm});
  rows_.push_back(precisiontest::syntheticRow("rec", 3690, "audio"));
  rows_.push_back(precisiontest::syntheticRow("cam", camSec, "video"));
  // The camera starts `lag(t)` after the recorder, on the recorder's file, at recorder time t.
  auto lag = [&](double t) { return t - (t / (1 + recPpm * 1e-6) - camStart) * (1 + camPpm * 1e-6); };
  // lag(0) is 20 * 0.9997 = 19.994 s, which puts the middle near 1820 s and the solved lag at
  // about 21.086 s. Towards either end the true lag is then about 1.08 s away from the solved one.
  const double middle = lag(0) + camSec / 2;  // about the overlap's middle
  const double solvedLag = lag(middle);
  const Json solved{{"offsets", Json{{"rec", 0}, {"cam", solvedLag}}}, {"component", Json{{"rec", 0}, {"cam", 0}}}};
  const sync_settings::SyncSettings settings = sync_settings::readSyncSettings(Json::object());
  struct Case {
    bool rated;
    const char* why;
  };
  for (const Case& c : {Case{false, "no rate known yet"}, Case{true, "rates of an earlier fit"}}) {
    SCOPED_TRACE(c.why);
    ClockWitnessOptions options;
    // The recorder's rate is given relative to the camera: 1.0003 / 0.9997 is about 600.2 ppm,
    // slightly more than the plain difference of 600.
    if (c.rated) options.ratesPpm["rec"] = (1 + recPpm * 1e-6) / (1 + camPpm * 1e-6) * 1e6 - 1e6;
    auto samples = measureClockWitnesses(plan::solveFromJson(solved), rows_, settings, engine_, reader_, options);
    ASSERT_TRUE(samples.ok()) << samples.failure().code;
    EXPECT_GE(samples->size(), 7u) << "the windows at the far ends are found too";
    // The start values are crossed over, so an empty result leaves a negative span and fails the
    // check after the loop.
    double lo = 1e9, hi = -1e9;
    for (const auto& s : *samples) {
      EXPECT_NEAR(s.residualSec, lag(s.tSec) - solvedLag, 0.0003) << "at " << s.tSec;
      lo = std::min(lo, s.tSec);
      hi = std::max(hi, s.tSec);
    }
    // Windows crowded round the middle could meet the count and the residuals; a span above 3240 s
    // shows the walk was followed to both ends.
    EXPECT_GT(hi - lo, 0.9 * camSec);
  }
}

}  // namespace
}  // namespace corvanite::precision
