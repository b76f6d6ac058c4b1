// Corrected audio copies: filters and names, a measured 40 ppm recorder
// re-timed and reused, pure delays proven sample for sample (WAV and MP3),
// and the failures that must leave no temporary file behind.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <tuple>

#include "engine/base/process-runner.h"
#include "engine/media/audio-correction-media.h"
#include "engine/media/audio-correction.h"
#include "engine/media/audio-correction-resample.h"
#include "engine/media/envelope-reader.h"
#include "engine/media/probe-memo.h"
#include "engine/core/clock-correction.h"
#include "engine/core/drift-policy.h"
#include "engine/base/sync.h"
#include "tests/media/drift-media.h"
#include "tests/support/temp-folder.h"

namespace corvanite {
namespace {

namespace fs = std::filesystem;
using namespace audio_correction;
using testing::TempFolder;

// Counts and optionally intercepts what is run.
class RecordingRunner : public ProcessRunner {
 public:
  // Called just before the real program starts and outside the lock, so a hook may use countOf
  // without a deadlock.
  std::function<void(const ProcessRequest&)> before;
  ProcessResult run(const ProcessRequest& request) override {
    {
      // run may be entered from several threads at once; the lock covers only the list, so the
      // programs themselves can still overlap.
      std::lock_guard<std::mutex> lock(mutex_);
      argvs.push_back(request.argv);
    }
    if (before) before(request);
    return systemProcessRunner().run(request);
  }
  // Compares argv[0] exactly. optionsFor passes the bare names "ffmpeg" and "ffprobe", and a full
  // path would not be counted under them.
  int countOf(const std::string& program) {
    std::lock_guard<std::mutex> lock(mutex_);
    int n = 0;
    for (const auto& a : argvs) n += !a.empty() && a[0] == program;
    return n;
  }
  std::vector<std::vector<std::string>> argvs;

 private:
  std::mutex mutex_;
};

// With a null runner correctOne starts the real programs itself. `fps` matters to phase orders,
// because one frame's length limits the delay they may ask for.
CorrectionOptions optionsFor(const fs::path& runtimes, ProcessRunner* runner = nullptr, double fps = 25) {
  return {"ffmpeg", "ffprobe", runtimes, fps, runner};
}

CorrectionSource recorder(const fs::path& path, const std::string& id = "s1") {
  return {id, path.filename().string(), "audio", path, std::nullopt};
}

TempoOrder tempoOrder(const std::string& id, double tempo, double expectedSec) { return {id, tempo, 0, expectedSec}; }

// A pure delay keeps tempo 1 and makes the copy longer by the delay: 6 s with 0.0125 s gives an
// expected 6.0125 s.
TempoOrder phaseOrder(const std::string& id, double delaySec, double durationSec) {
  return {id, 1, delaySec, durationSec + delaySec};
}

// Files in the corrections folder whose name marks an unfinished copy.
int partFiles(const fs::path& runtimes) {
  int n = 0;
  // A corrections folder that does not exist sets `ec` and counts as zero, so orders refused
  // before anything is created pass the same check.
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(runtimes / kFolderName, ec))
    n += e.path().filename().string().find(".part-") != std::string::npos;
  return n;
}

// Searches for the format chunk, since other chunks may stand before it. The field lies 22 bytes
// past the id: 8 for id and size, 14 for the fields ahead of it, low byte first. Gives 0 when the
// id is not in the first 4096 bytes.
int bitsPerSample(const fs::path& wav) {
  std::ifstream in(wav, std::ios::binary);
  std::string head(4096, '\0');
  in.read(head.data(), 4096);
  const auto fmt = head.find("fmt ");
  if (fmt == std::string::npos) return 0;
  return static_cast<unsigned char>(head[fmt + 22]) | static_cast<unsigned char>(head[fmt + 23]) << 8;
}

// White noise from a fixed seed, its volume switched frame by frame between 0.2 and 1.0, the
// louder level when random(1) exceeds 0.7. `extra` goes into the command unquoted, because it
// holds several encoder options.
bool makeTone(const fs::path& out, const std::string& extra, double seconds = 6, int channels = 2) {
  return testing::runShell("ffmpeg -nostdin -v error -y -f lavfi -i \"anoisesrc=color=white:amplitude=0.3:seed=3:"
                           "sample_rate=48000:duration=" + std::to_string(seconds) +
                           "\" -af \"volume='0.2+0.8*gt(random(1),0.7)':eval=frame\" -ac " +
                           std::to_string(channels) + " " + extra + " " + testing::quoted(out));
}

TEST(AudioCorrectionPieces, NamesFiltersAndTempoBounds) {
  struct NameCase {
    const char* name;
    const char* stem;
  };
  // A run of other characters becomes one dash and dashes at the ends are dropped, while inner
  // dots and underscores stay. A name with nothing left falls back to "audio".
  for (const NameCase& c : {NameCase{"Take 1 (lav).WAV", "Take-1-lav"}, NameCase{"#$%.wav", "audio"},
                            NameCase{"a.b.c.mp3", "a.b.c"}, NameCase{"--x__y--.wav", "x__y"}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(safeName(c.name), c.stem);
  }
  EXPECT_EQ(safeName(std::string(80, 'a') + ".wav").size(), 60u);

  // The padding comes ahead of the tempo change and the trim comes last, so the copy is cut to the
  // ordered length instead of ending short of it.
  EXPECT_EQ(correctionFilter(0.99999, 0, 3600.036),
            "apad=pad_dur=0.25,atempo=0.999990000000,atrim=duration=3600.036000000000");
  // Pure delay: whole samples, nothing trimmed.
  EXPECT_EQ(correctionFilter(1, 600, 10.0125), "adelay=600S:all=1");
  // The delay follows atempo, so its 960 samples are not scaled by the tempo, and all=1 applies it
  // to all channels rather than the first alone.
  EXPECT_EQ(correctionFilter(1.00004, 960, 900), "apad=pad_dur=0.25,atempo=1.000040000000,adelay=960S:all=1,"
                                                  "atrim=duration=900.000000000000");

  struct TempoCase {
    double tempo;
    bool ok;
  };
  // Both limits are inclusive, 2500 ppm either way. NaN has its own row because ordered
  // comparisons with it are false, so a check that only looks for values outside the limits would
  // let it through.
  for (const TempoCase& c : {TempoCase{1.0025, true}, TempoCase{0.9975, true}, TempoCase{1.0026, false},
                             TempoCase{0.9974, false}, TempoCase{std::nan(""), false}}) {
    SCOPED_TRACE(c.tempo);
    EXPECT_EQ(validateTempo(c.tempo), c.ok);
  }
  // The "file:" prefix keeps ffmpeg from taking a colon in a path for a protocol, 0:a:2 picks the
  // third audio stream, and "-rf64 auto" lets the header change form when the data outgrows a
  // plain WAV.
  auto args = ffmpegArgs("ffmpeg", "/a/b.wav", 2, "F", "/o/c.wav");
  EXPECT_EQ(args, (std::vector<std::string>{"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-i",
                                            "file:/a/b.wav", "-map", "0:a:2", "-vn", "-af", "F", "-c:a", "pcm_s24le",
                                            "-rf64", "auto", "file:/o/c.wav"}));
}

// Lag of the recorder against the camera in windows along the take, fitted
// as a line: the clock edge the solver would report.
Json measureClockEdge(const fs::path& camera, const fs::path& rec, double durationSec) {
  auto decode = [](const fs::path& f) {
    ProcessRequest req;
    req.argv = {"ffmpeg", "-v", "error", "-nostdin", "-i", f.string(), "-ac", "1", "-ar", "8000", "-f", "f32le",
                "pipe:1"};
    ProcessResult r = systemProcessRunner().run(req);
    // Four bytes make one mono float sample; the division drops an incomplete one at the end.
    std::vector<float> pcm(r.out.size() / 4);
    std::memcpy(pcm.data(), r.out.data(), pcm.size() * 4);
    return pcm;
  };
  const std::vector<float> a = decode(camera), b = decode(rec);
  const double rate = 8000, windowSec = 20;
  const int windows = 7;
  std::vector<double> ts, lags;
  for (int q = 0; q < windows; ++q) {
    // Spreads the window starts evenly and ends the last window one second before the end. For 900
    // s the starts are 146.5 s apart, from 0 to 879.
    const double t = (durationSec - windowSec - 1) * q / (windows - 1);
    const auto start = static_cast<std::size_t>(t * rate), len = static_cast<std::size_t>(windowSec * rate);
    sync::CorrelateOptions opts;
    opts.rate = rate;
    // The search spans 0.2 s either way, 1600 samples at this rate, well beyond the 36 ms that 40
    // ppm adds up to over 900 s.
    opts.minLag = -0.2 * rate;
    opts.maxLag = 0.2 * rate;
    auto c = sync::correlate(std::span<const float>(a.data() + start, len), std::span<const float>(b.data() + start, len),
                             opts);
    ts.push_back(t);
    lags.push_back(c.lag / rate);
  }
  // Least-squares line through the lags, with times and lags taken from their means. The slope is
  // seconds of lag per second of take, so it has no unit.
  double mt = 0, ml = 0;
  for (int q = 0; q < windows; ++q) mt += ts[q] / windows, ml += lags[q] / windows;
  double sxy = 0, sxx = 0;
  for (int q = 0; q < windows; ++q) sxy += (ts[q] - mt) * (lags[q] - ml), sxx += (ts[q] - mt) * (ts[q] - mt);
  const double slope = sxy / sxx;
  double worst = 0;
  for (int q = 0; q < windows; ++q) worst = std::max(worst, std::fabs(lags[q] - (ml + slope * (ts[q] - mt))));
  // A slope of 0.00004 over 900 s reads as 40 ppm and an end shift of 36 ms. The residual is the
  // largest distance of a window from the line, not an average.
  return Json{{"i", "cam"},
              {"j", "rec"},
              {"ppm", slope * 1e6},
              {"endShiftMs", std::fabs(slope) * durationSec * 1000},
              {"fitResidualMs", worst * 1000},
              {"acceptedWindows", windows},
              {"attemptedWindows", windows},
              {"overlapSec", durationSec}};
}

TEST(AudioCorrection, FortyPpmRecorderOverFifteenMinutes) {
  TempFolder tmp;
  const double seconds = 900, truthPpm = 40;
  const fs::path scene = tmp.path() / "scene.wav", cam = tmp.path() / "cam.wav", rec = tmp.path() / "REC 01.wav";
  ASSERT_TRUE(testing::writeBurstScene(scene, seconds, 11));
  ASSERT_TRUE(testing::writeCameraVersion(scene, cam));
  ASSERT_TRUE(testing::writeDriftingRecorder(scene, rec, truthPpm));
  // The recorder's file is longer than the scene by the drift: 900 s becomes 900.036 s.
  const double recSec = seconds * (1 + truthPpm / 1e6);

  Json edge = measureClockEdge(cam, rec, seconds);
  const auto edges = clock_correction::readClockEdges(Json::array({edge}));
  const auto evidence = drift_policy::collectEvidence({}, edges, 25);
  // The measured drift has to be enough for the policy to set `block`; the plan and the copy below
  // build on that evidence. The edge is printed on failure because it is measured anew on each
  // run.
  ASSERT_TRUE(drift_policy::evaluate(evidence, 25).block) << toJsonText(edge);
  Json sources = Json::array({Json{{"id", "cam"}, {"kind", "video"}, {"durationSec", seconds}},
                              Json{{"id", "rec"}, {"kind", "audio"}, {"durationSec", recSec}}});
  auto plan = clock_correction::plan(clock_correction::readClockSources(sources), edges, evidence, 25);
  ASSERT_EQ(plan.mode, "correct") << toJsonText(clock_correction::toJson(plan));
  ASSERT_EQ(plan.corrections.size(), 1u);
  const auto& d = plan.corrections[0];
  EXPECT_NEAR(d.ppm, truthPpm, 3);

  // Digest taken before the correction and compared after it, to show that the source file is left
  // as it was.
  const std::string before = testing::fileSha256(rec);
  RecordingRunner runner;
  const fs::path runtimes = tmp.path() / "runtimes";
  auto made = correctOne(recorder(rec, "rec"), clock_correction::orderOf(d), optionsFor(runtimes, &runner));
  ASSERT_TRUE(made.ok()) << made.failure().code << " " << made.failure().detail;
  EXPECT_FALSE(made->cached);
  EXPECT_EQ(made->path.parent_path(), fs::absolute(runtimes) / "sync-corrections");
  // rfind with position 0 is a starts-with test; the space in "REC 01" has become a dash.
  EXPECT_EQ(made->path.filename().string().rfind("REC-01-sync-", 0), 0u);
  EXPECT_EQ(made->key.size(), 24u);
  EXPECT_EQ(bitsPerSample(made->path), 24);
  EXPECT_NEAR(made->durationSec, recSec / d.tempo, 0.008);
  // Measured against the camera's clock, the copy may also be off by the 3 ppm allowed for the
  // estimate above: 2.7 ms over 900 s on top of the 8 ms.
  EXPECT_NEAR(made->durationSec, seconds, 0.008 + 3e-6 * seconds);
  EXPECT_FALSE(made->phaseProof.has_value());
  EXPECT_EQ(testing::fileSha256(rec), before);
  EXPECT_EQ(partFiles(runtimes), 0);

  // The inode and the nanosecond part of the modification time are compared after the second call.
  // A copy made again with identical bytes would pass a content check but change these.
  struct stat first {};
  ::stat(made->path.c_str(), &first);
  RecordingRunner again;
  auto reused = correctOne(recorder(rec, "rec"), clock_correction::orderOf(d), optionsFor(runtimes, &again));
  ASSERT_TRUE(reused.ok());
  EXPECT_TRUE(reused->cached);
  EXPECT_EQ(reused->path, made->path);
  EXPECT_EQ(again.countOf("ffmpeg"), 0);
  EXPECT_EQ(again.countOf("ffprobe"), 1) << "a reused tempo copy is checked by its own probe alone";
  struct stat second {};
  ::stat(made->path.c_str(), &second);
  EXPECT_EQ(first.st_mtim.tv_nsec, second.st_mtim.tv_nsec);
  EXPECT_EQ(first.st_ino, second.st_ino);
}

TEST(AudioCorrection, PureDelayIsProvenOnWavAndMp3) {
  TempFolder tmp;
  struct Case {
    const char* why;
    const char* file;
    const char* encode;
    double delaySec;
    long long samples;
  };
  // Delays become whole samples at 48 kHz: 0.0125 s is 600, 0.033333333333 s is 1599.99998 and
  // rounds to 1600, 0.02 s is 960. They all stay under the 0.04 s frame of the 25 fps passed
  // below.
  const Case cases[] = {
      {"stereo WAV, 12.5 ms", "take.wav", "-c:a pcm_s16le", 0.0125, 600},
      {"a third of a frame at 30 fps rounds to whole samples", "take.wav", "-c:a pcm_s16le", 0.033333333333, 1600},
      {"MP3 recorder", "take.mp3", "-c:a libmp3lame -b:a 128k", 0.02, 960},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const fs::path src = tmp.path() / c.file;
    // Both WAV rows name the same file, so it is encoded once and they delay the same source.
    if (!fs::exists(src)) {
      ASSERT_TRUE(makeTone(src, c.encode));
    }
    const std::string before = testing::fileSha256(src);
    const fs::path runtimes = tmp.path() / "rt";
    auto made = correctOne(recorder(src), phaseOrder("s1", c.delaySec, 6), optionsFor(runtimes, nullptr, 25));
    ASSERT_TRUE(made.ok()) << made.failure().code << " " << made.failure().detail;
    ASSERT_TRUE(made->phaseProof.has_value());
    const PhaseProof& p = *made->phaseProof;
    EXPECT_EQ(p.delaySamples, c.samples);
    EXPECT_EQ(p.sampleRate, 48000);
    EXPECT_EQ(p.channels, 2);
    EXPECT_DOUBLE_EQ(p.phaseDelaySec, static_cast<double>(c.samples) / 48000);
    EXPECT_EQ(p.correctedPath, made->path.string());
    EXPECT_EQ(p.pcmSha256.size(), 64u);
    // Uses the proof's own source count, because an MP3 need not decode to exactly 6 s. For the
    // first row, 288000 + 600 samples make 6.0125 s.
    EXPECT_NEAR(made->durationSec, static_cast<double>(p.sourceSamples + p.delaySamples) / 48000, 0.001);
    Json j = toJson(p);
    EXPECT_EQ(j["ok"], true);
    EXPECT_EQ(j["verified"], true);
    EXPECT_EQ(testing::fileSha256(src), before);

    // Reuse proves again and answers the same receipt.
    auto reused = correctOne(recorder(src), phaseOrder("s1", c.delaySec, 6), optionsFor(runtimes, nullptr, 25));
    ASSERT_TRUE(reused.ok());
    EXPECT_TRUE(reused->cached);
    EXPECT_EQ(reused->phaseProof->pcmSha256, p.pcmSha256);
  }
}

TEST(AudioCorrection, BadOrdersLeaveNothingBehind) {
  TempFolder tmp;
  const fs::path src = tmp.path() / "take.wav";
  ASSERT_TRUE(makeTone(src, "-c:a pcm_s16le", 3));
  const fs::path runtimes = tmp.path() / "rt";
  struct Case {
    const char* why;
    CorrectionSource source;
    TempoOrder directive;
    CorrectionOptions options;
    const char* code;
  };
  CorrectionSource camera = recorder(src);
  camera.kind = "video";
  // Each row spoils one thing and names the code it must give. At 25 fps a frame is 0.04 s, so
  // 0.05 s is too long; at 8 fps a frame is 0.125 s, so 0.11 s fits the frame but exceeds the
  // fixed 0.1 s limit. In the last row a 3 s source at tempo 1.0001 gives about 2.9997 s, far from
  // the ordered 4 s, which shows only once the copy exists.
  const Case cases[] = {
      {"tempo above the bound", recorder(src), tempoOrder("s1", 1.0026, 3), optionsFor(runtimes), "CLOCK_MEDIA_INVALID"},
      {"tempo below the bound", recorder(src), tempoOrder("s1", 0.9974, 3), optionsFor(runtimes), "CLOCK_MEDIA_INVALID"},
      {"phase above one frame at 25 fps", recorder(src), phaseOrder("s1", 0.05, 3), optionsFor(runtimes),
       "CLOCK_MEDIA_INVALID"},
      {"phase above 0.1 s at 8 fps", recorder(src), phaseOrder("s1", 0.11, 3), optionsFor(runtimes, nullptr, 8),
       "CLOCK_MEDIA_INVALID"},
      {"order for another source", recorder(src), tempoOrder("s9", 1.0001, 3), optionsFor(runtimes),
       "CLOCK_MEDIA_INVALID"},
      {"a camera", camera, tempoOrder("s1", 1.0001, 3), optionsFor(runtimes), "CLOCK_MEDIA_INVALID"},
      {"no expected duration", recorder(src), tempoOrder("s1", 1.0001, 0), optionsFor(runtimes), "CLOCK_MEDIA_INVALID"},
      {"no ffprobe", recorder(src), tempoOrder("s1", 1.0001, 3), CorrectionOptions{"ffmpeg", "", runtimes, 25, nullptr},
       "CLOCK_MEDIA_RUNTIME_MISSING"},
      {"missing source", recorder(tmp.path() / "gone.wav"), tempoOrder("s1", 1.0001, 3), optionsFor(runtimes),
       "CLOCK_MEDIA_SOURCE_MISSING"},
      {"a folder as source", recorder(tmp.path()), tempoOrder("s1", 1.0001, 3), optionsFor(runtimes),
       "CLOCK_MEDIA_SOURCE_MISSING"},
      {"ffmpeg missing", recorder(src), tempoOrder("s1", 1.0001, 3),
       CorrectionOptions{"/nonexistent/ffmpeg", "ffprobe", runtimes, 25, nullptr}, "CLOCK_MEDIA_FAILED"},
      {"copy far from the expected duration", recorder(src), tempoOrder("s1", 1.0001, 4), optionsFor(runtimes),
       "CLOCK_MEDIA_VERIFY_FAILED"},
  };
  // The rows share one runtimes folder, so an unfinished copy left by one of them would also fail
  // the rows after it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    auto r = correctOne(c.source, c.directive, c.options);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.failure().code, c.code) << r.failure().detail;
    EXPECT_EQ(partFiles(runtimes), 0);
  }
  // At 10 frames per second 0.1 s is one frame and allowed.
  auto tenFps = correctOne(recorder(src), phaseOrder("s1", 0.1, 3), optionsFor(runtimes, nullptr, 10));
  EXPECT_TRUE(tenFps.ok()) << tenFps.failure().code;
}

// Reads stream 0 of a file as interleaved float samples.
std::vector<float> decodeFloat(const fs::path& file) {
  // Neither rate nor channel count is given, so the file's own are kept. A 24-bit sample fits a
  // float exactly, which lets the caller compare silence with 0.0f without a tolerance.
  ProcessRequest req;
  req.argv = {"ffmpeg", "-v", "error", "-nostdin", "-i", file.string(), "-f", "f32le", "-c:a", "pcm_f32le", "-"};
  ProcessResult r = systemProcessRunner().run(req);
  std::vector<float> out(r.out.size() / 4);
  std::memcpy(out.data(), r.out.data(), out.size() * 4);
  return out;
}

TEST(AudioCorrection, TempoCopyTimingIsSampleExact) {
  TempFolder tmp;
  const fs::path src = tmp.path() / "clicks.wav";
  // Left: smooth clicks every 0.1 s, 100 samples in. Right: a sine, whose
  // pitch a time-stretcher keeps but an exact speed change moves.
  ASSERT_TRUE(testing::runShell(
      "ffmpeg -nostdin -v error -y -f lavfi -i \"aevalsrc=exprs='exp(-0.5*pow((mod(n,4800)-100)/3,2))|"
      "0.5*sin(2*PI*997*n/48000)':s=48000:d=20\" -c:a pcm_f32le " + testing::quoted(src)));
  const double tempo = 1.0003, delaySec = 0.01;
  const long long delay = 480;
  // The expected length already includes the delay, which the helper leaves at 0 and the next line
  // sets. 20 / 1.0003 + 0.01 s is about 20.004 s, or 960192 frames.
  TempoOrder order = tempoOrder("s1", tempo, 20 / tempo + delaySec);
  order.phaseDelaySec = delaySec;
  CorrectionOptions options = optionsFor(tmp.path() / "rt");
  const envelope::ProbeMemo memo(tmp.path() / "probes", "ffprobe");
  // The options hold only a pointer, so the memo has to outlive the correctOne call.
  options.probeMemo = &memo;
  auto made = correctOne(recorder(src), order, options);
  ASSERT_TRUE(made.ok()) << made.failure().code << " " << made.failure().detail;
  EXPECT_EQ(made->channels, 2);
  EXPECT_EQ(bitsPerSample(made->path), 24);
  // The copy's check kept ffprobe's answer under the copy's own name: its
  // analysis reads it as its own probe would find it.
  envelope::Envelope own, reader;
  // Only `reader` is given the folder of kept answers. `own` has none and supplies the values to
  // compare with, while the zero count of started probes shows that `reader` found its answer
  // there.
  reader.keepProbesIn(tmp.path() / "probes");
  const envelope::ProbeInfo kept = reader.probe(made->path), asked = own.probe(made->path);
  EXPECT_EQ(reader.probesStarted(), 0u);
  ASSERT_TRUE(kept.ok);
  EXPECT_EQ(std::tie(kept.durationSec, kept.channels, kept.sampleRate, kept.hasVideo),
            std::tie(asked.durationSec, asked.channels, asked.sampleRate, asked.hasVideo));
  ASSERT_EQ(kept.audioStreams.size(), 1u);
  EXPECT_EQ(kept.audioStreams[0].durationSec, asked.audioStreams[0].durationSec);
  const auto pcm = decodeFloat(made->path);
  EXPECT_EQ(static_cast<long long>(pcm.size() / 2), std::llround((20 / tempo + delaySec) * 48000));
  // The left channel has to be exactly silent for the 480 delayed frames; an interpolated or
  // shifted start would leave small values here.
  for (long long k = 0; k < delay; ++k) ASSERT_EQ(pcm[2 * k], 0.0f) << k;
  double worst = 0;
  // Stops a second before the end, so each 41-frame window lies wholly inside the copy. Clicks are
  // 4800 frames apart, so a window holds just one.
  for (double click = 100; click < 19 * 48000; click += 4800) {
    // Output frame k reads source frame (k - delay) * tempo.
    const double expected = delay + click / tempo;
    // The click is symmetrical, so the mean position weighted by level gives its centre to a
    // fraction of a frame. The first is expected at 480 + 100 / 1.0003, about 579.97.
    double sum = 0, weighted = 0;
    for (long long k = static_cast<long long>(expected) - 20; k < static_cast<long long>(expected) + 21; ++k) {
      sum += pcm[2 * k];
      weighted += pcm[2 * k] * static_cast<double>(k);
    }
    worst = std::max(worst, std::fabs(weighted / sum - expected));
  }
  // A twentieth of a frame, about one microsecond at 48 kHz.
  EXPECT_LT(worst, 0.05);
  // Compares the right channel with the sine at its moved pitch, about 997.3 Hz. A copy that kept
  // 997 Hz would slip some six cycles over the 20 s and fail. The first and last 200 frames are
  // skipped, where the source begins and ends.
  double worstSine = 0;
  for (long long k = delay + 200; k < static_cast<long long>(pcm.size() / 2) - 200; ++k)
    worstSine = std::max(worstSine, std::fabs(pcm[2 * k + 1] - 0.5 * std::sin(2 * M_PI * 997 * (k - delay) * tempo / 48000)));
  EXPECT_LT(worstSine, 1e-3);
}

// Answers the copy's float decode itself (the given samples, handed over in
// pieces of the given byte sizes in turn, then the given exit); everything
// else runs for real.
class FakeDecodeRunner : public ProcessRunner {
 public:
  std::vector<float> samples;
  // Sizes in bytes, used in rotation. The list must not be empty and its sizes must be above zero,
  // or the loop in run could not advance.
  std::vector<std::size_t> pieces = {65536};
  int exitCode = 0;
  std::string err;
  bool toldToStop = false;
  ProcessResult run(const ProcessRequest& request) override {
    // The decode is known by its "pcm_f32le" argument; probes and other commands go to the real
    // programs.
    const bool decode = std::find(request.argv.begin(), request.argv.end(), "pcm_f32le") != request.argv.end();
    if (!decode) return systemProcessRunner().run(request);
    const std::string_view bytes(reinterpret_cast<const char*>(samples.data()), samples.size() * sizeof(float));
    ProcessResult r;
    r.started = true;
    r.exitCode = exitCode;
    r.err = err;
    // Hands over the samples until they run out or the callback returns false. Sizes need not
    // match samples: a first piece of 7 bytes holds one float and three bytes of the next, which
    // the receiver has to join up.
    for (std::size_t at = 0, k = 0; at < bytes.size() && !toldToStop; ++k) {
      const std::size_t n = std::min(pieces[k % pieces.size()], bytes.size() - at);
      toldToStop = !request.onStdout(bytes.substr(at, n));
      at += n;
    }
    // Tells the caller that the early end was its own doing; the exit code stays the one the test
    // gave.
    r.stoppedByReader = toldToStop;
    return r;
  }
};

// The sample bytes of a 24-bit WAV written by the copy (after its header).
std::string wavData(const fs::path& wav) {
  std::ifstream in(wav, std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Skips the four-byte id and the four-byte size. The rest of the file is returned, so a padding
  // byte at the end is part of the result.
  const auto at = all.find("data");
  return at == std::string::npos ? std::string() : all.substr(at + 8);
}

TEST(AudioCorrection, TempoCopyHoldsExactlyTheResampledDecode) {
  TempFolder tmp;
  const fs::path src = tmp.path() / "take.wav";
  const double seconds = 12;
  // The file gives correctOne a real source to examine, but its noise is not what the copy holds:
  // the fake runner answers the decode with `decoded`, so the exact samples can be worked out
  // here.
  ASSERT_TRUE(makeTone(src, "-c:a pcm_s16le", seconds, 1));
  const auto frames = static_cast<std::size_t>(seconds * 48000);
  std::vector<float> decoded(frames);
  for (std::size_t n = 0; n < frames; ++n)
    decoded[n] = static_cast<float>(0.6 * std::sin(0.0131 * static_cast<double>(n)) * std::sin(1e-4 * static_cast<double>(n)));
  decoded[1000] = 1.5f;  // beyond full scale: clipped
  const double tempo = 1.00031;
  // What the copy must hold: the resampler's output, rounded to 24 bits.
  TempoResampler reference(1, tempo, 1);
  std::vector<float> resampled;
  // The reference takes the whole signal in one push, so a match with the rows below also shows
  // that the piece sizes do not affect the result.
  reference.push(decoded.data(), decoded.size(), resampled);
  reference.finish(resampled);

  struct Case {
    const char* why;
    double expectedSec;       // the order's length
    std::size_t decodedFrames;  // of the decode, repeated `repeats` times
    int repeats;
    std::vector<std::size_t> pieces;
    int exitCode;
    const char* err;
    const char* code;         // empty: the copy is made
    bool stopsDecoder;
  };
  const double full = seconds / tempo;
  const Case cases[] = {
      {"whole decode in pipe-sized pieces", full, frames, 1, {65536}, 0, "", "", false},
      {"pieces that split frames and blocks", full, frames, 1, {7, 4099, 262147}, 0, "", "", false},
      {"a decode far longer than the order: stopped once the copy is full", 2, frames, 8, {65536}, 0, "", "", true},
      {"decoder fails half way", full, frames / 2, 1, {65536}, 1, "broken stream\n", "CLOCK_MEDIA_FAILED", false},
      {"decoder gives nothing", full, 0, 1, {65536}, 0, "", "CLOCK_MEDIA_FAILED", false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    FakeDecodeRunner runner;
    // The long row repeats the 12 s signal eight times, 96 s against an order of 2 s. Only the
    // start of the first pass is needed, so the same reference still applies.
    for (int r = 0; r < c.repeats; ++r)
      runner.samples.insert(runner.samples.end(), decoded.begin(),
                            decoded.begin() + static_cast<std::ptrdiff_t>(c.decodedFrames));
    runner.pieces = c.pieces;
    runner.exitCode = c.exitCode;
    runner.err = c.err;
    const fs::path runtimes = tmp.path() / ("rt" + std::to_string(n++));
    auto made = correctOne(recorder(src), tempoOrder("s1", tempo, c.expectedSec), optionsFor(runtimes, &runner));
    EXPECT_EQ(partFiles(runtimes), 0);
    // Checked for failures too: the decoder may be stopped only where the copy is already full,
    // not because an error is on its way.
    EXPECT_EQ(runner.toldToStop, c.stopsDecoder);
    if (*c.code) {
      ASSERT_FALSE(made.ok());
      EXPECT_EQ(made.failure().code, c.code);
      // The detail is the decoder's message without its final newline.
      if (*c.err) {
        EXPECT_EQ(made.failure().detail, "broken stream");
      }
      continue;
    }
    ASSERT_TRUE(made.ok()) << made.failure().code << " " << made.failure().detail;
    const std::string data = wavData(made->path);
    const auto total = static_cast<std::size_t>(std::llround(c.expectedSec * 48000));
    // Three bytes per mono sample, plus one padding byte when the count is odd, since RIFF chunks
    // are aligned to two bytes. The full length rounds to 575821 samples, giving 1727464 bytes;
    // the 2 s order has 96000 samples and no padding.
    ASSERT_EQ(data.size(), 3 * total + (total % 2));
    std::size_t differing = 0;
    for (std::size_t k = 0; k < total; ++k) {
      // Where the resampler gives fewer samples than the order's length, the copy has to be filled
      // with silence.
      const float v = k < resampled.size() ? resampled[k] : 0.0f;
      // Full scale is 2^23, and the positive end stops one step lower: 0.5 becomes 4194304, while
      // 1.0 and above become 8388607. Converting to a signed integer first keeps the two's
      // complement bits of negative samples for the byte split below.
      const auto q = static_cast<std::uint32_t>(
          static_cast<std::int32_t>(std::clamp(std::nearbyint(static_cast<double>(v) * 8388608.0), -8388608.0, 8388607.0)));
      const char want[3] = {static_cast<char>(q & 0xFF), static_cast<char>((q >> 8) & 0xFF),
                            static_cast<char>((q >> 16) & 0xFF)};
      // Counted instead of asserted one by one, so a wrong copy gives a single failure with its
      // extent rather than one for each sample.
      differing += std::memcmp(data.data() + 3 * k, want, 3) != 0;
    }
    EXPECT_EQ(differing, 0u);
  }
}

TEST(AudioCorrection, TruncatedCopyIsMadeAgain) {
  TempFolder tmp;
  const fs::path src = tmp.path() / "take.wav";
  ASSERT_TRUE(makeTone(src, "-c:a pcm_s16le", 4));
  const fs::path runtimes = tmp.path() / "rt";
  const TempoOrder order = tempoOrder("s1", 1.0002, 4 / 1.0002);
  auto made = correctOne(recorder(src), order, optionsFor(runtimes));
  ASSERT_TRUE(made.ok());
  const auto fullSize = fs::file_size(made->path);
  // The header stays and still states the full data size, so the missing half can be told from the
  // file alone.
  fs::resize_file(made->path, fullSize / 2);
  EXPECT_FALSE(wavComplete(made->path));
  auto again = correctOne(recorder(src), order, optionsFor(runtimes));
  ASSERT_TRUE(again.ok()) << again.failure().code;
  // The file is there under its expected name, yet it must not be reused: the second call has to
  // make it again at full length.
  EXPECT_FALSE(again->cached);
  EXPECT_EQ(fs::file_size(again->path), fullSize);
  EXPECT_EQ(partFiles(runtimes), 0);
}

TEST(AudioCorrection, SourceChangedDuringVerification) {
  TempFolder tmp;
  const fs::path src = tmp.path() / "take.wav";
  ASSERT_TRUE(makeTone(src, "-c:a pcm_s16le", 3));
  const fs::path runtimes = tmp.path() / "rt";
  RecordingRunner runner;
  // exchange lets only the first matching command change the file, even if commands run on several
  // threads.
  std::atomic<bool> touched{false};
  runner.before = [&](const ProcessRequest& req) {
    // The first digest of the source: someone re-saves the file meanwhile.
    const bool digest = std::find(req.argv.begin(), req.argv.end(), "s24le") != req.argv.end();
    // The source appears in the arguments with the "file:" prefix, so the bare path would not
    // match.
    const bool ofSource = std::find(req.argv.begin(), req.argv.end(), "file:" + src.string()) != req.argv.end();
    if (digest && ofSource && !touched.exchange(true)) {
      // UTIME_OMIT leaves the access time alone and the modification time moves to 1000000 s after
      // the epoch. No byte of the audio changes, so only a check of the file's state can notice
      // it.
      struct timespec times[2] = {{0, UTIME_OMIT}, {1000000, 0}};
      ::utimensat(AT_FDCWD, src.c_str(), times, 0);
    }
  };
  auto r = correctOne(recorder(src), phaseOrder("s1", 0.01, 3), optionsFor(runtimes, &runner));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.failure().code, "CLOCK_PHASE_VERIFY_FAILED");
  EXPECT_EQ(r.failure().detail, "media changed during verification");
  EXPECT_EQ(partFiles(runtimes), 0);
  // Stricter than counting unfinished copies: a copy whose proof failed must not remain under its
  // final name either, where a later order could find it.
  EXPECT_TRUE(fs::is_empty(runtimes / kFolderName));
}

// Runs as an unprivileged user (its own CTest entry under setpriv).
TEST(AudioCorrectionUnprivileged, UnwritableRuntimesFolder) {
  // Root is not held back by permission bits, so the locked folders would accept files and the
  // expected failure would not occur.
  if (::geteuid() == 0) GTEST_SKIP() << "needs an unprivileged user";
  TempFolder tmp;
  const fs::path src = tmp.path() / "take.wav";
  ASSERT_TRUE(makeTone(src, "-c:a pcm_s16le", 2));
  struct Case {
    const char* why;
    fs::path lockedFolder;
    fs::path runtimes;
  };
  const fs::path a = tmp.path() / "rt-a", b = tmp.path() / "rt-b";
  fs::create_directories(a);
  // The two rows fail at different steps: in the first the corrections folder cannot be created,
  // in the second it exists but takes no new file.
  fs::create_directories(b / kFolderName);
  for (const Case& c : {Case{"runtimes folder read-only", a, a}, Case{"corrections folder read-only", b / kFolderName, b}}) {
    SCOPED_TRACE(c.why);
    // Read and execute remain, so the folder can still be entered and listed, which partFiles
    // needs; only creating entries is refused.
    fs::permissions(c.lockedFolder, fs::perms::owner_read | fs::perms::owner_exec);
    auto r = correctOne(recorder(src), tempoOrder("s1", 1.0001, 2 / 1.0001), optionsFor(c.runtimes));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.failure().code, "CLOCK_MEDIA_CACHE_FAILED") << r.failure().detail;
    EXPECT_EQ(partFiles(c.runtimes), 0);
  }
}

}  // namespace
}  // namespace corvanite
