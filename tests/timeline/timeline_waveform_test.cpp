// Waveform frames, buckets, scale, cache keys and the decode cache.
#include <algorithm>
#include <cmath>
#include <fcntl.h>
#include <fstream>
#include <limits>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "engine/base/json-read.h"
#include "engine/base/process-runner.h"
#include "engine/timeline/timeline-waveform.h"
#include "tests/support/temp-folder.h"

namespace corvanite::waveform {
namespace {

namespace fs = std::filesystem;
using corvanite::testing::TempFolder;

// Encodes samples as signed 16-bit little-endian PCM. The upper clamp turns 1.0 into 32767,
// because 32768 would not fit. Going through uint16 keeps the shift free of sign bits: -0.125 is
// -4096, or 0xF000, stored as 00 F0.
std::string pcm(const std::vector<double>& samples) {
  std::string bytes;
  for (double s : samples) {
    const auto v = static_cast<std::int16_t>(std::lround(std::clamp(s, -1.0, 32767.0 / 32768) * 32768));
    bytes.push_back(static_cast<char>(static_cast<std::uint16_t>(v) & 0xff));
    bytes.push_back(static_cast<char>(static_cast<std::uint16_t>(v) >> 8));
  }
  return bytes;
}

// 400 Hz at 8000 samples a second repeats every 20 samples, so an 80-sample frame holds four whole
// cycles. Each full frame then has the same peaks and an RMS of amplitude over the square root of
// two.
std::vector<double> sine(std::size_t count, double amplitude) {
  std::vector<double> s(count);
  for (std::size_t i = 0; i < count; ++i) s[i] = amplitude * std::sin(2 * M_PI * 400.0 * i / 8000.0);
  return s;
}

// ffmpeg's two-channel output of a mono file: the sound, then silence.
std::vector<double> stereo(const std::vector<double>& mono) {
  std::vector<double> out;
  for (double v : mono) {
    out.push_back(v);
    out.push_back(0);
  }
  return out;
}

// Feeds one-channel PCM in pieces of the given size. The chunk must be above zero or the loop
// never advances; finish comes last, as it also hands over a short final frame.
WaveFrames framesOf(const std::string& bytes, std::size_t chunk) {
  FrameAccumulator acc;
  for (std::size_t i = 0; i < bytes.size(); i += chunk) acc.feed(std::string_view(bytes).substr(i, chunk));
  return acc.finish();
}

// The temporary stream closes at the end of the statement, so the content is written before a
// caller looks at the file's size or time.
void writeText(const fs::path& file, const std::string& text) { std::ofstream(file) << text; }

// At 8000 samples a second 10 ms is 80 samples, so 80000 samples make 1000 frames.
TEST(WaveformFrames, TenMsFramesWhateverTheChunking) {
  const std::string bytes = pcm(sine(80000, 0.5));
  const WaveFrames whole = framesOf(bytes, bytes.size());
  ASSERT_EQ(whole.size(), 1000u);
  EXPECT_NEAR(whole.maxs[10], 0.5, 0.002);
  EXPECT_NEAR(whole.mins[10], -0.5, 0.002);
  EXPECT_NEAR(whole.rmss[10], 0.5 / std::sqrt(2.0), 0.002);
  // Odd chunk sizes cut 16-bit samples in half, so the accumulator has to carry a lone byte over
  // to the next feed. The results must be identical, not merely close.
  for (std::size_t chunk : {1u, 3u, 333u}) {
    SCOPED_TRACE(chunk);
    const WaveFrames split = framesOf(bytes, chunk);
    EXPECT_EQ(split.maxs, whole.maxs);
    EXPECT_EQ(split.mins, whole.mins);
    EXPECT_EQ(split.rmss, whole.rmss);
  }
}

TEST(WaveformFrames, SignsShortLastFrameAndRounding) {
  // One positive frame, one negative frame, then 10 samples left over.
  std::vector<double> s(80, 0.25);
  s.insert(s.end(), 80, -0.125);
  s.insert(s.end(), 10, 0.0123);
  const WaveFrames f = framesOf(pcm(s), 7);
  // 170 samples make two full frames and one of 10 samples. The short frame's RMS is taken over
  // its own 10 samples: divided by 80 it would be about 0.004 instead of 0.012.
  ASSERT_EQ(f.size(), 3u);
  // Maxima do not go below zero nor minima above it, so a frame with one sign reports 0 for the
  // other side. Values are rounded to three decimals: 0.0123 becomes 0.012.
  EXPECT_EQ(f.maxs, (std::vector<double>{0.25, 0, 0.012}));
  EXPECT_EQ(f.mins, (std::vector<double>{0, -0.125, 0}));
  EXPECT_EQ(f.rmss, (std::vector<double>{0.25, 0.125, 0.012}));
}

// Interleaved channels: each frame is drawn from the louder channel, so two
// channels in opposite phase do not cancel and a one-sided recording reads.
TEST(WaveformFrames, LouderChannelOfInterleavedSound) {
  // Left and right are the amplitudes of the same tone in each channel. Averaging would give 0 in
  // the first row and half the level in the second.
  struct Case {
    double left;
    double right;
    double max;
    double min;
    double rms;
    const char* why;
  };
  const Case cases[] = {
      {0.5, -0.5, 0.5, -0.5, 0.354, "opposite phase"},
      {0.0, 0.25, 0.25, -0.25, 0.177, "right channel only"},
      {0.5, 0.125, 0.5, -0.5, 0.354, "the louder of two"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const std::vector<double> tone = sine(800, 1.0);
    std::vector<double> interleaved;
    for (double v : tone) {
      interleaved.push_back(v * c.left);
      interleaved.push_back(v * c.right);
    }
    FrameAccumulator acc(2);
    const std::string bytes = pcm(interleaved);
    // One pair of samples takes four bytes, so pieces of five end inside a pair or a sample, and
    // the channels must still not swap.
    for (std::size_t i = 0; i < bytes.size(); i += 5) acc.feed(std::string_view(bytes).substr(i, 5));
    const WaveFrames f = acc.finish();
    // 800 samples per channel give 10 frames; counting the interleaved values as one channel would
    // give 20.
    ASSERT_EQ(f.size(), 10u);
    EXPECT_NEAR(f.maxs[4], c.max, 0.002);
    EXPECT_NEAR(f.mins[4], c.min, 0.002);
    EXPECT_NEAR(f.rmss[4], c.rms, 0.002);
  }
}

// The count is the request limited to the number of frames, then raised to at least 16, except
// that no frames give no buckets. So 5 frames with 512 asked become 5, then 16.
TEST(WaveformBuckets, CountAndRanges) {
  struct Case {
    std::size_t frames;
    long requested;
    std::size_t count;
    const char* why;
  };
  const Case cases[] = {
      {1000, 2048, 1000, "never more buckets than frames"},
      {1000, 8, 16, "at least 16"},
      {1000, 512, 512, "as asked"},
      {5, 512, 16, "fewer frames than the least count repeat frames"},
      {1000, -3, 16, "a negative request"},
      {0, 512, 0, "no frames"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const auto ranges = bucketRanges(c.frames, c.requested);
    ASSERT_EQ(ranges.size(), c.count);
    for (std::size_t b = 0; b < ranges.size(); ++b) {
      // Ranges are half-open and none may be empty, since each bucket needs at least one frame to
      // draw.
      EXPECT_LT(ranges[b].begin, ranges[b].end);
      EXPECT_LE(ranges[b].end, c.frames);
      // Neighbours must meet without gap or overlap only when there are enough frames. With 5
      // frames in 16 buckets some frames have to serve more than one.
      if (c.frames >= c.count && b > 0) {
        EXPECT_EQ(ranges[b].begin, ranges[b - 1].end);
      }
    }
    if (!ranges.empty()) {
      // The last range must reach the final frame, or the end of the clip would not be drawn.
      EXPECT_EQ(ranges.back().end, c.frames);
    }
  }
}

// Fractions are cut off, and a string or null falls back to the default. The huge number is capped
// at 1e12, since converting a double outside the range of long is undefined.
TEST(WaveformBuckets, RequestFromJob) {
  struct Case {
    Json buckets;
    long expected;
  };
  const std::vector<Case> cases = {
      {300, 300}, {300.7, 300}, {"300", kDefaultBuckets}, {nullptr, kDefaultBuckets}, {1e300, 1000000000000L},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(toJsonText(c.buckets));
    EXPECT_EQ(bucketRequest(json_read::number(Json{{"buckets", c.buckets}}, "buckets")), c.expected);
  }
  // Infinity has no JSON form, so it is passed directly. Unlike 1e300 it gives the default, not
  // the cap.
  EXPECT_EQ(bucketRequest(std::numeric_limits<double>::infinity()), kDefaultBuckets);
}

// The gain is one over the loudest level, with that level taken as at least 0.05. So 0.02 is
// multiplied by 20 to 0.4, and 0.4 of 255 is 102, while 0.05 and 0.5 both reach 255.
TEST(WaveformScale, LoudestMomentFitsTheLaneQuietClipsAtMostTwentyTimes) {
  struct Case {
    double loudest;
    int top;
    const char* why;
  };
  const Case cases[] = {{0.02, 102, "0.02 of full scale: gain 20"},
                        {0.05, 255, "exactly at the floor"},
                        {0.5, 255, "loud clip fits the lane"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    WaveFrames f;
    // 100 frames in 100 buckets put one frame in each, so the loud frame 50 sets the scale and the
    // others stand at half height.
    for (int i = 0; i < 100; ++i) {
      const double level = i == 50 ? c.loudest : c.loudest / 2;
      f.maxs.push_back(level);
      f.mins.push_back(-level / 2);
      f.rmss.push_back(level / 4);
    }
    const auto p = bucketRaw(f, 100);
    ASSERT_TRUE(p);
    ASSERT_EQ(p->max.size(), 100u);
    EXPECT_EQ(*std::max_element(p->max.begin(), p->max.end()), c.top);
    // Halves round up: 255 / 2 is 127.5 and becomes 128.
    EXPECT_EQ(p->max[0], static_cast<int>(std::floor(c.top / 2.0 + 0.5)));
    // The frames hold negative minima, but the picture's three lists all stay within 0 to 255.
    for (const auto* list : {&p->max, &p->min, &p->rms}) {
      for (int v : *list) {
        EXPECT_GE(v, 0);
        EXPECT_LE(v, 255);
      }
    }
  }
  EXPECT_FALSE(bucketRaw(WaveFrames{}, 100));
}

// 200 onset values in 100 buckets put two in each, so the values at 20 and 21 share bucket 10. The
// -5 must not count as loud: with 2.0 as the loudest, the 0.5 elsewhere is a quarter of full
// height.
TEST(WaveformScale, OnsetFallback) {
  EXPECT_TRUE(peaks({}, 100, 64).empty());
  std::vector<float> onset(200, 0.5f);
  onset[20] = 2.0f;
  onset[21] = -5.0f;
  const auto values = peaks(onset, 100, 100);
  ASSERT_EQ(values.size(), 100u);
  EXPECT_EQ(values[10], 255);
  EXPECT_EQ(values[0], 64);  // 0.25 * 255 = 63.75
  const auto picture = onsetPicture(onset, 0, 100);
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->max, values);
  EXPECT_EQ(picture->min, values);
  // With no real RMS to draw, 0.6 of the peak stands in: 0.6 of 255 is 153.
  EXPECT_EQ(picture->rms[10], 153);
  EXPECT_EQ(picture->rms[0], 38);  // 38.4
  EXPECT_FALSE(onsetPicture({}, 100, 100));
}

// The key joins path, size, modification time in milliseconds and, for a chosen stream, its
// number, so a change in one of them leads to another entry.
TEST(WaveformCacheEntry, KeysNamesAndEntries) {
  EXPECT_EQ(waveKeyText("/m/a.wav", 1234, 1700000000123, std::nullopt), "/m/a.wav|1234|1700000000123");
  EXPECT_EQ(waveKeyText("/m/a.wav", 1234, 1700000000123, 2), "/m/a.wav|1234|1700000000123|a2");
  EXPECT_EQ(waveEntryFileName("x").size(), 45u);
  EXPECT_NE(waveEntryFileName(waveKeyText("/m/a.wav", 1, 1, std::nullopt)),
            waveEntryFileName(waveKeyText("/m/a.wav", 1, 2, std::nullopt)));

  TempFolder dir;
  const fs::path file = dir.path() / "a.wav";
  writeText(file, "12345");
  // UTIME_OMIT leaves the access time alone. The nanoseconds are chosen so that cutting to
  // milliseconds gives 987, where rounding would give 988.
  const timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 987654321}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  EXPECT_EQ(waveKeyTextFor(file, 3), file.string() + "|5|1700000000987|a3");
  EXPECT_FALSE(waveKeyTextFor(dir.path() / "missing.wav", std::nullopt));

  // The braces fill the fields by position: minima, maxima, then RMS. Reordering the fields in
  // WaveFrames would still compile and swap the lists.
  WaveFrames f{{-0.5, 0}, {0.25, 0.001}, {0.125, 0}};
  const std::string text = encodeWaveEntry(f);
  EXPECT_EQ(text, R"({"v":2,"mins":[-0.5,0],"maxs":[0.25,0.001],"rmss":[0.125,0]})");
  const auto back = parseWaveEntry(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->maxs, f.maxs);
  // A damaged entry must be reported as no entry, without an exception, be it empty, cut short, of
  // the wrong type or holding lists without usable numbers.
  for (const char* damaged : {"", "{", "[]", R"({"maxs":[1]})",
                              R"({"mins":[-0.5],"maxs":[0.25],"rmss":[0.125]})",  // a mono mix: drawn again R"({"mins":[0],"maxs":[1,2],"rmss":[0]})",
                              R"({"mins":[],"maxs":[],"rmss":[]})", R"({"mins":["0"],"maxs":[1],"rmss":[0]})"}) {
    SCOPED_TRACE(damaged);
    EXPECT_FALSE(parseWaveEntry(damaged));
  }
}

// The link is refused although its target is accepted, so the check must look at the link itself.
// /dev/null is absolute and exists but is a device, not a regular file.
TEST(WaveformFiles, OnlyAbsoluteRegularFilesAreDrawable) {
  TempFolder dir;
  const fs::path file = dir.path() / "a.wav";
  writeText(file, "x");
  fs::create_symlink(file, dir.path() / "link.wav");
  EXPECT_TRUE(drawableFile(file));
  EXPECT_FALSE(drawableFile(dir.path() / "link.wav"));
  EXPECT_FALSE(drawableFile(dir.path()));
  EXPECT_FALSE(drawableFile(dir.path() / "missing.wav"));
  EXPECT_FALSE(drawableFile("a.wav"));
  EXPECT_FALSE(drawableFile("/dev/null"));
  EXPECT_FALSE(drawableFile(""));
}

// The path is made absolute and normalised before its last part is replaced. Otherwise the
// trailing slash would count as an empty last part and put waves inside runtimes.
TEST(WaveformFiles, CacheFolderBesideTheRuntimesFolder) {
  EXPECT_EQ(wavesFolderFor("/data/app/runtimes"), fs::path("/data/app/waves"));
  EXPECT_EQ(wavesFolderFor("/data/app/runtimes/"), fs::path("/data/app/waves"));
  EXPECT_EQ(wavesFolderFor("/data/app/x/../runtimes"), fs::path("/data/app/waves"));
  EXPECT_EQ(wavesFolderFor("rt"), fs::current_path() / "waves");
}

// Answers every decode with the given PCM and outcome, and counts the runs.
class FakeRunner : public ProcessRunner {
 public:
  std::string bytes;
  ProcessResult outcome;
  int runs = 0;
  std::vector<std::string> lastArgv;

  // A default ProcessResult stands for a program that could not be started, so a successful run
  // has to be set up here; tests then change single fields.
  FakeRunner() {
    outcome.started = true;
    outcome.exitCode = 0;
  }
  ProcessResult run(const ProcessRequest& request) override {
    ++runs;
    lastArgv = request.argv;
    // A program that never started produces no output, even if a test has set bytes.
    if (outcome.started && request.onStdout) {
      // The odd piece size splits samples between callbacks, as a pipe may do.
      for (std::size_t i = 0; i < bytes.size(); i += 1001) request.onStdout(std::string_view(bytes).substr(i, 1001));
    }
    return outcome;
  }
};

// With the error code, a missing folder gives an empty list instead of an exception, so an empty
// result also covers a folder that was never made. The order is unspecified; tests index the list
// only when it holds one entry.
std::vector<fs::path> entriesIn(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) out.push_back(e.path());
  return out;
}

TEST(WaveformDecode, SuccessIsCachedPrivatelyAndServedWithoutDecoding) {
  TempFolder dir;
  const fs::path media = dir.path() / "a.wav";
  writeText(media, "not read by the fake");
  // Neither app nor waves exists yet, so the drawer has to create both levels.
  const fs::path cache = dir.path() / "app" / "waves";

  FakeRunner runner;
  // The drawer asks ffmpeg for two channels, so the fake must answer with interleaved pairs. 8000
  // pairs make 100 frames, enough for the 50 buckets asked for.
  runner.bytes = pcm(stereo(sine(8000, 0.5)));
  WaveformDrawer drawer(runner);
  drawer.setCacheDir(cache);
  const auto first = drawer.realPeaks("/opt/ffmpeg", media, 50, std::nullopt);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->max.size(), 50u);
  EXPECT_EQ(runner.runs, 1);
  // The file: prefix keeps ffmpeg from reading the path as another protocol, and the pan filter
  // passes the first two channels on without mixing them. The format, channel count and rate must
  // match what the accumulator expects.
  const std::vector<std::string> expectedArgv = {
      "/opt/ffmpeg", "-hide_banner", "-loglevel", "error", "-nostats", "-nostdin", "-threads", "1",
      "-i", "file:" + media.string(), "-vn", "-af", "pan=stereo|c0=c0|c1=c1", "-f", "s16le", "-ac", "2", "-ar", "8000",
      "pipe:1"};
  EXPECT_EQ(runner.lastArgv, expectedArgv);

  struct stat st {};
  ASSERT_EQ(::lstat(cache.c_str(), &st), 0);
  // The mask drops the file type and keeps the permission bits, so the folder is open to its owner
  // alone.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  const auto entries = entriesIn(cache);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].filename(), waveEntryFileName(*waveKeyTextFor(media, std::nullopt)));
  ASSERT_EQ(::lstat(entries[0].c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  // Same process: memory. A fresh process (drawer): the disk entry.
  EXPECT_TRUE(drawer.realPeaks("/opt/ffmpeg", media, 50, std::nullopt));
  FakeRunner second;
  // The second runner could answer as well, so an equal picture alone proves nothing; its run
  // count of 0 shows that the entry on disk was used.
  second.bytes = runner.bytes;
  WaveformDrawer fresh(second);
  fresh.setCacheDir(cache);
  const auto cached = fresh.realPeaks("/opt/ffmpeg", media, 50, std::nullopt);
  EXPECT_EQ(runner.runs, 1);
  EXPECT_EQ(second.runs, 0);
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->max, first->max);
  EXPECT_EQ(cached->rms, first->rms);

  // A named stream is a separate entry; a new modification time a new key.
  EXPECT_TRUE(fresh.realPeaks("/opt/ffmpeg", media, 50, 2));
  EXPECT_EQ(second.runs, 1);
  // The stream choice comes right after the input file, which is argument 9. ffmpeg counts from
  // zero, so 0:a:2 is the third audio stream.
  EXPECT_EQ(std::vector<std::string>(second.lastArgv.begin() + 10, second.lastArgv.begin() + 12),
            (std::vector<std::string>{"-map", "0:a:2"}));
  const timespec times[2] = {{0, UTIME_OMIT}, {1600000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, media.c_str(), times, 0), 0);
  EXPECT_TRUE(fresh.realPeaks("/opt/ffmpeg", media, 50, std::nullopt));
  EXPECT_EQ(second.runs, 2);
  // The default stream, stream 2 and the file under its new time each have an entry; the outdated
  // one is not removed.
  EXPECT_EQ(entriesIn(cache).size(), 3u);
}

// Each row has a single sign of an incomplete decode. The last two exit with 0, so the exit code
// alone must not decide what is cached.
TEST(WaveformDecode, FailedOrStoppedDecodeIsDrawnButNotCached) {
  struct Case {
    int exitCode;
    int termSignal;
    bool timedOut;
    bool stoppedByReader;
    const char* why;
  };
  const Case cases[] = {{1, 0, false, false, "non-zero exit"},
                        {-1, 9, false, false, "killed"},
                        {0, 0, true, false, "time limit"},
                        {0, 0, false, true, "stopped by the reader"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    TempFolder dir;
    const fs::path media = dir.path() / "a.wav";
    writeText(media, "x");
    FakeRunner runner;
    runner.bytes = pcm(stereo(sine(4000, 0.3)));
    runner.outcome.exitCode = c.exitCode;
    runner.outcome.termSignal = c.termSignal;
    runner.outcome.timedOut = c.timedOut;
    runner.outcome.stoppedByReader = c.stoppedByReader;
    WaveformDrawer drawer(runner);
    drawer.setCacheDir(dir.path() / "waves");
    const auto picture = drawer.realPeaks("ffmpeg", media, 64, std::nullopt);
    ASSERT_TRUE(picture);
    // 4000 pairs make 50 frames, fewer than the 64 buckets asked for.
    EXPECT_EQ(picture->max.size(), 50u);
    EXPECT_TRUE(entriesIn(dir.path() / "waves").empty());
    // Not kept in memory either: the next request tries again.
    EXPECT_TRUE(drawer.realPeaks("ffmpeg", media, 64, std::nullopt));
    EXPECT_EQ(runner.runs, 2);
  }
}

TEST(WaveformDecode, NoPictureWithoutFramesOrWithoutADrawableFile) {
  TempFolder dir;
  const fs::path media = dir.path() / "a.wav";
  writeText(media, "x");
  FakeRunner silent;  // exits 0 without output
  WaveformDrawer drawer(silent);
  drawer.setCacheDir(dir.path() / "waves");
  EXPECT_FALSE(drawer.realPeaks("ffmpeg", media, 64, std::nullopt));
  FakeRunner missing;
  // This runner has sound to give but reports that it did not start, so no frames arrive and there
  // is no picture.
  missing.outcome = ProcessResult{};  // could not be started
  missing.bytes = pcm(sine(800, 0.3));
  WaveformDrawer noTool(missing);
  EXPECT_FALSE(noTool.realPeaks("ffmpeg", media, 64, std::nullopt));

  // This runner would succeed if asked, so the missing pictures and the run count of 0 show that
  // the file is checked before anything is started.
  FakeRunner never;
  never.bytes = pcm(sine(800, 0.3));
  WaveformDrawer guarded(never);
  fs::create_symlink(media, dir.path() / "link.wav");
  EXPECT_FALSE(guarded.realPeaks("ffmpeg", dir.path() / "link.wav", 64, std::nullopt));
  EXPECT_FALSE(guarded.realPeaks("ffmpeg", "a.wav", 64, std::nullopt));
  EXPECT_EQ(never.runs, 0);
}

// Writing through the link would leave entries in a folder the drawer was not given, so the
// picture is drawn but nothing is stored in the target.
TEST(WaveformDecode, CacheFolderThatIsALinkIsNotUsed) {
  TempFolder dir;
  const fs::path media = dir.path() / "a.wav";
  writeText(media, "x");
  fs::create_directory(dir.path() / "elsewhere");
  fs::create_directory_symlink(dir.path() / "elsewhere", dir.path() / "waves");
  FakeRunner runner;
  runner.bytes = pcm(sine(800, 0.3));
  WaveformDrawer drawer(runner);
  drawer.setCacheDir(dir.path() / "waves");
  EXPECT_TRUE(drawer.realPeaks("ffmpeg", media, 64, std::nullopt));
  EXPECT_TRUE(entriesIn(dir.path() / "elsewhere").empty());

  // Without a cache folder nothing is written anywhere.
  WaveformDrawer noCache(runner);
  EXPECT_TRUE(noCache.realPeaks("ffmpeg", media, 64, std::nullopt));
  EXPECT_TRUE(noCache.cacheDir().empty());
}

// A 300 Hz tone of `seconds` through the audio filter `filter`, made by ffmpeg.
bool makeTone(const fs::path& media, int seconds, const std::string& filter) {
  // This needs ffmpeg on the search path. The sine source runs at one eighth of full scale, so a
  // volume of 0.5 leaves 0.0625, just above the 0.05 where the gain stops growing; the tone
  // therefore still reaches 255.
  ProcessRequest make;
  make.argv = {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
               "sine=frequency=300:sample_rate=48000:duration=" + std::to_string(seconds), "-af", filter, media.string()};
  return systemProcessRunner().run(make).succeeded();
}

TEST(WaveformDecode, RealFfmpegDecodeOfATenSecondClip) {
  TempFolder dir;
  const fs::path media = dir.path() / "tone.wav";
  ASSERT_TRUE(makeTone(media, 10, "volume=0.5"));
  WaveformDrawer drawer;
  drawer.setCacheDir(dir.path() / "waves");
  const auto p = drawer.realPeaks("ffmpeg", media, 2048, std::nullopt);
  ASSERT_TRUE(p);
  // Ten seconds hold 1000 frames, which limits the 2048 buckets asked for.
  EXPECT_EQ(p->max.size(), 1000u);
  EXPECT_EQ(p->min.size(), 1000u);
  EXPECT_EQ(p->rms.size(), 1000u);
  EXPECT_EQ(*std::max_element(p->max.begin(), p->max.end()), 255);
  // A sine's RMS is its peak over the square root of two, about 180 here; the tolerance allows for
  // resampling and rounding.
  EXPECT_NEAR(p->rms[500], 255 / std::sqrt(2.0), 4);
  const auto few = drawer.realPeaks("ffmpeg", media, 8, std::nullopt);
  ASSERT_TRUE(few);
  EXPECT_EQ(few->max.size(), 16u);

  const fs::path text = dir.path() / "notes.txt";
  writeText(text, "no sound in here\n");
  EXPECT_FALSE(drawer.realPeaks("ffmpeg", text, 64, std::nullopt));
  // The two bucket counts share one entry, since it stores frames and not buckets, and the text
  // file without sound adds none.
  EXPECT_EQ(entriesIn(dir.path() / "waves").size(), 1u);
}

// A camera whose two channels are in opposite phase (a mix of them is silent)
// still draws its sound.
TEST(WaveformDecode, RealFfmpegOppositePhaseChannelsAreDrawn) {
  TempFolder dir;
  const fs::path media = dir.path() / "opposite.wav";
  // The second channel is the first one negated, so adding the two would cancel to silence.
  ASSERT_TRUE(makeTone(media, 2, "volume=0.5,pan=stereo|c0=c0|c1=-1*c0"));
  WaveformDrawer drawer;
  const auto p = drawer.realPeaks("ffmpeg", media, 200, std::nullopt);
  ASSERT_TRUE(p);
  ASSERT_EQ(p->max.size(), 200u);
  EXPECT_EQ(*std::max_element(p->max.begin(), p->max.end()), 255);
  // The middle of the clip must show the full RMS of one channel, about 180, with nothing lost to
  // the other.
  EXPECT_NEAR(p->rms[100], 255 / std::sqrt(2.0), 4);
}

}  // namespace
}  // namespace corvanite::waveform
