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
#include "tests/support/temp-folder.h"

#ifndef PRECISION_FIXTURE_SCRIPT
#error "PRECISION_FIXTURE_SCRIPT must name make_fine_fixture.py"
#endif

namespace corvanite::precision {
namespace {

// At 25 fps this is frame 183.64, so cutting off the fraction gives 183 and rounding gives 184.
// The frame check in the first test can therefore tell the two apart.
constexpr double kTruthSec = 7.3456;  // the camera starts this long after the recorder
constexpr double kClipSec = 20.0;

// Builds a link with three 5 s windows that start at 1, 11 and 21 s. Their residuals are zero, so
// a test sets the starting error of the link through `lag` alone.
Json coarseLink(const std::string& i, const std::string& j, double lag) {
  Json ws = Json::array();
  const char* pos[] = {"start", "middle", "end"};
  for (int k = 0; k < 3; ++k)
    ws.push_back(Json{{"position", pos[k]}, {"startSec", 1 + 10 * k}, {"durationSec", 5}, {"residualSec", 0}});
  return Json{{"i", i}, {"j", j}, {"iKind", "audio"}, {"jKind", "video"}, {"lagSec", lag}, {"confidence", 20},
              {"peakRatio", 3}, {"tree", true}, {"periodic", false}, {"semanticWitnesses", ws},
              {"semanticEvidence", Json{{"driftPpm", 0}, {"fitResidualSec", 0}, {"centerResidualSec", 0}}}};
}

// Keeps what is costly to make for the whole suite: the media, the analysed rows and the envelope.
// The tests share them, so a test that needs different rows must change its own copy. The engine
// is a plain member and is new for each test.
class MediaFineTiming : public ::testing::Test {
 protected:
  // The media are made once per build folder: written in a private folder
  // and renamed into place, so parallel test processes never see half of it.
  static std::filesystem::path fixture() {
    const std::filesystem::path target = PRECISION_FIXTURE_DIR;
    // One file stands for the whole folder. The folder arrives in a single rename, so finding this
    // file here means that the script's run had finished.
    if (std::filesystem::exists(target / "broken.wav")) return target;
    std::filesystem::create_directories(target.parent_path());
    // The private folder sits beside the target so that both are on one file system; a rename from
    // one file system to another would fail.
    std::string tmpl = (target.parent_path() / ".precision-XXXXXX").string();
    // mkdtemp writes the real name over the X's in place, so `tmpl` names the new folder from here
    // on.
    if (!::mkdtemp(tmpl.data())) return {};
    const ProcessResult r = systemProcessRunner().run(
        ProcessRequest{{PRECISION_PYTHON3, PRECISION_FIXTURE_SCRIPT, tmpl}, std::chrono::minutes(2)});
    std::error_code ec;
    // If another process has already put its filled folder at the target, the rename reports that
    // in `ec` instead of throwing.
    if (r.succeeded()) std::filesystem::rename(tmpl, target, ec);
    std::filesystem::remove_all(tmpl, ec);  // only left when another process won
    // What is on disk decides, not the result of the rename: a process that lost the race still
    // returns the winner's folder.
    return std::filesystem::exists(target / "broken.wav") ? target : std::filesystem::path();
  }

  static void SetUpTestSuite() {
    media_ = fixture();
    ASSERT_FALSE(media_.empty()) << "fixture generation failed";
    folder_ = new testing::TempFolder();
    envelope_ = new envelope::Envelope();
    // The order matters: the last test reaches the camera as rows[1].
    std::vector<envelope::AnalysisFile> files{
        {"s0", "recorder.wav", (media_ / "recorder.wav").string(), "audio", std::nullopt},
        {"s1", "camera.m4a", (media_ / "camera.m4a").string(), "video", std::nullopt},
        {"s2", "clip4.wav", (media_ / "clip4.wav").string(), "video", std::nullopt}};
    envelope::AnalyseOptions options;
    // The window reader in run() works on this same envelope, which lets a test compare its decode
    // count before and after a second run.
    options.envelope = envelope_;
    options.cacheFolder = folder_->path() / "envelope-cache";
    rows_ = new std::vector<envelope::AnalysedRow>(
        envelope::analyseAll(files, envelope::AnalysisConfig{}, {}, nullptr, options));
    for (const auto& row : *rows_) ASSERT_TRUE(row.ok) << row.id << " " << row.error;
  }
  static void TearDownTestSuite() {
    // The folder goes last because the envelope was given a cache folder inside it. After a failed
    // setup some pointers are still null, and deleting null does nothing.
    delete rows_;
    delete envelope_;
    delete folder_;
  }

  // Refines `links` against a solved result that places all three sources at their true offsets,
  // whatever lag the links claim. The rows come by value, so a caller can pass altered ones.
  // Without a cache the call has no stored measurements from the test to fall back on.
  Expected<Json> run(const Json& links, std::vector<envelope::AnalysedRow> rows, PrecisionCache* cache = nullptr) {
    const Json solved{{"offsets", Json{{"s0", 0}, {"s1", kTruthSec}, {"s2", kClipSec}}},
                      {"groups", Json::array({Json::array({"s0", "s1", "s2"})})},
                      {"links", links}};
    EnvelopeWindowReader reader(*envelope_);
    RefineOptions options;
    options.cache = cache;
    return refinePublication(solved, rows, Json{{"precisionConcurrency", 2}}, engine_, reader, 25, options);
  }

  // Returns a reference into `solved`, so that document must outlive it. A missing link throws,
  // which fails the test with the name of the source.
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

std::filesystem::path MediaFineTiming::media_;
testing::TempFolder* MediaFineTiming::folder_ = nullptr;
envelope::Envelope* MediaFineTiming::envelope_ = nullptr;
std::vector<envelope::AnalysedRow>* MediaFineTiming::rows_ = nullptr;

TEST_F(MediaFineTiming, ThreeFineWitnessesWithinOneMillisecondAndWholeFrames) {
  // The camera's lag starts 3 ms too long. The 1 ms tolerance below would reject it unchanged.
  const Json links = Json::array({coarseLink("s0", "s1", kTruthSec + 0.003), coarseLink("s0", "s2", kClipSec)});
  MemoryPrecisionCache cache;
  auto out = run(links, *rows_, &cache);
  ASSERT_TRUE(out.ok()) << out.failure().code << " " << out.failure().detail;
  EXPECT_EQ((*out)["precisionRefinement"]["version"], 6);
  EXPECT_EQ((*out)["precisionRefinement"]["relationships"], 2);
  EXPECT_EQ((*out)["precisionRefinement"]["envelopeHopRelationships"], 1);

  const Json& cam = linkTo(*out, "s1");
  ASSERT_EQ(cam["semanticWitnesses"].size(), 3u) << cam.dump();
  const double lag = cam["lagSec"].get<double>();
  for (const Json& w : cam["semanticWitnesses"]) {
    SCOPED_TRACE(w["position"].get<std::string>());
    EXPECT_EQ(w["measurement"], "bounded-fine-onset-v5");
    // Residuals count from the published lag, not from the coarse one. The onset and the waveform
    // measurement must each reach the true offset by themselves.
    EXPECT_NEAR(lag + w["residualSec"].get<double>(), kTruthSec, 0.001);
    EXPECT_NEAR(lag + w["waveformLagSec"].get<double>(), kTruthSec, 0.001);
  }
  // The 4 s clip keeps its coarse witnesses and stays linked.
  const Json& clip = linkTo(*out, "s2");
  // The skip is noted on the link itself, and the call as a whole still succeeds.
  EXPECT_EQ(clip["precisionSkipped"]["code"], "PRECISION_WINDOW_TOO_SHORT");
  EXPECT_EQ(clip["tree"], true);

  // Every placement offset is a whole number of frames at 25 fps.
  const Json sources = Json::array({Json{{"id", "s0"}, {"kind", "audio"}}, Json{{"id", "s1"}, {"kind", "video"}},
                                    Json{{"id", "s2"}, {"kind", "video"}}});
  const Json framed = plan::constrainFramePrecision(*out, 25, sources, {true});
  ASSERT_FALSE(framed.contains("framePrecisionError")) << framed["framePrecisionError"].dump();
  for (const auto& [id, frames] : framed["frameOffsets"].items()) {
    SCOPED_TRACE(id);
    ASSERT_TRUE(frames.is_number_integer());
  }
  EXPECT_EQ(framed["frameOffsets"]["s1"], 184);  // 7.3456 s = 183.64 frames
  EXPECT_EQ(framed["frameOffsets"]["s2"], 500);

  // A second run measures nothing again.
  const std::size_t decodes = envelope_->decodesStarted();
  auto again = run(links, *rows_, &cache);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(envelope_->decodesStarted(), decodes);
  EXPECT_EQ((*again)["precisionRefinement"]["cacheHits"], 2);
  // The links alone are compared, since the summary also carries the hit count.
  EXPECT_EQ((*again)["links"], (*out)["links"]);
}

// The given lag of 7.3316 s is frame 183.29 and would round to 183, one frame short of the true
// 184. The result must keep that lag as coarseLagSec and publish the corrected one as lagSec.
TEST_F(MediaFineTiming, LinkFourteenMillisecondsOffIsRecentred) {
  auto out = run(Json::array({coarseLink("s0", "s1", kTruthSec - 0.014)}), *rows_);
  ASSERT_TRUE(out.ok()) << out.failure().code << " " << out.failure().detail;
  const Json& cam = linkTo(*out, "s1");
  EXPECT_NEAR(cam["coarseLagSec"].get<double>(), kTruthSec - 0.014, 1e-9);
  EXPECT_NEAR(cam["lagSec"].get<double>(), kTruthSec, 0.001);
  ASSERT_EQ(cam["semanticWitnesses"].size(), 3u);
}

// Sets apart two outcomes: sound that runs out early skips its link and leaves the result usable,
// while a file that cannot be decoded fails the whole call.
TEST_F(MediaFineTiming, TruncatedFileIsSkippedAndBrokenFileEndsWithItsCode) {
  std::vector<envelope::AnalysedRow> rows = *rows_;
  rows[1].durationSec += 6;  // the file's sound ends before its stated length
  auto out = run(Json::array({coarseLink("s0", "s1", kTruthSec)}), rows);
  ASSERT_TRUE(out.ok()) << out.failure().code;
  EXPECT_EQ(linkTo(*out, "s1")["precisionSkipped"]["code"], "PRECISION_WINDOW_TRUNCATED");

  // Starts again from the shared rows, so the six added seconds do not carry over into the
  // broken-file case.
  rows = *rows_;
  // The path alone changes. The rest of the row still comes from a good analysis, so the failure
  // arises when the windows are read.
  rows[1].path = (media_ / "broken.wav").string();
  auto broken = run(Json::array({coarseLink("s0", "s1", kTruthSec)}), rows);
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.failure().code, "PRECISION_WINDOW_DECODE_FAILED");
}

}  // namespace
}  // namespace corvanite::precision
