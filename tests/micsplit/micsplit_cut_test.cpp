// Mic pieces copied in-process from PCM WAV recorders against ffmpeg's cut of
// the same request, which recorders still go through ffmpeg, and how a cut
// fails.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "engine/base/atomic-file.h"
#include "engine/base/process-runner.h"
#include "engine/base/wav-header.h"
#include "engine/export/mic-split/pieces/mic-split-pieces.h"
#include "engine/export/mic-split/hearing/mic-split-wav.h"
#include "tests/support/temp-folder.h"

namespace fs = std::filesystem;
using namespace corvanite;
using namespace corvanite::mic_split;
using corvanite::testing::TempFolder;

namespace {

constexpr int kRate = 48000;
// 384000 frames. The tables below place their requests relative to this end, so it has to match
// the d=8 in the ffmpeg sources.
constexpr long long kRecorderFrames = 8 * kRate;

// Uses EXPECT and hands back the outcome, because ASSERT cannot be used in a function that returns
// a value. The recorder makers ignore the result, but a failed ffmpeg run is still recorded
// against the test.
bool run(const std::vector<std::string>& argv) {
  ProcessRequest r;
  r.argv = argv;
  r.timeLimit = std::chrono::minutes(1);
  const ProcessResult res = systemProcessRunner().run(r);
  EXPECT_TRUE(res.succeeded()) << res.err;
  return res.succeeded();
}

// 8 s of full-scale noise, every channel its own, in the given ffmpeg codec.
fs::path makeRecorder(const fs::path& dir, const std::string& name, const std::string& codec, int channels,
                      int rate = kRate) {
  // 2*random-1 spreads over -1 to 1, and noise without repeats makes a piece shifted by a single
  // frame differ. Any channel count above 1 adds just one more expression, so the result is mono
  // or stereo.
  std::string exprs = "0.99*(2*random(0)-1)";
  if (channels > 1) exprs += "|0.99*(2*random(1)-1)";
  const fs::path out = dir / name;
  // The file: prefix keeps ffmpeg from taking a colon in the path for a protocol name.
  run({"ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
       "aevalsrc=exprs=" + exprs + ":s=" + std::to_string(rate) + ":d=8", "-c:a", codec, "file:" + out.string()});
  return out;
}

std::string bytesOf(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeBytes(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A piece's sample data as its header places it.
std::string samplesOf(const fs::path& piece) {
  auto info = readWavInfo(piece);
  EXPECT_TRUE(info) << piece;
  if (!info) return {};
  return bytesOf(piece).substr(info->dataOffset, info->dataBytes);
}

// Rewrites the stated size of the data chunk (a recorder never closed, or
// one whose header promises more than was written).
fs::path withDataSize(const fs::path& wav, const fs::path& out, std::uint32_t size) {
  std::string b = bytesOf(wav);
  auto info = readWavInfo(wav);
  // The chunk's size field is the four bytes right before its samples, lowest byte first:
  // 0x7FFFFFF0 is stored as F0 FF FF 7F. Nothing else in the file changes, so the samples stay as
  // they were and only the promise about them differs.
  for (int i = 0; i < 4; ++i) b[info->dataOffset - 4 + i] = static_cast<char>((size >> (8 * i)) & 0xFF);
  writeBytes(out, b);
  return out;
}

// A chunk after the samples (a recorder's iXML): not sound.
fs::path withTrailingChunk(const fs::path& wav, const fs::path& out) {
  std::string b = bytesOf(wav);
  // The size field is built with an explicit length of 4, since a plain C string would end at its
  // first zero byte. It states 16, matching the 16 filler bytes, which are nonzero so that they
  // would show up if read as sound.
  const std::string tail = std::string("iXML") + std::string("\x10\0\0\0", 4) + std::string(16, '\x7f');
  writeBytes(out, b + tail);
  return out;
}

// Records every cut that reaches ffmpeg and runs it.
class CutCountingRunner : public ProcessRunner {
 public:
  ProcessResult run(const ProcessRequest& req) override {
    // A cut is recognised by its output codec among the arguments, so other processes started
    // through this runner are passed on without being counted.
    if (std::find(req.argv.begin(), req.argv.end(), "pcm_s24le") != req.argv.end()) ++cuts;
    return systemProcessRunner().run(req);
  }
  int cuts = 0;
};

// Leaves speed, layout and the write seam at their defaults for a test to override. The first
// sample may be negative, meaning that the piece begins before the recorder does. The rate is
// always kRate, even for a recorder made at another one.
CutRequest cutRequest(const fs::path& recorder, const fs::path& piece, long long first, long long count) {
  CutRequest req;
  req.ffmpeg = "ffmpeg";
  req.recorderPath = recorder.string();
  req.piecePath = piece;
  req.firstSample = first;
  req.sampleCount = count;
  req.sampleRate = kRate;
  return req;
}

std::set<std::string> namesIn(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

TEST(MicSplitCut, CopiedPiecesHoldExactlyTheSamplesOfFfmpegsCut) {
  TempFolder tmp;
  const fs::path& dir = tmp.path();
  const fs::path s16mono = makeRecorder(dir, "s16-mono.wav", "pcm_s16le", 1);
  const fs::path s16stereo = makeRecorder(dir, "s16-stereo.wav", "pcm_s16le", 2);
  const fs::path s24mono = makeRecorder(dir, "s24-mono.wav", "pcm_s24le", 1);
  const fs::path s24stereo = makeRecorder(dir, "s24-stereo.wav", "pcm_s24le", 2);
  const fs::path s32stereo = makeRecorder(dir, "s32-stereo.wav", "pcm_s32le", 2);
  const fs::path open = withDataSize(s16stereo, dir / "open.wav", 0xFFFFFFFFu);
  const fs::path unfinished = withDataSize(s24mono, dir / "unfinished.wav", 0);
  const fs::path promised = withDataSize(s24stereo, dir / "promised.wav", 0x7FFFFFF0u);
  const fs::path trailing = withTrailingChunk(s24mono, dir / "trailing.wav");
  struct Case {
    fs::path recorder;
    long long first, count;
    const char* why;
  };
  // Frames outside the recorder must come out as silence. Starting at -700 for 48000 frames gives
  // 700 silent frames and 47300 recorded ones; the last four cases hold 500 recorded frames and
  // 1500 silent ones, whatever size the header states or whatever bytes follow the samples.
  const Case cases[] = {
      {s16mono, 12345, 30000, "16-bit mono, wholly inside"},
      {s16stereo, -700, kRate, "16-bit stereo, starting before the recorder"},
      {s24mono, kRecorderFrames - 1000, kRate, "24-bit mono, running past the recorder's end"},
      {s24stereo, 6 * kRate + 17, 20000, "24-bit stereo, past the 5 s ffmpeg seeks over"},
      {s24stereo, -3, kRecorderFrames + 10, "24-bit stereo, the whole recorder and more on both sides"},
      {s32stereo, 4321, 25000, "32-bit integer: truncated to 24 bits"},
      {open, kRecorderFrames - 500, 2000, "a data size of 0xFFFFFFFF: read to the file's end"},
      {unfinished, kRecorderFrames - 500, 2000, "a data size of 0: read to the file's end"},
      {promised, kRecorderFrames - 500, 2000, "a header promising more than the file holds"},
      {trailing, kRecorderFrames - 500, 2000, "a chunk after the samples is not sound"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    CutRequest req = cutRequest(c.recorder, dir / "copied.wav", c.first, c.count);
    const fs::path byFfmpeg = dir / "ffmpeg-cut.wav";
    // The reference cut goes through run() and not through the counting runner, so it does not
    // disturb the count of 0 expected below.
    ASSERT_TRUE(run(cutArguments(req, byFfmpeg)));
    CutCountingRunner runner;
    auto cut = cutPiece(runner, req);
    ASSERT_TRUE(cut.ok()) << cut.failure().code << " " << cut.failure().detail;
    EXPECT_FALSE(*cut) << "cut, not reused";
    EXPECT_EQ(runner.cuts, 0) << "copied in-process";
    const std::string want = samplesOf(byFfmpeg), got = samplesOf(req.piecePath);
    // Checked separately because two equally short pieces would still compare equal. The first
    // case needs 30000 frames x 3 bytes x 1 channel = 90000 bytes.
    EXPECT_EQ(want.size(), static_cast<std::size_t>(c.count) * 3 * readWavInfo(c.recorder)->channels);
    // EXPECT_TRUE on the comparison keeps a mismatch from printing whole pieces of binary data.
    // The four-iterator mismatch stops at the shorter string, so it is also valid when the lengths
    // differ.
    EXPECT_TRUE(got == want) << "first differing byte "
                             << std::distance(got.begin(), std::mismatch(got.begin(), got.end(), want.begin(),
                                                                         want.end()).first);
    fs::remove(byFfmpeg);
    // Every case writes to the same path, and cutPiece reuses a complete piece it finds there.
    // Four cases ask for 2000 frames, so a leftover could be taken for the next case's result.
    fs::remove(req.piecePath);
  }
  // Every piece of the table left nothing behind.
  EXPECT_EQ(namesIn(dir).count("copied.wav"), 0u);
}

TEST(MicSplitCut, FfprobeReadsACopiedPieceAsPlannedAndItIsReused) {
  TempFolder tmp;
  const fs::path rec = makeRecorder(tmp.path(), "rec.wav", "pcm_s16le", 2);
  const CutRequest req = cutRequest(rec, tmp.path() / "piece.wav", 1000, 96000);
  CutCountingRunner runner;
  auto cut = cutPiece(runner, req);
  ASSERT_TRUE(cut.ok()) << cut.failure().detail;
  // The engine's own test of completeness decides about reuse, so ffprobe is asked as well, as an
  // independent reader of the header.
  EXPECT_TRUE(pieceComplete(req.piecePath, req.sampleCount, kRate, 2));
  ProcessRequest probe;
  probe.argv = {"ffprobe", "-v", "error", "-show_entries", "stream=codec_name,sample_rate,channels,duration_ts",
                "-of", "default=nw=1", "file:" + req.piecePath.string()};
  const ProcessResult res = systemProcessRunner().run(probe);
  ASSERT_TRUE(res.succeeded()) << res.err;
  EXPECT_NE(res.out.find("codec_name=pcm_s24le"), std::string::npos) << res.out;
  EXPECT_NE(res.out.find("sample_rate=48000"), std::string::npos) << res.out;
  EXPECT_NE(res.out.find("channels=2"), std::string::npos) << res.out;
  // A WAV stream's time base is one sample, so duration_ts is the frame count itself: 96000
  // frames, or 2 s at 48000.
  EXPECT_NE(res.out.find("duration_ts=96000"), std::string::npos) << res.out;
  auto again = cutPiece(runner, req);
  ASSERT_TRUE(again.ok());
  EXPECT_TRUE(*again) << "a complete piece is reused";
  // The runner is shared by both calls, so 0 covers the first cut and the reuse.
  EXPECT_EQ(runner.cuts, 0);
}

TEST(MicSplitCut, OtherRecordersAndRequestsKeepFfmpeg) {
  TempFolder tmp;
  const fs::path& dir = tmp.path();
  const fs::path s24 = makeRecorder(dir, "s24.wav", "pcm_s24le", 1);
  const fs::path f32 = makeRecorder(dir, "f32.wav", "pcm_f32le", 1);
  const fs::path u8 = makeRecorder(dir, "u8.wav", "pcm_u8", 1);
  const fs::path flac = makeRecorder(dir, "rec.flac", "flac", 1);
  const fs::path at44 = makeRecorder(dir, "at44.wav", "pcm_s24le", 1, 44100);
  // Compressed sound carried in 16-bit PCM (an IEC 61937 burst): ffmpeg decodes the burst.
  const fs::path spdif = dir / "spdif.wav";
  {
    const fs::path plain = makeRecorder(dir, "s16.wav", "pcm_s16le", 2);
    std::string b = bytesOf(plain);
    // A 16-bit stereo frame is 4 bytes, so offset 4000 is the start of frame 1000 and the preamble
    // overwrites exactly that frame. The requests below begin at frame 2000, so the burst counts
    // even though it lies before the part being cut.
    b.replace(readWavInfo(plain)->dataOffset + 4000, 4, "\x72\xF8\x1F\x4E");
    writeBytes(spdif, b);
  }
  struct Case {
    fs::path recorder;
    double speed;
    std::optional<StreamLayout> layout;
    const char* why;
  };
  // Each row departs from what can be copied or resampled in-process in sample format, container,
  // rate, stream or content. The flac recorder appears at both speeds because a clock correction
  // alone must not move it off ffmpeg.
  const Case cases[] = {
      {f32, 1.0, std::nullopt, "float samples"},
      {u8, 1.0, std::nullopt, "8-bit samples"},
      {flac, 1.0, std::nullopt, "a compressed recorder"},
      {flac, 1.00015, std::nullopt, "a compressed recorder whose clock runs off the picture's"},
      {at44, 1.0, std::nullopt, "a recorder at another rate than the piece's"},
      {s24, 1.0, StreamLayout{1, {1, 1}}, "a stream other than the first"},
      {spdif, 1.0, std::nullopt, "a burst preamble in the PCM"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    CutRequest req = cutRequest(c.recorder, dir / "piece.wav", 2000, 24000);
    req.speed = c.speed;
    req.layout = c.layout;
    CutCountingRunner runner;
    (void)cutPiece(runner, req);  // the last case fails: the file has one stream
    // Only the route is checked here, not whether the cut succeeded: exactly one ffmpeg cut, with
    // neither an in-process copy nor a second attempt.
    EXPECT_EQ(runner.cuts, 1);
    fs::remove(req.piecePath);
  }
}

// Tones whose value is known at any time: each channel its own, so a piece
// read from the wrong place or channel shows.
constexpr double kTones[2][2] = {{1000, 3100}, {1700, 4300}};
// Has to stay the same formula as the expression makeTones gives to ffmpeg, since it supplies the
// expected values. Two sines of 0.4 peak at 0.8 at most, so nothing clips.
double tone(int channel, double t) {
  return 0.4 * std::sin(2 * M_PI * kTones[channel][0] * t) + 0.4 * std::sin(2 * M_PI * kTones[channel][1] * t);
}

fs::path makeTones(const fs::path& dir, const std::string& name, const std::string& codec, int channels) {
  std::string exprs;
  for (int c = 0; c < channels; ++c) {
    char e[128];
    // The bar separates the channels' expressions and so precedes every one but the first. kTones
    // has two rows, which limits channels to 2.
    std::snprintf(e, sizeof e, "%s0.4*sin(2*PI*%g*t)+0.4*sin(2*PI*%g*t)", c ? "|" : "", kTones[c][0], kTones[c][1]);
    exprs += e;
  }
  const fs::path out = dir / name;
  run({"ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
       "aevalsrc=exprs=" + exprs + ":s=" + std::to_string(kRate) + ":d=8", "-c:a", codec, "file:" + out.string()});
  return out;
}

// Turns little-endian 24-bit samples into values from -1 up to just under 1, with channels left
// interleaved. The three bytes go into the top of a 32-bit word and are shifted back down by 8,
// which carries the sign along: FF FF FF becomes -1, then -1/8388608.
std::vector<double> pcm24Values(const std::string& bytes) {
  std::vector<double> v(bytes.size() / 3);
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  for (std::size_t i = 0; i < v.size(); ++i, p += 3)
    v[i] = static_cast<double>(static_cast<std::int32_t>((p[0] << 8) | (p[1] << 16) | (static_cast<std::uint32_t>(p[2]) << 24)) >> 8) / 8388608.0;
  return v;
}

TEST(MicSplitCut, PiecesFollowingARecorderClockAreResampledInProcessOntoItsSamples) {
  TempFolder tmp;
  const fs::path& dir = tmp.path();
  const fs::path s24stereo = makeTones(dir, "s24-stereo.wav", "pcm_s24le", 2);
  const fs::path s16mono = makeTones(dir, "s16-mono.wav", "pcm_s16le", 1);
  struct Case {
    fs::path recorder;
    long long first, count;
    double speed;
    const char* why;
  };
  // Speed is recorder frames per piece frame. The first case takes 240000 x 1.00015 = 240036
  // recorder frames, so a piece that ignored the speed would be 36 frames off by its end.
  const Case cases[] = {
      {s24stereo, 12345, 5 * kRate, 1.00015, "a recorder clock 150 ppm fast"},
      {s24stereo, 6 * kRate, kRate, 0.99985, "150 ppm slow, past the 5 s ffmpeg seeks over"},
      {s16mono, -700, 2 * kRate, 1.0003, "16-bit, starting before the recorder"},
      {s16mono, kRecorderFrames - kRate, 2 * kRate, 0.9997, "running past the recorder's end"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    CutRequest req = cutRequest(c.recorder, dir / "piece.wav", c.first, c.count);
    req.speed = c.speed;
    CutCountingRunner runner;
    auto cut = cutPiece(runner, req);
    ASSERT_TRUE(cut.ok()) << cut.failure().code << " " << cut.failure().detail;
    EXPECT_EQ(runner.cuts, 0) << "resampled in-process";
    const int channels = readWavInfo(c.recorder)->channels;
    ASSERT_TRUE(pieceComplete(req.piecePath, c.count, kRate, channels));
    const std::vector<double> got = pcm24Values(samplesOf(req.piecePath));
    // Away from the edges, where the filter meets the silence around the
    // file, frame j holds the recorder at frame first + j x speed: a piece a
    // tenth of a sample off misses by about 0.02.
    const double margin = 1000;
    double worst = 0, loudest = 0;
    for (long long j = 0; j < c.count; ++j) {
      const double at = static_cast<double>(c.first) + static_cast<double>(j) * c.speed;
      // Sorts frames by their place in the recorder. More than 1000 frames outside must be exact
      // silence, and within 1000 frames of either edge nothing is compared. Only the last case
      // gets that far out: it starts at 336000 and runs to about 431971, past 385000.
      if (at < margin || at > static_cast<double>(kRecorderFrames) - margin) {
        for (int ch = 0; ch < channels; ++ch) {
          if (at < -margin || at > static_cast<double>(kRecorderFrames) + margin) {
            EXPECT_EQ(got[static_cast<std::size_t>(j * channels + ch)], 0.0) << "silence outside the file at " << j;
          }
        }
        continue;
      }
      // The piece's own first and last 1000 or so frames are left out too, even where they fall
      // well inside the recorder.
      if (static_cast<double>(j) < margin || static_cast<double>(c.count - j) < margin) continue;
      for (int ch = 0; ch < channels; ++ch) {
        const double want = tone(ch, at / kRate);
        worst = std::max(worst, std::fabs(got[static_cast<std::size_t>(j * channels + ch)] - want));
        loudest = std::max(loudest, std::fabs(want));
      }
    }
    // worst starts at 0 and would pass if the loop had skipped every frame. A loud expected value
    // proves that real tones were compared.
    EXPECT_GT(loudest, 0.5);
    EXPECT_LT(worst, 1e-3);
    fs::remove(req.piecePath);
  }
}

// A write seam whose files fail once `failAfter` bytes went into them.
PieceWrite failingWrite(std::string code, std::size_t failAfter, int* calls) {
  // The byte count lives inside the closure, which is why the lambda is mutable and why each case
  // builds a new one. calls points into the caller and must outlive the request.
  return [code, failAfter, calls, written = std::size_t{0}](AtomicFile& file,
                                                            std::string_view bytes) mutable -> std::optional<Failure> {
    ++*calls;
    // Fails on the write that would cross the limit, not on the one after it. With a limit of
    // 200000, 150000 bytes written and 100000 more offered, 50000 still go out before the failure
    // is returned. A limit of 0 fails the first write that has any bytes.
    if (written + bytes.size() > failAfter) {
      // Some of it reaches the disk first, as a real write that runs out does.
      (void)file.write(bytes.substr(0, failAfter > written ? failAfter - written : 0));
      // The first field carries the errno's name and is what tells the cases apart. EDQUOT travels
      // with EIO's message text, so its DISK_FULL cannot come from the wording.
      return Failure{code, "write " + file.tempPath().string() + ": " + std::strerror(code == "ENOSPC" ? ENOSPC : EIO)};
    }
    written += bytes.size();
    return file.write(bytes);
  };
}

TEST(MicSplitCut, AFailedWriteLeavesNoPieceAndNoTemporary) {
  TempFolder tmp;
  const fs::path rec = makeRecorder(tmp.path(), "rec.wav", "pcm_s24le", 2);
  const fs::path out = tmp.path() / "pieces";
  fs::create_directories(out);
  struct Case {
    const char* errnoName;
    std::size_t failAfter;
    const char* code;
    const char* why;
  };
  // A stereo 24-bit frame takes 6 bytes, so 200000 bytes are used up after roughly 33000 of the
  // 240000 frames requested, well among the samples.
  const Case cases[] = {
      {"ENOSPC", 0, "DISK_FULL", "no room for the header"},
      {"ENOSPC", 200000, "DISK_FULL", "the disk fills among the samples"},
      {"EDQUOT", 200000, "DISK_FULL", "the user's quota runs out"},
      {"EIO", 200000, "CUT_FAILED", "the device fails"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    CutRequest req = cutRequest(rec, out / "rec-cam-0123456789abcdef.wav", -20, 5 * kRate);
    int calls = 0;
    req.write = failingWrite(c.errnoName, c.failAfter, &calls);
    CutCountingRunner runner;
    auto cut = cutPiece(runner, req);
    ASSERT_FALSE(cut.ok());
    EXPECT_EQ(cut.failure().code, c.code) << cut.failure().detail;
    EXPECT_GT(calls, 0) << "the seam was used";
    EXPECT_EQ(runner.cuts, 0);
    // The pieces have a folder of their own without the recorder, so an empty listing rules out
    // leftovers under any name.
    EXPECT_EQ(namesIn(out), std::set<std::string>{}) << "neither the piece nor its temporary";
  }
  // A recorder that cannot be read is no full disk.
  auto cut = cutPiece(systemProcessRunner(),
                      cutRequest(tmp.path() / "missing.wav", out / "missing-cam-0123456789abcdef.wav", 0, kRate));
  ASSERT_FALSE(cut.ok());
  EXPECT_EQ(cut.failure().code, "CUT_FAILED");
  EXPECT_EQ(namesIn(out), std::set<std::string>{});
}

TEST(MicSplitCut, HeaderGrowsToRf64PastTheWavLimit) {
  TempFolder tmp;
  struct Case {
    int channels;
    std::uint64_t frames;
    bool rf64;
  };
  // The limit is the 32-bit size field, at most 4294967295. Stereo takes 6 bytes a frame: 700
  // million frames make 4.2 billion bytes and fit, 716 million make 4.296 billion and do not.
  const Case cases[] = {{1, 48000, false}, {2, 700'000'000, false}, {2, 716'000'000, true}, {8, 400'000'000, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.channels) + " channels, " + std::to_string(c.frames) + " frames");
    const std::string header = pcm24WavHeader(c.channels, kRate, c.frames);
    EXPECT_EQ(header.substr(0, 4), c.rf64 ? "RF64" : "RIFF");
    const fs::path p = tmp.path() / "h.wav";
    // Only the header is written, so gigabyte sizes cost no disk space. The data size read back
    // below is therefore the stated one, and the data offset equals the file's length.
    writeBytes(p, header);
    auto info = readWavInfo(p);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->rf64, c.rf64);
    EXPECT_EQ(info->formatTag, 1u) << "extensible, integer PCM";
    EXPECT_EQ(info->bitsPerSample, 24);
    EXPECT_EQ(info->blockAlign, 3 * c.channels);
    EXPECT_EQ(info->dataBytes, c.frames * 3 * static_cast<std::uint64_t>(c.channels));
    EXPECT_EQ(info->dataOffset, header.size());
  }
}

}  // namespace

namespace {

bool validUtf8(const std::string& s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The lead byte's top bits give the character's length; 0 marks a byte that cannot start one,
    // such as a stray continuation byte. A name cut after the first byte of a two-byte character
    // fails in the loop below, because the '-' that follows is no continuation byte.
    const std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

// n counts units and not bytes: 125 two-byte characters make 250 bytes.
std::string repeated(const std::string& unit, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += unit;
  return s;
}

}  // namespace

// A recorder whose name already fills the file system's 255 bytes still gets
// its pieces: the stem is shortened (on a character boundary) so that the
// piece and its temporary fit, and the key keeps two such recorders apart.
TEST(MicSplitCut, RecordersWithNamesAtTheLimitStillGetTheirPieces) {
  TempFolder tmp;
  const fs::path& dir = tmp.path();
  struct Case {
    std::string name;
    const char* codec;
    const char* why;
  };
  // The first two names differ by one leading byte, which moves every character boundary by one,
  // so a fixed byte limit cannot fall on a boundary in both. The lengths are 254, 255, 83 x 3 + 5
  // = 254 and 255 bytes.
  const Case cases[] = {
      {repeated("\xC3\xA9", 125) + ".WAV", "pcm_s16le", "254 bytes of two-byte characters, copied in-process"},
      {"a" + repeated("\xC3\xA9", 125) + ".WAV", "pcm_s16le", "255 bytes, the cut falling inside a character"},
      {repeated("\xE6\x97\xA5", 83) + ".flac", "flac", "three-byte characters, cut by ffmpeg"},
      {repeated("Z", 251) + ".WAV", "pcm_s24le", "plain letters"},
  };
  std::set<std::string> pieceNames;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    ASSERT_LE(c.name.size(), 255u);
    const fs::path rec = makeRecorder(dir, c.name, c.codec, 1);
    // makeRecorder does not report a failed run, so the file is looked for before its name is put
    // to use.
    ASSERT_TRUE(fs::exists(rec));
    const std::string key = pieceKey(pieceIdentity(rec.string(), 1000, kRate, std::nullopt));
    const std::string name = pieceFileName(rec.string(), key);
    EXPECT_LE(pieceTempName(name, 4194304).size(), 255u) << "the temporary fits too";
    EXPECT_TRUE(validUtf8(name));
    // Compares 12 bytes, which is six characters in the first case and four in the third. In the
    // second it ends inside a character, which does no harm as both sides are cut alike.
    EXPECT_EQ(name.substr(0, 12), c.name.substr(0, 12)) << "the recorder stays readable";
    EXPECT_TRUE(name.ends_with("-cam-" + key + ".wav"));
    // insert reports false for a name already in the set, so a clash with any earlier recorder
    // fails here.
    EXPECT_TRUE(pieceNames.insert(name).second) << "two recorders, two names";
    CutCountingRunner runner;
    // The piece goes beside the recorder under its shortened name, which puts the length limit to
    // the test on the real file system, both in-process and through ffmpeg.
    auto cut = cutPiece(runner, cutRequest(rec, dir / name, 1000, kRate));
    ASSERT_TRUE(cut.ok()) << cut.failure().code << " " << cut.failure().detail;
    EXPECT_TRUE(pieceComplete(dir / name, kRate, kRate, std::nullopt));
  }
}
