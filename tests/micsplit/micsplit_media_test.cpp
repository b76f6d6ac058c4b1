// The mic pass and the sync check on generated media with a known truth.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <nlohmann/json.hpp>
#include <stdlib.h>

#include "engine/base/atomic-file.h"
#include "engine/base/process-runner.h"
#include "engine/base/ordered-pool.h"
#include "engine/export/mic-split/pieces/mic-split-pieces.h"
#include "engine/export/mic-split/hearing/mic-split-prepare.h"
#include "engine/export/mic-split/check/mic-split-read.h"
#include "engine/export/mic-split/hearing/mic-split-piece-read.h"
#include "engine/export/mic-split/mic-split.h"
#include "engine/media/folder-ingest.h"
#include "engine/media/probe-memo.h"
#include "micsplit-fixture.h"
#include "tests/support/temp-folder.h"

namespace fs = std::filesystem;
using namespace corvanite;
using namespace corvanite::mic_split;
using micsplit_test::fixtureDir;
using micsplit_test::shootInput;
using micsplit_test::shootXml;
using micsplit_test::splitShoot;

namespace {

using corvanite::testing::TempFolder;

nlohmann::json truth() {
  std::ifstream in(fixtureDir() / "truth.json");
  return nlohmann::json::parse(in);
}

SplitOptions splitOptions(const fs::path& outDir, ProcessRunner* runner = nullptr) {
  SplitOptions o;
  o.ffmpeg = "ffmpeg";
  o.outDir = outDir;
  o.runner = runner;
  return o;
}

std::vector<fs::path> pieceFiles(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().extension() == ".wav") out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

// Real processes, except that every cut (the first `failCuts` of them) ends
// as ffmpeg does on a full disk.
class FullDiskRunner : public ProcessRunner {
 public:
  explicit FullDiskRunner(int failCuts) : failCuts_(failCuts) {}
  ProcessResult run(const ProcessRequest& req) override {
    bool cut = std::find(req.argv.begin(), req.argv.end(), "pcm_s24le") != req.argv.end();
    cuts += cut ? 1 : 0;
    if (cut && failCuts_-- > 0) {
      ProcessResult r;
      r.started = true;
      r.exitCode = 1;
      r.err = "[out#0] Error writing trailer: No space left on device\n";
      return r;
    }
    return systemProcessRunner().run(req);
  }
  int cuts = 0;

 private:
  int failCuts_;
};

// Pieces written in-process whose first file finds the disk full.
PieceWrite firstPieceFindsTheDiskFull() {
  return [first = std::make_shared<fs::path>()](AtomicFile& file, std::string_view bytes) -> std::optional<Failure> {
    if (first->empty()) *first = file.tempPath();
    if (file.tempPath() == *first) return Failure{"ENOSPC", "write: No space left on device"};
    return file.write(bytes);
  };
}

// The check of a document the pass wrote for the shoot: both cameras checked
// against their pieces, none off.
// `decoder`: the export's own check, through the decoder its pass used.
void expectBothCamerasCheckedClean(const std::string& xml, MediaDecoder* decoder = nullptr) {
  VerifyOptions v;
  v.ffmpeg = "ffmpeg";
  v.decoder = decoder;
  auto check = verify(xml, v);
  ASSERT_TRUE(check.ok());
  EXPECT_EQ(check->checked, 2) << toJsonText(toJson(*check));
  EXPECT_EQ(check->unchecked, 0);
  EXPECT_TRUE(check->bad.empty()) << toJsonText(toJson(*check));
  EXPECT_LE(check->maxErrMs, 2.0);
}

// The export's own check of `xml`, on the decoder the pass used.
auto verifyWith(MediaDecoder& decoder, const std::string& xml) {
  VerifyOptions v;
  v.ffmpeg = "ffmpeg";
  v.decoder = &decoder;
  return verify(xml, v);
}

// The shoot with `poly` as its recorder split with `decoder`: both pieces
// made, every track kept, and both read back clean by a check of its own and
// by the export's decoder.
void splitPolyAndCheck(const fs::path& poly, MediaDecoder& decoder, const fs::path& outDir) {
  SplitOptions o = splitOptions(outDir);
  o.decoder = &decoder;
  auto r = splitShoot(shootInput(fixtureDir(), poly.string()), o);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->report.pieces, 2);
  EXPECT_EQ(r->report.measured.size(), 4u) << toJsonText(toJson(r->report));
  EXPECT_EQ(decoder.counts().levelReads, 1);
  for (const fs::path& piece : pieceFiles(o.outDir)) EXPECT_EQ(readWavInfo(piece)->channels, 6);

  expectBothCamerasCheckedClean(r->xml);
  auto check = verifyWith(decoder, r->xml);
  ASSERT_TRUE(check.ok());
  EXPECT_EQ(check->checked, 2);
  EXPECT_EQ(check->unchecked, 0);
  EXPECT_TRUE(check->bad.empty()) << toJsonText(toJson(*check));
  EXPECT_LE(check->maxErrMs, 1.0);
}

class MicSplitMedia : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(fixtureDir() / "truth.json")) << "fixture missing: " << fixtureDir();
  }
};

TEST_F(MicSplitMedia, MeasuresCutsAndPassesTheCheck) {
  TempFolder tmp;
  const auto t = truth();
  const Json doc = shootInput(fixtureDir());
  int measureCalls = 0, progressCalls = 0;
  SplitOptions o = splitOptions(tmp.path() / "export_mic");
  o.onMeasure = [&](int n, int total) { EXPECT_EQ(n, measureCalls++); EXPECT_EQ(total, 1); };
  o.onProgress = [&](int n, int total) { EXPECT_EQ(n, ++progressCalls); EXPECT_EQ(total, 2); };
  auto r = splitShoot(doc, o);
  ASSERT_TRUE(r.ok()) << r.failure().code << " " << r.failure().detail;
  const MicSplitReport& rep = r->report;
  EXPECT_EQ(rep.pieces, 2);
  // Each camera is measured near its head and near its tail.
  ASSERT_EQ(rep.measured.size(), 4u) << toJsonText(toJson(rep));
  EXPECT_TRUE(rep.skipped.empty());
  EXPECT_TRUE(rep.failed.empty());
  EXPECT_EQ(rep.measured[0].camera, "clip-t-v-1");
  EXPECT_NEAR(rep.measured[0].errMs, t["camA"]["errMs"].get<double>(), 0.3);
  EXPECT_NEAR(rep.measured[1].errMs, t["camA"]["errMs"].get<double>(), 0.3);
  EXPECT_NEAR(rep.measured[2].errMs, t["camB"]["errMs"].get<double>(), 0.3);
  EXPECT_GE(rep.measured[0].ratio, 20);

  // Every piece holds the planned count: (frames + 2) / fps x rate samples.
  auto pieces = pieceFiles(o.outDir);
  ASSERT_EQ(pieces.size(), 2u);
  std::vector<std::uint64_t> counts;
  for (const auto& p : pieces) {
    auto info = readWavInfo(p);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->bitsPerSample, 24);
    EXPECT_EQ(info->channels, 1);
    counts.push_back(info->dataBytes / 3);
  }
  std::sort(counts.begin(), counts.end());
  EXPECT_EQ(counts, (std::vector<std::uint64_t>{352 * 48000 / 25, 427 * 48000 / 25}));

  // The recorder is now original, piece, original, piece, original.
  const Document out = readDocument(r->xml);
  ASSERT_EQ(out.recorders.size(), 5u);
  std::vector<std::string> ids;
  for (auto i : out.recorders) ids.push_back(out.clips[i].id);
  EXPECT_EQ(ids, (std::vector<std::string>{"clip-t-a-3-c1", "clip-t-a-3-c1-p1", "clip-t-a-3-c1-p2",
                                            "clip-t-a-3-c1-p3", "clip-t-a-3-c1-p4"}));
  const ClipItem& pieceA = out.clips[out.recorders[1]];
  EXPECT_EQ(*pieceA.start, 100);
  EXPECT_EQ(*pieceA.end, 525);
  EXPECT_EQ(*pieceA.in, 0);
  EXPECT_EQ(out.files.at(pieceA.fileId).durationFrames, 427);
  const ClipItem& tail = out.clips[out.recorders[4]];
  EXPECT_EQ(*tail.start, 950);
  EXPECT_EQ(*tail.in, 950);
  // Every file id is defined in full once, at its first use.
  EXPECT_EQ(out.files.count("file-3"), 1u);
  // Self links carry the clip's position in its track.
  EXPECT_NE(r->xml.find("<linkclipref>clip-t-a-3-c1-p4</linkclipref>\n\t\t\t\t\t\t\t<mediatype>audio</mediatype>\n"
                        "\t\t\t\t\t\t\t<trackindex>1</trackindex>\n\t\t\t\t\t\t\t<clipindex>5</clipindex>"),
            std::string::npos);

  expectBothCamerasCheckedClean(r->xml);

  // The document before the pass: both cameras off by their injected error.
  VerifyOptions v;
  v.ffmpeg = "ffmpeg";
  auto before = verify(shootXml(doc), v);
  ASSERT_TRUE(before.ok());
  ASSERT_EQ(before->bad.size(), 2u) << toJsonText(toJson(*before));
  EXPECT_EQ(before->bad[0].camera, "camA & co");
  EXPECT_NEAR(before->bad[1].errMs, t["camB"]["errMs"].get<double>(), 0.3);
}

// A second camera rolling over the same stretch of the recorder gets a piece
// of its own on a track of its own, linked to its picture, and the check
// holds every camera to its own piece at the head and the tail.
TEST_F(MicSplitMedia, CamerasRollingTogetherEachGetTheirOwnPiece) {
  TempFolder tmp;
  auto r = splitShoot(shootInput(fixtureDir(), "recorder.wav", true), splitOptions(tmp.path() / "mic"));
  ASSERT_TRUE(r.ok()) << r.failure().detail;
  EXPECT_EQ(r->report.pieces, 3) << toJsonText(toJson(r->report));

  const Document out = readDocument(r->xml);
  std::map<std::string, const ClipItem*> byName;
  for (auto i : out.recorders) byName[out.clips[i].name] = &out.clips[i];
  ASSERT_TRUE(byName.count("recorder \xC2\xB7 camA & co")) << r->xml;
  ASSERT_TRUE(byName.count("recorder \xC2\xB7 camA again"));
  ASSERT_TRUE(byName.count("recorder \xC2\xB7 camB"));
  const ClipItem& again = *byName.at("recorder \xC2\xB7 camA again");
  const ClipItem& first = *byName.at("recorder \xC2\xB7 camA & co");
  EXPECT_NE(again.track, first.track);  // the second camera's piece on a track of its own
  EXPECT_EQ(*again.start, 100);
  EXPECT_EQ(*again.end, 525);
  const auto sound = std::count_if(out.tracks.begin(), out.tracks.end(), [](const Track& t) { return t.sound; });
  EXPECT_EQ(sound, 2);
  // Linked to its picture: the camera names the piece, the piece names the camera.
  const auto camText = [&](const std::string& id) { return micsplit_test::clipText(r->xml, id); };
  EXPECT_NE(camText("clip-t-v-4").find("<linkclipref>" + again.id + "</linkclipref>"), std::string::npos);
  EXPECT_NE(camText(again.id).find("<linkclipref>clip-t-v-4</linkclipref>"), std::string::npos);
  EXPECT_NE(camText(again.id).find("<trackindex>2</trackindex>"), std::string::npos);

  VerifyOptions v;
  v.ffmpeg = "ffmpeg";
  auto check = verify(r->xml, v);
  ASSERT_TRUE(check.ok());
  EXPECT_TRUE(check->bad.empty()) << toJsonText(toJson(*check));
  int own = 0;
  for (const CheckedPair& p : check->pairs) {
    if (!p.own) continue;
    ++own;
    SCOPED_TRACE(p.camera);
    EXPECT_EQ(p.recorder, "recorder");
    ASSERT_TRUE(p.headErrMs && p.tailErrMs);
    EXPECT_LE(std::fabs(*p.headErrMs), 1.0);
    EXPECT_LE(std::fabs(*p.tailErrMs), 1.0);
  }
  EXPECT_EQ(own, 3) << toJsonText(toJson(*check));
}

TEST_F(MicSplitMedia, SecondRunReusesPiecesAndRecutsATruncatedOne) {
  TempFolder tmp;
  const Json doc = shootInput(fixtureDir());
  SplitOptions o = splitOptions(tmp.path() / "mic");
  auto first = splitShoot(doc, o);
  ASSERT_TRUE(first.ok());
  auto pieces = pieceFiles(o.outDir);
  ASSERT_EQ(pieces.size(), 2u);
  std::vector<fs::file_time_type> times;
  for (const auto& p : pieces) times.push_back(fs::last_write_time(p));

  auto second = splitShoot(doc, o);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second->xml, first->xml);
  EXPECT_EQ(second->report.pieces, 2);
  for (std::size_t i = 0; i < pieces.size(); ++i) EXPECT_EQ(fs::last_write_time(pieces[i]), times[i]);

  // A piece cut short (a full disk, a killed engine) is never reused.
  const auto fullSize = fs::file_size(pieces[0]);
  fs::resize_file(pieces[0], fullSize / 2);
  auto third = splitShoot(doc, o);
  ASSERT_TRUE(third.ok());
  EXPECT_EQ(third->xml, first->xml);
  EXPECT_EQ(fs::file_size(pieces[0]), fullSize);
  EXPECT_EQ(fs::last_write_time(pieces[1]), times[1]);
  // No temporary is left behind.
  for (const auto& e : fs::directory_iterator(o.outDir))
    EXPECT_FALSE(isPieceTempName(e.path().filename().string())) << e.path();
}

TEST_F(MicSplitMedia, MissingFfmpegIsAnErrorNotWeakSound) {
  TempFolder tmp;
  const Json doc = shootInput(fixtureDir());
  SplitOptions o = splitOptions(tmp.path() / "mic");
  o.ffmpeg = (tmp.path() / "no-such-ffmpeg").string();
  auto r = splitShoot(doc, o);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.failure().code, "FFMPEG_MISSING");
  EXPECT_EQ(toJson(MicSplitReport{}).contains("error"), false);
  EXPECT_EQ(toJson(r.failure())["error"].get<std::string>().rfind("FFMPEG_MISSING", 0), 0u);

  VerifyOptions v;
  v.ffmpeg = o.ffmpeg;
  auto c = verify(shootXml(doc), v);
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.failure().code, "FFMPEG_MISSING");
}

TEST_F(MicSplitMedia, FullDiskLeavesTheOriginalOverThatStretch) {
  TempFolder tmp;
  // The same shoot with its recorder as FLAC: its pieces are cut by ffmpeg.
  const fs::path flacShoot = tmp.path() / "flac-shoot";
  fs::create_directories(flacShoot);
  for (const char* camera : {"camA.mov", "camB.mov"}) fs::copy_file(fixtureDir() / camera, flacShoot / camera);
  ProcessRequest transcode;
  transcode.argv = {"ffmpeg", "-v", "error", "-nostdin", "-i", "file:" + (fixtureDir() / "recorder.wav").string(),
                    "-c:a", "flac", "file:" + (flacShoot / "recorder.flac").string()};
  ASSERT_TRUE(systemProcessRunner().run(transcode).succeeded());
  struct Case {
    const char* why;
    fs::path shoot;
    std::string recorderFile;
    bool ffmpegCuts;
  };
  const Case cases[] = {
      {"a WAV recorder's pieces written in-process", fixtureDir(), "recorder.wav", false},
      {"a FLAC recorder's pieces cut by ffmpeg", flacShoot, "recorder.flac", true},
  };
  // The fakes fail the first piece written: with one writer that is always the
  // first camera's, as the pieces are taken in camera order.
  setPoolWorkers(1);
  struct Restore {
    ~Restore() { setPoolWorkers(0); }
  } restore;
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const Json doc = shootInput(c.shoot, c.recorderFile);
    FullDiskRunner runner(c.ffmpegCuts ? 1 : 0);
    SplitOptions o = splitOptions(tmp.path() / ("mic-" + std::to_string(i++)), &runner);
    if (!c.ffmpegCuts) o.pieceWrite = firstPieceFindsTheDiskFull();
    auto r = splitShoot(doc, o);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(runner.cuts, c.ffmpegCuts ? 2 : 0);
    ASSERT_EQ(r->report.failed.size(), 1u);
    EXPECT_EQ(r->report.failed[0].code, "DISK_FULL");
    EXPECT_EQ(r->report.failed[0].camera, "clip-t-v-1");
    EXPECT_EQ(r->report.pieces, 1);
    const Document out = readDocument(r->xml);
    ASSERT_EQ(out.recorders.size(), 3u);  // original 0..600, piece 600..950, original 950..1000
    const ClipItem& first = out.clips[out.recorders[0]];
    EXPECT_EQ(*first.start, 0);
    EXPECT_EQ(*first.end, 600);
    EXPECT_EQ(*first.in, 0);
    EXPECT_EQ(pieceFiles(o.outDir).size(), 1u);
    EXPECT_EQ(std::distance(fs::directory_iterator(o.outDir), fs::directory_iterator()), 1)
        << "no temporary left";
    const Json j = toJson(r->report);
    EXPECT_EQ(j["failed"][0]["code"], "DISK_FULL");
  }
}

// Counts the decodes that reach ffmpeg.
class CountingRunner : public ProcessRunner {
 public:
  ProcessResult run(const ProcessRequest& req) override {
    if (!req.argv.empty() && req.argv.back() == "-") ++decodes;
    return systemProcessRunner().run(req);
  }
  int decodes = 0;
};

// Held whole, every excerpt of a file is a slice of one decode; read excerpt
// by excerpt (a file too long to hold), each excerpt is decoded once. Either
// way a file written since is read again.
TEST_F(MicSplitMedia, AnExcerptAskedAgainIsDecodedOnceUntilTheFileChanges) {
  struct Case {
    const char* why;
    const char* file;
    std::size_t wholeFileBytes;
    int afterFirst, afterAgain, afterOther, afterChange;  // decodes run so far
  };
  const Case cases[] = {
      {"held whole", "recorder.wav", MediaDecoder::Limits{}.wholeFileBytes, 1, 1, 1, 2},
      // The recorder holds 1.3 MB at 16 kHz, which its header tells: every
      // excerpt is read with a seek, without a whole read.
      {"excerpt by excerpt", "recorder.wav", 512u << 10, 1, 1, 2, 3},
      // camB holds 0.9 MB of sound: the whole read stops at 0.5 MB, once per
      // version of the file, and the excerpt is read with a seek.
      {"too long, found reading", "camB.mov", 512u << 10, 2, 2, 3, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    TempFolder tmp;
    const fs::path rec = tmp.path() / c.file;
    fs::copy_file(fixtureDir() / c.file, rec);
    CountingRunner runner;
    MediaDecoder decoder(runner, "ffmpeg", {MediaDecoder::Limits{}.keptBytes, c.wholeFileBytes});
    auto first = decoder.decode(rec.string(), 3.5, 2.0, kXcRate, std::nullopt);
    ASSERT_TRUE(first.ok());
    ASSERT_EQ(first->samples.size(), static_cast<std::size_t>(2 * kXcRate));
    EXPECT_DOUBLE_EQ(first->startSec, 3.5);
    EXPECT_EQ(runner.decodes, c.afterFirst);
    auto again = decoder.decode(rec.string(), 3.5, 2.0, kXcRate, std::nullopt);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again->samples, first->samples);
    EXPECT_EQ(runner.decodes, c.afterAgain);
    auto other = decoder.decode(rec.string(), 3.5, 1.0, kXcRate, std::nullopt);
    ASSERT_TRUE(other.ok());
    EXPECT_EQ(other->samples.size(), static_cast<std::size_t>(kXcRate));
    EXPECT_EQ(runner.decodes, c.afterOther);
    fs::last_write_time(rec, fs::last_write_time(rec) + std::chrono::seconds(5));
    auto changed = decoder.decode(rec.string(), 3.5, 2.0, kXcRate, std::nullopt);
    ASSERT_TRUE(changed.ok());
    EXPECT_EQ(changed->samples, first->samples);
    EXPECT_EQ(runner.decodes, c.afterChange);
  }
}

// The scan keeps ffprobe's whole answer; an export's decoder then reads each
// file's lead from it (its runner here runs nothing) as its own probe finds
// it, and probes again when the kept answer is torn.
TEST_F(MicSplitMedia, LeadsComeFromTheScansKeptAnswers) {
  class Refusing : public ProcessRunner {
   public:
    ProcessResult run(const ProcessRequest&) override {
      ++runs;
      return {};
    }
    int runs = 0;
  };
  TempFolder files, kept;
  const envelope::ProbeMemo memo(kept.path(), "ffprobe");
  folder_ingest::InspectOptions scan;
  scan.probeMemo = &memo;
  Refusing refusing;
  MediaDecoder decoder(refusing, "ffmpeg");
  decoder.readKeptProbes(kept.path());
  for (const auto& [file, leadSec] : {std::pair{"after.mov", 0.278}, {"before.mp4", -0.260996}, {"after.ts", 0.389978},
                                     {"late.mts", 1.694667}}) {
    SCOPED_TRACE(file);
    // A copy: leads are remembered by path for the whole process.
    const fs::path copy = files.path() / file;
    fs::copy_file(fixtureDir() / "leads" / file, copy);
    ASSERT_TRUE(folder_ingest::defaultInspect(copy.string(), scan));
    EXPECT_NEAR(decoder.audioLead(copy.string(), std::nullopt), leadSec, 1e-6);
  }
  EXPECT_EQ(refusing.runs, 0);

  const fs::path torn = files.path() / "torn.mov";
  fs::copy_file(fixtureDir() / "leads" / "after.mov", torn);
  ASSERT_TRUE(folder_ingest::defaultInspect(torn.string(), scan));
  for (const auto& entry : fs::directory_iterator(kept.path())) std::ofstream(entry.path()) << "{\"streams\": [";
  EXPECT_EQ(decoder.audioLead(torn.string(), std::nullopt), 0);
  EXPECT_EQ(refusing.runs, 1) << "a torn answer is probed again";
}

// A slice of a whole read and a read of just that excerpt with a seek (the
// way every excerpt was read before) hold the same sound at the same picture
// time, within a fraction of a sample, for sound that starts after or before
// the picture in every kind of container.
TEST_F(MicSplitMedia, SlicesOfAWholeReadSitWhereASeekedReadDoes) {
  struct Case {
    const char* file;
    double leadSec;  // as ffprobe's start times give it
  };
  const Case cases[] = {
      {"after.mov", 0.278},        {"after.mp4", 0.278},         {"before.mov", -0.260996},
      {"before.mp4", -0.260996},   {"after.ts", 0.389978},       {"before.ts", -0.310022},
      {"late.mts", 1.694667},
  };
  // Past 5 s the seeked read jumps before it decodes; the small steps put the
  // asked time at other fractions of a sample.
  const double times[] = {1.9, 2.70002, 6.30004, 8.77006};
  MediaDecoder whole(systemProcessRunner(), "ffmpeg");
  MediaDecoder seeked(systemProcessRunner(), "ffmpeg", {MediaDecoder::Limits{}.keptBytes, 1});
  for (const Case& c : cases) {
    const std::string path = (fixtureDir() / "leads" / c.file).string();
    SCOPED_TRACE(c.file);
    EXPECT_NEAR(whole.audioLead(path, std::nullopt), c.leadSec, 1e-6);
    for (double t : times) {
      SCOPED_TRACE(t);
      auto w = whole.decode(path, t, 2.0, kXcRate, std::nullopt);
      auto s = seeked.decode(path, t + 0.25, 1.5, kXcRate, std::nullopt);
      ASSERT_TRUE(w.ok() && s.ok());
      ASSERT_EQ(w->samples.size(), static_cast<std::size_t>(2 * kXcRate));
      ASSERT_EQ(s->samples.size(), static_cast<std::size_t>(1.5 * kXcRate));
      EXPECT_LE(std::fabs(w->startSec - t) * kXcRate, 0.5 + 1e-6) << "a slice starts on the nearest sample";
      auto at = locate(s->samples, w->samples, kXcRate);
      ASSERT_TRUE(at);
      EXPECT_GT(at->similarity, 0.9);
      // The seeked read starts on its own grid, up to half a sample from the
      // time asked, and nowhere else.
      EXPECT_LE(std::fabs(w->startSec + at->offsetSec - (t + 0.25)) * kXcRate, 0.55);
    }
  }
  EXPECT_EQ(whole.counts().wholeDecodes, 7);
  EXPECT_EQ(whole.counts().seekedDecodes, 0);
  EXPECT_EQ(seeked.counts().seekedDecodes, 7 * 4);

  // Before the sound starts is silence: 0.5 s into late.mts the sound is
  // 1.19 s away; past the end an excerpt is short, then empty.
  const std::string late = (fixtureDir() / "leads" / "late.mts").string();
  auto early = whole.decode(late, 0.5, 2.0, kXcRate, std::nullopt);
  ASSERT_TRUE(early.ok());
  ASSERT_EQ(early->samples.size(), static_cast<std::size_t>(2 * kXcRate));
  const auto silent = static_cast<std::size_t>(std::floor((1.694667 - 0.5) * kXcRate));
  for (std::size_t i = 0; i < silent; ++i) ASSERT_EQ(early->samples[i], early->samples[0]) << i;
  double spread = 0;
  for (std::size_t i = silent + 1; i < early->samples.size(); ++i) spread += std::fabs(early->samples[i] - early->samples[0]);
  EXPECT_GT(spread, 1.0);
  const std::string mov = (fixtureDir() / "leads" / "after.mov").string();
  auto tail = whole.decode(mov, 11.5, 2.0, kXcRate, std::nullopt);
  auto tailSeeked = seeked.decode(mov, 11.5, 2.0, kXcRate, std::nullopt);
  ASSERT_TRUE(tail.ok() && tailSeeked.ok());
  EXPECT_GT(tail->samples.size(), 0u);
  EXPECT_LT(tail->samples.size(), static_cast<std::size_t>(2 * kXcRate));
  EXPECT_NEAR(static_cast<double>(tail->samples.size()), static_cast<double>(tailSeeked->samples.size()), 2);
  auto past = whole.decode(mov, 30, 2.0, kXcRate, std::nullopt);
  ASSERT_TRUE(past.ok());
  EXPECT_TRUE(past->samples.empty());
}

// A piece read in-process at the listening rate holds what ffmpeg's decode
// of it holds, at the same times: at the piece rates a recorder has, in
// mono, stereo and on one track of a poly file.
TEST_F(MicSplitMedia, APieceReadInProcessSitsWhereFfmpegsDecodeDoes) {
  struct Case {
    int rate;
    const char* layout;  // pan filter making the channels
    std::optional<int> track;
  };
  const Case cases[] = {
      {48000, "mono|c0=c0", std::nullopt},
      {44100, "stereo|c0=c0|c1=-0.5*c0", std::nullopt},
      {96000, "5.1|c4=c0|c0=0.01*c0", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    TempFolder tmp;
    const fs::path piece = tmp.path() / "piece.wav";
    ASSERT_TRUE(systemProcessRunner()
                    .run(ProcessRequest{{"ffmpeg", "-v", "error", "-nostdin", "-i",
                                         "file:" + (fixtureDir() / "recorder.wav").string(), "-t", "12", "-af",
                                         std::string("pan=") + c.layout, "-ar", std::to_string(c.rate), "-c:a",
                                         "pcm_s24le", "file:" + piece.string()},
                                        std::chrono::minutes(1)})
                    .succeeded());
    auto mine = readPcmAt(piece, kXcRate, c.track);
    ASSERT_TRUE(mine);
    ProcessRequest decode;
    decode.argv = wholeDecodeArguments("ffmpeg", piece.string(), kXcRate, std::nullopt, Hearing{c.track});
    ProcessResult theirs = systemProcessRunner().run(decode);
    ASSERT_TRUE(theirs.succeeded());
    const std::size_t frames = theirs.out.size() / (2 * sizeof(float));
    EXPECT_NEAR(static_cast<double>(mine->frames()), static_cast<double>(frames), 1);
    std::vector<float> stereo(frames * 2);
    std::memcpy(stereo.data(), theirs.out.data(), stereo.size() * sizeof(float));
    const std::vector<double> reference = toMono(stereo);
    // Excerpts of ffmpeg's decode found in windows of the in-process read:
    // where they were taken from, within a hundredth of a sample.
    for (double t : {1.0, 5.3, 9.7}) {
      SCOPED_TRACE(t);
      const auto first = static_cast<std::ptrdiff_t>(t * kXcRate);
      const std::vector<double> excerpt = toMono(std::span<const float>(stereo).subspan(
          static_cast<std::size_t>(first) * 2, static_cast<std::size_t>(kXcRate) * 2));
      const std::vector<double> window = mine->mono(first - kXcRate / 2, 2 * kXcRate);
      auto at = locate(excerpt, window, kXcRate);
      ASSERT_TRUE(at);
      EXPECT_GT(at->similarity, 0.999);
      EXPECT_NEAR(at->offsetSec * kXcRate, kXcRate / 2, 0.01);
    }
    // Sample for sample alike but for a gain (ffmpeg's upmix may scale),
    // the ends included.
    const std::vector<double> all = mine->mono(0, static_cast<long long>(frames));
    double cross = 0, own = 0, energy = 0;
    for (std::size_t i = 0; i < std::min(all.size(), reference.size()); ++i) {
      cross += all[i] * reference[i];
      own += all[i] * all[i];
      energy += reference[i] * reference[i];
    }
    ASSERT_GT(own, 0);
    const double gain = cross / own;
    EXPECT_LT(energy - gain * cross, 1e-4 * energy);
  }
  // Not a PCM WAV, or a poly file without a track: ffmpeg's to read.
  EXPECT_FALSE(readPcmAt(fixtureDir() / "camA.mov", kXcRate, std::nullopt));
}

// Held sound stays within its budget, least recently used out first: with
// room for one file, going back to the first reads it again, whole when it
// is short, excerpt by excerpt when it is long.
TEST_F(MicSplitMedia, HeldSoundStaysWithinItsBudget) {
  struct Case {
    const char* why;
    std::size_t rereadWholeBytes;
    int wholeDecodes, seekedDecodes;
  };
  const Case cases[] = {
      {"short: read whole again", 1536u << 10, 3, 0},
      {"long: read excerpt by excerpt", 512u << 10, 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    CountingRunner runner;
    const MediaDecoder::Limits limits{2u << 20, 1536u << 10, c.rereadWholeBytes};
    MediaDecoder decoder(runner, "ffmpeg", limits);
    const std::string rec = (fixtureDir() / "recorder.wav").string();  // 1.3 MB held
    const std::string cam = (fixtureDir() / "camB.mov").string();      // 1 MB held
    auto first = decoder.decode(rec, 5, 2, kXcRate, std::nullopt);
    ASSERT_TRUE(first.ok());
    ASSERT_TRUE(decoder.decode(rec, 9, 2, kXcRate, std::nullopt).ok());
    EXPECT_EQ(decoder.counts().wholeDecodes, 1);
    ASSERT_TRUE(decoder.decode(cam, 5, 2, kXcRate, std::nullopt).ok());
    auto again = decoder.decode(rec, 5, 2, kXcRate, std::nullopt);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again->samples.size(), first->samples.size());
    EXPECT_EQ(decoder.counts().wholeDecodes, c.wholeDecodes);
    EXPECT_EQ(decoder.counts().seekedDecodes, c.seekedDecodes);
    EXPECT_LE(decoder.counts().peakHeldBytes, limits.keptBytes);
    EXPECT_GT(decoder.counts().peakHeldBytes, 1u << 20);
  }
}

// Whole decodes made ahead on any number of threads change nothing of what
// the requests read: with room for one file, the long recorder is pushed out
// and read excerpt by excerpt from then on, at the same requests and with the
// same samples as when nothing is decoded ahead.
TEST_F(MicSplitMedia, DecodesMadeAheadLeaveEveryReadAsTheRequestsOrderIt) {
  const std::string rec = (fixtureDir() / "recorder.wav").string();
  const std::string camA = (fixtureDir() / "camA.mov").string();
  const std::string camB = (fixtureDir() / "camB.mov").string();
  struct Ask {
    std::string path;
    double startSec;
  };
  const std::vector<Ask> asks = {{rec, 5}, {camA, 5}, {rec, 9}, {camB, 5}, {rec, 5}, {camA, 6.5}, {camB, 12}, {rec, 12}};
  const MediaDecoder::Limits limits{2u << 20, 1536u << 10, 512u << 10};
  struct Read {
    bool whole;
    std::vector<double> samples;
    double startSec;
  };
  auto readAll = [&](std::size_t workers) {
    MediaDecoder decoder(systemProcessRunner(), "ffmpeg", limits);
    if (workers > 0) {
      std::vector<AheadTask> tasks;
      for (const Ask& ask : asks) tasks.push_back({{ask.path, camA}, [](const Slices&) {}});
      measureAhead(decoder, kXcRate, [](const std::string&) { return std::optional<StreamLayout>(); }, tasks, workers,
                   limits.keptBytes);
    }
    std::vector<Read> out;
    for (const Ask& ask : asks) {
      auto read = decoder.request(ask.path, ask.startSec, 2.0, kXcRate, std::nullopt);
      EXPECT_TRUE(read.ok());
      if (!read) return out;
      auto samples = decoder.samples(*read);
      EXPECT_TRUE(samples.ok());
      if (!samples) return out;
      out.push_back({read->whole, samples->samples, samples->startSec});
    }
    return out;
  };
  const std::vector<Read> alone = readAll(0);
  ASSERT_EQ(alone.size(), asks.size());
  EXPECT_TRUE(alone[0].whole);
  EXPECT_FALSE(alone[2].whole) << "the recorder, pushed out, is read with a seek";
  for (std::size_t workers : {1, 3, 6}) {
    SCOPED_TRACE(workers);
    const std::vector<Read> ahead = readAll(workers);
    ASSERT_EQ(ahead.size(), asks.size());
    for (std::size_t i = 0; i < asks.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(ahead[i].whole, alone[i].whole);
      EXPECT_EQ(ahead[i].samples, alone[i].samples);
      EXPECT_EQ(ahead[i].startSec, alone[i].startSec);
    }
  }
}

// A file the decoder already reads by seeks: measurements made ahead run
// its seeks side by side, and the reads in order take them instead of
// seeking again, with the same samples as seeks made in order.
TEST_F(MicSplitMedia, SeeksRunAheadAreTakenByTheReadsInOrder) {
  const std::string rec = (fixtureDir() / "recorder.wav").string();
  const std::string camA = (fixtureDir() / "camA.mov").string();
  const std::vector<ReadAsk> later = {{rec, 12, 3}, {camA, 12, 2}, {rec, 3, 3}, {camA, 3, 2}, {rec, 20, 3}};
  struct Outcome {
    std::vector<bool> whole;
    std::vector<std::vector<double>> samples;
    int seeksInOrder = 0;
  };
  auto readAll = [&](bool ahead) {
    Outcome out;
    MediaDecoder decoder(systemProcessRunner(), "ffmpeg", {2u << 20, 1536u << 10, 512u << 10});
    // The recorder read whole, then pushed out by a camera: from then on read by seeks.
    for (const ReadAsk& ask : {ReadAsk{rec, 5, 2}, ReadAsk{camA, 5, 2}}) EXPECT_TRUE(decoder.decode(ask.path, ask.startSec, ask.durationSec, kXcRate, std::nullopt).ok());
    if (ahead) {
      std::vector<AheadTask> tasks;
      for (std::size_t i = 0; i + 1 < later.size(); i += 2)
        tasks.push_back({{later[i].path, later[i + 1].path}, [&, i](const Slices& slices) {
                           EXPECT_FALSE(slices.whole());
                           slices.read(later[i]);
                           slices.read(later[i + 1]);
                         }});
      tasks.push_back({{rec}, [&](const Slices& slices) { slices.read(later.back()); }});
      measureAhead(decoder, kXcRate, [](const std::string&) { return std::optional<StreamLayout>(); }, tasks, 3,
                   decoder.limits().keptBytes);
    }
    const int before = decoder.counts().seekedDecodes;
    for (const ReadAsk& ask : later) {
      auto read = decoder.request(ask.path, ask.startSec, ask.durationSec, kXcRate, std::nullopt);
      EXPECT_TRUE(read.ok());
      if (!read) return out;
      auto samples = decoder.samples(*read);
      EXPECT_TRUE(samples.ok());
      if (!samples) return out;
      out.whole.push_back(read->whole);
      out.samples.push_back(samples->samples);
    }
    out.seeksInOrder = decoder.counts().seekedDecodes - before;
    return out;
  };
  const Outcome alone = readAll(false);
  const Outcome ahead = readAll(true);
  EXPECT_EQ(alone.whole, (std::vector<bool>{false, true, false, true, false}));
  EXPECT_EQ(alone.seeksInOrder, 3);
  EXPECT_EQ(ahead.whole, alone.whole);
  EXPECT_EQ(ahead.samples, alone.samples);
  EXPECT_EQ(ahead.seeksInOrder, 0);
}

// What a stage before left held and only the next stage reads is kept over
// what nothing reads any more: with room for the recorder and one camera,
// the camera named as read next is still held afterwards, whichever it is.
TEST_F(MicSplitMedia, SoundOnlyTheNextStageReadsIsKeptOverSoundNothingReads) {
  const std::string rec = (fixtureDir() / "recorder.wav").string();
  const std::string camA = (fixtureDir() / "camA.mov").string();
  const std::string camB = (fixtureDir() / "camB.mov").string();
  const auto noLayout = [](const std::string&) { return std::optional<StreamLayout>(); };
  MediaDecoder sizer(systemProcessRunner(), "ffmpeg");
  auto bytesOf = [&](const std::string& path) -> std::size_t {
    auto read = sizer.readWhole(path, kXcRate, std::nullopt);
    return read && read->ok() && (**read).sound ? (**read).sound->bytes() : 0;
  };
  const std::size_t recBytes = bytesOf(rec), aBytes = bytesOf(camA), bBytes = bytesOf(camB);
  ASSERT_GT(recBytes, 0u);
  ASSERT_GT(aBytes, 0u);
  ASSERT_GT(bBytes, 0u);
  ASSERT_GE(recBytes, std::min(aBytes, bBytes)) << "both cameras must fit where the recorder and one do";
  const std::size_t budget = recBytes + std::max(aBytes, bBytes);
  const MediaDecoder::Limits limits{budget, budget, budget};
  auto none = [](const Slices&) {};
  for (const std::string& next : {camA, camB}) {
    SCOPED_TRACE(next);
    MediaDecoder decoder(systemProcessRunner(), "ffmpeg", limits);
    measureAhead(decoder, kXcRate, noLayout, {{{camA}, none}, {{camB}, none}}, 1, budget);
    const int bothRead = decoder.counts().wholeDecodes;
    EXPECT_EQ(bothRead, 2);
    measureAhead(decoder, kXcRate, noLayout, {{{rec}, none}}, 1, budget, {next});
    EXPECT_EQ(decoder.counts().wholeDecodes, bothRead + 1);
    measureAhead(decoder, kXcRate, noLayout, {{{next}, none}}, 1, budget);
    EXPECT_EQ(decoder.counts().wholeDecodes, bothRead + 1) << "the camera read next was let go";
  }
}

// The pass and the check give the same document, report and check on one
// thread as on several, with a budget small enough that files are pushed
// out and read again.
TEST_F(MicSplitMedia, ThePassAndTheCheckAreTheSameOnAnyNumberOfThreads) {
  struct Outcome {
    std::string xml, report, check;
  };
  auto exportOnce = [&](std::size_t workers, const MediaDecoder::Limits& limits) {
    setPoolWorkers(workers);
    TempFolder tmp;
    MediaDecoder decoder(systemProcessRunner(), "ffmpeg", limits);
    SplitOptions o = splitOptions(tmp.path() / "mic");
    o.decoder = &decoder;
    Outcome out;
    auto r = splitShoot(shootInput(fixtureDir()), o);
    EXPECT_TRUE(r.ok());
    if (!r) return out;
    VerifyOptions v;
    v.ffmpeg = "ffmpeg";
    v.decoder = &decoder;
    auto check = verify(r->xml, v);
    EXPECT_TRUE(check.ok());
    if (!check) return out;
    // Piece paths differ by folder only.
    out.xml = std::regex_replace(r->xml, std::regex(tmp.path().string()), "TMP");
    out.report = toJsonText(toJson(r->report));
    out.check = toJsonText(toJson(*check));
    return out;
  };
  const MediaDecoder::Limits limitsOf[] = {MediaDecoder::Limits{}, {2u << 20, 1536u << 10, 512u << 10}};
  for (const MediaDecoder::Limits& limits : limitsOf) {
    SCOPED_TRACE(limits.keptBytes);
    const Outcome one = exportOnce(1, limits);
    EXPECT_FALSE(one.xml.empty());
    for (std::size_t workers : {2, 7}) {
      SCOPED_TRACE(workers);
      const Outcome many = exportOnce(workers, limits);
      EXPECT_EQ(many.xml, one.xml);
      EXPECT_EQ(many.report, one.report);
      EXPECT_EQ(many.check, one.check);
    }
  }
  setPoolWorkers(0);
}

// The pass and the check of one export share a decoder: the check reads
// again only the pieces the pass cut, from their own samples (no ffmpeg).
TEST_F(MicSplitMedia, TheCheckReadsFromThePasssDecodes) {
  TempFolder tmp;
  CountingRunner runner;
  MediaDecoder decoder(runner, "ffmpeg");
  SplitOptions o = splitOptions(tmp.path() / "mic", &runner);
  o.decoder = &decoder;
  auto r = splitShoot(shootInput(fixtureDir()), o);
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r->report.pieces, 2);
  EXPECT_EQ(decoder.counts().wholeDecodes, 3);  // the recorder and the two cameras
  const int afterPass = runner.decodes;
  ASSERT_NO_FATAL_FAILURE(expectBothCamerasCheckedClean(r->xml, &decoder));
  EXPECT_EQ(decoder.counts().wholeDecodes, 5);  // and the two pieces
  EXPECT_EQ(decoder.counts().writtenReads, 2);
  EXPECT_EQ(decoder.counts().seekedDecodes, 0);
  EXPECT_EQ(runner.decodes - afterPass, 0);
}

TEST_F(MicSplitMedia, CutPastTheRecorderEndIsPaddedToTheCount) {
  TempFolder tmp;
  CutRequest req;
  req.ffmpeg = "ffmpeg";
  req.recorderPath = (fixtureDir() / "recorder.wav").string();
  req.piecePath = tmp.path() / "tail.wav";
  req.firstSample = 39 * 48000;
  req.sampleCount = 3 * 48000;  // 2 s past the end
  auto r = cutPiece(systemProcessRunner(), req);
  ASSERT_TRUE(r.ok()) << r.failure().detail;
  EXPECT_FALSE(*r);
  EXPECT_TRUE(pieceComplete(req.piecePath, req.sampleCount, 48000, 1));

  // Leading silence for a piece that starts before the recorder.
  req.piecePath = tmp.path() / "head.wav";
  req.firstSample = -100;
  req.sampleCount = 48000;
  ASSERT_TRUE(cutPiece(systemProcessRunner(), req).ok());
  EXPECT_TRUE(pieceComplete(req.piecePath, req.sampleCount, 48000, 1));
}

TEST_F(MicSplitMedia, UnrelatedSoundIsSkippedAsWeak) {
  TempFolder tmp;
  // A recorder of other sound: nothing is applied.
  const fs::path other = tmp.path() / "other.wav";
  ASSERT_TRUE(systemProcessRunner()
                  .run(ProcessRequest{{"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                       "anoisesrc=d=40:c=white:r=48000:seed=99", "-c:a", "pcm_s24le",
                                       "file:" + other.string()},
                                      std::chrono::minutes(1)})
                  .succeeded());
  fs::copy_file(fixtureDir() / "camA.mov", tmp.path() / "camA.mov");
  fs::copy_file(fixtureDir() / "camB.mov", tmp.path() / "camB.mov");
  const Json doc = shootInput(tmp.path(), "other.wav");
  auto r = splitShoot(doc, splitOptions(tmp.path() / "mic"));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->xml, shootXml(doc));
  EXPECT_EQ(r->report.pieces, 0);
  // Each camera is listened to near its head and near its tail.
  ASSERT_EQ(r->report.skipped.size(), 4u);
  EXPECT_EQ(r->report.skipped[0].reason, "weak");
  EXPECT_TRUE(r->report.skipped[0].ratio.has_value());

  VerifyOptions v;
  v.ffmpeg = "ffmpeg";
  auto c = verify(shootXml(doc), v);
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(c->checked, 0);
  EXPECT_EQ(c->unchecked, 2);
}

// A poly recorder: six tracks and no mix, the scene on one track, the others
// silent. The pass and the check hear the scene wherever it is, the pieces
// keep every track, and the level read is made once per file.
TEST_F(MicSplitMedia, APolyRecorderIsHeardOnTheTrackThatHoldsTheScene) {
  struct Case {
    int track;
    std::optional<int> listened;
    const char* why;
  };
  const Case cases[] = {
      {0, std::nullopt, "a front track reaches the downmix, which is kept"},
      {3, 3, "the low-frequency track is left out of the downmix: heard alone"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    TempFolder tmp;
    const fs::path poly = tmp.path() / "poly.wav";
    ProcessRequest make{{"ffmpeg", "-v", "error", "-nostdin", "-i", "file:" + (fixtureDir() / "recorder.wav").string(),
                         "-af", "pan=5.1|c" + std::to_string(c.track) + "=c0", "-c:a", "pcm_s16le",
                         "file:" + poly.string()},
                        std::chrono::minutes(1)};
    ASSERT_TRUE(systemProcessRunner().run(make).succeeded());

    MediaDecoder decoder(systemProcessRunner(), "ffmpeg");
    EXPECT_EQ(decoder.listenedTrack(poly.string(), std::nullopt), c.listened);
    splitPolyAndCheck(poly, decoder, tmp.path() / "mic");
    // The export's own check hears each piece on its recorder's track: no
    // level read of a piece.
    EXPECT_EQ(decoder.counts().levelReads, 1);
    EXPECT_EQ(decoder.counts().writtenReads, c.listened ? 2 : 0);
  }
}

// A poly recorder whose speaker moves from one track to another between the
// two camera clips (camA inside the first 22.5 s, camB after): with one
// choice for the whole file one camera would be measured on a near-silent
// track. The low-frequency track is left out of the downmix, the side track
// is not. Both pieces are made and checked, each clip heard on the track
// that holds its window's speech; the pieces keep every track.
TEST_F(MicSplitMedia, APolyRecorderIsHeardOnTheTrackThatSpeaksInEachWindow) {
  struct Case {
    int first, second;
    bool seeks;  // every read an excerpt read with a seek, none whole
  };
  const Case cases[] = {{3, 5, false}, {5, 3, false}, {3, 5, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.first) + " then " + std::to_string(c.second) + (c.seeks ? ", by seeks" : ""));
    TempFolder tmp;
    const fs::path poly = tmp.path() / "poly.wav";
    auto speaks = [](int track, int first, int second) {
      return track == first ? "if(lt(t\\,22.5)\\,val(0)\\,0)" : track == second ? "if(gte(t\\,22.5)\\,val(0)\\,0)" : "0";
    };
    std::string exprs;
    for (int k = 0; k < 6; ++k) exprs += std::string(k ? "|" : "") + speaks(k, c.first, c.second);
    ProcessRequest make{{"ffmpeg", "-v", "error", "-nostdin", "-i", "file:" + (fixtureDir() / "recorder.wav").string(),
                         "-af", "aeval=exprs=" + exprs + ":channel_layout=5.1,aformat=channel_layouts=5.1", "-c:a",
                         "pcm_s24le", "file:" + poly.string()},
                        std::chrono::minutes(1)};
    ASSERT_TRUE(systemProcessRunner().run(make).succeeded());

    MediaDecoder::Limits limits;
    if (c.seeks) limits.wholeFileBytes = 1;
    MediaDecoder decoder(systemProcessRunner(), "ffmpeg", limits);
    const auto plan = decoder.listenedPlan(poly.string(), std::nullopt);
    // The downmix holds the side track: it is the file's choice.
    EXPECT_EQ(plan->track, std::nullopt);
    EXPECT_TRUE(plan->varies());
    // The low-frequency track where it speaks, the downmix where the side track does.
    auto heard = [&](int track) { return track == 3 ? 3 : -1; };
    EXPECT_EQ(plan->at(10), heard(c.first));
    EXPECT_EQ(plan->at(30), heard(c.second));

    splitPolyAndCheck(poly, decoder, tmp.path() / "mic");
    // Each piece heard on its own windows: read for its levels.
    EXPECT_EQ(decoder.counts().levelReads, 3);
    if (c.seeks) {
      EXPECT_GT(decoder.counts().seekedDecodes, 0);
    }
  }
}

// Writes the document the independent Python check reads (MICSPLIT_CHECK_DOC).
TEST_F(MicSplitMedia, WritesCheckedDocument) {
  const char* target = std::getenv("MICSPLIT_CHECK_DOC");
  if (!target) GTEST_SKIP() << "MICSPLIT_CHECK_DOC not set";
  const fs::path docPath(target);
  auto r = splitShoot(shootInput(fixtureDir()), splitOptions(docPath.parent_path() / "export_mic"));
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r->report.pieces, 2);
  ASSERT_FALSE(writeFileAtomic(docPath, r->xml).has_value());
}

}  // namespace
