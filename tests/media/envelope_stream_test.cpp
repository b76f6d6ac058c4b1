// The streaming envelope builder and the decode plan, on signals built in code.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "engine/base/ordered-pool.h"
#include "engine/base/process-runner.h"
#include "engine/media/envelope-batch.h"
#include "engine/media/envelope-decoder.h"
#include "engine/media/envelope-reader.h"
#include "tests/support/temp-folder.h"
#include "engine/media/envelope-stream.h"

namespace corvanite::envelope {
namespace {

// Interleaved 16-bit little-endian PCM from per-channel samples in -1 ... 1.
std::string pcm(const std::vector<std::vector<double>>& channels) {
  // Needs at least one channel, and the others must be no shorter than the first, whose length
  // sets the frame count.
  std::string out;
  const std::size_t frames = channels.front().size();
  for (std::size_t i = 0; i < frames; ++i) {
    for (const auto& ch : channels) {
      // lround returns long, so the limits are long as well, as std::clamp needs one type. For
      // example 0.5 gives 16383.5, rounded away from zero to 16384.
      const auto v = static_cast<std::int16_t>(std::clamp(std::lround(ch[i] * 32767), -32768L, 32767L));
      out.push_back(static_cast<char>(v & 0xff));
      out.push_back(static_cast<char>((v >> 8) & 0xff));
    }
  }
  return out;
}

// Non-periodic test sound: noise bursts of random length and level.
std::vector<double> bursts(std::size_t frames, unsigned seed) {
  // The engine's sequence is fixed by the standard but the distribution's is not, so tests using
  // this sound compare two runs instead of expecting stored values.
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-1, 1);
  std::vector<double> x(frames, 0.0);
  std::size_t i = 0;
  while (i < frames) {
    // Lengths run from 400 to 3399 samples, 50 to 425 ms at 8 kHz, and levels from 0.05 to 0.446.
    // The inner loop also stops at the end of the signal, so the last burst may be cut.
    const std::size_t len = 400 + rng() % 3000;
    const double level = 0.05 + 0.4 * (rng() % 100) / 100.0;
    const bool on = rng() % 2 == 0;
    for (std::size_t k = 0; k < len && i < frames; ++k, ++i) x[i] = on ? level * u(rng) : 0.0;
  }
  return x;
}

// Feeds the bytes in pieces of the given size, which must not be zero or the loop would never
// advance. A failure noted by the stream ends up in error, so callers check one field.
DecodedEnvelope run(const StreamShape& shape, const std::string& bytes, std::size_t chunk) {
  EnvelopeStream stream(shape);
  for (std::size_t at = 0; at < bytes.size(); at += chunk) {
    stream.push(std::string_view(bytes).substr(at, chunk));
  }
  DecodedEnvelope out;
  stream.finish(out);
  if (stream.failure()) out.error = *stream.failure();
  return out;
}

TEST(EnvelopeStream, TenSecondsGiveOneThousandValuesWhateverTheChunking) {
  const auto x = bursts(80000, 1);
  const std::string bytes = pcm({x});
  StreamShape shape;  // defaults: 8 kHz, hop 80, window 200
  const auto whole = run(shape, bytes, bytes.size());
  // One value per hop: 80000 / 80 = 1000. Counting only hops with a complete 200-sample window
  // would give 998, so the edges must yield values too.
  ASSERT_EQ(whole.envDb.size(), 1000u);
  ASSERT_EQ(whole.timbre.size(), 1000u);
  // Odd chunk sizes split frames; the partial frame must carry over.
  for (std::size_t chunk : {1u, 3u, 4095u}) {
    // All three sizes are odd while a mono frame has 2 bytes, so chunks keep ending in the middle
    // of a sample.
    SCOPED_TRACE(chunk);
    const auto pieces = run(shape, bytes, chunk);
    EXPECT_EQ(pieces.envDb, whole.envDb);
    EXPECT_EQ(pieces.timbre, whole.timbre);
  }
}

// Adding the samples of a channel and its inverse would give silence. The level must instead equal
// that of one channel alone, so the energies are averaged: their plain sum would read about 3 dB
// higher.
TEST(EnvelopeStream, InvertedChannelAddsEnergyInsteadOfCancelling) {
  const auto left = bursts(16000, 2);
  std::vector<double> right(left.size());
  std::transform(left.begin(), left.end(), right.begin(), [](double v) { return -v; });
  StreamShape mono;
  StreamShape stereo;
  stereo.outputChannels = 2;
  const auto a = run(mono, pcm({left}), 1 << 16);
  const auto b = run(stereo, pcm({left, right}), 1 << 16);
  ASSERT_EQ(a.envDb.size(), b.envDb.size());
  for (std::size_t i = 0; i < a.envDb.size(); ++i) EXPECT_NEAR(a.envDb[i], b.envDb[i], 1e-9) << i;
}

TEST(EnvelopeStream, DigitalSilenceIsMinusNinety) {
  const auto out = run(StreamShape{}, pcm({std::vector<double>(8000, 0.0)}), 1000);
  ASSERT_EQ(out.envDb.size(), 100u);
  // The logarithm of zero energy would be minus infinity, so silence has to land exactly on the
  // floor value.
  for (double v : out.envDb) EXPECT_EQ(v, -90);
  for (double v : out.timbre) EXPECT_EQ(v, 0);
}

TEST(EnvelopeStream, FineReadKeepsSamplesPerChannelEnvelopesAndSpectrum) {
  StreamShape shape;
  shape.outputChannels = 2;
  shape.hop = 8;
  shape.window = 200;
  shape.fine = true;
  shape.windowDurationSec = 1;
  std::vector<double> tone(8000), low(8000);
  for (std::size_t i = 0; i < tone.size(); ++i) {
    // 1062.5 Hz makes exactly 136 cycles in a block of 1024 samples at 8 kHz, so its energy does
    // not smear into neighbouring bands. Both tones agree with bands 125 Hz wide counted from
    // zero: 1062.5 / 125 = 8.5 and 300 / 125 = 2.4.
    tone[i] = 0.5 * std::sin(2 * std::numbers::pi * 1062.5 * i / 8000.0);  // band 8
    low[i] = 0.5 * std::sin(2 * std::numbers::pi * 300 * i / 8000.0);    // band 2
  }
  const auto out = run(shape, pcm({tone, low}), 777);
  ASSERT_TRUE(out.error.empty()) << out.error;
  ASSERT_EQ(out.channelPcm.size(), 2u);
  EXPECT_EQ(out.channelPcm[0].size(), 8000u);
  EXPECT_EQ(out.channelEnvDb[1].size(), out.envDb.size());
  ASSERT_TRUE(out.spectralWitness);
  // Seven blocks use 7168 samples and leave 832 over.
  EXPECT_EQ(out.spectralWitness->blocks, 7);  // 8000 / 1024, the partial block unused
  const auto& bands = out.spectralWitness->channels;
  EXPECT_GT(bands[0][8], 0.9);
  EXPECT_GT(bands[1][2], 0.9);
  double sum = 0;
  for (double v : bands[0]) sum += v;
  // Each channel's bands are shares of its own energy and sum to one, which is why 0.9 above means
  // nine tenths of the sound.
  EXPECT_NEAR(sum, 1.0, 1e-12);
}

TEST(EnvelopeStream, FineReadRefusesMoreThanTheWindowHolds) {
  for (bool samplesOnly : {false, true}) {
    SCOPED_TRACE(samplesOnly);
    StreamShape shape;
    shape.hop = 8;
    shape.fine = true;
    shape.samplesOnly = samplesOnly;
    // 0.5 s at 8 kHz is 4000 frames; with a hop of 8 and one more the limit is 4009. The two reads
    // below sit on either side of it.
    shape.windowDurationSec = 0.5;  // 4000 frames + hop + 1 allowed
    const auto fits = run(shape, pcm({std::vector<double>(4009, 0.1)}), 4096);
    EXPECT_TRUE(fits.error.empty());
    const auto over = run(shape, pcm({std::vector<double>(4010, 0.1)}), 4096);
    EXPECT_EQ(over.error, kWindowOversize);
  }
}

// Both runs get the same bytes, chunks and shape apart from the one flag, so the shared fields
// must be bit-equal and the skipped ones empty.
TEST(EnvelopeStream, SamplesOnlyReadIsTheFineReadWithoutWhatItSkips) {
  StreamShape shape;
  shape.outputChannels = 2;
  shape.hop = 8;
  shape.fine = true;
  shape.windowDurationSec = 1;
  const std::string bytes = pcm({bursts(8000, 4), bursts(8000, 5)});
  const auto full = run(shape, bytes, 777);
  shape.samplesOnly = true;
  const auto bare = run(shape, bytes, 777);
  EXPECT_EQ(bare.channelPcm, full.channelPcm);
  EXPECT_EQ(bare.envDb, full.envDb);
  EXPECT_EQ(bare.timbre, full.timbre);
  EXPECT_EQ(bare.pcmSampleRate, full.pcmSampleRate);
  EXPECT_TRUE(bare.channelEnvDb.empty());
  EXPECT_FALSE(bare.spectralWitness);
}

// ---- decode plan ----

DecodeRequest request(const std::string& path, int channels, std::string mode = kPhaseSafeEnergy) {
  // Range, stream position and cancellation keep their defaults, which means the whole file; tests
  // set them afterwards where they matter.
  DecodeRequest r;
  r.path = path;
  r.media.channels = channels;
  r.settings.channelMode = std::move(mode);
  return r;
}

// Finds the first occurrence only, so a flag given twice needs its own search. A flag at the very
// end has no value and counts as absent.
std::string argAfter(const std::vector<std::string>& argv, const std::string& flag) {
  auto it = std::find(argv.begin(), argv.end(), flag);
  return it == argv.end() || it + 1 == argv.end() ? "<absent>" : *(it + 1);
}

TEST(DecodePlan, WholeFileArgumentsAndChannelChoice) {
  struct Case {
    std::string why;
    int channels;
    std::string mode;
    std::string ac;
    std::string filters;
    std::string reported;
  };
  const std::vector<Case> cases = {
      {"stereo combined by energy", 2, kPhaseSafeEnergy, "2",
       "aresample=8000,aformat=sample_fmts=s16,highpass=f=200,lowpass=f=4000", kPhaseSafeEnergy},
      {"channel 1 picked by pan", 2, "channel:1", "1",
       "aresample=8000,aformat=sample_fmts=s16,highpass=f=200,lowpass=f=4000,pan=mono|c0=c1",
       "channel:1"},
      {"channel 0 of mono needs no pan", 1, "channel:0", "1",
       "aresample=8000,aformat=sample_fmts=s16,highpass=f=200,lowpass=f=4000", "first"},
      {"unknown mode means energy", 2, "loudest", "2",
       "aresample=8000,aformat=sample_fmts=s16,highpass=f=200,lowpass=f=4000", kPhaseSafeEnergy},
      {"twelve channels keep their own layout", 12, kPhaseSafeEnergy, "<absent>",
       "aresample=8000,aformat=sample_fmts=s16,highpass=f=200,lowpass=f=4000", kPhaseSafeEnergy},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // The path contains a space and must stay a single argument, since arguments are passed as a
    // list and not as a shell line.
    auto planned = planDecode(request("/media/a b.mov", c.channels, c.mode), 0);
    // Checked first because std::get throws when the plan turned out to be a refusal.
    ASSERT_TRUE(std::holds_alternative<DecodeCommand>(planned));
    const auto& cmd = std::get<DecodeCommand>(planned);
    EXPECT_EQ(argAfter(cmd.argv, "-ac"), c.ac);
    EXPECT_EQ(argAfter(cmd.argv, "-af"), c.filters);
    EXPECT_EQ(argAfter(cmd.argv, "-i"), "file:/media/a b.mov");
    EXPECT_EQ(argAfter(cmd.argv, "-threads"), "1");
    EXPECT_EQ(argAfter(cmd.argv, "-filter_threads"), "1");
    EXPECT_EQ(argAfter(cmd.argv, "-ss"), "<absent>");
    EXPECT_EQ(cmd.argv.back(), "pipe:1");
    EXPECT_EQ(cmd.channelMode, c.reported);
    // Picking one channel out of several leaves one output channel. In the other cases the source
    // count is kept, including the twelve that get no -ac.
    EXPECT_EQ(cmd.outputChannels, c.channels > 1 && c.mode.starts_with("channel") ? 1 : c.channels);
  }
}

TEST(DecodePlan, RefusalsComeBeforeAnyProcess) {
  struct Case {
    std::string why;
    std::optional<ReadRange> range;
    std::string mode;
    bool cancelled;
    std::string code;
  };
  // Every ordered comparison with NaN is false, so a test such as start < 0 would let it through;
  // this case keeps that from happening.
  const double nan = std::nan("");
  const std::vector<Case> cases = {
      {"61 s window", ReadRange{0, 61}, kPhaseSafeEnergy, false, kWindowInvalid},
      {"empty window", ReadRange{3, 0}, kPhaseSafeEnergy, false, kWindowInvalid},
      {"negative start", ReadRange{-1, 2}, kPhaseSafeEnergy, false, kWindowInvalid},
      {"start not a number", ReadRange{nan, 2}, kPhaseSafeEnergy, false, kWindowInvalid},
      {"channel 3 of stereo", std::nullopt, "channel:3", false, kChannelUnavailable},
      {"cancelled before start", std::nullopt, kPhaseSafeEnergy, true, kCancelled},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    auto r = request("/m/a.wav", 2, c.mode);
    r.range = c.range;
    r.cancelled = c.cancelled;
    // A refusal comes back as the string alternative of the result, so the caller has a code and
    // no command to run.
    auto planned = planDecode(r, 0);
    ASSERT_TRUE(std::holds_alternative<std::string>(planned));
    EXPECT_EQ(std::get<std::string>(planned), c.code);
  }
}

TEST(DecodePlan, StreamPositionHonouredOnlyWhenWholeAndInRange) {
  struct Case {
    double stream;
    std::string map;
  };
  // The position is a double, so it can hold a fraction. Whole numbers up to 63 are used; for
  // anything else here -map is left out and ffmpeg chooses the stream itself.
  for (const auto& c : std::vector<Case>{{2, "0:a:2"}, {63, "0:a:63"}, {64, "<absent>"},
                                         {1.5, "<absent>"}, {-1, "<absent>"}}) {
    SCOPED_TRACE(c.stream);
    auto r = request("/m/a.mxf", 1);
    r.media.audioStream = c.stream;
    auto cmd = std::get<DecodeCommand>(planDecode(r, 0));
    EXPECT_EQ(argAfter(cmd.argv, "-map"), c.map);
  }
}

TEST(DecodePlan, SeekPlans) {
  EnvelopeSettings s;
  // Whole file: late sound is padded, early sound dropped, in envelope steps.
  EXPECT_EQ(planSeek(std::nullopt, 0.2, false, s).padFrames, 20);
  EXPECT_EQ(planSeek(std::nullopt, -0.2, false, s).dropFrames, 20);
  // Window at 2 s of an MTS whose sound starts 3 s late: read from the
  // sound's start with 1 s of silence in front and 1 s less read.
  const SeekPlan mts = planSeek(ReadRange{2, 4}, 3, true, s);
  EXPECT_EQ(mts.preSeekSec, 0);
  EXPECT_EQ(mts.readStartSec, 0);
  EXPECT_EQ(mts.padSamples, 8000);
  EXPECT_DOUBLE_EQ(mts.readDurationSec, 3);
  // The same window of an MP4 is on picture time already.
  const SeekPlan mp4 = planSeek(ReadRange{2, 4}, 3, false, s);
  EXPECT_EQ(mp4.readStartSec, 2);
  EXPECT_EQ(mp4.padSamples, 0);
  // Early sound: the window moves later in media time.
  const SeekPlan early = planSeek(ReadRange{10, 4}, -0.5, false, s);
  EXPECT_DOUBLE_EQ(early.readStartSec, 10.5);
  EXPECT_DOUBLE_EQ(early.preSeekSec, 5.5);

  // The extension is in capitals on purpose: it must be recognised just like the lower-case form.
  auto r = request("/m/clip.MTS", 2);
  r.range = ReadRange{12, 4};
  auto cmd = std::get<DecodeCommand>(planDecode(r, 3));
  // Fast seek to 5 s before, then an exact seek after decoding starts.
  EXPECT_EQ(argAfter(cmd.argv, "-ss"), "7");
  // The place of an option matters to ffmpeg: before -i it seeks in the input, after it the
  // decoded output is cut. The search therefore begins at -i. The two add up to the wanted start,
  // 7 + 5 = 12.
  const auto secondSs = std::find(std::find(cmd.argv.begin(), cmd.argv.end(), "-i"), cmd.argv.end(), "-ss");
  ASSERT_NE(secondSs, cmd.argv.end());
  EXPECT_EQ(*(secondSs + 1), "5");  // far from the start: picture time as usual
  EXPECT_EQ(argAfter(cmd.argv, "-t"), "4");

  r.range = ReadRange{2, 4};
  cmd = std::get<DecodeCommand>(planDecode(r, 3));
  // The delay is counted in samples, so it has to follow the resampling: 8000 samples are one
  // second only at 8 kHz.
  EXPECT_EQ(argAfter(cmd.argv, "-af").rfind("aresample=8000,adelay=8000S:all=1,aformat", 0), 0u);
}

TEST(DecodePlan, FailureCodeFromTheDecodersLastWords) {
  struct Case {
    std::string err;
    std::string code;
  };
  // Empty or blank output means there was no sound to decode. The two similar lines about a
  // decoder not found show that those words alone do not decide the code; the form of the message
  // does.
  const std::vector<Case> cases = {
      {"", kNoAudio},
      {"  \n", kNoAudio},
      {"Decoder (codec dts) not found for input stream #0:1", kUnsupportedAudio},
      {"decoder thing was not found", kProbeFailed},
      {"Decoder dts not found", kUnsupportedAudio},
      {"[aist#0:1] No decoder found for: pcm_xyz", kUnsupportedAudio},
      {"Unknown decoder 'foo'", kUnsupportedAudio},
      {"Codec not currently supported in container", kUnsupportedAudio},
      {"file:/x.mp4: Invalid data found when processing input", kProbeFailed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    EXPECT_EQ(decodeFailureCode(c.err), c.code);
  }
}

TEST(EnvelopeSettingsTest, DerivedSizesAndChannelModes) {
  EnvelopeSettings s;
  // 10 ms at 8 kHz are 80 samples, giving 100 values a second; the 200-sample window is 25 ms.
  // With a 1 ms hop this becomes 8 samples and 1000 values.
  EXPECT_EQ(hopSamples(s), 80);
  EXPECT_EQ(windowSamples(s), 200);
  EXPECT_EQ(envelopeRate(s), 100);
  s.hopMs = 1;
  EXPECT_EQ(hopSamples(s), 8);
  EXPECT_EQ(envelopeRate(s), 1000);
  // The leading zero is dropped, so two spellings of one channel become the same mode text.
  EXPECT_EQ(acceptedChannelMode("channel:07"), "channel:7");
  EXPECT_EQ(acceptedChannelMode("channel:32"), std::nullopt);
  EXPECT_EQ(acceptedChannelMode("channel:-1"), std::nullopt);
  EXPECT_EQ(acceptedChannelMode("first"), "first");
  EXPECT_EQ(selectedChannel("channel:3"), 3);
  EXPECT_EQ(selectedChannel("loud"), std::nullopt);
}

// Probes answered from a script: each call takes the next outcome.
class ScriptedProbes : public ProcessRunner {
 public:
  enum Outcome { Answer, TimeOut, NoProcessLeft, Missing };
  explicit ScriptedProbes(std::vector<Outcome> script) : script_(std::move(script)) {}
  // Holds the time limit of each run in order. Its length is also the number of runs so far and
  // serves as the position in the script.
  std::vector<std::chrono::milliseconds> limits;
  ProcessResult run(const ProcessRequest& request) override {
    limits.push_back(request.timeLimit);
    // The current run was just recorded, so its place is size - 1. Past the end of the script each
    // run succeeds, which lets a retry after a single scripted failure work.
    const Outcome o = limits.size() <= script_.size() ? script_[limits.size() - 1] : Answer;
    ProcessResult r;
    r.started = o != NoProcessLeft && o != Missing;
    // EAGAIN is what starting a process reports when no more can be created, a passing state;
    // ENOENT means the program does not exist, which a retry would not change.
    r.startErrno = o == NoProcessLeft ? EAGAIN : o == Missing ? ENOENT : 0;
    r.timedOut = o == TimeOut;
    r.exitCode = o == Answer ? 0 : -1;
    if (o == Answer) r.out = R"({"format":{"duration":"3"},"streams":[{"codec_type":"audio","channels":2}]})";
    return r;
  }

 private:
  std::vector<Outcome> script_;
};

// A busy machine's timeout or full process table is no verdict on the file; a missing tool is.
TEST(ProbeRetry, OutOfTimeOrProcessesTriesOnceMoreLongerAndIsNotRemembered) {
  using O = ScriptedProbes::Outcome;
  const ReaderLimits limits;
  const auto longer = limits.probeTime * 4;
  struct Case {
    std::vector<O> script;
    bool ok;
    std::size_t starts;
    bool remembered;
  };
  // For a single TimeOut the first run fails and the second finds the script used up and answers:
  // ok after 2 starts. With two TimeOuts both fail, and as that is not remembered, the next probe
  // starts a third run.
  const std::vector<Case> cases = {
      {{O::Answer}, true, 1, true},
      {{O::TimeOut}, true, 2, true},
      {{O::NoProcessLeft}, true, 2, true},
      {{O::TimeOut, O::TimeOut}, false, 2, false},
      {{O::Missing}, false, 1, true},
  };
  testing::TempFolder dir;
  const auto file = dir.path() / "clip.wav";
  std::ofstream(file) << "x";
  for (const Case& c : cases) {
    ScriptedProbes runner(c.script);
    // A new Envelope for each case, so what one remembers about the shared file cannot answer for
    // the next.
    Envelope e(runner, ToolPaths{"ffmpeg", "ffprobe"}, limits);
    EXPECT_EQ(e.probe(file).ok, c.ok) << c.script.size();
    ASSERT_EQ(runner.limits.size(), c.starts);
    if (c.starts == 2) {
      EXPECT_EQ(runner.limits[1], longer);
    }
    e.probe(file);
    // An unchanged count means the second probe was served from memory. Failures can be remembered
    // too, as with the missing tool.
    EXPECT_EQ(runner.limits.size() == c.starts, c.remembered) << "second probe of the same file";
  }
}

}  // namespace
}  // namespace corvanite::envelope

// ---- batch rules ----

namespace corvanite::envelope {
namespace {

TEST(BatchRules, PoolSizeHeardAndShortDecodes) {
  struct Pool {
    double configured;
    std::size_t workers;  // the pool's
    int size;
  };
  // Unset, the analysis takes the pool's worker count, whatever it is.
  for (const auto& c : std::vector<Pool>{{0, 7, 7}, {0, 15, 15}, {0, 1, 1}, {6, 2, 6}, {2.7, 8, 2}, {-1, 3, 3}}) {
    SCOPED_TRACE(std::to_string(c.configured) + " with " + std::to_string(c.workers) + " workers");
    setPoolWorkers(c.workers);
    EXPECT_EQ(decodePoolSize(c.configured), c.size);
  }
  // The worker count is shared by the whole process, so it is put back to zero for the tests that
  // follow.
  setPoolWorkers(0);
  std::vector<double> rises(100, 0.0);
  // Nine rises at positions 0, 10 and so on to 80. Nine are enough and eight are not, so the
  // checks below sit right at the limit.
  for (int i = 0; i < 9; ++i) rises[static_cast<std::size_t>(i * 10)] = 1.0;
  EXPECT_TRUE(isHeard(rises, 10, 12));
  EXPECT_FALSE(isHeard(rises, 5, 12));  // a stream of a few frames beside the real one
  rises[0] = 0;
  EXPECT_FALSE(isHeard(rises, 10, 12));  // only 8 values rise
  // Half a second missing is tolerated, ten seconds are not. With an expected length of zero there
  // is nothing to compare against.
  EXPECT_FALSE(isShortDecode(599.5, 600));
  EXPECT_TRUE(isShortDecode(590, 600));
  EXPECT_FALSE(isShortDecode(1.5, 2.4));  // within a second
  EXPECT_FALSE(isShortDecode(10, 0));     // duration unknown
}

TEST(BatchRules, LongestFilesStartFirst) {
  auto file = [](double sec) { return AnalysisFile{"", "", "", "audio", {}, sec}; };
  const std::vector<AnalysisFile> files = {file(30), file(0), file(1800), file(NAN), file(30), file(900)};
  // Equal lengths keep their input order, so 0 comes before 4. Zero and NaN both count as unknown
  // and go last; NaN needs this treatment because comparing it directly would break the strict
  // ordering that sorting relies on.
  EXPECT_EQ(longestFirst(files), (std::vector<std::size_t>{2, 5, 0, 4, 1, 3}));
  EXPECT_TRUE(longestFirst({}).empty());
}

TEST(BatchRules, CancelledBatchStartsNothingAndKeepsPositions) {
  auto cancel = std::make_shared<CancelToken>();
  cancel->cancel();
  testing::TempFolder cache;
  Envelope e;
  AnalyseOptions options;
  options.envelope = &e;
  options.cacheFolder = cache.path();
  // Neither path has to exist, because the cancelled token is seen before any file is opened by a
  // tool. Each file still gets a row at its own position, so callers can match results by index.
  const auto rows = analyseAll({{"a", "a", "/x/a.wav", "audio", {}}, {"b", "b", "/x/b.wav", "audio", {}}},
                               {}, {}, cancel, options);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].id, "b");
  EXPECT_EQ(rows[1].error, kCancelled);
  // Both counters are summed, so a single started probe or decode is enough to fail the test.
  EXPECT_EQ(e.probesStarted() + e.decodesStarted(), 0u);
}

}  // namespace
}  // namespace corvanite::envelope
