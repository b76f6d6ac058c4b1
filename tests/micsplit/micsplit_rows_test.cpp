// The exact mic over FCPXML export rows.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <map>

#include "engine/export/mic-split/mic-split-rows.h"
#include "micsplit-fixture.h"
#include "tests/support/temp-folder.h"

namespace fs = std::filesystem;
using namespace corvanite;
using namespace corvanite::mic_split;
using fcpxml::ExportRow;

namespace {

// The three rows share one timeline: camA covers 4 to 21 s, camB 24 to 38 s, the recorder 0 to 40
// s. Tests index them by position, so the recorder must stay at index 2.
std::vector<ExportRow> shootRows(const fs::path& dir) {
  ExportRow a;
  a.kind = "video";
  a.name = "camA";
  a.mediaPath = (dir / "camA.mov").string();
  a.atSec = 4.0;
  a.inSec = 0.3 / 25;  // 0.3 frames after frame 0
  // The end carries the same offset as the start, so the length stays 17 s. At 25 frames a second
  // it falls on frame 425.3, which rounds to 425, or 17.0 s.
  a.outSec = 17.0 + 0.3 / 25;
  a.durationSec = 17.0;
  // A copy, so whatever is not set again below, such as the kind, comes from camA. Setting inSec
  // to 0 drops the offset.
  ExportRow b = a;
  b.name = "camB";
  b.mediaPath = (dir / "camB.mov").string();
  b.atSec = 24.0;
  b.inSec = 0;
  b.outSec = 14.0;
  b.durationSec = 14.0;
  ExportRow rec;
  rec.kind = "audio";
  rec.name = "recorder";
  rec.mediaPath = (dir / "recorder.wav").string();
  rec.atSec = 0;
  rec.inSec = 0;
  rec.outSec = 40;
  rec.sampleRate = 48000;
  rec.channels = 1;
  rec.durationSec = 40;
  return {a, b, rec};
}

SplitRowsOptions rowsOptions(const fs::path& tmp) {
  SplitRowsOptions o;
  o.ffmpeg = "ffmpeg";
  o.outDir = tmp / "mic";
  return o;
}

TEST(MicSplitRows, RecorderRowBecomesPartsAndCamerasSitOnFrames) {
  // Must outlive the checks below: tmp refers into it, and the pieces are looked up on disk at the
  // end.
  const corvanite::testing::TempFolder temp;
  const fs::path& tmp = temp.path();
  const auto rows = shootRows(micsplit_test::fixtureDir());
  const SplitRowsOptions o = rowsOptions(tmp);
  auto r = splitRows(rows, o);
  ASSERT_TRUE(r.ok()) << r.failure().detail;
  EXPECT_EQ(r->report.pieces, 2);
  ASSERT_EQ(r->rows.size(), 7u);  // two cameras, then the recorder in five parts
  // The source in point of 0.3 frames has moved back to frame 0.
  EXPECT_NEAR(r->rows[0].inSec, 0.0, 1e-12);
  EXPECT_NEAR(r->rows[0].outSec, 17.0, 1e-9);
  EXPECT_EQ(r->rows[0].mediaPath, rows[0].mediaPath) << "a camera keeps its own media";
  struct Case {
    // outSec here is the part's end on the timeline, not its out point in the media.
    double atSec, inSec, outSec;
    bool piece;
  };
  // The cuts fall on the camera edges 4, 21, 24 and 38. A piece is a new file, so it starts at 0:
  // the second part runs 0 to 17 in its media and ends at 17 - 0 + 4 = 21. The gaps still read the
  // recording, where media time equals timeline time.
  const Case want[] = {{0, 0, 4, false}, {4, 0, 21, true}, {21, 21, 24, false}, {24, 0, 38, true},
                       {38, 38, 40, false}};
  for (std::size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    const ExportRow& p = r->rows[2 + i];
    EXPECT_NEAR(p.atSec, want[i].atSec, 1e-9);
    EXPECT_NEAR(p.inSec, want[i].inSec, 1e-9);
    EXPECT_NEAR(p.outSec - p.inSec + p.atSec, want[i].outSec, 1e-9);
    EXPECT_EQ(p.micPiece, want[i].piece);
    if (want[i].piece) {
      EXPECT_EQ(fs::path(p.mediaPath).parent_path(), fs::absolute(o.outDir));
      EXPECT_TRUE(fs::exists(p.mediaPath));
    } else {
      EXPECT_EQ(p.mediaPath, rows[2].mediaPath);
    }
  }
}

// Two cameras rolling over the same stretch: each gets its own piece, named
// for it; the second on an audio lane of its own after every lane in use.
TEST(MicSplitRows, CamerasRollingTogetherGetPiecesOnTheirOwnLanes) {
  const corvanite::testing::TempFolder temp;
  const fs::path& tmp = temp.path();
  auto rows = shootRows(micsplit_test::fixtureDir());
  // Set before the insert below, which moves the recorder to index 3. A lane other than 0 shows
  // that the new lane is counted from those in use.
  rows[2].audioTrack = 3;
  ExportRow again = rows[0];
  again.name = "camA again";
  again.videoTrack = 1;
  rows.insert(rows.begin() + 1, again);
  auto r = splitRows(rows, rowsOptions(tmp));
  ASSERT_TRUE(r.ok()) << r.failure().detail;
  EXPECT_EQ(r->report.pieces, 3);
  // Points into r->rows, so r must stay unchanged while this is read. Keying by name means two
  // pieces with one name would collapse and fail the size check.
  std::map<std::string, const ExportRow*> pieces;
  for (const ExportRow& p : r->rows)
    if (p.micPiece) pieces[p.name] = &p;
  ASSERT_EQ(pieces.size(), 3u);
  // The bytes are a UTF-8 middle dot. The space after them ends the hex escape, which would
  // otherwise swallow the "ca" of the camera name.
  const ExportRow& first = *pieces.at("recorder \xC2\xB7 camA");
  const ExportRow& second = *pieces.at("recorder \xC2\xB7 camA again");
  EXPECT_EQ(first.audioTrack, 3);
  EXPECT_EQ(second.audioTrack, 4);
  // camB overlaps neither of the others, so its piece stays on the recorder's lane.
  EXPECT_EQ(pieces.at("recorder \xC2\xB7 camB")->audioTrack, 3);
  EXPECT_NEAR(second.atSec, 4.0, 1e-9);
  EXPECT_NEAR(second.outSec - second.inSec, 17.0, 1e-9);
}

TEST(MicSplitRows, FailureLeavesRowsAndNoRecorderMeansNothing) {
  const auto rows = shootRows(micsplit_test::fixtureDir());
  const corvanite::testing::TempFolder temp;
  SplitRowsOptions o;
  o.ffmpeg = "/nonexistent/ffmpeg";
  o.outDir = temp.path() / "mic";
  auto r = splitRows(rows, o);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.failure().code, "FFMPEG_MISSING");

  std::vector<ExportRow> camerasOnly(rows.begin(), rows.begin() + 2);
  // The options still name the missing ffmpeg, so success shows that rows without a recorder never
  // depend on it.
  auto none = splitRows(camerasOnly, o);
  ASSERT_TRUE(none.ok());
  // With nothing to split, the camera keeps its 0.012 s offset instead of moving to a frame.
  EXPECT_NEAR(none->rows[0].inSec, 0.3 / 25, 1e-12);
  EXPECT_EQ(none->report.pieces, 0);
}

TEST(MicSplitRows, RowsBecomeClipsOnFramesOfTheStatedRate) {
  // The folder need not exist: this test checks the conversion of rows to clips, not media.
  auto rows = shootRows("/m");
  rows[2].name = "rec <1> & co";
  rows[2].sampleRate = 44100.4;
  rows.push_back(rows[0]);
  rows.back().keepCameraAudio = false;  // a picture without its sound is no camera here
  const double fps = 30000.0 / 1001;
  const auto clips = rowsInput(rows, fps);
  ASSERT_TRUE(clips);
  EXPECT_NEAR(clips->input.fps, 29.97, 0.001);
  ASSERT_EQ(clips->input.cameras.size(), 2u);
  ASSERT_EQ(clips->input.recorders.size(), 1u);
  EXPECT_EQ(clips->cameraRows, (std::vector<std::size_t>{0, 1}));
  EXPECT_EQ(clips->recorderRows, (std::vector<std::size_t>{2}));
  const MicClip& cam = clips->input.cameras[1];
  // Ids follow the row's position, not its name, so the markup characters in the recorder's name
  // do not reach them.
  EXPECT_EQ(cam.id, "cam-1");
  EXPECT_EQ(cam.start, 719);  // round(24 s x 29.97)
  // The edges at 719.28 and 1138.86 frames round to 719 and 1139, which leaves 420.
  EXPECT_EQ(cam.end - cam.start, 420);
  const MicClip& rec = clips->input.recorders[0];
  EXPECT_EQ(rec.id, "rec-2");
  EXPECT_EQ(rec.path, "/m/recorder.wav");
  EXPECT_EQ(rec.sampleRate, 44100);
  EXPECT_EQ(rec.durationFrames, 1199);  // ceil(40 s x 29.97)

  // A rate whose timebase rounds to nothing cannot be stated.
  EXPECT_FALSE(rowsInput(rows, 0.3));
}

}  // namespace
