// Kept samples: fine windows cut from an entry equal the envelope stream fed
// the same samples; mismatched, damaged or unfinished entries are misses.
#include <gtest/gtest.h>

#include <cmath>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>

#include "engine/base/atomic-file.h"
#include "engine/media/envelope-samples.h"
#include "engine/media/envelope-stream.h"
#include "tests/support/temp-folder.h"

namespace corvanite::envelope {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

// Equals the rate the windows report in pcmSampleRate, so in these tests a frame number is simply
// seconds times 8000.
constexpr int kRate = 8000;

// Stereo 16-bit frames: a gliding tone with clicks on the left, the left
// inverted and quieter on the right.
std::string stereoPcm(double seconds) {
  std::string out;
  const auto frames = static_cast<std::size_t>(seconds * kRate);
  std::uint32_t noise = 12345;
  for (std::size_t n = 0; n < frames; ++n) {
    const double t = static_cast<double>(n) / kRate;
    // Unsigned arithmetic wraps by definition and the seed is fixed, so each run builds the same
    // bytes. Only upper bits are used below, because the low bits of such a generator repeat after
    // short cycles.
    noise = noise * 1664525u + 1013904223u;
    // The phase is (300 + 40t)t, so the pitch is its derivative, 300 + 80t: 300 Hz at the start,
    // 780 Hz at 6 s. A click falls on roughly one frame in a thousand. The left stays within 0.3 +
    // 0.6 + 0.005 = 0.905, so the clamp below does not flatten it.
    double left = 0.3 * std::sin(2 * M_PI * (300 + 40 * t) * t) + ((noise >> 16) % 997 == 0 ? 0.6 : 0.0);
    left += 0.01 * (static_cast<double>(noise >> 20) / 4096.0 - 0.5);
    const double right = -0.5 * left;
    for (double v : {left, right}) {
      const auto s = static_cast<std::int16_t>(std::lround(std::clamp(v, -1.0, 0.99997) * 32767));
      // Low byte first. Two channels of two bytes make a 4-byte frame, the factor used later to
      // turn frames into byte offsets.
      out.push_back(static_cast<char>(s & 0xff));
      out.push_back(static_cast<char>((s >> 8) & 0xff));
    }
  }
  return out;
}

// Only the hop and the witness differ from the defaults. keep() writes under plain defaults, so a
// hit with these settings also shows that neither value has to match the entry.
EnvelopeSettings fineSettings() {
  EnvelopeSettings s;
  s.hopMs = 1;
  s.spectralWitness = true;
  return s;
}

// What a decoder delivering these bytes for the window would give.
DecodedEnvelope streamed(const std::string& bytes, const ReadRange& range) {
  const EnvelopeSettings s = fineSettings();
  EnvelopeStream stream(streamShapeFor(s, 2, true, range));
  stream.push(bytes);
  DecodedEnvelope out;
  stream.finish(out);
  return out;
}

class KeptSamples : public ::testing::Test {
 protected:
  void SetUp() override {
    media_ = tmp_.path() / "take one.mov";
    std::ofstream(media_, std::ios::binary) << "stands in for a movie";
    pcm_ = stereoPcm(6);
  }
  // Written in uneven chunks, so frames straddle the chunk borders.
  void keep(double leadSec, std::optional<int> stream = std::nullopt) {
    // A failed ASSERT in a helper leaves only the helper, not the calling test, so the tests still
    // check a window or the entry themselves.
    auto writer = SampleWriter::open(folder(), media_, EnvelopeSettings{}, stream, 2);
    ASSERT_TRUE(writer);
    // 4097 is one more than a multiple of 4, so each chunk starts one byte further into a frame.
    // Six seconds are 192000 bytes: 46 full chunks and a last one of 3538, which substr shortens
    // by itself.
    for (std::size_t at = 0; at < pcm_.size(); at += 4097) writer->append(std::string_view(pcm_).substr(at, 4097));
    // The entry exists only after this call; a writer destroyed without it leaves nothing behind.
    // leadSec is how long after the picture the sound starts.
    writer->commit(kPhaseSafeEnergy, leadSec);
  }
  fs::path folder() const { return tmp_.path() / kSamplesFolderName; }
  // The name is worked out anew on each call from the media file as it is then, so after that file
  // changes this points to a different entry. The key is dereferenced unchecked and must therefore
  // exist.
  fs::path entry(std::optional<int> stream = std::nullopt) const {
    return folder() / samplesFileName(*samplesKeyText(media_, EnvelopeSettings{}, stream));
  }
  // An empty result is a miss that leaves the work to the decoder; a present result can still
  // carry an error. Each call builds a new SampleStore, so whatever is remembered between calls
  // lives outside that object.
  std::optional<DecodedEnvelope> window(const ReadRange& range, EnvelopeSettings s = fineSettings(),
                                        MediaInfo media = {2, std::nullopt, {}, {}}) const {
    return SampleStore(folder()).readWindow(media_, s, nullptr, media, range);
  }

  TempFolder tmp_;
  fs::path media_;
  std::string pcm_;
};

TEST_F(KeptSamples, WindowsEqualTheStreamOfTheSameSamples) {
  keep(0.25);
  struct Case {
    ReadRange range;
    // (start - lead) * rate, with the lead of 0.25 s: (1.0 - 0.25) * 8000 = 6000, and (2.50006 -
    // 0.25) * 8000 = 18000.48, which rounds to 18000.
    std::size_t firstFrame;
    const char* why;
  };
  const Case cases[] = {
      {{1.0, 2.2}, 6000, "on picture time: the sound starts 0.25 s after the picture"},
      {{2.50006, 1.5}, 18000, "a start between two samples rounds to the nearer"},
      {{0.25, 1.2}, 0, "from the sound's first sample"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const auto got = window(c.range);
    ASSERT_TRUE(got);
    ASSERT_TRUE(got->ok) << got->error;
    const auto count = static_cast<std::size_t>(std::lround(c.range.durationSec * kRate));
    const DecodedEnvelope want = streamed(pcm_.substr(c.firstFrame * 4, count * 4), c.range);
    // Exact equality of doubles is meant: the same samples through the same arithmetic must give
    // identical bits, so a tolerance would only hide a shifted or lost sample.
    EXPECT_EQ(got->envDb, want.envDb);
    EXPECT_EQ(got->timbre, want.timbre);
    EXPECT_EQ(got->channelEnvDb, want.channelEnvDb);
    EXPECT_EQ(got->channelPcm, want.channelPcm);
    ASSERT_TRUE(got->spectralWitness);
    EXPECT_EQ(got->spectralWitness->channels, want.spectralWitness->channels);
    EXPECT_EQ(got->channelIndices, (std::vector<int>{0, 1}));
    EXPECT_EQ(got->rate, 1000);
    EXPECT_EQ(got->pcmSampleRate, kRate);
    EXPECT_EQ(got->startSec, c.range.startSec);
    EXPECT_EQ(got->channelMode, kPhaseSafeEnergy);
  }
  // The sound ends 6.25 s after the picture starts.
  const auto late = window({5.5, 2});
  ASSERT_TRUE(late);
  EXPECT_EQ(late->error, kWindowTruncated);
  EXPECT_FALSE(window({0.2, 1.2})) << "before the sound starts: the decoder's";
}

TEST_F(KeptSamples, MismatchesAreMissesForTheDecoder) {
  keep(0);
  // Proves the entry is usable first, so that each miss below comes from the one thing changed in
  // that call.
  ASSERT_TRUE(window({1, 1.5}));
  EnvelopeSettings first = fineSettings();
  first.channelMode = "first";
  EnvelopeSettings band = fineSettings();
  band.bandHighHz = 3000;
  auto cancelled = std::make_shared<CancelToken>();
  cancelled->cancel();
  EXPECT_FALSE(window({1, 1.5}, first)) << "another channel choice";
  EXPECT_FALSE(window({1, 1.5}, band)) << "another band";
  EXPECT_FALSE(window({1, 1.5}, fineSettings(), {2, 1.0, {}, {}})) << "another stream";
  EXPECT_FALSE(window({1, 1.5}, fineSettings(), {4, std::nullopt, {}, {}})) << "another channel count";
  EXPECT_FALSE(window({7, 1.5})) << "wholly past the end: the decoder says what that is";
  EXPECT_FALSE(window({1, 61})) << "an invalid range: the decoder refuses it";
  // The request matches the entry in all respects, so only the cancelled token can cause this
  // miss.
  EXPECT_FALSE(SampleStore(folder()).readWindow(media_, fineSettings(), cancelled, {2, std::nullopt, {}, {}},
                                                {1, 1.5}));
  const fs::path mts = tmp_.path() / "clip.mts";
  std::ofstream(mts) << "transport stream";
  EXPECT_FALSE(SampleWriter::open(folder(), mts, EnvelopeSettings{}, std::nullopt, 2)) << "nothing kept for it";
  EXPECT_FALSE(SampleStore(folder()).readWindow(mts, fineSettings(), nullptr, {2, std::nullopt, {}, {}}, {1, 1.5}));
  // A mismatch must leave the entry in place, since it is still right for other requests. Only
  // damage deletes it.
  EXPECT_TRUE(fs::exists(entry()));

  // Touching the media file renames the entry it would need.
  std::ofstream(media_, std::ios::app) << ".";
  EXPECT_FALSE(window({1, 1.5}));
}

TEST_F(KeptSamples, DamagedEntriesAreDeletedUnfinishedOnesNeverAppear) {
  keep(0, 3);
  // The stream position arrives as the double 3.0 and has to find the entry written for the int 3.
  ASSERT_TRUE(window({1, 1.5}, fineSettings(), {2, 3.0, {}, {}}));
  // Another process reads it: the digest is checked there, a flipped byte fails it.
  std::string bytes = readFileText(entry(3)).value();
  // XOR with a non-zero mask is sure to change the byte while the size stays the same, so only the
  // digest can tell.
  bytes[1001] ^= 0x40;
  // Removing and rewriting gives the file new times. Without that, the check passed by the window
  // above could still count for it in this process.
  fs::remove(entry(3));
  std::ofstream(entry(3), std::ios::binary) << bytes;
  EXPECT_FALSE(window({1, 1.5}, fineSettings(), {2, 3.0, {}, {}}));
  EXPECT_FALSE(fs::exists(entry(3)));

  {
    auto writer = SampleWriter::open(folder(), media_, EnvelopeSettings{}, std::nullopt, 2);
    ASSERT_TRUE(writer);
    writer->append(pcm_);
  }  // dropped: the decode was not kept
  EXPECT_FALSE(fs::exists(entry()));
  // Stricter than the line before: no temporary file of the dropped writer may remain either.
  EXPECT_TRUE(fs::is_empty(folder()));
}

// An entry's digest is read once per process: each window read touches the
// entry (its time measures use), and the touched entry is still the one
// verified. Seen from outside: a byte flipped in place behind the touched
// time goes unnoticed, where a new digest check would delete the entry.
TEST_F(KeptSamples, AVerifiedEntryIsNotReadThroughAgainForEachWindow) {
  keep(0);
  ASSERT_TRUE(window({1, 1.5}));
  struct stat touched {};
  // Taken after the window read, because that read itself sets the entry's time; an earlier stat
  // would hold an outdated one.
  ASSERT_EQ(::stat(entry().c_str(), &touched), 0);
  {
    // Opening for both reading and writing keeps the contents and the size. The block closes the
    // stream, so the byte reaches the file before the times are put back; a later flush would move
    // them again.
    std::fstream f(entry(), std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(1001);
    f.put('\x5a');
  }
  // utimensat expects the access time first and the modification time second, both with
  // nanoseconds.
  const struct timespec times[2] = {touched.st_atim, touched.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, entry().c_str(), times, 0), 0);
  // Two reads are needed: the first touches the entry again, and the second shows that this newer
  // time is accepted too.
  for (const ReadRange& range : {ReadRange{2, 1.5}, ReadRange{3, 1.5}}) {
    SCOPED_TRACE(range.startSec);
    EXPECT_TRUE(window(range));
    EXPECT_TRUE(fs::exists(entry()));
  }
}

TEST(SamplesTrailer, RoundTripsAndRefusesWhatItDoesNotRead) {
  SamplesFacts f;
  f.sampleRate = 8000;
  f.bandLowHz = 200;
  f.bandHighHz = 4000;
  f.channels = 2;
  f.channelMode = "channel:1";
  f.audioStream = 2;
  f.leadSec = -0.021;
  f.frames = 48000;
  f.sha256 = std::string(64, 'a');
  const auto text = encodeTrailer(f);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->size(), kSamplesTrailerBytes);
  // rfind with position 0 can match only at the very start, so this is a prefix test. It pins the
  // key order and the number format of the stored text.
  EXPECT_EQ(text->rfind(R"({"v":1,"sampleRate":8000,"bandLowHz":200,"bandHighHz":4000,"channels":2,"channelMode":"channel:1","audioStream":2,"leadSec":-0.021,"frames":48000,"sha256":")", 0), 0u);
  const auto back = parseTrailer(*text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->channels, 2);
  EXPECT_EQ(back->audioStream, 2);
  EXPECT_EQ(back->leadSec, -0.021);
  EXPECT_EQ(back->frames, 48000);
  EXPECT_EQ(back->sha256, f.sha256);

  // Brings each case to exactly the trailer's size, newline included, so a refusal comes from the
  // content. The last case skips it on purpose.
  auto padded = [](std::string json) {
    json.resize(kSamplesTrailerBytes - 1, ' ');
    return json + "\n";
  };
  // Holds the fields the cases do not vary. audioStream is left out, and the first case shows a
  // trailer is readable without it.
  const std::string base = R"("sampleRate":8000,"bandLowHz":200,"bandHighHz":4000,"channelMode":"first","leadSec":0,"sha256":"x")";
  struct Case {
    std::string trailer;
    bool readable;
    const char* why;
  };
  const Case cases[] = {
      {padded(R"({"v":1,"channels":1,"frames":10,)" + base + "}"), true, "a whole trailer"},
      {padded(R"({"v":2,"channels":1,"frames":10,)" + base + "}"), false, "a later version"},
      {padded(R"({"v":1,"channels":33,"frames":10,)" + base + "}"), false, "more channels than a decode gives"},
      {padded(R"({"v":1,"channels":1,"frames":-1,)" + base + "}"), false, "negative length"},
      {padded(R"({"v":1,"channels":1,)" + base + "}"), false, "no length"},
      {padded(R"({"v":1,"channels":1,"frames":10,)" + base + ","), false, "not JSON"},
      {std::string(R"({"v":1,"channels":1,"frames":10,)" + base + "}\n"), false, "not the trailer's size"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(parseTrailer(c.trailer).has_value(), c.readable);
  }
  // The mode alone must exceed the fixed size, so encoding gives nothing rather than a cut text.
  f.channelMode = std::string(2000, 'x');
  EXPECT_FALSE(encodeTrailer(f)) << "facts that do not fit are not written";
}

}  // namespace
}  // namespace corvanite::envelope
