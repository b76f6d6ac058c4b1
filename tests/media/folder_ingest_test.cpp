// Folder walk and classification over a generated shoot with one file per
// decision, plus copies, proxies, fingerprints and the probe's parsing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/base/hashing.h"
#include "engine/base/natural-order.h"
#include "engine/media/folder-ingest.h"
#include "media-support.h"
#include "tests/support/temp-folder.h"
#include "tests/support/shell-quote.h"

namespace corvanite::folder_ingest {
namespace {

using corvanite::testing::sh;
using corvanite::testing::TempFolder;
using corvanite::testing::writeBytes;

// Paths go into a shell command line, and folders such as "Cam A" contain a space, so each path
// needs quoting before it is joined to the rest.
std::string q(const std::filesystem::path& p) { return corvanite::testing::shellQuoted(p); }

// A xorshift generator: the same seed gives the same bytes on each run, so fixtures and expected
// hashes are repeatable. The "+ 1" lets seed 0 start from 1, since a zero state would stay zero
// through the shifts and XORs and fill the string with zeros.
std::string randomBytes(std::size_t n, unsigned seed) {
  std::string s(n, '\0');
  unsigned x = seed * 2654435761u + 1;
  for (auto& c : s) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    c = static_cast<char>(x & 0xFF);
  }
  return s;
}

// One generated shoot for the whole suite: ffmpeg runs once.
class ShootTree : public ::testing::Test {
 protected:
  // Builds the tree, then runs the stages in the order the tests rely on: walk, classify, natural
  // sort, deduplicate. A new file here also needs a row in the decision table below, because that
  // test compares the number of entries with the number of rows.
  static void SetUpTestSuite() {
    tmp_ = new TempFolder();
    const auto r = tmp_->path() / "Shoot";
    root_ = r;
    std::filesystem::create_directories(r / "Cam A");
    std::filesystem::create_directories(r / "Zoom");
    std::filesystem::create_directories(r / "Preview Night");
    std::filesystem::create_directories(r / "Proxies");
    // Three seconds of picture and sound. This is the full-size twin for the proxy made from it
    // next.
    sh("ffmpeg -v error -y -f lavfi -i testsrc=d=3:s=320x240:r=25 -f lavfi -i sine=f=300:d=3 -c:v mpeg4 -c:a aac -shortest " +
       q(r / "Cam A/C0001.MP4"));
    // Transcoded from the clip itself, so the length matches while 160x120 holds a quarter of the
    // pixels of 320x240. Together with the _Proxy suffix this is what gets it excluded as a proxy.
    sh("ffmpeg -v error -y -i " + q(r / "Cam A/C0001.MP4") + " -s 160x120 -c:v mpeg4 -c:a aac " +
       q(r / "Cam A/C0001_Proxy.mp4"));
    // The folder name begins with "Preview" but the clip is ordinary footage and has to stay
    // included.
    sh("ffmpeg -v error -y -f lavfi -i testsrc2=d=2:s=320x240:r=25 -c:v mpeg4 " + q(r / "Preview Night/CLIP01.MOV"));
    // Lies in a proxy folder but has no full-size twin, so it must be kept: the folder name alone
    // excludes nothing.
    sh("ffmpeg -v error -y -f lavfi -i testsrc2=d=1:s=160x120:r=25 -c:v mpeg4 " + q(r / "Proxies/Orphan.mp4"));
    // Carries both an originator and a per-file reference, so the test on this entry can tell
    // which of the two ends up in the metadata.
    sh("ffmpeg -v error -y -f lavfi -i anoisesrc=d=2:r=48000:seed=7 -write_bext 1 -metadata originator='ZOOM F6' "
       "-metadata originator_reference=ZF6-UNIQUE-1 " + q(r / "Zoom/ZOOM0001.WAV"));
    // A byte-for-byte copy whose path sorts before "Zoom/...". The original is still expected to
    // win, so the choice of the kept file cannot rest on sort order alone.
    std::filesystem::create_directories(r / "Backup/Zoom");
    std::filesystem::copy_file(r / "Zoom/ZOOM0001.WAV", r / "Backup/Zoom/ZOOM0001.WAV");
    // Header-only WAV: an audio stream and no duration.
    writeBytes(r / "Zoom/EMPTY.WAV", corvanite::testing::riff("RIFF", corvanite::testing::fmtChunk() +
                                                                          corvanite::testing::chunk("data", "")));
    // Noise under a media name: the probe fails and the file counts as corrupt. The same failure
    // under riff.bin, whose name is not media, gives unsupported instead.
    writeBytes(r / "Zoom/NOISE.WAV", randomBytes(4096, 1));
    // Neither a media name nor media bytes: decided without a probe.
    writeBytes(r / "blob.bin", "\x01\x02" + randomBytes(4096, 2));
    // Media bytes ffprobe cannot read under a name that is not media.
    writeBytes(r / "riff.bin", "RIFF" + randomBytes(4096, 6));
    writeBytes(r / "camera.log", "2026-12-14 12:00:00 REC start\n");
    writeBytes(r / "subs.srt.txt", "1\n00:00:00,000 --> 00:00:01,000\nhi\n");
    // Yields a Matroska file whose only stream is subtitles. It probes well and is still
    // unsupported, because it has neither sound nor picture.
    sh("ffmpeg -v error -y -f srt -i " + q(r / "subs.srt.txt") + " -c:s srt " + q(r / "subs.mkv"));
    // The text source was needed only for the conversion. Left in place, it would be walked as one
    // more entry and break the count.
    std::filesystem::remove(r / "subs.srt.txt");
    // JPEG bytes under a .MOV name: the content decides over the extension, and the entry records
    // "jpeg" as its magic.
    writeBytes(r / "Cam A/IMG_0001.MOV", std::string("\xFF\xD8\xFF\xE0", 4) + randomBytes(2000, 3));
    writeBytes(r / "photo.png", std::string("\x89PNG\r\n\x1A\n", 8) + randomBytes(100, 4));
    // Random bytes with no image signature, so here the .jpg extension decides and magic reads
    // "extension".
    writeBytes(r / "still.jpg", randomBytes(100, 5));
    // Has no extension, so it can be recognised only by content. The byte order mark, the blank
    // space and the upper-case VERSION check that XML detection tolerates all three.
    writeBytes(r / "Cam A/MEDIAPRO", "\xEF\xBB\xBF  \n\t<?XML VERSION=\"1.0\"?><MediaProfile/>");
    // The reverse case: the content is not XML, and the extension alone makes it a sidecar.
    writeBytes(r / "Cam A/C0001M01.XML", "not even xml");
    writeBytes(r / "Cam A/._C0001.MP4", "resource fork");
    writeBytes(r / "notes.txt", "call sheet");
    writeBytes(r / "edit.prproj", "<?xml version=\"1.0\"?>");
    writeBytes(r / ".DS_Store", "x");
    writeBytes(r / "$RECYCLE.BIN/old.mov", "x");
    writeBytes(r / ".Trash-1000/files/a.wav", "x");
    writeBytes(r / "lost+found/#12", "x");
    // Reported as a single symlink entry. If the walk followed it, the files of "Cam A" would turn
    // up a second time under "linked".
    std::filesystem::create_directory_symlink(r / "Cam A", r / "linked");
    ::mkfifo((r / "pipe").c_str(), 0644);
    // Names that are not UTF-8: a file at the top and a folder inside Zoom.
    writeBytes(r / "bad\xff.wav", "x");
    // The folder's own name is what gets reported. inner.wav gets neither an entry nor an error of
    // its own, which keeps the unsupported count at 2.
    std::filesystem::create_directories(r / "Zoom/dir\xfe");
    writeBytes(r / "Zoom/dir\xfe/inner.wav", "x");

    walk_ = new WalkResult(listTree(r));
    Timings timings;
    auto entries = classifyRecords(walk_->records, InspectOptions{}, probeConcurrency(), timings);
    ASSERT_TRUE(entries) << entries.failure().code;
    // Deduplication runs on the sorted list, so its choice between otherwise equal files does not
    // hang on the order in which the directory was read.
    sortNatural(*entries);
    deduplicate(*entries);
    entries_ = new std::vector<InventoryEntry>(std::move(*entries));
  }
  // entries_ is still null if setup stopped at its ASSERT, and deleting a null pointer does
  // nothing.
  static void TearDownTestSuite() {
    delete entries_;
    delete walk_;
    delete tmp_;
  }
  // Looks up by the path relative to the shoot root and gives null when there is no such entry.
  // The pointer leads into entries_, so it holds only while that vector is left unchanged.
  static const InventoryEntry* find(const std::string& rel) {
    for (const auto& e : *entries_)
      if (e.relativePath == rel) return &e;
    return nullptr;
  }
  // Shared by the tests of this suite, which only read it. A test that changed the entries would
  // make the others depend on run order.
  static inline TempFolder* tmp_ = nullptr;
  static inline std::filesystem::path root_;
  static inline WalkResult* walk_ = nullptr;
  static inline std::vector<InventoryEntry>* entries_ = nullptr;
};

TEST_F(ShootTree, EveryFileGetsTheDecisionOfItsKind) {
  struct Case {
    // Path relative to the root. It also serves to compute the expected id and absolute path.
    std::string path;
    std::string classification, decision, reason;
    std::string magic;          // "" when none
    std::string duplicateOf;    // relative path of the kept file
    std::string proxyOf;
  };
  // Rows may stop early: members left out at the end become empty strings, which the checks read
  // as "not set".
  const std::vector<Case> cases = {
      {"Cam A/C0001.MP4", "video", "include", "supported-media"},
      {"Cam A/C0001_Proxy.mp4", "video", "exclude", "proxy", "", "", "Cam A/C0001.MP4"},
      {"Preview Night/CLIP01.MOV", "video", "include", "supported-media"},
      {"Proxies/Orphan.mp4", "video", "include", "supported-media"},
      {"Zoom/ZOOM0001.WAV", "audio", "include", "supported-media"},
      {"Backup/Zoom/ZOOM0001.WAV", "audio", "exclude", "exact-copy", "", "Zoom/ZOOM0001.WAV"},
      {"Zoom/EMPTY.WAV", "audio", "exclude", "empty-media"},
      {"Zoom/NOISE.WAV", "corrupt", "exclude", "probe-failed"},
      {"blob.bin", "unsupported", "exclude", "no-supported-media-stream"},
      {"riff.bin", "unsupported", "exclude", "probe-failed"},
      {"camera.log", "unsupported", "exclude", "no-supported-media-stream"},
      {"subs.mkv", "unsupported", "exclude", "no-supported-media-stream"},
      {"Cam A/IMG_0001.MOV", "image", "exclude", "still-image", "jpeg"},
      {"photo.png", "image", "exclude", "still-image", "png"},
      {"still.jpg", "image", "exclude", "still-image", "extension"},
      {"Cam A/MEDIAPRO", "sidecar", "exclude", "metadata-sidecar", "xml"},
      {"Cam A/C0001M01.XML", "sidecar", "exclude", "metadata-sidecar", "extension"},
      {"notes.txt", "sidecar", "exclude", "metadata-sidecar", "extension"},
      {"edit.prproj", "unsupported", "exclude", "project-file"},
      {"Cam A/._C0001.MP4", "system", "exclude", "hidden-system-file"},
      {".DS_Store", "system", "exclude", "hidden-system-file"},
      {"$RECYCLE.BIN/old.mov", "system", "exclude", "hidden-system-file"},
      {".Trash-1000/files/a.wav", "system", "exclude", "hidden-system-file"},
      {"lost+found/#12", "system", "exclude", "hidden-system-file"},
      {"linked", "symlink", "exclude", "symlink-not-followed"},
      {"pipe", "unsupported", "exclude", "special-file"},
  };
  // Has to hold before the loop. The loop looks up only the listed paths, so an extra entry would
  // otherwise go unnoticed.
  ASSERT_EQ(entries_->size(), cases.size()) << "one entry per file, nothing through the link";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const InventoryEntry* e = find(c.path);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->classification, c.classification);
    EXPECT_EQ(e->decision, c.decision);
    EXPECT_EQ(e->reason, c.reason);
    EXPECT_EQ(e->magic.value_or(""), c.magic);
    // The id is "src-" plus the first 20 hex digits of the relative path's SHA-256. It depends on
    // the path within the shoot only, so moving the whole shoot leaves it the same.
    EXPECT_EQ(e->id, "src-" + sha256Hex(c.path).substr(0, 20));
    EXPECT_EQ(e->absolutePath, (root_ / c.path).string());
    // Entries refer to each other by id, while the table names paths. The expected path is
    // therefore turned into the id of the entry found there.
    const std::string dup = c.duplicateOf.empty() ? "" : find(c.duplicateOf)->id;
    const std::string proxy = c.proxyOf.empty() ? "" : find(c.proxyOf)->id;
    EXPECT_EQ(e->duplicateOf.value_or(""), dup);
    EXPECT_EQ(e->proxyOf.value_or(""), proxy);
    // Probe failures carry their code and message; kept media carry a fingerprint.
    EXPECT_EQ(e->errorCode.has_value(), c.reason == "probe-failed");
    EXPECT_EQ(e->error.has_value(), c.reason == "probe-failed");
    if (e->error) {
      EXPECT_EQ(e->errorCode, "PROBE_FAILED");
      EXPECT_FALSE(e->error->empty());
      // The same 300-byte cap on messages that the probe tests check with a 5000-byte error text.
      EXPECT_LE(e->error->size(), 300u);
    }
    // Copies and proxies count too: they are readable media that deduplication excludes, and they
    // still carry a fingerprint.
    const bool fingerprinted = c.reason == "supported-media" || c.reason == "exact-copy" || c.reason == "proxy";
    EXPECT_EQ(e->fingerprint.has_value(), fingerprinted);
    // Cached form: the JSON reads back to the same text.
    const auto back = entryFromJson(parseJson(toJsonText(toJson(*e))));
    ASSERT_TRUE(back);
    // Comparing the text covers each field that is written, without needing an equality operator
    // on the entry.
    EXPECT_EQ(toJsonText(toJson(*back)), toJsonText(toJson(*e)));
  }
}

TEST_F(ShootTree, WalkReportsUnsupportedNamesAndKeepsNaturalOrder) {
  // Two names were made unreadable in setup: one file at the top and one folder in Zoom.
  ASSERT_EQ(walk_->unsupportedNames, 2u);
  std::vector<std::pair<std::string, std::string>> errors;
  for (const auto& e : walk_->errors) errors.emplace_back(e.relativePath, e.code);
  // Sorted by bytes so the check does not depend on walk order. "Z" comes before "b", which is why
  // the Zoom folder is first in the expected list.
  std::sort(errors.begin(), errors.end());
  // One error per name, its bytes that are not UTF-8 escaped.
  EXPECT_EQ(errors, (std::vector<std::pair<std::string, std::string>>{{"Zoom/dir\\xFE", "unsupported-name"},
                                                                      {"bad\\xFF.wav", "unsupported-name"}}));
  // Byte 0xFF never occurs in valid UTF-8, so finding it in a path would mean a raw name had
  // slipped through.
  for (const auto& e : *entries_) EXPECT_EQ(e.relativePath.find('\xff'), std::string::npos);
  EXPECT_TRUE(std::is_sorted(entries_->begin(), entries_->end(), [](const auto& a, const auto& b) {
    return naturalLess(a.relativePath, b.relativePath);
  }));
  const InventoryEntry* wav = find("Zoom/ZOOM0001.WAV");
  ASSERT_TRUE(wav && wav->probe);
  EXPECT_EQ(wav->probe->metadata.originator, "ZOOM F6") << "bext Originator arrives as encoded_by";
  EXPECT_EQ(wav->signature, entrySignature(wav->size, wav->mtimeMs));
  // rfind with position 0 can match only at the very start, so this is a prefix test.
  EXPECT_EQ(wav->signature.rfind("m5:", 0), 0u);
}

// --- probe through a fake runner ----------------------------------------------------

class FakeRunner : public ProcessRunner {
 public:
  // Returned by each run until a test replaces it.
  ProcessResult result;
  // Copies in call order, so a test can check what was asked and whether anything was asked at
  // all.
  std::vector<ProcessRequest> requests;
  ProcessResult run(const ProcessRequest& request) override {
    requests.push_back(request);
    return result;
  }
};

TEST(DefaultInspect, AsksFfprobeWithTheLimitsAndMapsFailures) {
  FakeRunner fake;
  fake.result.started = true;
  fake.result.exitCode = 0;
  // The duration is a string in ffprobe's JSON, and the summary must turn it into the number 2.5.
  fake.result.out = R"({"format":{"format_name":"wav","duration":"2.5"},"streams":[{"codec_type":"audio"}]})";
  auto token = std::make_shared<CancelToken>();
  // Points at the fake, so changing fake.result later alters what the next inspection sees without
  // new options.
  InspectOptions options{"/opt/ff/ffprobe", token, &fake};
  auto ok = defaultInspect("/media/Day 1/A.WAV", options);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->durationSec, 2.5);
  ASSERT_EQ(fake.requests.size(), 1u);
  const ProcessRequest& req = fake.requests[0];
  // Each argument is its own element, so the space in "Day 1" needs no quoting. The "file:" prefix
  // keeps ffprobe from reading a name that has a colon or a leading dash as a protocol or an
  // option.
  EXPECT_EQ(req.argv, (std::vector<std::string>{"/opt/ff/ffprobe", "-v", "error", "-show_format", "-show_streams",
                                                "-of", "json", "file:/media/Day 1/A.WAV"}));
  // The limits travel with the request: 45 seconds, 4 MiB (4194304 bytes) of output and a look at
  // the cancel token every 25 ms.
  EXPECT_EQ(req.timeLimit, std::chrono::milliseconds(45000));
  EXPECT_EQ(req.outputLimit, 4u * 1024 * 1024);
  EXPECT_EQ(req.cancelPoll, std::chrono::milliseconds(25));
  EXPECT_EQ(req.cancel, token);

  struct Case {
    const char* why;
    ProcessResult result;
    std::string code;
    // Must occur somewhere in the message. An empty part matches any message, as in the cancelled
    // row.
    std::string detailPart;
  };
  // Starts from a successful run and applies one edit, so each row shows only what differs from
  // success.
  auto make = [](auto edit) {
    ProcessResult r;
    r.started = true;
    r.exitCode = 0;
    edit(r);
    return r;
  };
  // The two limit rows share exit code -1 and signal 9 and differ only in their flag, so the
  // message has to come from the flag. In the exit status row the line break inside stderr must
  // become a space for "Invalid data found" to match.
  const std::vector<Case> cases = {
      {"tool missing", make([](ProcessResult& r) { r.started = false, r.startErrno = ENOENT; }), "PROBE_FAILED",
       "ENOENT"},
      {"time limit", make([](ProcessResult& r) { r.exitCode = -1, r.termSignal = 9, r.timedOut = true; }),
       "PROBE_FAILED", "timed out"},
      {"output limit", make([](ProcessResult& r) { r.exitCode = -1, r.termSignal = 9, r.outputLimitHit = true; }),
       "PROBE_FAILED", "output exceeded"},
      {"exit status", make([](ProcessResult& r) { r.exitCode = 1, r.err = "Invalid data\nfound\n"; }),
       "PROBE_FAILED", "Invalid data found"},
      {"not JSON", make([](ProcessResult& r) { r.out = "{oops"; }), "PROBE_FAILED", "bad ffprobe json"},
      {"JSON but no object", make([](ProcessResult& r) { r.out = "[1]"; }), "PROBE_FAILED", "bad ffprobe json"},
      {"cancelled", make([](ProcessResult& r) { r.exitCode = -1, r.cancelled = true; }), "CANCELLED", ""},
      {"long message", make([](ProcessResult& r) { r.exitCode = 1, r.err = std::string(5000, 'e'); }),
       "PROBE_FAILED", "eee"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    fake.result = c.result;
    auto got = defaultInspect("/x.wav", options);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.failure().code, c.code);
    EXPECT_NE(got.failure().detail.find(c.detailPart), std::string::npos) << got.failure().detail;
    EXPECT_LE(got.failure().detail.size(), 300u);
  }
  // Comes last because options holds this same token: once it is cancelled, inspections through
  // these options end in CANCELLED.
  token->cancel();
  // Drops the requests recorded above, so that an empty list proves the runner was not called.
  fake.requests.clear();
  EXPECT_EQ(defaultInspect("/x.wav", options).failure().code, "CANCELLED");
  EXPECT_TRUE(fake.requests.empty()) << "no probe starts after a cancel";
}

// One rich probe result covers stream choice, rotation, rate and tags. Smaller inputs follow for
// the rotate tag and for the rate rules.
TEST(SummarizeProbe, RotationRatesAndTags) {
  const auto s = summarizeProbe(parseJson(R"({
    "format":{"format_name":"mov,mp4","duration":"12","bit_rate":"800","tags":{"Make":"Apple","creation_time":"2024-01-01T00:00:00Z"}},
    "streams":[
      {"codec_type":"video","codec_name":"mjpeg","disposition":{"attached_pic":1},"width":10,"height":10},
      {"codec_type":"video","codec_name":"h264","width":1920,"height":1080,"r_frame_rate":"60/1","avg_frame_rate":"5998/100",
       "side_data_list":[{"rotation":0},{"rotation":-90},{"side_data_type":"x"}],
       "tags":{"com.apple.quicktime.model":"iPhone\u0001 15","MAKE":"Apple Inc."}},
      {"codec_type":"audio","codec_name":"aac","channels":2,"sample_rate":"48000","tags":{"originator_reference":"REF-1"}},
      {"codec_type":"audio","codec_name":"pcm_s24le","channels":1,"sample_rate":"48000"}]})"));
  ASSERT_TRUE(s.video);
  EXPECT_EQ(s.video->codec, "h264") << "an attached picture is not the video stream";
  // -90 is brought into the range from 0 up to 360, giving 270. As that is a quarter turn, the
  // stored 1920x1080 is reported the way it is seen, 1080x1920.
  EXPECT_EQ(s.video->rotation, 270);
  EXPECT_EQ(s.video->width, 1080);
  EXPECT_EQ(s.video->height, 1920);
  // The average 5998/100 is 59.98, close enough to the nominal 60/1 for the nominal rate to stand.
  EXPECT_EQ(s.video->frameRate, 60);
  ASSERT_TRUE(s.audio);
  ASSERT_EQ(s.audio->streams.size(), 2u);
  // The index counts audio streams only: this one is fourth in the file but second among the
  // audio.
  EXPECT_EQ(s.audio->streams[1].index, 1);
  EXPECT_EQ(s.audio->streams[1].codec, "pcm_s24le");
  // Also shows that tag names match in any letter case, as the container says "Make" and the
  // stream "MAKE".
  EXPECT_EQ(s.metadata.make, "Apple Inc.") << "a stream's tag replaces the container's";
  // The control character turns into a space next to the one already there, hence two spaces.
  EXPECT_EQ(s.metadata.model, "iPhone  15") << "cleaned";
  EXPECT_EQ(s.metadata.originator, "") << "a per-file reference names no device";
  EXPECT_EQ(s.metadata.creationTime, "2024-01-01T00:00:00Z");

  // A rotation of 0 in the side data must not hide the older rotate tag. With 90 from the tag,
  // 640x480 becomes 480 wide.
  const auto rotateTag = summarizeProbe(parseJson(
      R"({"streams":[{"codec_type":"video","width":640,"height":480,"side_data_list":[{"rotation":0}],"tags":{"rotate":"90"}}]})"));
  EXPECT_EQ(rotateTag.video->rotation, 90);
  EXPECT_EQ(rotateTag.video->width, 480);
  EXPECT_FALSE(rotateTag.durationSec);

  struct Case {
    Json nominal, average;
    std::optional<double> expected;
  };
  // 29.97 snaps to 30000/1001, but 23.5 is near no standard rate and stays. A nominal 1000 gives
  // way to the average 12.5, while 90000 stands because there is no average to replace it. 0/0
  // means no rate.
  const std::vector<Case> rates = {
      {"60/1", "5998/100", 60},
      {"29.97", nullptr, 30000.0 / 1001},
      {nullptr, "23.5", 23.5},
      {"0/0", "0/0", std::nullopt},
      {"1000/1", "12.5", 12.5},
      {"90000/1", nullptr, 90000},
  };
  for (const auto& c : rates) {
    SCOPED_TRACE(toJsonText(c.nominal) + " " + toJsonText(c.average));
    EXPECT_EQ(standardRate(c.nominal, c.average), c.expected);
  }
}

// --- fingerprint, copies and proxies -----------------------------------------------------

TEST(Fingerprint, HashesSizeHeadAndTailOnly) {
  TempFolder tmp;
  const std::string small = "tiny content";
  writeBytes(tmp.path() / "small", small);
  std::uint64_t read = 0;
  auto fp = sampleFingerprint((tmp.path() / "small").string(), small.size(), &read);
  ASSERT_TRUE(fp);
  // The hashed text is the size in decimal, a zero byte, the head, a zero byte and the tail. "tiny
  // content" has 12 bytes, less than one 64 KiB sample, so head and tail are both the whole file.
  EXPECT_EQ(*fp, sha256Hex("12" + std::string(1, '\0') + small + std::string(1, '\0') + small));
  // The overlap is read twice: 24 bytes for a file of 12.
  EXPECT_EQ(read, 2 * small.size());

  const std::string big = randomBytes(300 * 1024, 9);
  writeBytes(tmp.path() / "big", big);
  fp = sampleFingerprint((tmp.path() / "big").string(), big.size(), &read);
  ASSERT_TRUE(fp);
  // The counter is set, not added to: it held 24 before and is now exactly 131072, two samples of
  // 65536. The 176128 bytes between them in this 307200-byte file are never read.
  EXPECT_EQ(read, 128u * 1024);
  EXPECT_EQ(*fp, sha256Hex(std::to_string(big.size()) + std::string(1, '\0') + big.substr(0, 65536) +
                           std::string(1, '\0') + big.substr(big.size() - 65536)));

  // A file that cannot be opened gives no fingerprint instead of the hash of nothing.
  EXPECT_FALSE(sampleFingerprint((tmp.path() / "gone").string(), 10));
  std::filesystem::create_symlink(tmp.path() / "big", tmp.path() / "link");
  EXPECT_FALSE(sampleFingerprint((tmp.path() / "link").string(), big.size())) << "links are not followed";
}

// Makes a real file and the entry that classification would leave for it. The file has to exist
// before the fingerprint is taken, because that reads it from disk.
InventoryEntry kept(const std::filesystem::path& root, const std::string& rel, const std::string& content) {
  writeBytes(root / rel, content);
  InventoryEntry e;
  e.relativePath = rel;
  e.absolutePath = (root / rel).string();
  e.id = entryId(rel);
  e.size = static_cast<double>(content.size());
  e.classification = "audio";
  e.decision = "include";
  e.reason = "supported-media";
  e.fingerprint = *sampleFingerprint(e.absolutePath, content.size());
  e.probe = ProbeSummary{};
  e.probe->durationSec = 10;
  return e;
}

TEST(Deduplicate, ExactCopiesComparedInside) {
  TempFolder tmp;
  const std::string a = randomBytes(1 << 20, 11);
  std::string middle = a;
  // Same size, head and tail, a different inside (in the fourth sampled block).
  middle[(middle.size() - 65536) * 4 / 9 + 100] ^= 0x55;
  // Listed in natural order, since nothing sorts them here. Day1/A.wav must win over Backup and
  // Copies, although they come first, and over Day2, which comes later.
  std::vector<InventoryEntry> entries = {
      kept(tmp.path(), "Backup/A.wav", a),        kept(tmp.path(), "Copies/A.wav", a),
      kept(tmp.path(), "Day1/A.wav", a),          kept(tmp.path(), "Day1/Silence.wav", middle),
      kept(tmp.path(), "Day2/A.wav", a),
  };
  deduplicate(entries);
  struct Case {
    std::string reason;
    // Index of the kept file in entries, turned into its id when compared.
    std::optional<std::size_t> duplicateOf;
  };
  const std::vector<Case> expected = {
      {"exact-copy", 2}, {"exact-copy", 2}, {"supported-media", std::nullopt}, {"supported-media", std::nullopt},
      {"exact-copy", 2},
  };
  for (std::size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(entries[i].relativePath);
    EXPECT_EQ(entries[i].reason, expected[i].reason);
    EXPECT_EQ(entries[i].duplicateOf,
              expected[i].duplicateOf ? std::optional<std::string>(entries[*expected[i].duplicateOf].id) : std::nullopt)
        << "every copy points at the file that is kept";
  }
}

TEST(Deduplicate, ProxiesNeedAFullSizeTwinOfTheSameLength) {
  struct Case {
    std::string proxyPath;
    double proxyDuration;
    std::string proxyClass;
    bool isProxy;
  };
  // Against a twin of 120 seconds, 120.4 and 119.5 pass and 125 does not. The marker may be a
  // suffix or a folder, but "C0001proxy" has no separator before the word and is not taken as one.
  const std::vector<Case> cases = {
      {"Cam/C0001_Proxy.mp4", 120.4, "video", true},
      {"Cam/C0001_Proxy.mp4", 125, "video", false},
      {"Cam/C0001_Proxy.mp4", 120.4, "audio", false},
      {"Cam/Proxy/C0001.mp4", 120.0, "video", true},
      {"Cam/C0001 low-res.mov", 119.5, "video", true},
      {"Cam/C0001proxy.mp4", 120.0, "video", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.proxyPath + " " + std::to_string(c.proxyDuration));
    // These entries have no file on disk and no fingerprint, so only the proxy rule is at work.
    // The height is half the width, which makes the width alone set the pixel count.
    auto make = [](const std::string& rel, double dur, const std::string& cls, double w, double size) {
      InventoryEntry e;
      e.relativePath = rel;
      e.id = entryId(rel);
      e.classification = cls;
      e.decision = "include";
      e.reason = "supported-media";
      e.size = size;
      e.probe = ProbeSummary{};
      e.probe->durationSec = dur;
      e.probe->video = VideoInfo{};
      e.probe->video->width = w;
      e.probe->video->height = w / 2;
      return e;
    };
    // Both larger files share the stem and the length. The one in "Cam 2" has more bytes (900
    // against 100) but 1280x640 pixels against 1920x960, so choosing by file size would pick the
    // wrong twin.
    std::vector<InventoryEntry> entries = {
        make("Cam/C0001.MP4", 120.0, "video", 1920, 100), make("Cam 2/C0001.MP4", 120.0, "video", 1280, 900),
        make(c.proxyPath, c.proxyDuration, c.proxyClass, 640, 10)};
    sortNatural(entries);
    deduplicate(entries);
    // Searched by path because sorting may have moved the entry from its place in the list.
    const auto proxy = std::find_if(entries.begin(), entries.end(), [&](auto& e) { return e.relativePath == c.proxyPath; });
    EXPECT_EQ(proxy->reason, c.isProxy ? "proxy" : "supported-media");
    EXPECT_EQ(proxy->proxyOf, c.isProxy ? std::optional<std::string>(entryId("Cam/C0001.MP4")) : std::nullopt)
        << "the full-size file is the one with most pixels";
  }
}

}  // namespace
}  // namespace corvanite::folder_ingest

namespace corvanite::folder_ingest {
namespace {

TEST(MayBeMedia, OnlyBytesThatCanOpenMediaAreWorthAProbe) {
  using namespace std::string_literals;
  struct Case {
    std::string head;
    bool media;
    const char* why;
  };
  // Two sync bytes 188 apart, the length of one transport packet. The "s" suffix matters
  // throughout these cases: without it a string would end at its first zero byte.
  const std::string ts = "\x47"s + std::string(187, '\0') + "\x47"s + std::string(20, '\0');
  // The ftyp row splits its literal because a hex escape takes as many hex digits as follow, and
  // "f" is one. The row with a single sync byte has 3 + 185 = 188 bytes before its "b", exactly
  // where the second sync would have to be.
  const std::vector<Case> cases = {
      {"RIFF\x24\0\0\0WAVEfmt "s, true, "WAV"},
      {"RF64\xff\xff\xff\xffWAVEds64"s, true, "RF64"},
      {"\0\0\0\x20" "ftypqt  "s, true, "QuickTime"},
      {"\0\0\0\x08wide\0\0\0\0mdat"s, true, "QuickTime without ftyp"},
      {"\x1A\x45\xDF\xA3\x01"s, true, "Matroska"},
      {"\x06\x0E\x2B\x34\x02\x05"s, true, "MXF"},
      {ts, true, "MPEG transport stream"},
      {"ID3\x04\0"s, true, "MP3 with a tag"},
      {"\xFF\xFB\x90\x64"s, true, "MP3 frame"},
      {"fLaC\0\0\0\x22"s, true, "FLAC"},
      {"\x30\x26\xB2\x75\x8E\x66\xCF\x11"s, true, "ASF"},
      {"%PDF-1.7\n"s, false, "a PDF"},
      {"II*\0\x10\0\0\0CR\x02"s, false, "a raw still"},
      {"# Notes\nshoot day 1\n"s, false, "Markdown"},
      {"2026-12-14 REC\n"s, false, "a log"},
      {"\0\0\0\x01Bud1"s, false, ".DS_Store content"},
      {"\x47\x00\x00"s + std::string(185, 'a') + "b"s, false, "one sync byte is no transport stream"},
      {""s, false, "an empty file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(mayBeMedia(c.head), c.media);
  }
}

}  // namespace
}  // namespace corvanite::folder_ingest
