// Real decodes through ffmpeg on media generated with a known truth.
//
// The scene is synthetic speech; the recorder keeps it clean as 24-bit WAV;
// the camera starts 3.21337 s into the scene (not a whole frame, not a whole
// envelope step), hears it band-limited with pink noise, in stereo with the
// right channel inverted, as AAC inside MP4 with picture.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <tuple>
#include <fstream>
#include <variant>
#include <unistd.h>

#include "engine/base/atomic-file.h"
#include "engine/base/process-runner.h"
#include "engine/base/tool-arg.h"
#include "engine/base/wav-header.h"
#include "engine/media/analysis-chain.h"
#include "engine/media/audio-correction-media.h"
#include "engine/media/envelope-batch.h"
#include "engine/media/envelope-cache.h"
#include "engine/media/envelope-reader.h"
#include "engine/media/envelope-samples.h"
#include "engine/media/ffmpeg-tools.h"
#include "engine/media/folder-ingest.h"
#include "engine/base/media-metadata.h"
#include "engine/media/probe-memo.h"
#include "engine/base/sync.h"
#include "tests/support/temp-folder.h"

namespace corvanite::envelope {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

constexpr double kCameraStartSec = 3.21337;

void tool(std::vector<std::string> argv) {
  ProcessRequest r;
  r.argv = std::move(argv);
  r.timeLimit = std::chrono::seconds(120);
  const ProcessResult result = systemProcessRunner().run(r);
  ASSERT_TRUE(result.succeeded()) << r.argv[0] << " " << r.argv.back() << ": " << result.err;
}

void writeText(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

class Media : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new TempFolder();
    const fs::path d = dir();
    tool({"espeak-ng", "-s", "150", "-w", (d / "speech.wav").string(),
          "The quick brown fox jumps over the lazy dog. Seven silver swans swam silently "
          "seaward. Peter picked a peck of pickled peppers, then walked home along the river."});
    tool({"sox", (d / "speech.wav").string(), "-r", "48000", (d / "scene.wav").string(), "pad",
          "1", "1"});
    tool({"sox", (d / "scene.wav").string(), "-b", "24", (d / "recorder.wav").string()});
    tool({"ffmpeg", "-v", "error", "-y", "-i", (d / "scene.wav").string(), "-filter_complex",
          "[0:a]atrim=start=" + std::to_string(kCameraStartSec) +
              ",asetpts=PTS-STARTPTS,highpass=f=300,lowpass=f=3000[s];"
              "anoisesrc=c=pink:a=0.02:r=48000:seed=7[n];"
              "[s][n]amix=inputs=2:duration=first:normalize=0,pan=stereo|c0=c0|c1=-1*c0[a]",
          "-f", "lavfi", "-i", "color=c=gray:s=160x120:r=25", "-map", "1:v", "-map", "[a]",
          "-shortest", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", "-b:a", "128k",
          (d / "camera.mp4").string()});
  }
  static void TearDownTestSuite() {
    delete folder_;
    folder_ = nullptr;
  }
  static fs::path dir() { return folder_->path(); }

  static std::vector<double> onset(const DecodedEnvelope& d) {
    return sync::normalise(sync::onsetFunction(d.envDb));
  }

  static TempFolder* folder_;
};
TempFolder* Media::folder_ = nullptr;

DecodedEnvelope whole(Envelope& e, const fs::path& path, EnvelopeSettings s = {}) {
  MediaInfo media;
  media.channels = e.probe(path).channels;
  return e.buildEnvelope(path, s, nullptr, media);
}

TEST_F(Media, CameraAgainstRecorderLagFromEnvelopes) {
  Envelope e;
  const ProbeInfo info = e.probe(dir() / "camera.mp4");
  ASSERT_TRUE(info.ok) << info.error.value_or("");
  EXPECT_TRUE(info.hasVideo);
  ASSERT_EQ(info.audioStreams.size(), 1u);
  EXPECT_EQ(info.audioStreams[0].channels, 2);

  const auto rec = whole(e, dir() / "recorder.wav");
  const auto cam = whole(e, dir() / "camera.mp4");
  ASSERT_TRUE(rec.ok && cam.ok) << rec.error << cam.error;
  EXPECT_EQ(rec.rate, 100);
  EXPECT_EQ(cam.channelMode, kPhaseSafeEnergy);
  EXPECT_EQ(cam.channelsAnalysed, 2);

  // Coarse: 10 ms envelopes of the whole files, with the sub-sample offset.
  const auto coarse = sync::correlate(onset(rec), onset(cam), {});
  const double coarseSec = coarse.lag / rec.rate;
  std::printf("[ figures  ] coarse 10 ms envelope lag %.5f s, error %.2f ms, confidence %.1f\n",
              coarseSec, (coarseSec - kCameraStartSec) * 1000, coarse.confidence);
  EXPECT_GT(coarse.confidence, 10);
  EXPECT_NEAR(coarseSec, kCameraStartSec, 0.005);

  // Fine: 1 ms windows of both files around the coarse lag.
  EnvelopeSettings fine;
  fine.hopMs = 1;
  fine.spectralWitness = true;
  std::vector<double> errorsMs;
  for (double at : {4.0, 7.0}) {
    MediaInfo recInfo{1, std::nullopt, {}, {}};
    MediaInfo camInfo{2, std::nullopt, {}, {}};
    const auto a = e.buildEnvelope(dir() / "recorder.wav", fine, nullptr, recInfo, ReadRange{at, 5});
    const auto b = e.buildEnvelope(dir() / "camera.mp4", fine, nullptr, camInfo,
                                   ReadRange{at - coarseSec, 5});
    ASSERT_TRUE(a.ok && b.ok) << a.error << b.error;
    EXPECT_EQ(a.rate, 1000);
    ASSERT_EQ(b.channelPcm.size(), 2u);
    EXPECT_EQ(b.channelIndices, (std::vector<int>{0, 1}));
    sync::CorrelateOptions opts;
    opts.rate = 1000;
    opts.guard = 0.01;
    opts.minLag = -250;
    opts.maxLag = 250;
    const auto r = sync::correlate(onset(a), onset(b), opts);
    const double lagSec = coarseSec + r.lag / 1000;
    errorsMs.push_back((lagSec - kCameraStartSec) * 1000);
    std::printf("[ figures  ] fine 1 ms window at %.0f s: lag %.5f s, error %.2f ms\n", at, lagSec,
                errorsMs.back());
    EXPECT_NEAR(lagSec, kCameraStartSec, 0.002);
  }
}

TEST_F(Media, InvertedChannelNeverCancels) {
  Envelope e;
  const auto energy = whole(e, dir() / "camera.mp4");
  EnvelopeSettings left;
  left.channelMode = "first";
  const auto first = whole(e, dir() / "camera.mp4", left);
  ASSERT_TRUE(energy.ok && first.ok);
  EXPECT_EQ(first.channelMode, "first");
  EXPECT_EQ(first.channelsAnalysed, 1);
  ASSERT_EQ(energy.envDb.size(), first.envDb.size());
  // Opposite channels add up to the level of one; they never fall to silence.
  double worst = 0;
  for (std::size_t i = 0; i < energy.envDb.size(); ++i) {
    worst = std::max(worst, std::abs(energy.envDb[i] - first.envDb[i]));
  }
  EXPECT_LT(worst, 0.5);
  EnvelopeSettings missing;
  missing.channelMode = "channel:3";
  EXPECT_EQ(whole(e, dir() / "camera.mp4", missing).error, kChannelUnavailable);
}

TEST_F(Media, SecondAnalysisIsServedFromTheCache) {
  TempFolder cacheDir;
  AnalyseOptions options;
  options.cacheFolder = cacheDir.path();
  const std::vector<AnalysisFile> files = {
      {"s1", "recorder", (dir() / "recorder.wav").string(), "audio", std::nullopt},
      {"s2", "camera", (dir() / "camera.mp4").string(), "video", std::nullopt},
  };
  Envelope first;
  options.envelope = &first;
  std::vector<double> fractions;
  const auto rows = analyseAll(files, {}, [&](std::size_t, std::size_t, const AnalysisFile&,
                                              double f) { fractions.push_back(f); },
                               {}, options);
  ASSERT_EQ(rows.size(), 2u);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.id);
    ASSERT_TRUE(row.ok) << row.error;
    EXPECT_FALSE(row.cached);
    EXPECT_FALSE(row.incomplete);
    EXPECT_EQ(row.rate, 100);
    EXPECT_EQ(row.fingerprint->size(), 71u);
  }
  EXPECT_EQ(rows[0].id, "s1");
  EXPECT_EQ(rows[1].id, "s2");
  EXPECT_EQ(rows[1].channels, 2);
  EXPECT_EQ(first.decodesStarted(), 2u);
  ASSERT_FALSE(fractions.empty());
  EXPECT_EQ(fractions.back(), 1.0);
  EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));

  Envelope second;
  options.envelope = &second;
  const auto again = analyseAll(files, {}, {}, {}, options);
  EXPECT_EQ(second.decodesStarted(), 0u);
  EXPECT_EQ(second.probesStarted(), 0u);
  for (std::size_t i = 0; i < again.size(); ++i) {
    EXPECT_TRUE(again[i].cached);
    EXPECT_EQ(again[i].onset, rows[i].onset);
    EXPECT_EQ(again[i].fingerprint, rows[i].fingerprint);
  }

  // A damaged entry is decoded again, and the fresh entry is whole.
  const EnvelopeCache cache(cacheDir.path());
  const fs::path entry = *cache.entryPath(files[1].path, EnvelopeSettings{});
  fs::resize_file(entry, fs::file_size(entry) - 10);
  Envelope third;
  options.envelope = &third;
  const auto redone = analyseAll(files, {}, {}, {}, options);
  EXPECT_EQ(third.decodesStarted(), 1u);
  EXPECT_TRUE(redone[0].cached);
  EXPECT_FALSE(redone[1].cached);
  EXPECT_EQ(redone[1].fingerprint, rows[1].fingerprint);
  EXPECT_TRUE(cache.read(files[1].path, EnvelopeSettings{}));
}

// The analysis keeps each file's samples; a fine window cut from them gives
// what a fresh decode of the window gives. Windows in the first 5 s are
// decoded from the file's start, on the whole file's 8 kHz grid: the same
// samples. A fresh AAC decode from a seek point lands on that grid with a
// phase of its own (its 1,024-sample frames at 48 kHz are 170 2/3 output
// samples), so its samples differ by interpolation, never by position.
TEST_F(Media, FineWindowsFromKeptSamplesMatchFreshDecodes) {
  TempFolder runtimes;
  AnalyseOptions options;
  options.cacheFolder = runtimes.path() / kCacheFolderName;
  options.samplesFolder = runtimes.path() / kSamplesFolderName;
  Envelope analysis;
  options.envelope = &analysis;
  // Sound that starts 0.2 s after the picture: windows stay on picture time.
  const fs::path late = runtimes.path() / "late.mp4";
  tool({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=gray:s=64x64:r=25", "-itsoffset", "0.2", "-i",
        (dir() / "recorder.wav").string(), "-map", "0:v", "-map", "1:a", "-t", "8", "-c:v", "libx264", "-preset",
        "ultrafast", "-c:a", "aac", late.string()});
  const std::vector<AnalysisFile> files = {
      {"s1", "recorder", (dir() / "recorder.wav").string(), "audio", std::nullopt},
      {"s2", "camera", (dir() / "camera.mp4").string(), "video", std::nullopt},
      {"s3", "late", late.string(), "video", std::nullopt},
  };
  const auto rows = analyseAll(files, {}, {}, {}, options);
  ASSERT_TRUE(rows[0].ok && rows[1].ok && rows[2].ok);
  const SampleStore store(runtimes.path() / kSamplesFolderName);
  EnvelopeSettings fine;
  fine.hopMs = 1;
  fine.spectralWitness = true;
  Envelope fresh;
  struct Case {
    std::size_t row;
    ReadRange range;
    double pcmTolerance;  // largest sample difference, full scale 1
    double dbTolerance;   // largest envelope difference where the sound is above -60 dB
  };
  const Case cases[] = {{0, {1.0, 2.2}, 1e-9, 1e-9},
                        {0, {3.7001, 1.6}, 1e-9, 1e-9},
                        {1, {2.0, 2.2}, 0.08, 1.0},
                        {1, {5.31, 1.4}, 0.08, 1.0},
                        {2, {0.3, 2.2}, 0.08, 1.0},
                        {2, {3.9, 2.2}, 0.08, 1.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(files[c.row].name + " at " + std::to_string(c.range.startSec));
    MediaInfo media{rows[c.row].channels, std::nullopt, {}, {}};
    const auto kept = store.readWindow(files[c.row].path, fine, nullptr, media, c.range);
    ASSERT_TRUE(kept);
    ASSERT_TRUE(kept->ok) << kept->error;
    const DecodedEnvelope decoded = fresh.buildEnvelope(files[c.row].path, fine, nullptr, media, c.range);
    ASSERT_TRUE(decoded.ok) << decoded.error;
    ASSERT_EQ(kept->channelPcm.size(), decoded.channelPcm.size());
    ASSERT_EQ(kept->envDb.size(), decoded.envDb.size());
    EXPECT_EQ(kept->channelIndices, decoded.channelIndices);
    EXPECT_EQ(kept->spectralWitness->blocks, decoded.spectralWitness->blocks);
    double pcm = 0, db = 0;
    for (std::size_t ch = 0; ch < kept->channelPcm.size(); ++ch) {
      ASSERT_EQ(kept->channelPcm[ch].size(), decoded.channelPcm[ch].size());
      for (std::size_t k = 0; k < kept->channelPcm[ch].size(); ++k)
        pcm = std::max(pcm, static_cast<double>(std::abs(kept->channelPcm[ch][k] - decoded.channelPcm[ch][k])));
    }
    // The first 25 ms hold the RMS window filling up, the same in both.
    for (std::size_t k = 25; k < kept->envDb.size(); ++k) {
      if (decoded.envDb[k] > -60) db = std::max(db, std::abs(kept->envDb[k] - decoded.envDb[k]));
    }
    EXPECT_LE(pcm, c.pcmTolerance);
    EXPECT_LE(db, c.dbTolerance);
  }
  // Before the sound starts the decoder reads from its first sample: that
  // window stays the decoder's.
  EXPECT_FALSE(store.readWindow(late, fine, nullptr, {2, std::nullopt, {}, {}}, {0.1, 2.2}));
  EXPECT_EQ(fresh.decodesStarted(), 6u);
  EXPECT_EQ(analysis.decodesStarted(), 3u);  // one decode per file, windows included
}

TEST_F(Media, MultiStreamFilePicksTheStreamThatIsHeard) {
  const fs::path mkv = dir() / "multi.mkv";
  // Three mono streams, none marked default; the first is digital silence.
  tool({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "anullsrc=r=48000:cl=mono", "-i",
        (dir() / "recorder.wav").string(), "-f", "lavfi", "-i",
        "anoisesrc=c=white:a=0.001:r=48000:seed=3", "-map", "0:a", "-map", "1:a", "-map", "2:a",
        "-t", "12", "-c:a", "pcm_s16le", "-disposition:a", "0", mkv.string()});
  TempFolder cacheDir;
  AnalyseOptions options;
  options.cacheFolder = cacheDir.path();
  options.samplesFolder = cacheDir.path() / kSamplesFolderName;
  Envelope e;
  options.envelope = &e;
  const auto rows = analyseAll({{"m", "multi", mkv.string(), "video", std::nullopt}}, {}, {}, {},
                               options);
  ASSERT_TRUE(rows[0].ok) << rows[0].error;
  EXPECT_EQ(rows[0].audioStream, 1);
  EXPECT_EQ(e.decodesStarted(), 2u);
  EXPECT_EQ(EnvelopeCache(cacheDir.path()).cachedAudioStream(mkv, EnvelopeSettings{}), 1);
  // Only the kept stream's samples stay.
  const fs::path samples = cacheDir.path() / kSamplesFolderName;
  std::vector<std::string> names;
  for (const auto& item : fs::directory_iterator(samples)) names.push_back(item.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{samplesFileName(*samplesKeyText(mkv, EnvelopeSettings{}, 1))});
}

TEST_F(Media, BadInputsGiveTheirCodes) {
  const fs::path d = dir() / "bad";
  fs::create_directories(d);
  writeText(d / "notes.mp4", "This is a text file, not a movie.\n");
  tool({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=red:s=64x64:r=25", "-t", "2",
        "-c:v", "libx264", "-preset", "ultrafast", (d / "picture-only.mp4").string()});
  tool({"sox", "-n", "-r", "48000", "-c", "1", (d / "silence.wav").string(), "trim", "0", "3"});
  tool({"ffmpeg", "-v", "error", "-y", "-i", (dir() / "camera.mp4").string(), "-c", "copy",
        (d / "whole.mp4").string()});
  {
    // Cut in half: the index at the end is gone.
    auto bytes = readFileText(d / "whole.mp4").value();
    writeText(d / "truncated.mp4", bytes.substr(0, bytes.size() / 2));
  }
  tool({"sox", "-M", (dir() / "recorder.wav").string(), (dir() / "recorder.wav").string(),
        (dir() / "recorder.wav").string(), (dir() / "recorder.wav").string(),
        (dir() / "recorder.wav").string(), (dir() / "recorder.wav").string(),
        (dir() / "recorder.wav").string(), (dir() / "recorder.wav").string(),
        (dir() / "recorder.wav").string(), (dir() / "recorder.wav").string(),
        (dir() / "recorder.wav").string(), (dir() / "recorder.wav").string(),
        (d / "twelve.wav").string()});
  fs::copy_file(dir() / "recorder.wav", d / "it's a \"take\" 1.wav");
  fs::copy_file(dir() / "recorder.wav", d / "-dash.wav");

  struct Case {
    std::string path;
    bool ok;
    std::string error;
  };
  const std::vector<Case> cases = {
      {(d / "notes.mp4").string(), false, kProbeFailed},
      {(d / "picture-only.mp4").string(), false, kNoAudio},
      {(d / "silence.wav").string(), true, ""},
      {(d / "truncated.mp4").string(), false, kProbeFailed},
      {(d / "twelve.wav").string(), true, ""},
      {(d / "missing.wav").string(), false, kProbeFailed},
      {(d / "it's a \"take\" 1.wav").string(), true, ""},
      {"-dash.wav", true, ""},  // relative to the working folder
  };
  std::vector<AnalysisFile> files;
  for (const auto& c : cases) files.push_back({c.path, c.path, c.path, "audio", std::nullopt});

  const fs::path previous = fs::current_path();
  fs::current_path(d);
  TempFolder cacheDir;
  AnalyseOptions options;
  options.cacheFolder = cacheDir.path();
  Envelope e;
  options.envelope = &e;
  const auto rows = analyseAll(files, {}, {}, {}, options);
  fs::current_path(previous);

  ASSERT_EQ(rows.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].path);
    EXPECT_EQ(rows[i].ok, cases[i].ok) << rows[i].error;
    EXPECT_EQ(rows[i].error, cases[i].error);
  }
  EXPECT_EQ(rows[4].channels, 12);
  // Silence decodes, but its onset never rises.
  EXPECT_TRUE(std::all_of(rows[2].onset.begin(), rows[2].onset.end(), [](float v) { return v == 0; }));

  // The no-audio verdict is cached; the failed probe is not.
  Envelope again;
  options.envelope = &again;
  const auto second = analyseAll({files[0], files[1]}, {}, {}, {}, options);
  EXPECT_EQ(second[0].error, kProbeFailed);
  EXPECT_FALSE(second[0].cached);
  EXPECT_EQ(second[1].error, kNoAudio);
  EXPECT_TRUE(second[1].cached);
}

TEST_F(Media, ShortOrBrokenDecodeServesTheRunButIsNotCached) {
  // Index first, then cut: the probe trusts the index, the decode runs dry.
  const fs::path d = dir() / "short";
  fs::create_directories(d);
  tool({"ffmpeg", "-v", "error", "-y", "-i", (dir() / "camera.mp4").string(), "-c", "copy",
        "-movflags", "+faststart", (d / "fast.mp4").string()});
  auto bytes = readFileText(d / "fast.mp4").value();
  writeText(d / "cut.mp4", bytes.substr(0, bytes.size() * 6 / 10));

  TempFolder cacheDir;
  AnalyseOptions options;
  options.cacheFolder = cacheDir.path();
  Envelope e;
  options.envelope = &e;
  const std::vector<AnalysisFile> files = {{"c", "cut", (d / "cut.mp4").string(), "video", {}}};
  const auto rows = analyseAll(files, {}, {}, {}, options);
  ASSERT_TRUE(rows[0].ok) << rows[0].error;
  EXPECT_TRUE(rows[0].incomplete);
  EXPECT_FALSE(EnvelopeCache(cacheDir.path()).read(files[0].path, EnvelopeSettings{}));
}

// 16-bit little-endian samples, as the decoder and the analysis chain give them.
std::vector<int> samples16(const std::string& pcm) {
  std::vector<int> out(pcm.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<unsigned char>(pcm[2 * i]) |
                                                                  static_cast<unsigned char>(pcm[2 * i + 1]) << 8));
  }
  return out;
}

// Root mean square of a - b[i + lag] over the values both hold.
double rmsApart(const std::vector<int>& a, const std::vector<int>& b, int lag) {
  double sum = 0;
  std::size_t n = 0;
  for (std::size_t i = 16; i + 16 < std::min(a.size(), b.size()); ++i) {
    const double d = a[i] - b[i + lag];
    sum += d * d;
    ++n;
  }
  return std::sqrt(sum / static_cast<double>(n));
}

// 24-bit samples of a 24-bit file's data, at full scale 1 (what a decode reads).
std::vector<float> fromPcm24(const std::string& pcm) {
  std::vector<float> out(pcm.size() / 3);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto* p = reinterpret_cast<const unsigned char*>(pcm.data() + 3 * i);
    const auto u = static_cast<std::uint32_t>(p[0] | p[1] << 8 | p[2] << 16) << 8;
    out[i] = static_cast<float>(static_cast<std::int32_t>(u) / 256) / 8388608.0f;
  }
  return out;
}

// The in-process chain is the decoder's analysis chain: at the analysis
// rate (nothing to resample) the same samples to the bit, for every way a
// channel is picked; from 48 kHz within a unit or two of the decoder's,
// on the same time.
TEST_F(Media, AnalysisChainIsTheDecodersChain) {
  const fs::path d = dir() / "chain";
  fs::create_directories(d);
  for (const int rate : {8000, 48000}) {
    const fs::path raw = d / ("in" + std::to_string(rate) + ".s24");
    tool({"ffmpeg", "-v", "error", "-y", "-i", (dir() / "camera.mp4").string(), "-vn", "-ar", std::to_string(rate),
          "-f", "s24le", raw.string()});
    const fs::path wav = d / ("in" + std::to_string(rate) + ".wav");
    const std::string pcm24 = readFileText(raw).value();
    writeText(wav, pcm24WavHeader(2, rate, pcm24.size() / 6) + pcm24 + std::string(pcm24.size() & 1, '\0'));
    const std::vector<float> sound = fromPcm24(pcm24);
    for (const std::string mode : {"phase-safe-energy", "channel:1"}) {
      SCOPED_TRACE(std::to_string(rate) + " " + mode);
      EnvelopeSettings settings;
      settings.channelMode = mode;
      DecodeRequest request;
      request.path = wav;
      request.settings = settings;
      request.media.channels = 2;
      auto cmd = std::get<DecodeCommand>(planDecode(request, 0));
      cmd.argv.back() = (d / "decoded.s16").string();
      cmd.argv.insert(cmd.argv.begin() + 1, "-y");
      tool(cmd.argv);
      const std::vector<int> decoded = samples16(readFileText(d / "decoded.s16").value());

      AnalysisChain chain(settings, 2, rate);
      std::string pcm;
      for (std::size_t at = 0, n = 1; at < sound.size() / 2; at += n, n = n * 7 % 30011 + 1)
        chain.push(sound.data() + 2 * at, std::min(n, sound.size() / 2 - at), pcm);
      chain.finish(pcm);
      const std::vector<int> ours = samples16(pcm);
      ASSERT_NEAR(static_cast<double>(ours.size()), static_cast<double>(decoded.size()), 2);
      if (rate == 8000) {
        EXPECT_EQ(ours, decoded);
      } else {
        const double apart = rmsApart(ours, decoded, 0);
        EXPECT_LT(apart, 2.0);
        EXPECT_LT(apart * 20, std::min(rmsApart(ours, decoded, 1), rmsApart(ours, decoded, -1)));
      }
    }
  }
  EXPECT_THROW(AnalysisChain(EnvelopeSettings{1, 10, 25, 200, 4000, "channel:2"}, 2, 48000), std::invalid_argument);
}

// A corrected copy is analysed from its samples as they are written: what
// is kept (the row, the kept samples) stands for analysing the finished
// file, so that the file's analysis then starts no decoder, and differs
// from the decoder's only by the resampling. Fed what the file does not
// hold, or dropped unfinished, nothing is kept.
TEST_F(Media, SoundFedWhileWrittenKeepsWhatAnalysingTheFileKeeps) {
  for (int channels : {1, 2}) {
    SCOPED_TRACE(channels);
    const fs::path d = dir() / ("fed" + std::to_string(channels));
    fs::create_directories(d);
    const fs::path raw = d / "sound.s24", wav = d / "copy.wav";
    // One channel: the camera's left (its two cancel when mixed).
    tool({"ffmpeg", "-v", "error", "-y", "-i", (dir() / "camera.mp4").string(), "-vn", "-af",
          channels == 1 ? "pan=mono|c0=c0" : "anull", "-ar", "48000", "-f", "s24le", raw.string()});
    // Written as a copy is: our header, the samples, a pad byte when odd.
    const std::string pcm = readFileText(raw).value();
    writeText(wav, pcm24WavHeader(channels, 48000, pcm.size() / (3 * channels)) + pcm +
                       std::string(pcm.size() & 1, '\0'));
    const std::vector<float> sound = fromPcm24(pcm);
    const std::size_t frames = sound.size() / static_cast<std::size_t>(channels);
    const FedInput asWritten{channels, 48000};
    const AnalysisFile file{"r", "copy", wav.string(), "audio", std::nullopt};
    auto optionsIn = [](const fs::path& runtimes, Envelope& e) {
      AnalyseOptions o;
      o.cacheFolder = runtimes / kCacheFolderName;
      o.samplesFolder = runtimes / kSamplesFolderName;
      o.envelope = &e;
      return o;
    };

    TempFolder fromFile;
    Envelope reader;
    const auto expected = analyseAll({file}, {}, {}, {}, optionsIn(fromFile.path(), reader));
    ASSERT_TRUE(expected[0].ok) << expected[0].error;

    TempFolder fed;
    Envelope fedReader;
    {
      FedAnalysis analysis(file, {}, asWritten, optionsIn(fed.path(), fedReader));
      // Uneven pieces, as a writer's blocks come.
      for (std::size_t at = 0, n = 1; at < frames; at += n, n = n * 13 % 40009 + 1) {
        ASSERT_TRUE(analysis.push(sound.data() + at * channels, std::min(n, frames - at)));
      }
      analysis.close();
      EXPECT_TRUE(analysis.keep());
    }
    Envelope after;
    const auto rows = analyseAll({file}, {}, {}, {}, optionsIn(fed.path(), after));
    EXPECT_EQ(after.decodesStarted(), 0u);
    ASSERT_TRUE(rows[0].ok) << rows[0].error;
    EXPECT_TRUE(rows[0].cached);
    EXPECT_EQ(rows[0].onset.size(), expected[0].onset.size());
    EXPECT_EQ(rows[0].durationSec, expected[0].durationSec);
    EXPECT_EQ(rows[0].channels, channels);
    // The onsets agree, on the same step.
    auto agreement = [&](int lag) {
      double ab = 0, aa = 0, bb = 0;
      for (std::size_t i = 2; i + 2 < rows[0].onset.size(); ++i) {
        const double x = rows[0].onset[i], y = expected[0].onset[i + lag];
        ab += x * y;
        aa += x * x;
        bb += y * y;
      }
      return ab / std::sqrt(aa * bb);
    };
    EXPECT_GT(agreement(0), 0.99);
    EXPECT_GT(agreement(0), agreement(1) + 0.1);
    EXPECT_GT(agreement(0), agreement(-1) + 0.1);
    const std::string entry = samplesFileName(*samplesKeyText(wav, EnvelopeSettings{}, std::nullopt));
    auto body = [&](const fs::path& runtimes) {
      const std::string text = readFileText(runtimes / kSamplesFolderName / entry).value();
      return samples16(text.substr(0, text.size() - kSamplesTrailerBytes));
    };
    const std::vector<int> kept = body(fed.path()), decoded = body(fromFile.path());
    EXPECT_NEAR(static_cast<double>(kept.size()), static_cast<double>(decoded.size()), 2.0 * channels);
    EXPECT_LT(rmsApart(kept, decoded, 0), 2.0);

    // One channel more, or another rate, than the file holds: nothing kept.
    TempFolder wrong;
    Envelope wrongReader;
    for (const FedInput& other : {FedInput{channels + 1, 48000}, FedInput{channels, 44100}}) {
      FedAnalysis analysis(file, {}, other, optionsIn(wrong.path(), wrongReader));
      analysis.push(sound.data(), sound.size() / static_cast<std::size_t>(other.channels));
      analysis.close();
      EXPECT_FALSE(analysis.keep());
    }
    // Dropped before the sound ended: nothing kept, no temporary left.
    {
      FedAnalysis analysis(file, {}, asWritten, optionsIn(wrong.path(), wrongReader));
      analysis.push(sound.data(), frames / 2);
    }
    EXPECT_FALSE(EnvelopeCache(wrong.path() / kCacheFolderName).read(wav, EnvelopeSettings{}));
    EXPECT_TRUE(fs::is_empty(wrong.path() / kSamplesFolderName));
  }
}

TEST_F(Media, WindowReadsAreBoundedAndChecked) {
  Envelope e;
  EnvelopeSettings fine;
  fine.hopMs = 1;
  fine.spectralWitness = true;
  MediaInfo mono{1, std::nullopt, {}, {}};
  const auto ok = e.buildEnvelope(dir() / "recorder.wav", fine, nullptr, mono, ReadRange{1, 2});
  ASSERT_TRUE(ok.ok) << ok.error;
  EXPECT_EQ(ok.startSec, 1);
  EXPECT_NEAR(ok.durationSec, 2, 0.002);
  EXPECT_EQ(ok.pcmSampleRate, 8000);
  ASSERT_EQ(ok.channelPcm.size(), 1u);
  EXPECT_NEAR(static_cast<double>(ok.channelPcm[0].size()), 16000, 8);
  ASSERT_TRUE(ok.spectralWitness);
  EXPECT_EQ(ok.spectralWitness->blocks, 15);

  // Past the end of the sound: too few values.
  const double end = e.probe(dir() / "recorder.wav").durationSec;
  EXPECT_EQ(e.buildEnvelope(dir() / "recorder.wav", fine, nullptr, mono, ReadRange{end - 1, 4}).error,
            kWindowTruncated);
  EXPECT_EQ(e.buildEnvelope(dir() / "recorder.wav", fine, nullptr, mono, ReadRange{0, 61}).error,
            kWindowInvalid);
  auto cancel = std::make_shared<CancelToken>();
  cancel->cancel();
  EXPECT_EQ(e.buildEnvelope(dir() / "recorder.wav", fine, cancel, mono, ReadRange{0, 2}).error,
            kCancelled);
  EXPECT_EQ(e.decodesStarted(), 2u);  // refusals start no process
}

TEST_F(Media, MissingDecoderProgramIsAResultNotAnException) {
  Envelope e(systemProcessRunner(), ToolPaths{"/nonexistent/ffmpeg", "/nonexistent/ffprobe"});
  const ProbeInfo info = e.probe(dir() / "recorder.wav");
  EXPECT_FALSE(info.ok);
  EXPECT_EQ(info.error->rfind("ffprobe spawn failed: ", 0), 0u);
  MediaInfo mono{1, std::nullopt, {}, {}};
  const auto d = e.buildEnvelope(dir() / "recorder.wav", EnvelopeSettings{}, nullptr, mono);
  EXPECT_FALSE(d.ok);
  EXPECT_EQ(d.error.rfind("ffmpeg spawn failed: ", 0), 0u) << d.error;
}

TEST_F(Media, LateSoundIsPaddedToPictureTime) {
  const fs::path late = dir() / "late.mp4";
  tool({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=gray:s=64x64:r=25", "-itsoffset",
        "0.2", "-i", (dir() / "recorder.wav").string(), "-map", "0:v", "-map", "1:a", "-t", "6",
        "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", late.string()});
  Envelope e;
  EXPECT_NEAR(e.audioLead(late, std::nullopt), 0.2, 0.03);
  EXPECT_EQ(e.audioLead(dir() / "recorder.wav", std::nullopt), 0);
  const auto d = whole(e, late);
  ASSERT_TRUE(d.ok);
  const long pad = std::lround(e.audioLead(late, std::nullopt) * 100);
  for (long i = 1; i < pad; ++i) EXPECT_EQ(d.envDb[static_cast<std::size_t>(i)], d.envDb[0]);
}

// The scan's probe asks ffprobe for everything; the analysis asks for a few
// fields. Kept and read back, the scan's answer must say exactly what the
// analysis's own run says, on files with tags, a time reference and several
// audio streams of which the second is the default.
TEST_F(Media, TheScansKeptProbeReadsAsTheAnalysisOwn) {
  const fs::path tagged = dir() / "tagged.mov";
  tool({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=gray:s=160x120:r=25", "-i",
        (dir() / "recorder.wav").string(), "-map", "0:v", "-map", "1:a", "-t", "3", "-c:v", "libx264",
        "-preset", "ultrafast", "-c:a", "pcm_s16le", "-timecode", "01:02:03:04", "-metadata",
        "creation_time=2026-05-01T10:11:12.000000Z", tagged.string()});
  const fs::path bext = dir() / "bext.wav";
  tool({"ffmpeg", "-v", "error", "-y", "-i", (dir() / "recorder.wav").string(), "-t", "2", "-c:a", "pcm_s24le",
        "-write_bext", "1", "-metadata", "time_reference=172800000", "-metadata", "originator=Tascam",
        "-metadata", "origination_date=2026-05-01", "-metadata", "origination_time=10:11:12", bext.string()});
  const fs::path streams = dir() / "streams.mkv";
  tool({"ffmpeg", "-v", "error", "-y", "-i", (dir() / "camera.mp4").string(), "-i",
        (dir() / "recorder.wav").string(), "-map", "0:v", "-map", "0:a", "-map", "1:a", "-t", "3", "-c:v", "copy",
        "-c:a", "pcm_s16le", "-disposition:a:0", "0", "-disposition:a:1", "default", streams.string()});

  TempFolder kept;
  const ProbeMemo memo(kept.path(), ffprobePath());
  folder_ingest::InspectOptions scan;
  scan.probeMemo = &memo;
  for (const fs::path& file : {dir() / "recorder.wav", dir() / "camera.mp4", tagged, bext, streams}) {
    SCOPED_TRACE(file.filename().string());
    ASSERT_TRUE(folder_ingest::defaultInspect(file.string(), scan));
    Envelope own;
    const ProbeInfo asked = own.probe(file);
    Envelope reader;
    reader.keepProbesIn(kept.path());
    const ProbeInfo read = reader.probe(file);
    EXPECT_EQ(reader.probesStarted(), 0u);
    ASSERT_TRUE(asked.ok);
    EXPECT_TRUE(read.ok);
    EXPECT_EQ(read.durationSec, asked.durationSec);
    EXPECT_EQ(read.channels, asked.channels);
    EXPECT_EQ(read.sampleRate, asked.sampleRate);
    EXPECT_EQ(read.hasAudio, asked.hasAudio);
    EXPECT_EQ(read.hasVideo, asked.hasVideo);
    EXPECT_EQ(read.startWallClock, asked.startWallClock);
    EXPECT_EQ(read.videoStartSec, asked.videoStartSec);
    ASSERT_EQ(read.metadata.has_value(), asked.metadata.has_value());
    if (asked.metadata) {
      EXPECT_EQ(media_metadata::toJson(*read.metadata), media_metadata::toJson(*asked.metadata));
    }
    ASSERT_EQ(read.audioStreams.size(), asked.audioStreams.size());
    for (std::size_t i = 0; i < asked.audioStreams.size(); ++i) {
      const AudioStreamInfo &r = read.audioStreams[i], &a = asked.audioStreams[i];
      EXPECT_EQ(std::tie(r.index, r.codec, r.channels, r.isDefault, r.startSec, r.durationSec),
                std::tie(a.index, a.codec, a.channels, a.isDefault, a.startSec, a.durationSec));
    }
    // The corrected copy's probe of its source, stream by stream (and one past the last).
    const audio_correction::Tools run{"ffmpeg", ffprobePath()};
    audio_correction::Tools cut = run;
    cut.probeMemo = &memo;
    for (int stream = 0; stream <= static_cast<int>(asked.audioStreams.size()); ++stream) {
      const auto ran = audio_correction::probe(run, file, stream);
      const auto answered = audio_correction::probe(cut, file, stream);
      std::string whole;
      const auto asked = audio_correction::probe(run, file, stream, &whole);  // the whole answer asked for
      ASSERT_EQ(bool(answered), bool(ran)) << stream;
      ASSERT_EQ(bool(asked), bool(ran)) << stream;
      if (ran) {
        for (const auto* other : {&answered, &asked}) {
          EXPECT_EQ(std::tie((*other)->durationSec, (*other)->channels, (*other)->sampleRate),
                    std::tie(ran->durationSec, ran->channels, ran->sampleRate));
        }
        EXPECT_EQ(Json::parse(whole)["format"]["filename"], toolFileArg(file)) << "the whole answer is handed back";
      }
    }
  }
  Envelope bare;
  bare.probe(tagged);
  bare.probe(bext);
  EXPECT_TRUE(bare.probe(tagged).metadata.has_value()) << "the fixture carries tags";
  EXPECT_TRUE(bare.probe(bext).startWallClock.has_value()) << "the fixture carries a time reference";
  EXPECT_EQ(bare.probe(streams).audioStreams.size(), 2u);
  EXPECT_TRUE(bare.probe(streams).audioStreams[1].isDefault);

  // A file changed since the scan is probed again.
  std::ofstream(bext, std::ios::binary | std::ios::app) << "x";
  Envelope after;
  after.keepProbesIn(kept.path());
  after.probe(bext);
  EXPECT_EQ(after.probesStarted(), 1u);

  // A torn entry is a miss, not a failed probe.
  for (const auto& entry : fs::directory_iterator(kept.path())) writeText(entry.path(), "{\"streams\": [");
  Envelope torn;
  torn.keepProbesIn(kept.path());
  EXPECT_TRUE(torn.probe(tagged).ok);
  EXPECT_EQ(torn.probesStarted(), 1u);
}

}  // namespace
}  // namespace corvanite::envelope
