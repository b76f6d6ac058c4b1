// Reading, naming, timecode, locating and the small file checks, without media.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <random>
#include <stdexcept>
#include <thread>
#include <stdlib.h>
#include <utime.h>

#include "engine/base/process-runner.h"
#include "engine/export/mic-split/mic-split-audio.h"
#include "engine/export/file-url.h"
#include "engine/export/mic-split/mic-split-pieces.h"
#include "engine/export/mic-split/mic-split-pool.h"
#include "engine/export/mic-split/mic-split-read.h"
#include "engine/export/mic-split/mic-split-rewrite.h"
#include "engine/export/mic-split/mic-split.h"
#include "micsplit-fixture.h"
#include "tests/support/temp-folder.h"

namespace fs = std::filesystem;
using namespace corvanite;
using namespace corvanite::mic_split;

namespace {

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
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(file_url::urlToPath(c.url), c.path);
  }
  // Mic pieces stand in the Premiere document beside the writer's own URLs,
  // in the same form (the drive's colon as it is).
  auto url = [](const char* path) { return std::get<std::string>(file_url::fcp7Url(path)); };
  EXPECT_EQ(url("/home/u/Day 1/ä.wav"), "file://localhost/home/u/Day%201/%C3%A4.wav");
  EXPECT_EQ(url("C:\\Shoot\\a.mov"), "file://localhost/C:/Shoot/a.mov");
  EXPECT_EQ(file_url::urlToPath(url("C:\\Shoot\\a b.mov")), "C:/Shoot/a b.mov");
  EXPECT_EQ(file_url::urlToPath(url("/tmp/x y/(1)'s;$&+,=:@.wav")), "/tmp/x y/(1)'s;$&+,=:@.wav");
}

TEST(MicSplitRead, DocumentClipsAndRates) {
  const std::string doc = micsplit_test::shootDocument("/m");
  const Document d = readDocument(doc);
  ASSERT_TRUE(d.fps);
  EXPECT_DOUBLE_EQ(*d.fps, 25);
  EXPECT_EQ(d.cameras.size(), 2u);
  ASSERT_EQ(d.recorders.size(), 1u);
  const ClipItem& rec = d.clips[d.recorders[0]];
  EXPECT_EQ(rec.id, "clip-t-a-3-c1");
  EXPECT_EQ(d.files.at(rec.fileId).path, "/m/recorder.wav");
  EXPECT_TRUE(d.files.at(rec.fileId).audioOnly);
  EXPECT_EQ(d.clips[d.cameras[0]].name, "camA & co");

  // NTSC rate, and a rate block broken by another element is not the sequence's.
  std::string ntsc = doc;
  ntsc.replace(ntsc.find("<ntsc>FALSE</ntsc>"), 18, "<ntsc>TRUE</ntsc>");
  ntsc.replace(ntsc.find("<timebase>25</timebase>"), 23, "<timebase>30</timebase>");
  EXPECT_NEAR(*readDocument(ntsc).fps, 29.97003, 1e-5);
  const std::string noRate = micsplit_test::shootDocument("/m", false);
  // The clip items' own rate blocks follow the sequence start, so the first
  // one found there counts, as the layout reads it.
  EXPECT_TRUE(readDocument(noRate).fps.has_value());
  EXPECT_FALSE(readDocument("<xmeml><sequence><name>x</name></sequence></xmeml>").fps);
}

TEST(MicSplitRead, NoSequenceRateChangesNothing) {
  const std::string doc = "<xmeml version=\"4\"><sequence><rate><timebase>25</timebase></rate></sequence></xmeml>";
  SplitOptions o;
  o.ffmpeg = "ffmpeg";
  o.outDir = "/nonexistent/never-made";
  auto r = split(doc, o);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->xml, doc);
  EXPECT_EQ(r->report.error, "NO_SEQUENCE_RATE");
  EXPECT_EQ(toJsonText(toJson(r->report)), R"({"pieces":0,"measured":[],"skipped":[],"error":"NO_SEQUENCE_RATE"})");
  VerifyOptions v;
  auto c = verify(doc, v);
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(toJsonText(toJson(*c)), R"({"checked":0,"unchecked":0,"maxErrMs":0,"bad":[],"pairs":[],"error":"NO_SEQUENCE_RATE"})");
}

TEST(MicSplitTimecode, FormatFrames) {
  struct Case {
    long long value;
    int rate;
    bool drop;
    std::string text;
  };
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
    EXPECT_EQ(formatFrames(c.value, c.rate, c.drop), c.text);
  }
}

TEST(MicSplitRewrite, PieceDefinitionTimecodeAndNames) {
  const std::string def = micsplit_test::fileDef("file-3", "/m/rec & co.wav", false, 1000, 2);
  PieceDefinition p;
  p.key = "0123456789abcdef";
  p.fileName = "rec & co-cam-0123456789abcdef.wav";
  p.path = "/out/rec & co-cam-0123456789abcdef.wav";
  p.durationFrames = 427;
  p.channels = 1;
  p.sourceStartSec = 4.0;
  p.partStartFrame = 100;
  const std::string out = pieceFileDefinition(def, p);
  EXPECT_EQ(attributeAt(out, 0, "id"), "file-mic-0123456789abcdef");
  EXPECT_EQ(firstValue(out, "name"), "rec &amp; co-cam-0123456789abcdef.wav");
  EXPECT_EQ(firstValue(out, "duration"), "427");
  EXPECT_EQ(firstValue(out, "channelcount"), "1");
  EXPECT_EQ(firstValue(out, "frame"), "90100");  // 90000 + 4 s at 25
  EXPECT_EQ(firstValue(out, "string"), "01:00:04:00");
  EXPECT_EQ(file_url::urlToPath(*firstValue(out, "pathurl")), p.path);
  p.matchingTimecode = true;
  EXPECT_EQ(firstValue(pieceFileDefinition(def, p), "frame"), "90100");  // 3600 x 25 + 100
  // Escaped as the Premiere writer escapes every other name of the document.
  p.fileName = "Bob's \"take\"-cam-0123456789abcdef.wav";
  EXPECT_EQ(firstValue(pieceFileDefinition(def, p), "name"), "Bob&apos;s &quot;take&quot;-cam-0123456789abcdef.wav");
}

TEST(MicSplitRewrite, FirstUseOfAFileIsItsDefinition) {
  std::map<std::string, FileDef> defs;
  defs["f"] = FileDef{"f", "/a", true, 48000, 10, {}, "<file id=\"f\"><name>a</name></file>"};
  const std::string text = "<a><file id=\"f\"/></a><b><file id=\"f\"><name>a</name></file></b>";
  EXPECT_EQ(normaliseFileDefinitions(text, defs),
            "<a><file id=\"f\"><name>a</name></file></a><b><file id=\"f\"/></b>");
}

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
  std::vector<double> smooth(w.size());
  for (std::size_t i = 2; i < w.size(); ++i) smooth[i] = (w[i] + w[i - 1] + w[i - 2]) / 3;
  const double at = 1234.4;
  std::vector<double> ex(20000);
  for (std::size_t i = 0; i < ex.size(); ++i) {
    const double pos = at + static_cast<double>(i);
    const auto k = static_cast<std::size_t>(pos);
    ex[i] = smooth[k] + (smooth[k + 1] - smooth[k]) * (pos - static_cast<double>(k));
  }
  auto r = locate(ex, smooth, 16000);
  ASSERT_TRUE(r);
  EXPECT_NEAR(r->offsetSec * 16000, at, 0.15);
  EXPECT_GT(r->ratio, 20);
  EXPECT_GT(r->similarity, 0.9);

  EXPECT_FALSE(locate(std::vector<double>(100, 0.0), smooth, 16000)) << "silent excerpt";
  EXPECT_FALSE(locate(ex, std::span<const double>(smooth).first(ex.size() + 1), 16000))
      << "fewer than 3 offsets";
}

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
  EXPECT_GT(e, 100);
}

TEST(MicSplitAudio, LeadReadsTextStartTimes) {
  struct Case {
    std::string json;
    std::optional<int> stream;
    double lead;
    const char* why;
  };
  const Case cases[] = {
      {R"({"streams":[{"codec_type":"video","start_time":"0.000000"},{"codec_type":"audio","start_time":"0.021333"}]})",
       std::nullopt, 0.021333, "text start times"},
      {R"({"streams":[{"codec_type":"video","start_time":0.1},{"codec_type":"audio","start_time":0.05}]})",
       std::nullopt, -0.05, "numbers, sound first"},
      {R"({"streams":[{"codec_type":"video","start_time":"0"},{"codec_type":"audio","start_time":"0"},{"codec_type":"audio","start_time":"0.5"}]})",
       1, 0.5, "listened stream"},
      {R"({"streams":[{"codec_type":"video","start_time":"0"},{"codec_type":"audio","start_time":"0.0002"}]})",
       std::nullopt, 0, "below half a ms"},
      {R"({"streams":[{"codec_type":"audio","start_time":"1"}]})", std::nullopt, 0, "no picture"},
      {"not json", std::nullopt, 0, "unreadable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_NEAR(leadFromStreams(c.json, c.stream), c.lead, 1e-9);
  }
}

TEST(MicSplitAudio, DecodeArguments) {
  auto p = decodeArguments("ffmpeg", "/m/a.wav", 12.5, 3, 16000, StreamLayout{1, {2, 2}}, 0);
  const std::vector<std::string> want = {"ffmpeg", "-v", "error", "-nostdin", "-ss", "7.500000", "-i",
                                         "file:/m/a.wav", "-ss", "5.000000", "-map", "0:a:1", "-t",
                                         "3.000000", "-vn", "-ac", "2", "-ar", "16000", "-f", "f32le", "-"};
  EXPECT_EQ(p.argv, want);
  // Late sound in an MPEG stream read near its start: silence stands in.
  auto ts = decodeArguments("ffmpeg", "/m/a.MTS", 0.1, 2, 16000, std::nullopt, 0.3);
  EXPECT_EQ(ts.silenceSamples, 3200);
  EXPECT_NE(std::find(ts.argv.begin(), ts.argv.end(), "adelay=3200S:all=1"), ts.argv.end());
  // Early sound is read further in.
  auto early = decodeArguments("ffmpeg", "/m/a.mov", 1, 2, 16000, std::nullopt, -0.25);
  EXPECT_NE(std::find(early.argv.begin(), early.argv.end(), "1.250000"), early.argv.end());
}

TEST(MicSplitPieces, NamesAndCutArguments) {
  const std::string id = pieceIdentity("/nonexistent/REC_01.WAV", 100, 2000, StreamLayout{2, {1, 1, 1}});
  EXPECT_EQ(id.rfind("v12|/nonexistent/REC_01.WAV|?|", 0), 0u);
  EXPECT_EQ(id.substr(id.size() - 12), "|100|2000|a2");
  const std::string key = pieceKey(id);
  EXPECT_EQ(key.size(), 16u);
  EXPECT_EQ(pieceFileName("/x/REC_01.WAV", "0123456789abcdef"), "REC_01-cam-0123456789abcdef.wav");
  EXPECT_TRUE(isPieceTempName(pieceTempName("REC_01-cam-0123456789abcdef.wav", 4242)));
  EXPECT_FALSE(isPieceTempName("notes.partial"));
  EXPECT_FALSE(isPieceTempName("take.tmp.wav"));

  CutRequest req{"ffmpeg", "/m/rec.wav", "/o/p.wav", 10 * 48000 + 7, 96000, 48000, std::nullopt};
  auto a = cutArguments(req, "/o/.p.partial");
  const std::vector<std::string> want = {
      "ffmpeg", "-v", "error", "-nostdin", "-y", "-ss", "5", "-i", "file:/m/rec.wav", "-af",
      "atrim=start_pts=240007:end_pts=336007,asetpts=PTS-STARTPTS,apad=whole_len=96000",
      "-c:a", "pcm_s24le", "-ar", "48000", "-rf64", "auto", "-f", "wav", "file:/o/.p.partial"};
  EXPECT_EQ(a, want);
  req.firstSample = -50;
  EXPECT_EQ(cutArguments(req, "/o/t")[8],
            "atrim=start_pts=0:end_pts=95950,asetpts=PTS-STARTPTS,adelay=50S:all=1,apad=whole_len=96000");

  // A piece that follows a recorder clock running 120 ppm fast reads that much
  // more of the recorder, resampled back to the planned count; its name differs.
  req.firstSample = 10 * 48000 + 7;
  req.speed = 1.00012;
  EXPECT_EQ(cutArguments(req, "/o/t")[10],
            "atrim=start_pts=240007:end_pts=336083,asetpts=PTS-STARTPTS,aresample=960000,"
            "asetrate=960115,aresample=48000,atrim=end_sample=96000,apad=whole_len=96000");
  EXPECT_NE(pieceIdentity("/m/rec.wav", 7, 96000, std::nullopt, 1.00012),
            pieceIdentity("/m/rec.wav", 7, 96000, std::nullopt));
  EXPECT_EQ(pieceIdentity("/m/rec.wav", 7, 96000, std::nullopt, 1.00012).substr(0, 3), "v12");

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
  for (const auto& n : {names[0], names[2], names[3], names[4]}) {
    struct utimbuf ut {old, old};
    utime((dir / n).c_str(), &ut);
  }
  sweepStaleTemporaries(dir);
  EXPECT_FALSE(fs::exists(dir / names[0]));
  for (std::size_t i = 1; i < names.size(); ++i) EXPECT_TRUE(fs::exists(dir / names[i])) << names[i];
}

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
  EXPECT_FALSE(pieceComplete(wav, 48001, 48000, 1));
  EXPECT_FALSE(pieceComplete(wav, 48000, 44100, 1));
  fs::resize_file(wav, fs::file_size(wav) - 3);
  EXPECT_FALSE(pieceComplete(wav, 48000, 48000, 1)) << "header says more than the file holds";
}

TEST(MicSplitPool, ResultsAreTakenInOrderWhateverFinishesFirst) {
  // Later items finish first; what is taken still comes out in item order.
  std::vector<std::size_t> taken;
  std::atomic<int> running{0}, most{0};
  inOrder(
      12, 4,
      [&](std::size_t i) {
        most = std::max(most.load(), ++running);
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
  inOrder(
      8, 3, [](std::size_t i) { return i; },
      [&](std::size_t i, std::size_t&) {
        taken.push_back(i);
        return i < 2;
      });
  EXPECT_EQ(taken, (std::vector<std::size_t>{0, 1, 2}));
  taken.clear();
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

TEST(MicSplitLookup, StreamLayoutsFromTheReports) {
  const Json inventory = parseJson(R"({"entries":[
    {"absolutePath":"/m/multi.mxf","audio":{"streams":[{"channels":2},{"channels":0.6},{}]}},
    {"absolutePath":"/m/one.mov","audio":{"streams":[{"channels":2}]}},
    {"absolutePath":"/m/bad.mxf","audio":{"streams":[{"channels":1},{"channels":1}]}}]})");
  const Json report = parseJson(R"({"audioStreamByPath":{"/m/multi.mxf":1,"/m/bad.mxf":5}})");
  auto lookup = streamLookup(inventory, report);
  auto multi = lookup("/m/./multi.mxf");
  ASSERT_TRUE(multi);
  EXPECT_EQ(multi->index, 1);
  EXPECT_EQ(multi->channels, (std::vector<int>{2, 1, 1}));
  EXPECT_FALSE(lookup("/m/one.mov"));
  EXPECT_EQ(lookup("/m/bad.mxf")->index, 0);
  EXPECT_FALSE(lookup("/m/piece.wav"));
}

}  // namespace
