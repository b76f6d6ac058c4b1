// Reading, naming, timecode, locating and the small file checks, without media.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <map>
#include <random>
#include <stdexcept>
#include <thread>
#include <stdlib.h>
#include <utime.h>

#include "tests/support/inventory-record.h"

#include "engine/base/process-runner.h"
#include "engine/base/timecode.h"
#include "engine/media/envelope-probe.h"
#include "engine/export/mic-split/hearing/mic-split-audio.h"
#include "engine/export/mic-split/hearing/mic-split-tracks.h"
#include "engine/export/file-url.h"
#include "engine/export/mic-split/pieces/mic-split-pieces.h"
#include "engine/export/mic-split/mic-split-pool.h"
#include "engine/export/mic-split/mic-split-premiere.h"
#include "engine/export/mic-split/hearing/mic-split-prepare.h"
#include "engine/export/mic-split/check/mic-split-read.h"
#include "engine/export/mic-split/mic-split.h"
#include "micsplit-fixture.h"
#include "tests/support/temp-folder.h"

namespace fs = std::filesystem;
using namespace corvanite;
using namespace corvanite::mic_split;

namespace {

// Both directions of the URL mapping. Reading drops the localhost host, drops the slash in front
// of a drive letter and turns any other host into a double-slash share path. Writing yields one
// form with localhost, which reading has to accept again.
TEST(MicSplitRead, UrlsAndPaths) {
  struct Case {
    std::string url, path, why;
  };
  const Case cases[] = {
      {"file://localhost/C:/Shoot/Day%201/Take&apos;s.mov", "C:/Shoot/Day 1/Take's.mov", "drive"},
      {"file://server/media/a.mov", "//server/media/a.mov", "network share"},
      {"file:///home/u/a%20b.wav", "/home/u/a b.wav", "plain file URL"},
      {"file://localhost/home/u/bad%zz.wav", "/home/u/bad%zz.wav", "bad escape kept"},
  };
  // Entities and percent escapes are both undone: %20 becomes a space and &apos; an apostrophe,
  // while %zz is no hex pair and comes through letter by letter.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(file_url::urlToPath(c.url), c.path);
  }
  // Mic pieces stand in the Premiere document beside the writer's own URLs,
  // in the same form (the drive's colon as it is).
  auto url = [](const char* path) { return std::get<std::string>(file_url::fcp7Url(path)); };
  // std::get throws if fcp7Url answers with anything but its string alternative, so that would end
  // the test here. The letter ä is two bytes in UTF-8, C3 A4, and each byte gets its own escape.
  EXPECT_EQ(url("/home/u/Day 1/ä.wav"), "file://localhost/home/u/Day%201/%C3%A4.wav");
  EXPECT_EQ(url("C:\\Shoot\\a.mov"), "file://localhost/C:/Shoot/a.mov");
  // The round trip does not give back the same text for a Windows path: backslashes become forward
  // slashes on the way out and stay so. Code that compares such paths has to expect the slash
  // form.
  EXPECT_EQ(file_url::urlToPath(url("C:\\Shoot\\a b.mov")), "C:/Shoot/a b.mov");
  // Reserved characters must survive the round trip whether or not the writer escapes them; only
  // the path that comes back is pinned here, not the URL in between.
  EXPECT_EQ(file_url::urlToPath(url("/tmp/x y/(1)'s;$&+,=:@.wav")), "/tmp/x y/(1)'s;$&+,=:@.wav");
}

// What readDocument makes of the shared shoot fixture. Cameras and recorders are lists of indexes
// into clips, and a clip leads to its file by fileId, so a path takes two lookups to reach.
TEST(MicSplitRead, DocumentClipsAndRates) {
  const std::string doc = micsplit_test::shootDocument("/m");
  const Document d = readDocument(doc);
  ASSERT_TRUE(d.fps);
  EXPECT_DOUBLE_EQ(*d.fps, 25);
  EXPECT_EQ(d.cameras.size(), 2u);
  ASSERT_EQ(d.recorders.size(), 1u);
  const ClipItem& rec = d.clips[d.recorders[0]];
  EXPECT_EQ(rec.id, "clip-t-a-3-c1");
  // The file table is read with at(), which throws on an id that no file element defined, so a
  // broken reference shows up as a failure instead of an empty path.
  EXPECT_EQ(d.files.at(rec.fileId).path, "/m/recorder.wav");
  EXPECT_TRUE(d.files.at(rec.fileId).audioOnly);
  EXPECT_EQ(d.clips[d.cameras[0]].name, "camA & co");

  // NTSC rate, and a rate block broken by another element is not the sequence's.
  std::string ntsc = doc;
  // find gives the first match, which is what ties this edit to the sequence's own rate. The
  // lengths 18 and 23 are those of the searched texts and must change with them; replace throws if
  // find came back with npos.
  ntsc.replace(ntsc.find("<ntsc>FALSE</ntsc>"), 18, "<ntsc>TRUE</ntsc>");
  ntsc.replace(ntsc.find("<timebase>25</timebase>"), 23, "<timebase>30</timebase>");
  // With the ntsc flag the timebase is scaled by 1000/1001: 30 * 1000 / 1001 = 29.97003.
  EXPECT_NEAR(*readDocument(ntsc).fps, 29.97003, 1e-5);
  const std::string noRate = micsplit_test::shootDocument("/m", false);
  // The clip items' own rate blocks follow the sequence start, so the first
  // one found there counts, as the layout reads it.
  EXPECT_TRUE(readDocument(noRate).fps.has_value());
  // With no rate block anywhere fps stays empty. Callers must test it before reading the value, as
  // there is no default rate.
  EXPECT_FALSE(readDocument("<xmeml><sequence><name>x</name></sequence></xmeml>").fps);
}

// The rate block here holds a timebase and no ntsc element, and the check answers that there is no
// sequence rate. The call itself still succeeds: the condition travels in the error field of the
// result, beside zero counts, not as a failure.
TEST(MicSplitRead, NoSequenceRateIsNotChecked) {
  const std::string doc = "<xmeml version=\"4\"><sequence><rate><timebase>25</timebase></rate></sequence></xmeml>";
  VerifyOptions v;
  auto c = verify(doc, v);
  ASSERT_TRUE(c.ok());
  // The whole text is compared, so key order, the plain 0 for maxErrMs and the presence of empty
  // lists are all part of what is pinned. Adding a field to the JSON means changing this line.
  EXPECT_EQ(toJsonText(toJson(*c)), R"({"checked":0,"unchecked":0,"maxErrMs":0,"bad":[],"pairs":[],"error":"NO_SEQUENCE_RATE"})");
  MicSplitReport report;
  report.error = "NO_SEQUENCE_RATE";
  EXPECT_EQ(toJsonText(toJson(report)), R"({"pieces":0,"measured":[],"skipped":[],"error":"NO_SEQUENCE_RATE"})");
}

// Frame counts to timecode text, including counts outside a single day and a drop flag at a rate
// that has no drop form.
TEST(MicSplitTimecode, FormatFrames) {
  struct Case {
    long long value;
    int rate;
    bool drop;
    std::string text;
  };
  // At 30 drop, two numbers are skipped each minute except every tenth, 108 an hour, so 108000 -
  // 108 = 107892 frames make one hour. Frame 1800 is the first one after a skip and reads ;02. At
  // 25 the drop flag has no effect: 1800 / 25 = 72 seconds, written with a colon. Counts wrap at
  // 24 hours both ways, so -1 is the last frame of the day.
  const Case cases[] = {
      {90000, 25, false, "01:00:00:00"},
      {107892, 30, true, "01:00:00;00"},
      {1800, 30, true, "00:01:00;02"},
      {-1, 25, false, "23:59:59:24"},
      {25 * 86400 + 3, 25, false, "00:00:00:03"},
      {1800, 25, true, "00:01:12:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(timecode::formatFrames(static_cast<double>(c.value), c.rate, c.drop), c.text);
  }
}

using micsplit_test::clipText;

// Describes a piece without writing a file, enough for the document side, which works from the
// description alone. The fixed key is what makes the file id in the expected XML predictable.
CutPiece cutPiece(const std::string& fileName, std::int64_t durationFrames) {
  CutPiece p;
  p.key = "0123456789abcdef";
  p.fileName = fileName;
  p.path = "/out/" + fileName;
  p.durationFrames = durationFrames;
  p.channels = 1;
  return p;
}

// One stretch of a recorder on the timeline, in frames. No camera means the stretch belongs to
// nobody; no piece means the recorder's own file plays there. The two are independent: a part with
// a camera and no piece is under a camera and still plays the recorder.
MicPart part(std::int64_t start, std::int64_t end, std::size_t slot = 0, std::optional<std::size_t> camera = {},
             double sourceStartSec = 0, std::optional<CutPiece> piece = {}) {
  MicPart p;
  p.start = start;
  p.end = end;
  p.slot = slot;
  p.camera = camera;
  p.sourceStartSec = sourceStartSec;
  p.piece = std::move(piece);
  return p;
}

// layoutInput turns the laid-out timeline into the clips the pass works on. Ids are carried over
// unchanged, since they are what ties a result back to the document.
TEST(MicSplitPremiere, TheLayoutsClipsAsThePassTakesThem) {
  Json input = micsplit_test::shootInput("/m");
  LayoutInput in = layoutInput(micsplit_test::shootLayout(input));
  EXPECT_DOUBLE_EQ(in.input.fps, 25);
  ASSERT_EQ(in.input.cameras.size(), 2u);
  ASSERT_EQ(in.input.recorders.size(), 1u);
  const MicClip& camA = in.input.cameras[0];
  EXPECT_EQ(camA.id, "clip-t-v-1");
  EXPECT_EQ(camA.path, "/m/camA.mov");
  // The camera clip lies at frames 100 to 525 and plays its file from frame 0; the later tests
  // build their parts on these same edges.
  EXPECT_EQ(std::make_tuple(camA.start, camA.end, camA.in), std::make_tuple(100, 525, 0));
  const MicClip& rec = in.input.recorders[0];
  EXPECT_EQ(rec.id, "clip-t-a-3-c1");
  EXPECT_EQ(rec.durationFrames, 1000);
  // An NTSC sequence counts in the rate the document states.
  input["fps"] = 29.97;
  // EXPECT_DOUBLE_EQ allows only a few units in the last place, so a plain 29.97 passed through
  // would fail: the rounded input has to become the exact fraction.
  EXPECT_DOUBLE_EQ(layoutInput(micsplit_test::shootLayout(input)).input.fps, 30000.0 / 1001.0);
}

// A cut piece under camA takes the recorder's place there: named for both,
// playing its own file whose timecode is the recorder's where the piece
// starts, linked both ways with the camera; the recorder's file is defined in
// full at its first use only.
TEST(MicSplitPremiere, APieceTakesTheRecordersPlaceUnderItsCamera) {
  const Json input = micsplit_test::shootInput("/m");
  const premiere_xml::Layout laid = micsplit_test::shootLayout(input);
  const LayoutInput in = layoutInput(laid);
  // Results are matched to the input's recorders by position, so this list needs one entry per
  // recorder even where nothing was cut.
  MicResult result;
  result.recorders.resize(1);
  result.recorders[0].slots = 1;
  // Three parts cover the recorder's 1000 frames without a gap. The middle piece starts 2.0 s into
  // the recorder, and its file is 427 frames long while its place is 425, so the clip's length and
  // the file's length can be told apart below.
  result.recorders[0].parts = {part(0, 100), part(100, 525, 0, 0, 2.0, cutPiece("Bob's \"take\"-cam-0123456789abcdef.wav", 427)),
                               part(525, 1000)};
  // The flag changes the timecode written for the piece's file and nothing else that is checked
  // here, so both settings share the remaining expectations.
  for (const bool matching : {false, true}) {
    SCOPED_TRACE(matching);
    // applyParts changes the layout it is given, so each round starts from a fresh copy.
    premiere_xml::Layout out = laid;
    applyParts(out, in, result, matching);
    // The rendered text is read back with readDocument, so writer and reader are checked against
    // each other; the raw text is searched only for what the reader does not show.
    const std::string xml = premiere_xml::render(out).xml;
    const Document d = readDocument(xml);
    ASSERT_EQ(d.recorders.size(), 3u);
    std::vector<std::string> ids;
    for (auto i : d.recorders) ids.push_back(d.clips[i].id);
    // The first part keeps the recorder's own clip id and the later ones add their number to it,
    // so references to the original id still find a clip.
    EXPECT_EQ(ids, (std::vector<std::string>{"clip-t-a-3-c1", "clip-t-a-3-c1-p1", "clip-t-a-3-c1-p2"}));
    const ClipItem& piece = d.clips[d.recorders[1]];
    EXPECT_EQ(piece.name, "recorder \xC2\xB7 camA & co");
    // A cut piece is a file of its own that begins at the cut, so its in point is 0 and its out
    // point 425, although it stands at 100 on the timeline. The two spare frames of the file stay
    // unused.
    EXPECT_EQ(std::make_tuple(*piece.start, *piece.end, *piece.in, *piece.out), std::make_tuple(100, 525, 0, 425));
    ASSERT_EQ(piece.fileId, "file-mic-0123456789abcdef");
    const FileDef& file = d.files.at(piece.fileId);
    EXPECT_EQ(file.path, "/out/Bob's \"take\"-cam-0123456789abcdef.wav");
    EXPECT_EQ(file.durationFrames, 427);
    // 90000 + 2 s at 25; with matching timecode one hour plus the timeline frame.
    const std::string fileText = micsplit_test::rawElement(xml, "<file id=\"" + piece.fileId + "\">", "</file>");
    // The fixture's recorder starts at frame 90000, one hour at 25. Two seconds in gives 90050;
    // the timeline frame 100 gives 90100, which reads 01:00:04:00.
    EXPECT_NE(fileText.find(matching ? "<frame>90100</frame>" : "<frame>90050</frame>"), std::string::npos);
    EXPECT_NE(fileText.find(matching ? "<string>01:00:04:00</string>" : "<string>01:00:02:00</string>"),
              std::string::npos);
    EXPECT_NE(fileText.find("<name>Bob&apos;s &quot;take&quot;-cam-0123456789abcdef.wav</name>"), std::string::npos);
    const ClipItem& tail = d.clips[d.recorders[2]];
    // The tail plays the recorder's file again, and as that clip starts at frame 0 with its in
    // point at 0, in equals start: 525. Restarting at 0 would put the wrong sound there.
    EXPECT_EQ(std::make_tuple(*tail.start, *tail.end, *tail.in), std::make_tuple(525, 1000, 525));
    // The recorder's file: in full in the first part, a reference in the last.
    EXPECT_NE(clipText(xml, "clip-t-a-3-c1").find("<file id=\"file-3\">"), std::string::npos);
    EXPECT_NE(clipText(xml, "clip-t-a-3-c1-p2").find("<file id=\"file-3\"/>"), std::string::npos);
    // Self links name the part's place; camera and piece name each other.
    EXPECT_NE(clipText(xml, "clip-t-a-3-c1-p2").find("<linkclipref>clip-t-a-3-c1-p2</linkclipref>\n\t\t\t\t\t\t\t"
                                                     "<mediatype>audio</mediatype>\n\t\t\t\t\t\t\t<trackindex>1"
                                                     "</trackindex>\n\t\t\t\t\t\t\t<clipindex>3</clipindex>"),
              std::string::npos);
    // The clip index counts along the track from 1, so the middle of three parts is 2. Splitting a
    // clip moves the index of all clips after it, which is why the links have to be written after
    // the split.
    const std::string link = "<link><linkclipref>clip-t-a-3-c1-p1</linkclipref><mediatype>audio</mediatype>"
                             "<trackindex>1</trackindex><clipindex>2</clipindex></link>";
    EXPECT_NE(clipText(xml, "clip-t-v-1").find(link), std::string::npos);
    EXPECT_NE(clipText(xml, "clip-t-a-3-c1-p1").find(link), std::string::npos);
    EXPECT_NE(clipText(xml, "clip-t-a-3-c1-p1").find("<linkclipref>clip-t-v-1</linkclipref>"), std::string::npos);
    // The second camera has no piece of its own, so no split id may appear in its links; the
    // searched prefix covers p1 and p2 alike.
    EXPECT_EQ(clipText(xml, "clip-t-v-2").find("clip-t-a-3-c1-p"), std::string::npos);
  }
  // No parts: the layout renders as it was.
  premiere_xml::Layout same = laid;
  MicResult none;
  none.recorders.resize(1);
  applyParts(same, in, none, false);
  // Compared as whole text against a rendering that never went through applyParts, so even a
  // change in order or spacing would show.
  EXPECT_EQ(premiere_xml::render(same).xml, micsplit_test::shootXml(input));
}

// Pieces of further slots go on tracks of their own after the last sound
// track; a slot whose pieces all failed to cut keeps its (empty) track, and
// links to the pieces after it name the track they are on.
TEST(MicSplitPremiere, FurtherSlotsGetTracksOfTheirOwn) {
  // The extra flag adds a third camera clip, which shows camA a second time.
  const Json input = micsplit_test::shootInput("/m", "recorder.wav", true);
  const premiere_xml::Layout laid = micsplit_test::shootLayout(input);
  const LayoutInput in = layoutInput(laid);
  ASSERT_EQ(in.input.cameras.size(), 3u);
  MicResult result;
  result.recorders.resize(1);
  // Slot 0 holds the recorder's own line, slot 1 has no parts at all and slot 2 has one. The count
  // comes from slots, not from the parts present, so slot 1 still takes up a track.
  result.recorders[0].slots = 3;
  result.recorders[0].parts = {part(0, 100), part(100, 525, 0, 0), part(525, 1000),
                               part(100, 525, 2, 2, 4.0, cutPiece("rec-cam-0123456789abcdef.wav", 427))};
  premiere_xml::Layout out = laid;
  applyParts(out, in, result, false);
  const std::string xml = premiere_xml::render(out).xml;
  // One existing track plus two for slots 1 and 2. Were the empty one dropped, the piece would
  // move to track 2 while its links say 3.
  ASSERT_EQ(out.audioTracks.size(), 3u);
  EXPECT_EQ(out.audioTracks[1].name, out.audioTracks[0].name);
  const std::string camera = in.input.cameras[2].id;  // camA again
  // On a further slot the id carries the slot, t2, and the numbering starts again at p0; there is
  // no original clip on that track whose bare id the first piece could keep.
  const std::string pieceId = "clip-t-a-3-c1-t2-p0";
  const std::string link = "<link><linkclipref>" + pieceId + "</linkclipref><mediatype>audio</mediatype>"
                           "<trackindex>3</trackindex><clipindex>1</clipindex></link>";
  EXPECT_NE(clipText(xml, camera).find(link), std::string::npos) << xml;
  EXPECT_NE(clipText(xml, pieceId).find(link), std::string::npos);
  // The keep piece under camA plays the recorder itself, named for both.
  const std::string keep = clipText(xml, "clip-t-a-3-c1-p1");
  // This part was given a camera but no cut piece, so it takes the joined name while its in point
  // stays the recorder's own frame 100 rather than 0.
  EXPECT_NE(keep.find("<name>recorder \xC2\xB7 camA &amp; co</name>"), std::string::npos);
  EXPECT_NE(keep.find("<in>100</in>"), std::string::npos);
}

// The seed makes runs repeatable with one standard library. The generator's numbers are fixed by
// the C++ standard but the method of normal_distribution is not, so checks built on this should
// allow a range and not name exact samples.
std::vector<double> noise(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::normal_distribution<double> d;
  std::vector<double> v(n);
  for (auto& x : v) x = d(gen);
  return v;
}

TEST(MicSplitLocate, FindsAFractionalOffset) {
  // Window: band-limited noise; excerpt: the same sound read 1234.4 samples in
  // (linear interpolation gives the fraction).
  auto w = noise(48000, 3);
  // A running mean of three samples takes off the highest frequencies, without which straight-line
  // reading between samples would distort the excerpt too much to match. The first two samples
  // stay 0 because the mean needs two before it.
  std::vector<double> smooth(w.size());
  for (std::size_t i = 2; i < w.size(); ++i) smooth[i] = (w[i] + w[i - 1] + w[i - 2]) / 3;
  const double at = 1234.4;
  std::vector<double> ex(20000);
  // The last position is 1234.4 + 19999, far below 48000, so reading k + 1 stays inside the
  // window.
  for (std::size_t i = 0; i < ex.size(); ++i) {
    const double pos = at + static_cast<double>(i);
    const auto k = static_cast<std::size_t>(pos);
    ex[i] = smooth[k] + (smooth[k + 1] - smooth[k]) * (pos - static_cast<double>(k));
  }
  auto r = locate(ex, smooth, 16000);
  ASSERT_TRUE(r);
  // The true offset is 1234.4 samples, so an answer rounded to whole samples, 1234, would be 0.4
  // off and fail the 0.15 allowed: the peak has to be refined between samples.
  EXPECT_NEAR(r->offsetSec * 16000, at, 0.15);
  EXPECT_GT(r->ratio, 20);
  EXPECT_GT(r->similarity, 0.9);

  EXPECT_FALSE(locate(std::vector<double>(100, 0.0), smooth, 16000)) << "silent excerpt";
  // A window one sample longer than the excerpt leaves only the offsets 0 and 1, and locate
  // answers with nothing instead of a guess.
  EXPECT_FALSE(locate(ex, std::span<const double>(smooth).first(ex.size() + 1), 16000))
      << "fewer than 3 offsets";
}

// Left and right are exact opposites, so averaging them would give zero throughout.
TEST(MicSplitAudio, MonoFoldsOppositePhaseToOneChannel) {
  std::vector<float> st;
  for (int i = 0; i < 1000; ++i) {
    const float v = static_cast<float>(std::sin(i * 0.1));
    st.push_back(v);
    st.push_back(-v);
  }
  auto m = toMono(st);
  double e = 0;
  for (double v : m) e += v * v;
  // A sine over 1000 samples has an energy near 500 when one channel is kept and 0 when the two
  // are summed; 100 separates the cases with room on both sides.
  EXPECT_GT(e, 100);
}

// The lead is the sound's start minus the picture's, in seconds: positive when the sound starts
// later. Without both starts, or with a gap beyond belief, it is 0.
TEST(MicSplitAudio, LeadReadsTextStartTimes) {
  struct Case {
    std::string json;
    // Counts among the audio streams only, from 0. In the listened-stream case 1 means the third
    // stream of the file, the one that starts at 0.5.
    std::optional<int> stream;
    double lead;
    const char* why;
    std::optional<double> exact = std::nullopt;  // when it differs from the lead
  };
  const Case cases[] = {
      {R"({"streams":[{"codec_type":"video","start_time":"0.000000"},{"codec_type":"audio","start_time":"0.021333"}]})",
       std::nullopt, 0.021333, "text start times"},
      {R"({"streams":[{"codec_type":"video","start_time":0.1},{"codec_type":"audio","start_time":0.05}]})",
       std::nullopt, -0.05, "numbers, sound first"},
      {R"({"streams":[{"codec_type":"video","start_time":"0"},{"codec_type":"audio","start_time":"0"},{"codec_type":"audio","start_time":"0.5"}]})",
       1, 0.5, "listened stream"},
      {R"({"streams":[{"codec_type":"video","start_time":"0"},{"codec_type":"audio","start_time":"0.0002"}]})",
       std::nullopt, 0, "below half a ms", 0.0002},
      {R"({"streams":[{"codec_type":"video","start_time":"1.4003"},{"codec_type":"audio","start_time":"1.4"}]})",
       std::nullopt, 0, "below half a ms, sound first", -0.0003},
      {R"({"streams":[{"codec_type":"video","start_time":"0"},{"codec_type":"audio","start_time":"6"}]})",
       std::nullopt, 0, "over 5 s"},
      {R"({"streams":[{"codec_type":"audio","start_time":"1"}]})", std::nullopt, 0, "no picture"},
      {"not json", std::nullopt, 0, "unreadable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // Unreadable output still gives a ProbeInfo that can be passed on, so the lead code needs no
    // separate error path.
    const envelope::ProbeInfo probe = envelope::parseProbeOutput(c.json, std::nullopt);
    EXPECT_NEAR(leadFromStreams(probe, c.stream), c.lead, 1e-9);
    // The extra argument asks for the lead without the half-millisecond cut-off: 0.0002 is 0 by
    // default and 0.0002 here. The limit for large gaps holds in both forms, so 6 s stays 0.
    EXPECT_NEAR(leadFromStreams(probe, c.stream, true), c.exact.value_or(c.lead), 1e-9);
  }
}

// Argument lists for decoding one excerpt. The order is part of the meaning: ffmpeg treats an
// option before -i as input seeking and the same option after it as output trimming.
TEST(MicSplitAudio, DecodeArguments) {
  auto p = decodeArguments("ffmpeg", "/m/a.wav", 12.5, 3, 16000, StreamLayout{1, {2, 2}}, 0);
  // The start of 12.5 s is split into a seek to 7.5 before the input and 5 more seconds decoded
  // and dropped after it, so the exact position does not rest on where the seek lands.
  const std::vector<std::string> want = {"ffmpeg", "-v", "error", "-nostdin", "-ss", "7.500000", "-i",
                                         "file:/m/a.wav", "-ss", "5.000000", "-map", "0:a:1", "-t",
                                         "3.000000", "-vn", "-ac", "2", "-ar", "16000", "-f", "f32le", "-"};
  EXPECT_EQ(p.argv, want);
  // Late sound in an MPEG stream read near its start: silence stands in.
  auto ts = decodeArguments("ffmpeg", "/m/a.MTS", 0.1, 2, 16000, std::nullopt, 0.3);
  // The sound starts at 0.3 s and the excerpt at 0.1 s, so 0.2 s is missing in front: 0.2 * 16000
  // = 3200 samples.
  EXPECT_EQ(ts.silenceSamples, 3200);
  EXPECT_NE(std::find(ts.argv.begin(), ts.argv.end(), "adelay=3200S:all=1"), ts.argv.end());
  // Early sound is read further in.
  auto early = decodeArguments("ffmpeg", "/m/a.mov", 1, 2, 16000, std::nullopt, -0.25);
  // The position in the sound is start minus lead: 1 - (-0.25) = 1.25 s.
  EXPECT_NE(std::find(early.argv.begin(), early.argv.end(), "1.250000"), early.argv.end());
  // One track heard alone, before the silence that stands in for late sound.
  auto track = decodeArguments("ffmpeg", "/m/a.MTS", 0.1, 2, 16000, std::nullopt, 0.3, Hearing{3});
  // Picking the track comes first in the filter chain and the delay second, and both output sides
  // carry the same track, so code that expects stereo needs no special case.
  EXPECT_NE(std::find(track.argv.begin(), track.argv.end(), "pan=stereo|c0=c3|c1=c3,adelay=3200S:all=1"),
            track.argv.end());
  // Every channel and the downmix of the listened stream, the silence after
  // them; the channels as they are (no -ac).
  auto every = decodeArguments("ffmpeg", "/m/a.MTS", 0.1, 2, 16000, StreamLayout{1, {2, 6}}, 0.3, Hearing{{}, true});
  const std::vector<std::string> graph = {
      "-filter_complex", "[0:a:1]aformat=channel_layouts=stereo[d];[0:a:1][d]amerge=inputs=2,adelay=3200S:all=1[o]",
      "-map", "[o]", "-t"};
  // std::search looks for the run of arguments in this exact order; finding them scattered would
  // not show that the map takes the graph's output [o].
  EXPECT_NE(std::search(every.argv.begin(), every.argv.end(), graph.begin(), graph.end()), every.argv.end());
  EXPECT_EQ(std::find(every.argv.begin(), every.argv.end(), "-ac"), every.argv.end());
  EXPECT_EQ(every.firstFrame, -3200);
}

// Decoding a whole file uses neither a seek nor a length. The absence of -t is also how the
// scripted runner further down tells a whole decode from an excerpt.
TEST(MicSplitAudio, WholeDecodeArguments) {
  const std::vector<std::string> listened = {"ffmpeg", "-v", "error", "-nostdin", "-i", "file:/m/a.mov", "-map",
                                             "0:a:1", "-vn", "-ac", "2", "-ar", "16000", "-f", "f32le", "-"};
  // Only a given layout adds -map; without one the choice of stream is left to ffmpeg, as the next
  // expectation shows.
  EXPECT_EQ(wholeDecodeArguments("ffmpeg", "/m/a.mov", 16000, StreamLayout{1, {2, 2}}), listened);
  const std::vector<std::string> plain = {"ffmpeg", "-v", "error", "-nostdin", "-i", "file:/m/a.wav",
                                          "-vn", "-ac", "2", "-ar", "16000", "-f", "f32le", "-"};
  EXPECT_EQ(wholeDecodeArguments("ffmpeg", "/m/a.wav", 16000, std::nullopt), plain);
  const std::vector<std::string> track = {"ffmpeg", "-v", "error", "-nostdin", "-i", "file:/m/a.wav", "-af",
                                          "pan=stereo|c0=c5|c1=c5", "-vn", "-ac", "2", "-ar", "16000", "-f",
                                          "f32le", "-"};
  EXPECT_EQ(wholeDecodeArguments("ffmpeg", "/m/a.wav", 16000, std::nullopt, Hearing{5}), track);
}

// Which track of a poly recorder is listened to, from its levels.
TEST(MicSplitTracks, ChoosesTheDownmixUnlessItLostTheSound) {
  // Each pair is the loud and the quiet level in dB, and -90 is the value the meter gives for
  // silence. The distance between the two tells speech from steady sound: 38 dB for speech, 1 for
  // the tone, 6 for the room.
  const TrackLevel silent{-90, -90}, speech{-22, -60}, quietSpeech{-48, -80}, tone{-12, -13}, room{-58, -64};
  struct Case {
    std::vector<TrackLevel> tracks;
    TrackLevel downmix;
    // Empty means listen to the downmix; otherwise the track's index from 0.
    std::optional<int> want;
    const char* why;
  };
  const Case cases[] = {
      {{speech, silent}, silent, std::nullopt, "stereo is never measured by track"},
      {{speech, silent, silent, silent, silent, silent}, {-36, -74}, std::nullopt,
       "a front track reaches the downmix: kept"},
      {{silent, silent, silent, speech, silent, silent}, silent, 3, "the left-out track alone holds the sound"},
      {{room, room, silent, speech, silent, silent}, {-64, -70}, 3, "a downmix of room tone, 36 dB under the speech"},
      {{tone, silent, silent, speech, silent, silent}, {-20, -21}, 3,
       "a downmix of a steady tone: the track whose sound comes and goes"},
      {{tone, silent, speech, silent}, {-20, -40}, std::nullopt, "speech and tone both in the downmix: kept"},
      {{silent, quietSpeech, silent, speech, silent, silent}, {-56, -86}, 3,
       "the louder speaking track, the downmix far under it"},
      {{silent, silent, silent, silent}, silent, std::nullopt, "nothing to hear anywhere: the downmix"},
      {{silent, tone, silent}, silent, 1, "only a steady track has sound: better than silence"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // Level alone does not decide. With the tone the downmix is at -20 and so louder than the
    // speech at -22, yet track 3 wins because the downmix moves by just 1 dB. Where the downmix
    // sits 14 dB under the speech but still rises and falls, it is kept.
    EXPECT_EQ(chooseTrack(ListenLevels{c.tracks, c.downmix}), c.want);
  }
}

// Block levels summarised from interleaved frames that arrive in odd chunks.
TEST(MicSplitTracks, MeterSummarisesEachChannelAndTheDownmix) {
  // Blocks of 400 frames at 8000 Hz are 50 ms. Frames are interleaved as the tracks followed by
  // the two downmix sides, so a frame here has 3 + 2 values.
  constexpr int kRate = 8000, kBlock = 400, kTracks = 3;
  std::vector<float> frames;
  for (int i = 0; i < 4 * kRate; ++i) {
    const double t = static_cast<double>(i) / kRate;
    // Track 1: bursts of a tone at -20 dB RMS, every other half second.
    const float burst = (i / (kRate / 2)) % 2 == 0 ? static_cast<float>(0.1 * std::sqrt(2) * std::sin(2 * M_PI * 440 * t)) : 0;
    const float dc = 0.25f;  // a constant offset is not sound
    // A sine of amplitude 0.5 has an RMS of 0.354, about -9 dB, the figure expected below for both
    // the loud and the quiet level, as the tone never pauses.
    const float tone = static_cast<float>(0.5 * std::sin(2 * M_PI * 1000 * t));
    for (float v : {dc, burst, tone, burst, -burst}) frames.push_back(v);  // downmix left and right cancel
  }
  TrackLevelMeter meter(kTracks, kBlock);
  // Only a view of the vector's memory: frames must not grow or go away while the meter is fed.
  const std::string_view bytes(reinterpret_cast<const char*>(frames.data()), frames.size() * sizeof(float));
  // 1001 is no multiple of 4 or of the 20-byte frame, so chunks end inside a sample and the meter
  // has to carry the rest over to the next call.
  for (std::size_t at = 0; at < bytes.size(); at += 1001) meter.append(bytes.substr(at, 1001));
  const ListenLevels l = meter.levels();
  ASSERT_EQ(l.tracks.size(), 3u);
  // The offset of 0.25 would read about -12 dB if a block's mean were not taken out first.
  EXPECT_EQ(l.tracks[0].loudDb, -90);
  EXPECT_NEAR(l.tracks[1].loudDb, -20, 1);
  EXPECT_EQ(l.tracks[1].quietDb, -90);
  EXPECT_NEAR(l.tracks[2].loudDb, -9, 1);
  EXPECT_NEAR(l.tracks[2].quietDb, -9, 1);
  // Left and right are exact opposites, so their sum is silence although each side alone has the
  // bursts. The downmix is judged as it sounds when folded to one channel.
  EXPECT_EQ(l.downmix.loudDb, -90);
  // The tone is 11 dB louder than the bursts and still loses, because it does not come and go; the
  // result of the meter goes straight into the choice without further scaling.
  EXPECT_EQ(chooseTrack(l), 1);
}

// What is heard window by window where the speaker changes track.
TEST(MicSplitTracks, PlansEachWindowOnTheTrackThatHoldsItsSound) {
  // half is a track that speaks for part of the file only: loud at times, silent at its quiet
  // level. crosstalk is the same voice 16 dB weaker, as a neighbouring microphone would pick it
  // up.
  const TrackLevel silent{-90, -90}, speech{-22, -60}, crosstalk{-38, -66}, half{-24, -90};
  struct Window {
    std::vector<TrackLevel> tracks;
    TrackLevel downmix;
  };
  struct Case {
    std::vector<TrackLevel> file;
    TrackLevel fileDownmix;
    std::vector<Window> windows;
    // The choice for the whole file, with empty for the downmix. The picks below use -1 for the
    // same thing, and the loop at the end of the test translates between the two.
    std::optional<int> track;
    std::vector<int> picks;  // empty: the file's choice throughout
    const char* why;
  };
  // Speech on track index 3 or on index 5 alone. In the cases below the downmix is silent for the
  // first and carries the second at -25.
  const std::vector<TrackLevel> onLfe = {silent, silent, silent, speech, silent, silent};
  const std::vector<TrackLevel> onSide = {silent, silent, silent, silent, silent, speech};
  const std::vector<TrackLevel> none(6, silent);
  const Case cases[] = {
      {onLfe, silent, {{onLfe, silent}, {onLfe, silent}}, 3, {}, "one track holds the scene throughout"},
      {{speech, silent}, silent, {{{speech, silent}, silent}, {{silent, speech}, silent}}, std::nullopt, {},
       "stereo is never planned by window"},
      {{silent, silent, silent, half, silent, half}, {-27, -90},
       {{onLfe, silent}, {onLfe, silent}, {onSide, {-25, -63}}, {onSide, {-25, -63}}},
       std::nullopt, {3, 3, -1, -1}, "the speaker moves off the downmix's tracks: that half on its own track"},
      {{silent, silent, silent, half, silent, half}, {-27, -90},
       {{onSide, {-25, -63}}, {none, silent}, {onLfe, silent}},
       std::nullopt, {-1, -1, 3}, "a window where no one speaks keeps the file's choice"},
      {{silent, half, silent, half, silent, silent}, silent,
       {{{silent, speech, silent, silent, silent, silent}, silent}, {onLfe, silent}},
       1, {1, 3}, "a silent downmix: track by track, whichever speaks"},
      {{silent, speech, silent, crosstalk, silent, silent}, silent,
       {{{silent, speech, silent, crosstalk, silent, silent}, silent},
        {{silent, crosstalk, silent, speech, silent, silent}, silent}},
       1, {}, "a track that still hears the speaker well is kept"},
      {none, silent, {{none, silent}, {none, silent}}, std::nullopt, {}, "nothing to hear anywhere: the downmix"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    std::vector<ListenLevels> windows;
    for (const Window& w : c.windows) windows.push_back(ListenLevels{w.tracks, w.downmix});
    // Both the file's levels and the window's are needed: the first give the choice to stay with,
    // the second the places where that choice loses the speaker. Crosstalk at -38 against speech
    // at -22 is not loss enough to switch.
    const TrackPlan plan = planTracks(ListenLevels{c.file, c.fileDownmix}, windows);
    EXPECT_EQ(plan.track, c.track);
    EXPECT_EQ(plan.windows, c.picks);
    // An empty list of picks is the only sign that the plan is uniform, so a plan whose windows
    // all agree must leave the list empty and not fill it with equal numbers.
    EXPECT_EQ(plan.varies(), !c.picks.empty());
    // Every window answers its pick, and past the end the last one.
    for (std::size_t w = 0; w < c.windows.size(); ++w)
      EXPECT_EQ(plan.at((static_cast<double>(w) + 0.5) * plan.windowSec),
                c.picks.empty() ? c.track.value_or(-1) : c.picks[w]);
  }
}

// The meter's windows and the picks of a plan, from the same frames: each
// window hears the track or the downmix its plan names, and only that.
TEST(MicSplitTracks, PicksWhatEachWindowHears) {
  // Four tracks and two downmix sides make six values a frame.
  constexpr int kRate = 8000, kBlock = 400, kTracks = 4;
  // Track 1 speaks (bursts) in the first second, track 3 in the second and
  // third; track 3 is left out of the downmix, which carries track 1 alone.
  std::vector<float> frames;
  for (int i = 0; i < 3 * kRate; ++i) {
    const double t = static_cast<double>(i) / kRate;
    // Bursts change every 1000 frames, an eighth of a second, so each one-second window holds both
    // loud and silent blocks and reads as speech, not as a steady tone.
    const float burst = (i / (kRate / 8)) % 2 == 0 ? static_cast<float>(0.2 * std::sin(2 * M_PI * 300 * t)) : 0;
    const float one = i < kRate ? burst : 0, three = i >= kRate ? burst : 0;
    for (float v : {0.0f, one, 0.0f, three, one, one}) frames.push_back(v);
  }
  // The third argument is the number of blocks per window: 8000 / 400 = 20 blocks, one second.
  // Three seconds of frames therefore close exactly three windows.
  TrackLevelMeter meter(kTracks, kBlock, kRate / kBlock);
  const std::string_view bytes(reinterpret_cast<const char*>(frames.data()), frames.size() * sizeof(float));
  for (std::size_t at = 0; at < bytes.size(); at += 999) meter.append(bytes.substr(at, 999));
  ASSERT_EQ(meter.windows().size(), 3u);
  auto plan = std::make_shared<const TrackPlan>(planTracks(meter.levels(), meter.windows()));
  // Over the whole file the downmix does contain speech, from track 1, so it stays the file's
  // choice; only the window picks show that the last two seconds are missing from it.
  EXPECT_EQ(plan->track, std::nullopt);
  EXPECT_EQ(plan->windows, (std::vector<int>{-1, 3, 3}));
  // From half a second in, in odd chunks: the downmix's two sides, then track 3 on both.
  TrackPicker picker(plan, kTracks, kRate, kRate / 2);
  const std::size_t frameBytes = (kTracks + 2) * sizeof(float);
  std::string picked;
  const std::string_view from = bytes.substr(kRate / 2 * frameBytes);
  for (std::size_t at = 0; at < from.size(); at += 1001) picked += picker.pick(from.substr(at, 1001));
  // 2.5 s at 8000 Hz is 20000 frames, each of two floats. The size is asserted before anything is
  // copied, as the comparison below depends on it.
  ASSERT_EQ(picked.size(), static_cast<std::size_t>(5 * kRate / 2) * 2 * sizeof(float));
  std::vector<float> stereo(picked.size() / sizeof(float));
  // The picked bytes are copied into real floats because a string's buffer may not be read through
  // a float pointer.
  std::memcpy(stereo.data(), picked.data(), picked.size());
  for (std::size_t i = 0; i < stereo.size() / 2; ++i) {
    // Steps back to the source frame in the file: i counts from the half second where the picking
    // began.
    const float* in = frames.data() + (i + kRate / 2) * (kTracks + 2);
    const bool first = i + kRate / 2 < kRate;
    // Exact equality holds because samples are passed through and not recomputed. Index 4 and 5
    // are the downmix sides, index 3 is the track that goes to both outputs. ASSERT stops at the
    // first wrong frame instead of printing thousands.
    ASSERT_EQ(stereo[2 * i], first ? in[4] : in[3]) << i;
    ASSERT_EQ(stereo[2 * i + 1], first ? in[5] : in[3]) << i;
  }
}

// Excerpt times are moved to the nearest sample of the held sound, so that a slice needs no
// resampling. The move is reported back, not hidden.
TEST(MicSplitAudio, SlicesFallOnTheHeldSampleGrid) {
  struct Case {
    double startSec, durationSec, leadSec;
    // Counted from the sound's own first sample, so negative values lie before it and stand for
    // silence.
    long long first, count;
    const char* why;
  };
  const Case cases[] = {
      {2.0, 1.0, 0, 32000, 16000, "on a sample"},
      {2.00003, 1.0, 0, 32000, 16000, "0.48 of a sample after one: that one"},
      {2.00004, 1.0, 0, 32001, 16000, "0.64 of a sample after one: the next"},
      {1.0, 2.0, 0.3, 11200, 32000, "sound 0.3 s after the picture"},
      {0.1, 2.0, 0.3, -3200, 32000, "before the sound starts"},
      {1.0, 2.0, -0.260996, 20176, 32000, "sound before the picture"},
      {3.0, 0.0, 0, 48000, 0, "nothing asked"},
      {3.0, 1.00003, 0, 48000, 16000, "a length rounds to whole samples"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // First is the rounded (start - lead) * rate. For a start of 1.0 and a lead of 0.3 that is 0.7
    // * 16000 = 11200; for a lead of -0.260996 it is 20175.94, so 20176.
    const SliceSpan span = sliceSpan(c.startSec, c.durationSec, 16000, c.leadSec);
    EXPECT_EQ(span.first, c.first);
    EXPECT_EQ(span.count, c.count);
    // The span states the time where it really begins. A request for 2.00004 s starts at sample
    // 32001, which is 2.0000625 s, and offsets measured in the slice must be added to that.
    EXPECT_NEAR(span.startSec, c.leadSec + static_cast<double>(c.first) / 16000, 1e-12);
    // Rounding can move the start by half a sample at most; the small extra allows for
    // floating-point error.
    EXPECT_LE(std::fabs(span.startSec - c.startSec) * 16000, 0.5 + 1e-9);
  }
}

// The stereo frames ffmpeg would write, fed in chunks that split frames.
std::string f32Bytes(const std::vector<float>& stereo) {
  return std::string(reinterpret_cast<const char*>(stereo.data()), stereo.size() * sizeof(float));
}

// The last chunk is simply shorter, as substr stops at the end of the data. Nothing marks the end
// of the stream, so what was appended is readable at once.
HeldSound heldFrom(const std::vector<float>& stereo, std::size_t chunkBytes) {
  HeldSound held;
  const std::string bytes = f32Bytes(stereo);
  for (std::size_t at = 0; at < bytes.size(); at += chunkBytes)
    held.append(std::string_view(bytes).substr(at, chunkBytes));
  return held;
}

// A slice taken from held sound must equal sample for sample what folding just that stretch gives,
// wherever it falls relative to block edges, the sound's start and its end.
TEST(MicSplitHeldSound, ASliceIsWhatADecodeOfJustThoseFramesGives) {
  std::mt19937 rng(5);
  std::normal_distribution<float> n;
  const std::size_t frames = HeldSound::kBlockFrames * 2 + 1234;  // over block edges
  // Builds a stereo signal whose right side is computed from the frame number and the left sample.
  // It draws from the shared generator, so the cases depend on the order in which they are built.
  auto make = [&](auto rightOf) {
    std::vector<float> st;
    for (std::size_t i = 0; i < frames; ++i) {
      const float l = n(rng);
      st.push_back(l);
      st.push_back(rightOf(i, l));
    }
    return st;
  };
  struct Case {
    const char* why;
    std::vector<float> stereo;
    int channels;
  };
  // The sides part 77 frames into the second block. By then a full block has been taken in as one
  // channel, so the holder must keep that start readable after it turns to two channels.
  const std::size_t parting = HeldSound::kBlockFrames + 77;
  const Case cases[] = {
      {"a mono source: both channels alike", make([](std::size_t, float l) { return l; }), 1},
      {"two channels", make([&](std::size_t, float l) { return 0.5f * l + n(rng); }), 2},
      {"opposite phase", make([](std::size_t, float l) { return -l; }), 2},
      {"alike, then parting", make([&](std::size_t i, float l) { return i < parting ? l : l + 0.01f; }), 2},
  };
  // Frames [first, first + count) of a decode of the whole, each sample as
  // it is held (a 16-bit float).
  auto reference = [](const std::vector<float>& st, long long first, long long count) {
    const long long total = static_cast<long long>(st.size() / 2);
    const auto held = [](float v) { return static_cast<float>(static_cast<HeldSound::Sample>(v)); };
    std::vector<float> part;
    // The two ends differ: frames before 0 are filled with zeros, while the end is cut off at the
    // total. A span starting 100 frames before the end gives 100 samples, and one starting at the
    // end gives none.
    for (long long f = first; f < std::min(first + count, total); ++f) {
      part.push_back(f < 0 ? 0.0f : held(st[2 * static_cast<std::size_t>(f)]));
      part.push_back(f < 0 ? 0.0f : held(st[2 * static_cast<std::size_t>(f) + 1]));
    }
    // The fold to mono is decided on the excerpt alone, so a stretch from before the sides part
    // counts as plain mono even in a two-channel sound.
    return toMono(part);
  };
  const long long spans[][2] = {{0, 16000},
                                {static_cast<long long>(HeldSound::kBlockFrames) - 500, 16000},
                                {static_cast<long long>(parting) - 300, 600},
                                {-700, 16000},            // silence first
                                {static_cast<long long>(frames) - 100, 16000},  // short
                                {static_cast<long long>(frames), 16000},        // empty
                                {-20000, 16000}};         // silence only
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // 65536 bytes hold whole frames of 8 bytes; 4093 is odd, so samples are split at nearly each
    // chunk edge. Both must give the same sound.
    for (std::size_t chunk : {std::size_t{65536}, std::size_t{4093}}) {
      const HeldSound held = heldFrom(c.stereo, chunk);
      ASSERT_EQ(held.frames(), frames);
      EXPECT_EQ(held.channels(), c.channels);
      for (const auto& span : spans) {
        SCOPED_TRACE(span[0]);
        // The vectors are compared exactly, which works because the reference rounds its samples
        // through the same held type first.
        EXPECT_EQ(held.mono(span[0], span[1]), reference(c.stereo, span[0], span[1]));
      }
    }
  }
  // One channel held is half the bytes of two.
  EXPECT_EQ(heldFrom(cases[0].stereo, 65536).bytes() * 2, heldFrom(cases[1].stereo, 65536).bytes());
}

// ffmpeg as the decoder meets it: failures that are the tool's own are
// errors, media that yields nothing is silence, a read that breaks off after
// some sound goes on excerpt by excerpt.
struct DecodeReply {
  bool started = true;
  int exitCode = 0, termSignal = 0;
  std::size_t frames = 0;  // stereo frames written
};

class ScriptedDecodes : public ProcessRunner {
 public:
  using Reply = DecodeReply;
  explicit ScriptedDecodes(Reply whole, Reply excerpt = {}) : whole_(whole), excerpt_(excerpt) {}
  ProcessResult run(const ProcessRequest& req) override {
    // A decode writes to standard output and so ends with "-". Whatever does not is answered with
    // a default result.
    if (req.argv.back() != "-") return ProcessResult{};  // the lead probe: nothing known
    // Only excerpt decodes carry a length, so a missing -t marks the whole read. The choice also
    // picks which counter goes up.
    const bool whole = std::find(req.argv.begin(), req.argv.end(), "-t") == req.argv.end();
    ++(whole ? wholeRuns : excerptRuns);
    const Reply& reply = whole ? whole_ : excerpt_;
    ProcessResult r;
    r.started = reply.started;
    r.startErrno = reply.started ? 0 : ENOENT;
    // A process ended by a signal has no exit code of its own, so -1 is reported whatever the
    // script says.
    r.exitCode = reply.termSignal ? -1 : reply.exitCode;
    r.termSignal = reply.termSignal;
    std::vector<float> st(reply.frames * 2);
    for (std::size_t i = 0; i < st.size(); ++i) st[i] = static_cast<float>(std::sin(0.01 * static_cast<double>(i)));
    // Serves both kinds of caller: streamed to the callback if there is one, otherwise collected
    // in the result. The sound goes out even when the run then reports failure, which is how a
    // broken-off read is played.
    if (req.onStdout) req.onStdout(f32Bytes(st));
    else r.out = f32Bytes(st);
    return r;
  }
  int wholeRuns = 0, excerptRuns = 0;

 private:
  Reply whole_, excerpt_;
};

TEST(MicSplitAudio, DecodeFailuresAreTheToolsOrSilence) {
  corvanite::testing::TempFolder tmp;
  const fs::path media = tmp.path() / "a.wav";
  std::ofstream(media) << "x";
  struct Case {
    const char* why;
    ScriptedDecodes::Reply whole, excerpt;
    std::string code;       // failure expected; empty: an excerpt
    std::size_t samples;    // excerpt length
    // Exact counts, as they show what the decoder remembers between the two excerpts and not just
    // what it returns.
    int wholeRuns, excerptRuns;  // after two excerpts
  };
  const Case cases[] = {
      {"ffmpeg missing", {false}, {}, "FFMPEG_MISSING", 0, 2, 0},
      {"ffmpeg killed", {true, -1, 9}, {}, "FFMPEG_FAILED", 0, 2, 0},
      {"unreadable media", {true, 1}, {}, "", 0, 1, 0},
      {"broken off after some sound", {true, 1, 0, 16000 * 5}, {true, 0, 0, 16000}, "", 16000, 1, 2},
      {"read whole", {true, 0, 0, 16000 * 5}, {}, "", 16000, 1, 0},
  };
  // A fresh runner and decoder for each case, since the decoder remembers what it learned about a
  // file.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    ScriptedDecodes runner(c.whole, c.excerpt);
    MediaDecoder decoder(runner, "ffmpeg");
    for (double at : {1.0, 2.0}) {
      auto got = decoder.decode(media.string(), at, 1.0, 16000, std::nullopt);
      // For the tool's own failures both excerpts must fail alike; continue skips only the sample
      // checks, and the run counts below still apply.
      if (!c.code.empty()) {
        ASSERT_FALSE(got.ok());
        EXPECT_EQ(got.failure().code, c.code);
        continue;
      }
      ASSERT_TRUE(got.ok());
      EXPECT_EQ(got->samples.size(), c.samples);
    }
    // A tool failure is not remembered, so the second excerpt tries the whole read again: 2 runs.
    // Media that gave nothing is remembered as silence: 1 run. After a broken-off read the whole
    // is not tried again and each excerpt gets its own decode, even where it lies inside the part
    // already read.
    EXPECT_EQ(runner.wholeRuns, c.wholeRuns);
    EXPECT_EQ(runner.excerptRuns, c.excerptRuns);
  }
}

// Recorders of known lengths as ffmpeg decodes them whole, in one go.
class LongRecorders : public ProcessRunner {
 public:
  explicit LongRecorders(std::map<std::string, std::size_t> frames) : frames_(std::move(frames)) {}
  ProcessResult run(const ProcessRequest& req) override {
    ProcessResult r;
    if (req.argv.back() != "-") return r;  // the lead probe: nothing known
    r.started = true;
    r.exitCode = 0;
    std::size_t frames = 0;
    // The decoder passes paths with a prefix in front, so a file is recognised by the end of an
    // argument. The slash keeps one name from matching the tail of another. A file not listed
    // gives zero frames.
    for (const auto& [name, n] : frames_)
      if (std::find_if(req.argv.begin(), req.argv.end(),
                       [&](const std::string& arg) { return arg.ends_with("/" + name); }) != req.argv.end())
        frames = n;
    std::vector<float> st(frames * 2);
    // Values run on across left and right, so the two sides differ and the sound is held as two
    // channels. Equal sides would halve its size and upset the budget sums below.
    for (std::size_t i = 0; i < st.size(); ++i) st[i] = static_cast<float>(std::sin(0.01 * static_cast<double>(i)));
    // Needs a request that takes its output through onStdout; there is no fallback to the result's
    // text here.
    req.onStdout(f32Bytes(st));
    return r;
  }

 private:
  std::map<std::string, std::size_t> frames_;
};

// Sound kept aside past the budget is let go one file after another until
// what is in memory fits: a recorder read after three others were kept aside
// pushes out as many of them as its own size asks, and every file still reads
// its own samples afterwards.
TEST(MicSplitAudio, KeptAsideSoundIsLetGoFileByFileUntilItFits) {
  corvanite::testing::TempFolder tmp;
  constexpr std::size_t kBlock = HeldSound::kBlockFrames;  // 256 KiB held as two channels
  struct Case {
    std::size_t lastBlocks;
    std::size_t letGo;  // of the three kept aside
  };
  // Against a budget of four blocks, with three files of one block kept aside: a last file of 2
  // makes 5, so one goes; 3 makes 6, so two go; 4 makes 7, so all three go. Letting everything go
  // at once would fail the first two cases.
  const Case cases[] = {{2, 1}, {3, 2}, {4, 3}};
  const std::size_t budget = 4 * kBlock * 2 * HeldSound::kSampleBytes;
  const auto noLayout = [](const std::string&) { return std::optional<StreamLayout>(); };
  // The measuring callback does nothing, as only the reading ahead matters here.
  const auto none = [](const Slices&) {};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lastBlocks);
    std::map<std::string, std::size_t> frames = {{"r1.wav", kBlock}, {"r2.wav", kBlock}, {"r3.wav", kBlock},
                                                 {"r4.wav", c.lastBlocks * kBlock}};
    for (const auto& [name, n] : frames) std::ofstream(tmp.path() / name) << name;
    LongRecorders runner(frames);
    MediaDecoder decoder(runner, "ffmpeg", {budget, 64u << 20, budget});
    const auto path = [&](const char* name) { return (tmp.path() / name).string(); };
    // Read ahead and handed back unbooked: kept aside, all three within the budget.
    measureAhead(decoder, kXcRate, noLayout, {{{path("r1.wav")}, none}, {{path("r2.wav")}, none}, {{path("r3.wav")}, none}},
                 1, budget);
    auto last = decoder.request(path("r4.wav"), 0, 1, kXcRate, std::nullopt);
    ASSERT_TRUE(last.ok());
    ASSERT_TRUE(last->whole);
    // The exact number matters in both directions: too few would break the budget, too many would
    // cost needless decodes later.
    EXPECT_EQ(decoder.counts().letGo, static_cast<int>(c.letGo));
    std::size_t inMemory = 0, files = 0;
    // Adds up what is really in memory, independently of the decoder's own counters, so a slip in
    // its bookkeeping would show.
    for (const auto& [key, sound] : decoder.lend()) {
      ASSERT_TRUE(sound);
      inMemory += sound->bytes();
      ++files;
    }
    EXPECT_LE(inMemory, budget);
    EXPECT_EQ(files, 1 + 3 - c.letGo);
    for (const char* name : {"r1.wav", "r2.wav", "r3.wav", "r4.wav"}) {
      SCOPED_TRACE(name);
      // The files let go are asked for again here, so they must come back through the runner with
      // the same one-second length as those still held.
      auto excerpt = decoder.decode(path(name), 1, 1, kXcRate, std::nullopt);
      ASSERT_TRUE(excerpt.ok());
      EXPECT_EQ(excerpt->samples.size(), static_cast<std::size_t>(kXcRate));
    }
  }
}

// The budget set from outside: whole MiB between the floor and the default,
// anything else leaves the default; a smaller budget keeps the default's shares.
TEST(MicSplitAudio, HeldSoundBudgetFromOutside) {
  // Among the refused texts, 17592186044464 is 2^44 + 48. Multiplied by 2^20 it would wrap around
  // in 64 bits to exactly 48 MiB, a value in range, so the limit has to be tested before the
  // multiplication.
  const std::size_t kMiB = 1u << 20;
  const struct {
    const char* text;
    std::optional<std::size_t> mib;
  } cases[] = {{"48", 48}, {"16", 16}, {"160", 160}, {"15", std::nullopt}, {"161", std::nullopt},
               {"0", std::nullopt}, {"", std::nullopt}, {"-48", std::nullopt}, {" 48", std::nullopt},
               {"48MB", std::nullopt}, {"48.5", std::nullopt}, {"abc", std::nullopt},
               {"99999999999999999999999", std::nullopt}, {"17592186044464", std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto bytes = heldSoundBudget(c.text);
    // Asserted so that the value is read only where both sides have one.
    ASSERT_EQ(bytes.has_value(), c.mib.has_value());
    if (bytes) {
      EXPECT_EQ(*bytes, *c.mib * kMiB);
    }
  }
  // Asking for the default budget must give back the default limits unchanged, so scaling may not
  // lose a byte to rounding there.
  const MediaDecoder::Limits standard, same = MediaDecoder::Limits::within(standard.keptBytes);
  EXPECT_EQ(same.keptBytes, standard.keptBytes);
  EXPECT_EQ(same.wholeFileBytes, standard.wholeFileBytes);
  EXPECT_EQ(same.rereadWholeBytes, standard.rereadWholeBytes);
  // At 16 MiB the whole-file limit comes out at half the budget and the limit for rereading at an
  // eighth.
  const auto small = MediaDecoder::Limits::within(16 * kMiB);
  EXPECT_EQ(small.keptBytes, 16 * kMiB);
  EXPECT_EQ(small.wholeFileBytes, 8 * kMiB);
  EXPECT_EQ(small.rereadWholeBytes, 2 * kMiB);
}

// How a piece is named and cut. The identity text gathers what determines the piece's content, the
// key is a short form of it, and the file name carries the key, so a changed request leads to a
// new name.
TEST(MicSplitPieces, NamesAndCutArguments) {
  const std::string id = pieceIdentity("/nonexistent/REC_01.WAV", 100, 2000, StreamLayout{2, {1, 1, 1}});
  // The question mark stands where details of the source file would go; this path does not exist,
  // so there are none.
  EXPECT_EQ(id.rfind("v12|/nonexistent/REC_01.WAV|?|", 0), 0u);
  // The last 12 characters hold the first sample, the length and the listened stream, index 2.
  EXPECT_EQ(id.substr(id.size() - 12), "|100|2000|a2");
  const std::string key = pieceKey(id);
  EXPECT_EQ(key.size(), 16u);
  EXPECT_EQ(pieceFileName("/x/REC_01.WAV", "0123456789abcdef"), "REC_01-cam-0123456789abcdef.wav");
  EXPECT_TRUE(isPieceTempName(pieceTempName("REC_01-cam-0123456789abcdef.wav", 4242)));
  // The ending alone is not enough: a stranger's .partial file must not be taken for one of ours,
  // as the sweep below deletes what this accepts.
  EXPECT_FALSE(isPieceTempName("notes.partial"));
  EXPECT_FALSE(isPieceTempName("take.tmp.wav"));

  CutRequest req{"ffmpeg", "/m/rec.wav", "/o/p.wav", 10 * 48000 + 7, 96000, 48000, std::nullopt};
  auto a = cutArguments(req, "/o/.p.partial");
  // The start, sample 480007, is reached by a seek of 5 s, which is 240000 samples, and an exact
  // trim from 240007. The end is 240007 + 96000 = 336007. Padding to the full length covers a
  // recorder that ends early.
  const std::vector<std::string> want = {
      "ffmpeg", "-v", "error", "-nostdin", "-y", "-progress", "pipe:1", "-stats_period", "5",
      "-ss", "5", "-i", "file:/m/rec.wav", "-af",
      "atrim=start_pts=240007:end_pts=336007,asetpts=PTS-STARTPTS,apad=whole_len=96000",
      "-c:a", "pcm_s24le", "-ar", "48000", "-rf64", "auto", "-f", "wav", "file:/o/.p.partial"};
  EXPECT_EQ(a, want);
  req.firstSample = -50;
  // A start 50 samples before the recorder gives 50 samples of silence and 95950 of sound,
  // together the 96000 asked. No seek is written, so the filter moves from position 14 to 12.
  EXPECT_EQ(cutArguments(req, "/o/t")[12],
            "atrim=start_pts=0:end_pts=95950,asetpts=PTS-STARTPTS,adelay=50S:all=1,apad=whole_len=96000");

  // A piece that follows a recorder clock running 120 ppm fast reads that much
  // more of the recorder, resampled back to the planned count; its name differs.
  req.firstSample = 10 * 48000 + 7;
  req.speed = 1.00012;
  // At this speed 96000 samples need 96011.52 of the recorder; 96076 are read, and the surplus is
  // trimmed after resampling. Going up to 960000 first lets a whole-number rate state the speed
  // finely: 960000 * 1.00012 = 960115.2, written as 960115. At 48000 the same rounding would be
  // twenty times coarser.
  EXPECT_EQ(cutArguments(req, "/o/t")[14],
            "atrim=start_pts=240007:end_pts=336083,asetpts=PTS-STARTPTS,aresample=960000,"
            "asetrate=960115,aresample=48000,atrim=end_sample=96000,apad=whole_len=96000");
  // Without the speed in the identity, a piece cut before the drift was known would be taken for
  // the corrected one.
  EXPECT_NE(pieceIdentity("/m/rec.wav", 7, 96000, std::nullopt, 1.00012),
            pieceIdentity("/m/rec.wav", 7, 96000, std::nullopt));
  EXPECT_EQ(pieceIdentity("/m/rec.wav", 7, 96000, std::nullopt, 1.00012).substr(0, 3), "v12");

  // The code is read from ffmpeg's messages, so both the spoken form and the error name have to be
  // recognised; all other text falls back to the general failure.
  EXPECT_EQ(cutFailureCode("av_interleaved_write_frame(): No space left on device"), "DISK_FULL");
  EXPECT_EQ(cutFailureCode("write failed: ENOSPC"), "DISK_FULL");
  EXPECT_EQ(cutFailureCode("Invalid data found"), "CUT_FAILED");
}

TEST(MicSplitPieces, SweepRemovesOnlyOwnStaleTemporaries) {
  const corvanite::testing::TempFolder temp;
  const fs::path& dir = temp.path();
  const std::vector<std::string> names = {
      ".REC-cam-0123456789abcdef.wav.77.partial",  // own, old: removed
      ".REC-cam-fedcba9876543210.wav.78.partial",  // own, fresh: kept
      "notes.partial", "take.tmp.wav", "REC-cam-0123456789abcdef.wav"};
  for (const auto& n : names) std::ofstream(dir / n) << "x";
  const time_t old = time(nullptr) - 3600;
  // All files but names[1] are made an hour old. The last three are thus old enough to go and can
  // only be kept because of their names, while names[1] can only be kept because of its age.
  for (const auto& n : {names[0], names[2], names[3], names[4]}) {
    struct utimbuf ut {old, old};
    utime((dir / n).c_str(), &ut);
  }
  sweepStaleTemporaries(dir);
  EXPECT_FALSE(fs::exists(dir / names[0]));
  for (std::size_t i = 1; i < names.size(); ++i) EXPECT_TRUE(fs::exists(dir / names[i])) << names[i];
}

// Runs the real ffmpeg from the search path, unlike the scripted decodes above, and stops at once
// if that fails.
TEST(MicSplitPieces, ShortWavIsNotComplete) {
  const corvanite::testing::TempFolder temp;
  const fs::path& dir = temp.path();
  const fs::path wav = dir / "p.wav";
  ASSERT_TRUE(systemProcessRunner()
                  .run(ProcessRequest{{"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "anoisesrc=d=1:r=48000",
                                       "-c:a", "pcm_s24le", "-rf64", "auto", "file:" + wav.string()},
                                      std::chrono::minutes(1)})
                  .succeeded());
  EXPECT_TRUE(pieceComplete(wav, 48000, 48000, 1));
  // The expected length is a hard minimum: one sample more than the file has makes it incomplete,
  // and so does a different rate.
  EXPECT_FALSE(pieceComplete(wav, 48001, 48000, 1));
  EXPECT_FALSE(pieceComplete(wav, 48000, 44100, 1));
  // Three bytes are one mono sample at 24 bits. The header still announces 48000, so reading the
  // header alone would pass this file.
  fs::resize_file(wav, fs::file_size(wav) - 3);
  EXPECT_FALSE(pieceComplete(wav, 48000, 48000, 1)) << "header says more than the file holds";
}

// inOrder runs items on several workers and hands the results over one at a time by index. Here 12
// items run on at most 4 workers.
TEST(MicSplitPool, ResultsAreTakenInOrderWhateverFinishesFirst) {
  // Later items finish first; what is taken still comes out in item order.
  std::vector<std::size_t> taken;
  std::atomic<int> running{0}, most{0};
  inOrder(
      12, 4,
      [&](std::size_t i) {
        most = std::max(most.load(), ++running);
        // Item 0 sleeps 12 ms and item 11 only 1 ms, so within a group of workers the later ones
        // tend to be ready first.
        std::this_thread::sleep_for(std::chrono::milliseconds(12 - static_cast<int>(i)));
        --running;
        return i * 10;
      },
      [&](std::size_t i, std::size_t& r) {
        EXPECT_EQ(r, i * 10);
        taken.push_back(i);
        return true;
      });
  EXPECT_EQ(taken, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
  EXPECT_LE(most.load(), 4);

  // Stopping takes nothing more; a failing item is thrown where it is taken.
  taken.clear();
  // The callback's return value says whether to go on. Item 2 is recorded before it answers false,
  // so it still counts as taken and 3 is the first one left out.
  inOrder(
      8, 3, [](std::size_t i) { return i; },
      [&](std::size_t i, std::size_t&) {
        taken.push_back(i);
        return i < 2;
      });
  EXPECT_EQ(taken, (std::vector<std::size_t>{0, 1, 2}));
  taken.clear();
  // Item 3 may fail on its worker before items 0 to 2 are taken, yet those must all be handed over
  // first and the error raised in the caller's thread at its turn.
  EXPECT_THROW(inOrder(
                   6, 2,
                   [](std::size_t i) {
                     if (i == 3) throw std::runtime_error("item 3");
                     return i;
                   },
                   [&](std::size_t i, std::size_t&) {
                     taken.push_back(i);
                     return true;
                   }),
               std::runtime_error);
  EXPECT_EQ(taken, (std::vector<std::size_t>{0, 1, 2}));
}

// Which audio stream of a source is listened to, put together from the inventory's stream list and
// the index chosen in the report.
TEST(MicSplitLookup, StreamLayoutsFromTheReports) {
  const Json inventory = parseJson(R"({"entries":[
    {"absolutePath":"/m/multi.mxf","audio":{"streams":[{"channels":2},{"channels":0.6},{}]}},
    {"absolutePath":"/m/one.mov","audio":{"streams":[{"channels":2}]}},
    {"absolutePath":"/m/bad.mxf","audio":{"streams":[{"channels":1},{"channels":1}]}}]})");
  const Json report = parseJson(R"({"audioStreamByPath":{"/m/multi.mxf":1,"/m/bad.mxf":5}})");
  auto lookup = streamLookup(corvanite::testing::inventoryEntries(inventory), corvanite::timeline::readCompletedReport(report));
  // The path is written differently from the inventory's, so the lookup has to normalise it before
  // comparing.
  auto multi = lookup("/m/./multi.mxf");
  ASSERT_TRUE(multi);
  EXPECT_EQ(multi->index, 1);
  // Channel counts of 0.6 and a missing count both become 1, so later code can rely on at least
  // one channel for each stream.
  EXPECT_EQ(multi->channels, (std::vector<int>{2, 1, 1}));
  // With a single stream there is nothing to choose, and no layout is given; decoding then leaves
  // out the stream mapping.
  EXPECT_FALSE(lookup("/m/one.mov"));
  // The report names stream 5 of a file that has two, and the index falls back to 0 instead of
  // pointing past the list.
  EXPECT_EQ(lookup("/m/bad.mxf")->index, 0);
  EXPECT_FALSE(lookup("/m/piece.wav"));
}

}  // namespace
