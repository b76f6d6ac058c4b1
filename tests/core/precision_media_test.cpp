// Fine timing on generated media: a recorder and a camera-like copy (EQ,
// echoes, noise, inverted channel, AAC) at a known sub-frame offset.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <stdexcept>
#include <stdlib.h>

#include "engine/base/process-runner.h"
#include "engine/media/envelope-batch.h"
#include "engine/media/envelope-reader.h"
#include "engine/core/plan-frame-grid.h"
#include "engine/core/precision-refinement.h"
#include "engine/media/envelope-window-reader.h"
#include "tests/support/temp-folder.h"

#ifndef PRECISION_FIXTURE_SCRIPT
#error "PRECISION_FIXTURE_SCRIPT must name make_fine_fixture.py"
#endif

namespace corvanite::precision {
namespace {

// At 25 frames per second this is 183.64 frames, so a result rounded to whole frames can be told
// from the measured lag.
constexpr double kTruthSec = 7.3456;  // the camera starts this long after the recorder
// Used as the offset and lag of s2, the 4 s clip. It falls on a whole frame: 20 s at 25 frames per
// second are 500 frames.
constexpr double kClipSec = 20.0;

// The three coarse windows cover 1 to 6, 11 to 16 and 21 to 26 s with no residual, so an error in
// timing can come in only through the lag the test passes.
Json coarseLink(const std::string& i, const std::string& j, double lag) {
  Json ws = Json::array();
  const char* pos[] = {"start", "middle", "end"};
  for (int k = 0; k < 3; ++k)
    ws.push_back(Json{{"position", pos[k]}, {"startSec", 1 + 10 * k}, {"durationSec", 5}, {"residualSec", 0}});
  return Json{{"i", i}, {"j", j}, {"iKind", "audio"}, {"jKind", "video"}, {"lagSec", lag}, {"confidence", 20},
              {"peakRatio", 3}, {"tree", true}, {"periodic", false}, {"semanticWitnesses", ws},
              {"semanticEvidence", Json{{"driftPpm", 0}, {"fitResidualSec", 0}, {"centerResidualSec", 0}}}};
}

// Generating and analysing the media is done once for the suite and shared through static members,
// so a test must copy the rows before changing them. The engine is an ordinary member and is new
// for each test.
class MediaFineTiming : public ::testing::Test {
 protected:
  // The media are made once per build folder: written in a private folder
  // and renamed into place, so parallel test processes never see half of it.
  static std::filesystem::path fixture() {
    const std::filesystem::path target = PRECISION_FIXTURE_DIR;
    // The folder appears under its final name in one rename, so finding this one file in it is
    // enough to know that the set is complete.
    if (std::filesystem::exists(target / "broken.wav")) return target;
    // mkdtemp creates only the last folder of its path, so the parent has to exist first.
    std::filesystem::create_directories(target.parent_path());
    // The private folder is made beside the target so that the rename stays within one file
    // system. mkdtemp replaces the X letters in place, after which tmpl names the real folder.
    std::string tmpl = (target.parent_path() / ".precision-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) return {};
    const ProcessResult r = systemProcessRunner().run(
        ProcessRequest{{PRECISION_PYTHON3, PRECISION_FIXTURE_SCRIPT, tmpl}, std::chrono::minutes(2)});
    // With an error code, a rename onto a folder that another process has already filled fails
    // without throwing.
    std::error_code ec;
    if (r.succeeded()) std::filesystem::rename(tmpl, target, ec);
    std::filesystem::remove_all(tmpl, ec);  // only left when another process won
    // Success is judged by what is at the target, not by this process's own rename, so losing the
    // race still gives a usable folder. An empty path means that nobody produced the media.
    return std::filesystem::exists(target / "broken.wav") ? target : std::filesystem::path();
  }

  static void SetUpTestSuite() {
    media_ = fixture();
    // A failed assert leaves this function with the pointers below still null, which the deletes
    // in TearDownTestSuite accept.
    ASSERT_FALSE(media_.empty()) << "fixture generation failed";
    folder_ = new testing::TempFolder();
    envelope_ = new envelope::Envelope();
    // The order matters: tests change rows[1] and mean the camera, s1. The recorder is the one
    // audio source, and the other two count as video, as the links' iKind and jKind say.
    std::vector<envelope::AnalysisFile> files{
        {"s0", "recorder.wav", (media_ / "recorder.wav").string(), "audio", std::nullopt},
        {"s1", "camera.m4a", (media_ / "camera.m4a").string(), "video", std::nullopt},
        {"s2", "clip4.wav", (media_ / "clip4.wav").string(), "video", std::nullopt}};
    envelope::AnalyseOptions options;
    options.envelope = envelope_;
    options.cacheFolder = folder_->path() / "envelope-cache";
    rows_ = new std::vector<envelope::AnalysedRow>(
        envelope::analyseAll(files, envelope::AnalysisConfig{}, {}, nullptr, options));
    // A source that could not be analysed would otherwise surface later as a confusing timing
    // failure, so the row's own error is printed here.
    for (const auto& row : *rows_) ASSERT_TRUE(row.ok) << row.id << " " << row.error;
  }
  static void TearDownTestSuite() {
    // Deletion runs against the order of creation, so the folder that holds the envelope cache
    // goes last.
    delete rows_;
    delete envelope_;
    delete folder_;
  }

  // Runs the refinement on one group of the three sources and returns the solve as JSON, or the
  // failure. The rows come by value so that a test can pass altered ones. A null cache means none
  // is used, and a null reader means windows are decoded from the files.
  Expected<Json> run(const Json& links, std::vector<envelope::AnalysedRow> rows, PrecisionCache* cache = nullptr,
                     WindowReader* through = nullptr) {
    const Json solved{{"offsets", Json{{"s0", 0}, {"s1", kTruthSec}, {"s2", kClipSec}}},
                      {"groups", Json::array({Json::array({"s0", "s1", "s2"})})},
                      {"links", links}};
    // Kept samples of an empty folder: every window is decoded afresh.
    envelope::EnvelopeWindowReader decoding(*envelope_, folder_->path() / "no-samples");
    WindowReader& reader = through ? *through : decoding;
    RefineOptions options;
    options.cache = cache;
    // The windows are read with a concurrency of 2 and the frame rate is 25, the rate the frame
    // checks below use too.
    auto refined = refinePublication(plan::solveFromJson(solved), rows,
                                     sync_settings::readSyncSettings(Json{{"precisionConcurrency", 2}}), engine_, reader,
                                     25, options);
    if (!refined.ok()) return refined.failure();
    return plan::toJson(*refined);
  }

  // The returned reference points into solved, which must outlive it. Links are found by j alone,
  // which is enough because the tests give each j a single link, and a missing link throws instead
  // of yielding something empty.
  static const Json& linkTo(const Json& solved, const std::string& j) {
    for (const Json& l : solved["links"])
      if (l["j"] == j) return l;
    throw std::runtime_error("no link to " + j);
  }

  static std::filesystem::path media_;
  static testing::TempFolder* folder_;
  static envelope::Envelope* envelope_;
  static std::vector<envelope::AnalysedRow>* rows_;
  sync::SyncEngine engine_;
};

// Static members that are not inline need one definition outside the class.
std::filesystem::path MediaFineTiming::media_;
testing::TempFolder* MediaFineTiming::folder_ = nullptr;
envelope::Envelope* MediaFineTiming::envelope_ = nullptr;
std::vector<envelope::AnalysedRow>* MediaFineTiming::rows_ = nullptr;

TEST_F(MediaFineTiming, ThreeFineWitnessesWithinOneMillisecondAndWholeFrames) {
  // The camera link starts 3 ms too late while the clip's link is exact, so a camera lag that was
  // merely passed through would miss the 1 ms limit.
  const Json links = Json::array({coarseLink("s0", "s1", kTruthSec + 0.003), coarseLink("s0", "s2", kClipSec)});
  MemoryPrecisionCache cache;
  auto out = run(links, *rows_, &cache);
  ASSERT_TRUE(out.ok()) << out.failure().code << " " << out.failure().detail;
  EXPECT_EQ((*out)["precisionRefinement"]["version"], 6);
  // Two links were looked at, but one of them, the short clip, stays at the precision of the
  // envelope hop.
  EXPECT_EQ((*out)["precisionRefinement"]["relationships"], 2);
  EXPECT_EQ((*out)["precisionRefinement"]["envelopeHopRelationships"], 1);

  const Json& cam = linkTo(*out, "s1");
  ASSERT_EQ(cam["semanticWitnesses"].size(), 3u) << cam.dump();
  // A witness's residual is relative to the published lag, so the lag plus the residual is what
  // that window measured. The sum is checked against the truth, because the lag itself may have
  // moved.
  const double lag = cam["lagSec"].get<double>();
  for (const Json& w : cam["semanticWitnesses"]) {
    SCOPED_TRACE(w["position"].get<std::string>());
    EXPECT_EQ(w["measurement"], "bounded-fine-onset-v5");
    EXPECT_NEAR(lag + w["residualSec"].get<double>(), kTruthSec, 0.001);
    EXPECT_NEAR(lag + w["waveformLagSec"].get<double>(), kTruthSec, 0.001);
  }
  // The 4 s clip keeps its coarse witnesses and stays linked.
  const Json& clip = linkTo(*out, "s2");
  EXPECT_EQ(clip["precisionSkipped"]["code"], "PRECISION_WINDOW_TOO_SHORT");
  EXPECT_EQ(clip["tree"], true);

  // Every placement offset is a whole number of frames at 25 fps.
  const Json sources = Json::array({Json{{"id", "s0"}, {"kind", "audio"}}, Json{{"id", "s1"}, {"kind", "video"}},
                                    Json{{"id", "s2"}, {"kind", "video"}}});
  const Json framed = plan::toJson(
      plan::constrainFramePrecision(plan::solveFromJson(*out), 25, clock_correction::readClockSources(sources), {true}));
  ASSERT_FALSE(framed.contains("framePrecisionError")) << framed["framePrecisionError"].dump();
  for (const auto& [id, frames] : framed["frameOffsets"].items()) {
    SCOPED_TRACE(id);
    // The type is checked apart from the value, since a JSON number 184.0 would compare equal to
    // 184.
    ASSERT_TRUE(frames.is_number_integer());
  }
  EXPECT_EQ(framed["frameOffsets"]["s1"], 184);  // 7.3456 s = 183.64 frames
  EXPECT_EQ(framed["frameOffsets"]["s2"], 500);

  // A second run measures nothing again.
  const std::size_t decodes = envelope_->decodesStarted();
  auto again = run(links, *rows_, &cache);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(envelope_->decodesStarted(), decodes);
  // The skipped clip is counted as a hit as well: its verdict is stored like the measured one, so
  // both links are answered without decoding.
  EXPECT_EQ((*again)["precisionRefinement"]["cacheHits"], 2);
  EXPECT_EQ((*again)["links"], (*out)["links"]);
}

// Windows cut from the samples the analysis kept: no decoder runs, and the
// witnesses are those of fresh window decodes, within the sub-sample phase a
// seek into AAC leaves on the 8 kHz grid.
TEST_F(MediaFineTiming, WindowsFromKeptSamplesGiveTheSameWitnessesWithoutADecoder) {
  // The files are analysed again with samplesFolder set, which the suite's own analysis does not
  // do. Both folders lie under kept, away from the suite's cache.
  envelope::Envelope analysis;
  envelope::AnalyseOptions options;
  options.envelope = &analysis;
  options.cacheFolder = folder_->path() / "kept" / "envelope-cache";
  options.samplesFolder = folder_->path() / "kept" / "envelope-samples";
  std::vector<envelope::AnalysisFile> files;
  for (const auto& row : *rows_) files.push_back({row.id, row.name, row.path, row.kind, std::nullopt});
  const auto rows = envelope::analyseAll(files, envelope::AnalysisConfig{}, {}, nullptr, options);
  const Json links = Json::array({coarseLink("s0", "s1", kTruthSec + 0.003), coarseLink("s0", "s2", kClipSec)});
  // The reference result comes from run's default reader, which looks in a folder without samples
  // and so decodes its windows.
  auto decoded = run(links, rows);
  ASSERT_TRUE(decoded.ok()) << decoded.failure().code;

  // A fresh Envelope makes the decode count belong to this reader alone, so zero really shows that
  // no window went through a decoder.
  envelope::Envelope windows;
  envelope::EnvelopeWindowReader kept(windows, options.samplesFolder);
  auto cut = run(links, rows, nullptr, &kept);
  ASSERT_TRUE(cut.ok()) << cut.failure().code << " " << cut.failure().detail;
  EXPECT_EQ(windows.decodesStarted(), 0u);
  // The camera link needs three windows from each of its two files, which makes at least 6 reads.
  // This also proves that the samples were used and the count above is not zero for want of work.
  EXPECT_GE(kept.readsFromSamples(), 6u);
  EXPECT_EQ(linkTo(*cut, "s2")["precisionSkipped"], linkTo(*decoded, "s2")["precisionSkipped"]);
  const Json& a = linkTo(*decoded, "s1")["semanticWitnesses"];
  const Json& b = linkTo(*cut, "s1")["semanticWitnesses"];
  ASSERT_EQ(b.size(), 3u);
  for (std::size_t k = 0; k < 3; ++k) {
    SCOPED_TRACE(b[k]["position"].get<std::string>());
    EXPECT_EQ(b[k]["startSec"], a[k]["startSec"]);
    // The camera's two channels carry the same sound: their confidences
    // nearly tie, and that phase may order them either way.
    EXPECT_EQ(b[k]["channelPair"][0], a[k]["channelPair"][0]);
    EXPECT_NEAR(b[k]["residualSec"].get<double>(), a[k]["residualSec"].get<double>(), 0.001);
    // One sample at 8 kHz lasts 0.000125 s, so this limit allows the two waveform lags to differ
    // by one sample and no more.
    EXPECT_NEAR(b[k]["waveformLagSec"].get<double>(), a[k]["waveformLagSec"].get<double>(), 0.000126);
    EXPECT_NEAR(linkTo(*cut, "s1")["lagSec"].get<double>() + b[k]["waveformLagSec"].get<double>(), kTruthSec, 0.001);
  }

  // A file whose sound ends early reads short from the samples as from the decoder.
  auto shortRows = rows;
  // rows[1] is the camera. Its row now claims 6 s more than the file holds, which moves a window
  // past the end of the sound.
  shortRows[1].durationSec += 6;
  auto truncated = run(Json::array({coarseLink("s0", "s1", kTruthSec)}), shortRows, nullptr, &kept);
  ASSERT_TRUE(truncated.ok());
  EXPECT_EQ(linkTo(*truncated, "s1")["precisionSkipped"]["code"], "PRECISION_WINDOW_TRUNCATED");
  // The short read is accepted as it is: the reader must not turn to the decoder to look for the
  // missing part.
  EXPECT_EQ(windows.decodesStarted(), 0u);
}

TEST_F(MediaFineTiming, LinkFourteenMillisecondsOffIsRecentred) {
  // The link is 14 ms early. The original lag must stay readable as coarseLagSec while lagSec
  // moves to the measured one, and the three witnesses are then given around the new lag.
  auto out = run(Json::array({coarseLink("s0", "s1", kTruthSec - 0.014)}), *rows_);
  ASSERT_TRUE(out.ok()) << out.failure().code << " " << out.failure().detail;
  const Json& cam = linkTo(*out, "s1");
  EXPECT_NEAR(cam["coarseLagSec"].get<double>(), kTruthSec - 0.014, 1e-9);
  EXPECT_NEAR(cam["lagSec"].get<double>(), kTruthSec, 0.001);
  ASSERT_EQ(cam["semanticWitnesses"].size(), 3u);
}

TEST_F(MediaFineTiming, TruncatedFileIsSkippedAndBrokenFileEndsWithItsCode) {
  // A copy, since the suite's other tests share the original rows.
  std::vector<envelope::AnalysedRow> rows = *rows_;
  rows[1].durationSec += 6;  // the file's sound ends before its stated length
  auto out = run(Json::array({coarseLink("s0", "s1", kTruthSec)}), rows);
  ASSERT_TRUE(out.ok()) << out.failure().code;
  EXPECT_EQ(linkTo(*out, "s1")["precisionSkipped"]["code"], "PRECISION_WINDOW_TRUNCATED");

  // Taking the rows afresh removes the 6 s added above, so the next failure can come only from the
  // broken file.
  rows = *rows_;
  rows[1].path = (media_ / "broken.wav").string();
  auto broken = run(Json::array({coarseLink("s0", "s1", kTruthSec)}), rows);
  // Unlike the truncated file, which costs one link its fine timing and leaves the call
  // successful, a decode failure ends the whole refinement.
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.failure().code, "PRECISION_WINDOW_DECODE_FAILED");
}

}  // namespace
}  // namespace corvanite::precision
