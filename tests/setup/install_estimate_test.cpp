// The progress estimate and the page calls of the install worker.
#include <gtest/gtest.h>

#include <cmath>

#include "setup/app/install-estimate.h"

namespace corvanite::setup {
namespace {

// Checks the arithmetic of the install progress and the script texts that carry it to the page. A
// ProgressRun holds the expected size, the folder size at the start and the share shown so far.
// The tests feed it folder sizes and seconds through advance, which changes the run, so the order
// of ticks within a test matters. Each tick's share and phase name are what tickCall turns into
// text.
constexpr std::uint64_t kExpected = 382'394'525;

TEST(ExpectedSize, DecimalTextElseTheFallbackAndNeverZero) {
  struct Case {
    const char* text;
    std::uint64_t expected;
  };
  // The whole text must be digits: "12ab" is not read as 12, and a sign or a leading space is
  // refused. The last text has 20 digits and exceeds the largest 64-bit value,
  // 18446744073709551615, so it takes the fallback instead of wrapping. A plain "0" parses but is
  // raised to 1.
  const Case cases[] = {{"382394525", 382394525}, {"0", 1},        {"", kFallbackInstalledSize},
                        {"12ab", kFallbackInstalledSize},          {"-5", kFallbackInstalledSize},
                        {" 7", kFallbackInstalledSize},            {"99999999999999999999", kFallbackInstalledSize}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(expectedInstalledSize(c.text), c.expected);
  }
}

TEST(Estimate, FreshInstallFollowsTheTimeCurveThenTheFolder) {
  ProgressRun run{kExpected, 0, 0.05};
  ASSERT_TRUE(usesSizeFraction(run));
  ProgressTick first = advance(run, 0, 0.0);
  EXPECT_DOUBLE_EQ(first.shown, 0.05);
  EXPECT_STREQ(first.phase, "copying");
  ProgressTick at14 = advance(run, 0, 14.0);
  // At 14 seconds the exponent is -1, so the time curve alone gives 0.632 * 0.85 * 0.9 + 0.05 =
  // 0.534 while the folder is still empty.
  EXPECT_NEAR(at14.shown, (1 - std::exp(-1.0)) * 0.85 * 0.9 + 0.05, 1e-12);  // about 53%
  EXPECT_NEAR(at14.shown, 0.534, 0.001);
  // Here the folder leads: 60% of the size gives 0.59, while the time curve at 15 seconds has only
  // reached about 0.553.
  ProgressTick half = advance(run, kExpected * 6 / 10, 15.0);
  EXPECT_NEAR(half.shown, 0.6 * 0.9 + 0.05, 1e-6);
  EXPECT_STREQ(half.phase, "copying");
  ProgressTick nearlyAll = advance(run, kExpected * 95 / 100, 16.0);
  EXPECT_STREQ(nearlyAll.phase, "shortcuts") << "above 90% of the size the phase switches";
  ProgressTick over = advance(run, kExpected * 3, 17.0);
  EXPECT_NEAR(over.shown, 0.97 * 0.9 + 0.05, 1e-12) << "the run never shows more than 92.3%";
}

TEST(Estimate, NeverGoesBackWhenTheFolderShrinks) {
  ProgressRun run{kExpected, 0, 0.05};
  // 80% of the size gives 0.77. The later ticks would come out far lower by themselves, so
  // equality shows that the run remembers its highest share.
  const double big = advance(run, kExpected * 8 / 10, 1.0).shown;
  EXPECT_DOUBLE_EQ(advance(run, 0, 1.1).shown, big);
  EXPECT_DOUBLE_EQ(advance(run, kExpected / 10, 1.2).shown, big);
}

TEST(Estimate, ReinstallOverAFullFolderFollowsTimeOnly) {
  ProgressRun run{kExpected, kExpected, 0.05};
  ASSERT_FALSE(usesSizeFraction(run));
  ProgressTick tick{};
  // The last tick is at t = 119, where the curve gives about 0.8148, just under its limit of 0.85
  // * 0.9 + 0.05 = 0.815. The folder reports twice the expected size throughout and must change
  // neither share nor phase.
  for (double t = 0; t < 120; t += 7) {
    tick = advance(run, kExpected * 2, t);
    ASSERT_STREQ(tick.phase, "copying") << t;
  }
  EXPECT_LT(tick.shown, 0.815);
  EXPECT_GT(tick.shown, 0.81);
  // The expected size is odd, so this division rounds down to half a byte below the exact half,
  // and that must still count as half.
  ProgressRun atHalf{kExpected, kExpected / 2, 0.05};
  EXPECT_FALSE(usesSizeFraction(atHalf)) << "half the size or more counts as an existing installation";
}

TEST(PageCalls, ExactTexts) {
  EXPECT_EQ(startCall(), "setupState('installing'); setupProgress(0.02, 'copying');");
  EXPECT_EQ(tickCall({0.05, "copying"}), "setupProgress(0.050, 'copying');");
  EXPECT_EQ(tickCall({0.9234, "shortcuts"}), "setupProgress(0.923, 'shortcuts');");
  EXPECT_EQ(finishCall(), "setupProgress(1, 'shortcuts');");
  EXPECT_EQ(doneCall(), "setupState('done');");
  EXPECT_EQ(unknownEndCall(), "setupState('error', 'E?')");
  EXPECT_EQ(versionCall("0.2.9"), "document.body.classList.add('native'); setupVersion('0.2.9');");
  struct Case {
    char kind;
    std::int64_t code;
    const char* text;
  };
  // Codes from 2147483648 up are printed as signed 32-bit numbers: 4294967295 has all 32 bits set
  // and becomes -1.
  const Case cases[] = {{'W', 5, "setupState('error', 'W5')"},
                        {'S', 0, "setupState('error', 'S0')"},
                        {'E', 2, "setupState('error', 'E2')"},
                        {'E', 2147483648LL, "setupState('error', 'E-2147483648')"},
                        {'E', 4294967295LL, "setupState('error', 'E-1')"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(errorCall(c.kind, c.code), c.text);
  }
}

}  // namespace
}  // namespace corvanite::setup
