/*
 * Tables of plain values for the small functions behind the Premiere document: frame rates, file
 * URLs, label names and the sequence's frame size. They take no record and share no state, so each
 * case stands alone. Input that cannot be expressed comes back as an empty optional, which the
 * tests check before reading a value.
 */
#include <gtest/gtest.h>

#include "engine/export/premiere/premiere-xml.h"

namespace corvanite::premiere_xml {
namespace {

TEST(PremiereRate, TimebaseAndNtsc) {
  struct Case {
    double fps;
    bool valid;
    int timebase;
    bool ntsc;
    bool representable;
    const char* why;
  };
  const Case cases[] = {
      {25, true, 25, false, true, "whole"},
      {15, true, 15, false, true, "a whole rate is never NTSC"},
      {30000.0 / 1001, true, 30, true, true, "29.97 exact"},
      {29.97, true, 30, true, true, "29.97 as written"},
      {23.976, true, 24, true, true, "23.976"},
      {59.92, true, 60, false, false, "just outside NTSC: would be written as 60"},
      {12.5, true, 13, false, false, "neither whole nor NTSC"},
      {29.98, true, 30, true, false, "within 0.02 of NTSC but drifts 1.2 s per hour"},
      {240, true, 240, false, true, "the highest rate"},
      {241, false, 0, false, false, "above 240"},
      {0, false, 0, false, false, "zero"},
      {-25, false, 0, false, false, "negative"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const auto r = rate(c.fps);
    ASSERT_EQ(r.has_value(), c.valid);
    // A refused rate has no value, so the checks below would read an empty optional.
    if (!r) continue;
    EXPECT_EQ(r->timebase, c.timebase);
    EXPECT_EQ(r->ntsc, c.ntsc);
    EXPECT_EQ(representable(*r), c.representable);
  }
}

TEST(PremiereFileUrl, EncodesPaths) {
  struct Case {
    const char* path;
    const char* url;  // nullptr: none
    const char* why;
  };
  const Case cases[] = {
      {"C:\\Shoot\\Day 1\\Take's.mov", "file://localhost/C:/Shoot/Day%201/Take's.mov", "drive path"},
      {"\\\\server\\media\\a.mov", "file://server/media/a.mov", "network path"},
      {"/shoot/Día 1/a&b#1.mov", "file://localhost/shoot/D%C3%ADa%201/a%26b%231.mov", "UTF-8 and reserved characters"},
      {"/a/(x)!~*-_.mov", "file://localhost/a/(x)!~*-_.mov", "unreserved marks stay"},
      {"\\\\server\\media/day 1\\a.mov", "file://server/media/day%201/a.mov", "network path with a slash"},
      {"//server/media/a.mov", "file://server/media/a.mov", "network path spelled with slashes"},
      {"\\\\server", nullptr, "a server without a share is no file"},
      {"media/a.mov", nullptr, "relative"},
      {"", nullptr, "empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const auto url = encodedPath(c.path);
    if (c.url == nullptr) {
      EXPECT_FALSE(url.has_value());
    } else {
      ASSERT_TRUE(url.has_value());
      EXPECT_EQ(*url, c.url);
    }
  }
  // The length is given because a string made from a plain literal would end at the NUL, leaving
  // "/a"; for the same reason the table of C strings cannot hold this case.
  EXPECT_FALSE(encodedPath(std::string("/a\0b.mov", 8)).has_value()) << "a NUL character";
}

// Labels are the whole numbers 0 to 15; 2.5 lies inside the range but is still refused.
TEST(PremiereLabels, NamesAndRange) {
  EXPECT_EQ(labelName(0), "Violet");
  EXPECT_EQ(labelName(11), "Magenta");
  EXPECT_EQ(labelName(15), "Yellow");
  EXPECT_FALSE(labelName(-1).has_value());
  EXPECT_FALSE(labelName(16).has_value());
  EXPECT_FALSE(labelName(2.5).has_value());
}

// Sizes are rounded before their times are added up: 1080.4 × 1919.6 joins 1080 × 1920, giving 20
// + 25 = 45 s against 30 s for landscape. The 900 s without a size count for nothing.
TEST(PremiereFrameSize, RunningTimeDecides) {
  const std::vector<SizedPicture> portraitDay = {
      {1920, 1080, 30}, {1080, 1920, 20}, {1080.4, 1919.6, 25}, {std::nullopt, std::nullopt, 900}};
  const auto size = dominantFrameSize(portraitDay);
  ASSERT_TRUE(size.has_value());
  EXPECT_EQ(size->width, 1080);
  EXPECT_EQ(size->height, 1920);

  EXPECT_EQ(dominantFrameSize({{1280, 720, 10}, {1920, 1080, 10}})->width, 1280) << "a tie keeps the size seen first";
  EXPECT_FALSE(dominantFrameSize({{0, 0, std::nullopt}}).has_value());
}

}  // namespace
}  // namespace corvanite::premiere_xml
