/*
 * Checks how formatFrames turns a frame count into timecode text, with and without drop-frame,
 * including halves, negative counts and the wrap at midnight.
 */
#include "engine/base/timecode.h"

#include <gtest/gtest.h>

namespace corvanite::timecode {
namespace {

// Drop-frame skips numbers, not pictures. At 30, ten minutes would be 18000 numbers, less two in
// nine of the minutes, so 17982 frames read 00:10:00;00; an hour is 108000 - 108 = 107892. A
// semicolon before the frames marks drop-frame, and at 25 the colon stays.
TEST(Timecode, FormatsFrameCounts) {
  struct Case {
    double frames;
    double rate;
    bool dropFrame;
    const char* expected;
    const char* why;
  };
  const Case cases[] = {
      {90000, 25, false, "01:00:00:00", "one hour at 25"},
      {-1, 25, false, "23:59:59:24", "a negative count counts back from the end of the day"},
      {2160000, 25, false, "00:00:00:00", "a whole day wraps to midnight"},
      {312.5, 25, false, "00:00:12:13", "halves round up"},
      {1800, 30, true, "00:01:00;02", "the first minute drops frames 0 and 1"},
      {17982, 30, true, "00:10:00;00", "every tenth minute keeps them"},
      {107892, 30, true, "01:00:00;00", "one hour of drop-frame"},
      {1800, 29.97, true, "00:01:00;02", "the nominal rate is rounded"},
      {3600, 60, true, "00:01:00;04", "60 drops four"},
      {90000, 25, true, "01:00:00:00", "drop-frame asked for at 25 gives non-drop"},
      {107892, 30, false, "00:59:56:12", "the same count without drop-frame"},
      {-1, 30, true, "23:59:59;29", "drop-frame wraps too"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(formatFrames(c.frames, c.rate, c.dropFrame), c.expected);
  }
}

}  // namespace
}  // namespace corvanite::timecode
