// Time texts, format names, file URLs and XML text of the FCPXML writers.
#include <gtest/gtest.h>

#include <string>

#include "engine/export/fcpxml/fcpxml-finalcut.h"
#include "engine/export/fcpxml/fcpxml-resolve.h"
#include "engine/export/xml-text.h"

namespace corvanite::fcpxml {
namespace {

// Checks the small text builders behind the two FCPXML writers: times, format names, file URLs,
// escaped text and asset ids. Nearly all of it is tables of input and exact expected text, because
// these strings go into the document as they are. The writers differ on time: Final Cut times
// count ticks of the frame's denominator, so 1 s at 29.97 is 30000/30000s, while Resolve times use
// frame units only when the value falls on a frame.
TEST(FcpxmlValues, FinalCutTimes) {
  struct Case {
    double fps, seconds;
    const char* frame;
    const char* time;
  } cases[] = {
      {25, 2, "100/2500s", "5000/2500s"},
      {30000.0 / 1001, 30 * 1001.0 / 30000, "1001/30000s", "30030/30000s"},
      {29.97, 1, "1001/30000s", "30000/30000s"},
      {12.5, 1, "80000/1000000s", "1000000/1000000s"},
      {24, 0.5, "100/2400s", "1200/2400s"},
      {60000.0 / 1001, 1, "1001/60000s", "60000/60000s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fps);
    EXPECT_EQ(finalcut::frameDuration(c.fps), c.frame);
    EXPECT_EQ(finalcut::time(c.seconds, c.fps), c.time);
  }
}

// A time off the frame grid is written in microseconds: at 25 fps 2 s is 50 frames, but 2.0004 s
// becomes 2000400/1000000s. At 30000/1001 one second is about 29.97 frames, so it takes that form
// as well. The rate 12.5 uses microseconds even for a whole frame.
TEST(FcpxmlValues, ResolveTimes) {
  struct Case {
    double fps, seconds;
    const char* frame;
    const char* time;
  } cases[] = {
      {25, 2, "1/25s", "50/25s"},
      {25, 2.0004, "1/25s", "2000400/1000000s"},
      {30000.0 / 1001, 30 * 1001.0 / 30000, "1001/30000s", "30030/30000s"},
      {30000.0 / 1001, 1, "1001/30000s", "1000000/1000000s"},
      {12.5, 0.08, "80000/1000000s", "80000/1000000s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fps);
    // The Resolve functions return a result that holds either text or a failure, hence the
    // dereference; the Final Cut ones return the text directly.
    EXPECT_EQ(*fcpxml_resolve::frameDuration(c.fps), c.frame);
    EXPECT_EQ(*fcpxml_resolve::time(c.seconds, c.fps), c.time);
  }
  // Asset durations are written without a rate.
  EXPECT_EQ(*fcpxml_resolve::time(60), "60000000/1000000s");
  EXPECT_EQ(fcpxml_resolve::frameDuration(0).failure().detail, "INVALID_NUMBER: fps");
  // NaN is refused here, before it could be turned into a number of ticks.
  EXPECT_EQ(fcpxml_resolve::time(std::nan(""), 25).failure().detail, "INVALID_NUMBER: time");
}

// Rounded rates such as 29.97 and 23.976 are taken to the exact fraction they stand for, and a
// tiny error around 25 is dropped. A rate with no such neighbour, like 12.5, is kept.
TEST(FcpxmlValues, WorkingRateIsTheDeclaredRate) {
  EXPECT_DOUBLE_EQ(workingRate(29.97), 30000.0 / 1001);
  EXPECT_DOUBLE_EQ(workingRate(23.976), 24000.0 / 1001);
  EXPECT_DOUBLE_EQ(workingRate(25.0000001), 25);
  EXPECT_DOUBLE_EQ(workingRate(12.5), 12.5);
}

// 1920x1080 and 1280x720 are named by height alone, the larger sizes by width and height.
// Fractional rates are written as hundredths without the point, so 24000/1001 gives 2398. An empty
// name means that no format name fits, be it for the size or the rate.
TEST(FcpxmlValues, FinalCutFormatNames) {
  struct Case {
    int width, height;
    double fps;
    const char* name;
  } cases[] = {
      {1920, 1080, 25, "FFVideoFormat1080p25"},
      {1080, 1920, 25, ""},  // portrait: Final Cut has no name for it
      {3840, 2160, 25, "FFVideoFormat3840x2160p25"},
      {3840, 2160, 30000.0 / 1001, "FFVideoFormat3840x2160p2997"},
      {4096, 2160, 24, "FFVideoFormat4096x2160p24"},
      {1280, 720, 60000.0 / 1001, "FFVideoFormat720p5994"},
      {1920, 1080, 24000.0 / 1001, "FFVideoFormat1080p2398"},
      {1920, 1080, 12.5, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(finalcut::formatName(c.width, c.height, c.fps), c.name);
  }
}

TEST(FcpxmlValues, FileUrls) {
  struct Case {
    // A std::string rather than a char pointer, because one case holds a zero byte that would
    // otherwise end the path after "/a".
    std::string path;
    std::string url;   // empty: refused
    // A path that is not absolute is repeated in the message; an empty one or one with a zero byte
    // gets the bare code.
    std::string detail;
  } cases[] = {
      {"/shoot/Day 1/a#b?.mov", "file:///shoot/Day%201/a%23b%3F.mov", ""},
      {"/shoot/\xD7\xA9.wav", "file:///shoot/%D7%A9.wav", ""},
      {"C:\\Shoot\\Day 1\\Take's.mov", "file:///C:/Shoot/Day%201/Take's.mov", ""},
      {"D:/a&b/c.mov", "file:///D:/a%26b/c.mov", ""},
      {"\\\\server\\media\\a b.mov", "file://server/media/a%20b.mov", ""},
      // One set of kept characters for every target: sub-delimiters are encoded
      // in POSIX paths as in drive paths.
      {"/shoot/a;b,c=d+e$f&g:h@i.mov", "file:///shoot/a%3Bb%2Cc%3Dd%2Be%24f%26g%3Ah%40i.mov", ""},
      // A slash inside a network path separates like a backslash ("%2F" would
      // name a file that cannot exist).
      {"\\\\server\\media/day 1\\a.mov", "file://server/media/day%201/a.mov", ""},
      {"media/a.mov", "", "MEDIA_PATH_NOT_ABSOLUTE: media/a.mov"},
      {"\\\\server", "", "MEDIA_PATH_NOT_ABSOLUTE: \\\\server"},
      {"", "", "INVALID_MEDIA_PATH"},
      {std::string("/a\0b.mov", 8), "", "INVALID_MEDIA_PATH"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const auto url = fcpxml_resolve::fileUrl(c.path);
    // The expected URL picks the branch, so a case that must be refused leaves it empty and fills
    // in the detail.
    if (c.url.empty()) {
      ASSERT_FALSE(url.ok());
      EXPECT_EQ(url.failure().detail, c.detail);
    } else {
      ASSERT_TRUE(url.ok()) << url.failure().detail;
      EXPECT_EQ(*url, c.url);
    }
  }
}

TEST(FcpxmlValues, XmlText) {
  // Tab, line feed and carriage return become character references, since an XML parser would turn
  // the raw characters into spaces inside an attribute.
  EXPECT_EQ(xml_text::escape("a&b<c>\"d'\te\nf\r"), "a&amp;b&lt;c&gt;&quot;d&apos;&#9;e&#10;f&#13;");
  EXPECT_TRUE(xml_text::textOk("Take 1 \xC2\xB7 synced\t"));
  EXPECT_FALSE(xml_text::textOk("R\x01"));
  // The explicit length keeps the zero byte in the string, which a plain literal would end at.
  EXPECT_FALSE(xml_text::textOk(std::string("a\0b", 3)));
  // The byte 0xFF never occurs in valid UTF-8.
  EXPECT_FALSE(xml_text::textOk("bad \xFF byte"));
  EXPECT_FALSE(xml_text::textOk("\xEF\xBF\xBF"));  // U+FFFF
}

TEST(FcpxmlValues, AssetUidFollowsTheFileVersion) {
  // A file that does not exist still gets an id of 32 uppercase hex digits, and the path takes
  // part in it, so two missing files differ.
  const std::string missing = finalcut::assetUid("/no/such/file.mov");
  EXPECT_EQ(missing.size(), 32u);
  EXPECT_EQ(missing.find_first_not_of("0123456789ABCDEF"), std::string::npos);
  EXPECT_NE(missing, finalcut::assetUid("/no/such/other.mov"));
}

}  // namespace
}  // namespace corvanite::fcpxml
