// The sync check of finished documents: shared limits and the FCPXML reading.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "engine/export/mic-split/check/mic-split-check.h"
#include "engine/export/mic-split/check/mic-split-read.h"
#include "engine/export/mic-split/mic-split.h"
#include "micsplit-fixture.h"

namespace fs = std::filesystem;
using namespace corvanite;
using namespace corvanite::mic_split;
using micsplit_test::fixtureDir;

namespace {

// Reads the signed error stored for one camera in the fixture's truth.json. The sign is kept, so a
// caller that compares against a magnitude has to take fabs itself. A missing file or camera key
// makes the JSON library throw, which fails the test instead of yielding 0.
double truthErrMs(const char* cam) {
  std::ifstream in(fixtureDir() / "truth.json");
  return nlohmann::json::parse(in)[cam]["errMs"].get<double>();
}

VerifyOptions options() {
  VerifyOptions v;
  v.ffmpeg = "ffmpeg";
  return v;
}

TEST(MicSplitCheck, OwnPieceIsNamedForItsCameraAndLiesInsideIt) {
  // The camera starts at 10 and lasts 40, so it covers 10 to 50. The table's times are measured
  // against that span.
  CheckClip cam{"MVI_0001.MOV", "/c.mov", 10, 40, 0, true};
  struct Case {
    CheckClip rec;
    bool own;
    const char* why;
  };
  // A piece's name is the recorder, a separator and the camera's name, and both halves must be
  // there. Time counts as well: 20 lasting 10 ends at 30 and lies inside 10 to 50, while 9.5
  // lasting 40 ends inside but begins half a second early and is refused.
  const Case cases[] = {
      {{"ZOOM.WAV \xC2\xB7 MVI_0001.MOV", "/p.wav", 10, 40, -10, false}, true, "the camera's whole span"},
      {{"ZOOM.WAV \xC2\xB7 MVI_0001.MOV", "/p.wav", 20, 10, -20, false}, true, "a part of its span"},
      {{"ZOOM.WAV \xC2\xB7 MVI_0001.MOV", "/p.wav", 9.5, 40, -10, false}, false, "starts before the camera"},
      {{"ZOOM.WAV \xC2\xB7 MVI_0002.MOV", "/p.wav", 10, 40, -10, false}, false, "another camera's piece"},
      {{"ZOOM.WAV", "/z.wav", 0, 100, 0, false}, false, "the recorder itself"},
      {{"\xC2\xB7 MVI_0001.MOV", "/p.wav", 10, 40, -10, false}, false, "no recorder before the camera"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(isOwnPiece(cam, c.rec), c.own);
  }
}

TEST(MicSplitCheck, SecondCameraOverTheSameStretchWidensTheLimit) {
  // A second camera clip of camA rolls over the same recorder: camA's 3.2 ms
  // is within half a frame + 2 ms (22 ms at 25 fps); camB alone stays bad.
  std::string doc = micsplit_test::shootDocument(fixtureDir());
  const std::string extra = "\t\t\t\t<track>\n" +
                            micsplit_test::clipItem({"clip-t-v-9", "camA again", "file-1", 100, 525, 0, "",
                                                     false, 2, 1}) +
                            "\t\t\t\t</track>\n";
  // The search string begins with the newline before </video>, so + 1 puts the new track after
  // that newline, as the last one inside <video>. If the fixture's indentation changes, find
  // returns npos, npos + 1 wraps to 0 and the track lands ahead of the whole document.
  doc.insert(doc.find("\n\t\t\t</video>\n\t\t\t<audio>") + 1, extra);
  int calls = 0;
  VerifyOptions v = options();
  // Keeps the last n reported, not the number of calls, so the check for 3 below proves that
  // progress ended at the full total.
  v.onProgress = [&](int n, int total) { EXPECT_EQ(total, 3); calls = n; };
  auto r = verify(doc, v);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(r->checked, 3);
  ASSERT_EQ(r->bad.size(), 1u) << toJsonText(toJson(*r));
  EXPECT_EQ(r->bad[0].camera, "camB");
  // maxErrMs is a magnitude while the truth is signed, hence fabs. The largest error is camB's
  // although camA's pairs were measured too.
  EXPECT_NEAR(r->maxErrMs, std::fabs(truthErrMs("camB")), 0.3);
}

// Holds the camA and recorder pair twice. In the multicam camA sits at 100/25 = 4 s against a
// recorder at 0 s; in the sequence it sits at 3604 s against 3600 s, again 4 s apart. camA runs
// from 4 to 21 s and camB from 24 to 38 s, so the two cameras never overlap.
std::string fcpxml(const fs::path& dir) {
  // std::get throws if the path could not be turned into a URL, so a bad fixture path stops the
  // test here.
  auto url = [&](const char* n) { return std::get<std::string>(file_url::fcpxmlUrl((dir / n).string())); };
  std::string x = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE fcpxml>
<fcpxml version="1.11">
  <resources>
    <format id="r1" frameDuration="100/2500s" width="1920" height="1080"/>
    <asset id="a1" name="camA" start="0s" hasVideo="1" hasAudio="1" duration="17s"><media-rep kind="original-media" src=")" +
                  url("camA.mov") + R"("/></asset>
    <asset id="a2" name="camB" start="0s" hasVideo="1" hasAudio="1" duration="14s"><media-rep kind="original-media" src=")" +
                  url("camB.mov") + R"("/></asset>
    <asset id="a3" name="rec" start="3600s" hasVideo="0" hasAudio="1" duration="40s"><media-rep kind="original-media" src=")" +
                  url("recorder.wav") + R"("/></asset>
    <media id="m1" name="Multicam">
      <multicam format="r1">
        <mc-angle name="A" angleID="A"><asset-clip ref="a1" name="camA &amp; co" offset="100/25s" start="0s" duration="17s"/></mc-angle>
        <mc-angle name="R" angleID="R"><asset-clip ref="a3" name="rec" offset="0s" start="3600s" duration="40s"/></mc-angle>
      </multicam>
    </media>
  </resources>
  <library><event name="e"><project name="p"><sequence format="r1" duration="40s">
    <spine>
      <gap name="Gap" offset="0s" start="3600s" duration="40s">
        <asset-clip ref="a1" lane="2" name="camA &amp; co" offset="3604s" start="0s" duration="17s"/>
        <asset-clip ref="a2" lane="1" name="camB" offset="3624s" start="0s" duration="14s"/>
        <asset-clip ref="a3" lane="-1" name="rec" offset="3600s" start="3600s" duration="40s"/>
      </gap>
    </spine>
  </sequence></project></event></library>
</fcpxml>
)";
  return x;
}

TEST(MicSplitCheck, FcpxmlPairsOnceWithTheirContext) {
  auto r = verifyFcpxml(fcpxml(fixtureDir()), options());
  ASSERT_TRUE(r.ok()) << r.failure().detail;
  // The multicam repeats camA over the recorder at the same relative time.
  EXPECT_EQ(r->checked, 2) << toJsonText(toJson(*r));
  EXPECT_EQ(r->unchecked, 0);
  ASSERT_EQ(r->bad.size(), 2u);
  // The name comes from the clip, with its &amp; entity resolved; the asset is called plain
  // "camA". The repeated pair is reported under the sequence although the multicam stands first in
  // the document.
  EXPECT_EQ(r->bad[0].camera, "camA & co");
  EXPECT_EQ(r->bad[0].where, "sequence");
  // Compared with its sign, unlike maxErrMs: an error of the right size in the wrong direction
  // fails.
  EXPECT_NEAR(r->bad[0].errMs, truthErrMs("camA"), 0.3);
  EXPECT_NEAR(r->bad[1].errMs, truthErrMs("camB"), 0.3);
  EXPECT_EQ(toJson(*r)["bad"][0]["where"], "sequence");

  // Broken XML is a failure with a code, whereas a well-formed document without clips is a
  // successful, empty report. The exact text below also pins the order of the keys and zeros
  // written without decimals.
  EXPECT_EQ(verifyFcpxml("<fcpxml", options()).failure().code, "FCPXML_UNREADABLE");
  auto empty = verifyFcpxml("<fcpxml version=\"1.10\"/>", options());
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(toJsonText(toJson(*empty)), R"({"checked":0,"unchecked":0,"maxErrMs":0,"bad":[],"pairs":[]})");
}

}  // namespace
