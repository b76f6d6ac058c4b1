// The waveform command run as the shell runs it: partial lines, the final
// line, the cache beside the runtimes folder, and how often ffmpeg starts.
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <sys/stat.h>

#include "engine/base/json-writer.h"
#include "engine/base/process-runner.h"
#include "engine/media/envelope-cache.h"
#include "tests/support/engine-run.h"
#include "tests/support/temp-folder.h"
#include "tests/support/shell-quote.h"

namespace corvanite {
namespace {

namespace fs = std::filesystem;
using testing::EngineRun;
using testing::TempFolder;

// The temporary stream closes at the end of the statement, so the file is complete before the
// wrapper or the command reads it. Existing text is replaced.
void writeText(const fs::path& file, const std::string& text) { std::ofstream(file) << text; }

// A missing file counts as 0, which matters because the call log first appears when the wrapper
// starts.
std::size_t lineCount(const fs::path& file) {
  std::ifstream in(file);
  std::size_t n = 0;
  for (std::string line; std::getline(in, line);) ++n;
  return n;
}

void tool(std::vector<std::string> argv) {
  ProcessRequest request;
  request.argv = std::move(argv);
  ASSERT_TRUE(systemProcessRunner().run(request).succeeded()) << request.argv[0];
}

// A home with an application data folder, a binaries folder whose ffmpeg logs
// each start, and a few media files.
class WaveformCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    app = home.path() / "app";
    calls = home.path() / "ffmpeg-calls.log";
    media = home.path() / "media";
    fs::create_directories(media);
    tool({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=3",
          (media / "tone.wav").string()});
    tool({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "anoisesrc=d=4:c=pink:r=44100:a=0.02", "-c:a", "aac",
          (media / "quiet.m4a").string()});
    writeText(media / "notes.txt", "no sound here\n");
    useWrapper("exec /usr/bin/ffmpeg \"$@\"\n");
  }

  // Replaces the wrapper script. It logs first and then runs the tail, so a start counts even when
  // the tail fails. The arguments are joined into one log line, so lines equal starts.
  void useWrapper(const std::string& tail) {
    const fs::path tools = home.path() / "bin" / "ffmpeg" / "linux-x64";
    fs::create_directories(tools);
    writeText(tools / "ffmpeg", "#!/bin/sh\necho \"$*\" >> " + corvanite::testing::shellQuoted(calls) + "\n" + tail);
    ::chmod((tools / "ffmpeg").c_str(), 0755);
  }

  // Runs within one test share the home, so a second run meets the cache and call log the first
  // one left. HOME also points there. With app/runtimes as the runtimes root, the cache is
  // expected at app/waves.
  EngineRun run(const Json& sources) {
    const fs::path job = home.path() / "job.json";
    writeText(job, toJsonText(Json{{"runtimesRoot", (app / "runtimes").string()},
                                   {"binariesRoot", (home.path() / "bin").string()},
                                   {"sources", sources}}));
    return testing::runLines({"/usr/bin/env", "HOME=" + home.path().string(), ENGINE_BINARY, "waveform", job.string()},
                             std::chrono::seconds(60));
  }

  static Json source(const std::string& id, const std::string& path, int buckets) {
    return Json{{"id", id}, {"path", path}, {"buckets", buckets}};
  }

  // With the error code, a missing waves folder gives an empty list instead of an exception, so a
  // test can expect no entries without the folder existing.
  std::vector<fs::path> waveEntries() const {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(app / "waves", ec)) out.push_back(e.path());
    return out;
  }

  TempFolder home;
  fs::path app, calls, media;
};

// Checks the form of one drawn source: three lists, each with one integer from 0 to 255 per
// requested bucket. A failed ASSERT leaves this helper, not the calling test.
void expectPicture(const Json& picture, std::size_t buckets) {
  ASSERT_TRUE(picture.is_object()) << picture;
  for (const char* key : {"max", "min", "rms"}) {
    SCOPED_TRACE(key);
    ASSERT_EQ(picture.at(key).size(), buckets);
    for (const auto& v : picture.at(key)) {
      ASSERT_TRUE(v.is_number_integer()) << v;
      EXPECT_GE(v.get<int>(), 0);
      EXPECT_LE(v.get<int>(), 255);
    }
  }
}

TEST_F(WaveformCommand, ThreeFilesThenServedFromTheCache) {
  const Json sources = Json::array({source("tone", (media / "tone.wav").string(), 100),
                                    source("notes", (media / "notes.txt").string(), 100),
                                    source("quiet", (media / "quiet.m4a").string(), 64)});
  const EngineRun first = run(sources);
  ASSERT_EQ(first.exitCode, 0) << first.err;
  // One header, three partial lines and the result. The partial ids go into a set because their
  // order is not part of the check.
  ASSERT_EQ(first.lines.size(), 5u);
  EXPECT_EQ(first.lines[0]["command"], "waveform");
  std::set<std::string> partialIds;
  for (std::size_t i = 1; i <= 3; ++i) {
    const Json& line = first.lines[i];
    EXPECT_EQ(line["partial"], "peaks");
    ASSERT_EQ(line["peaks"].size(), 1u);
    partialIds.insert(line["peaks"].begin().key());
  }
  EXPECT_EQ(partialIds, (std::set<std::string>{"tone", "notes", "quiet"}));
  const Json& result = first.lines[4];
  EXPECT_EQ(result["result"], true);
  ASSERT_EQ(result["peaks"].size(), 3u);
  expectPicture(result["peaks"]["tone"], 100);
  expectPicture(result["peaks"]["quiet"], 64);
  EXPECT_TRUE(result["peaks"]["notes"].is_null());
  // The text file is counted too: ffmpeg starts for it, and the failure becomes a null picture
  // while the run still exits with 0.
  EXPECT_EQ(lineCount(calls), 3u);

  // The cache sits beside the runtimes folder, private, one entry per decoded file.
  struct stat st {};
  ASSERT_EQ(::lstat((app / "waves").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  const auto entries = waveEntries();
  ASSERT_EQ(entries.size(), 2u);
  for (const auto& e : entries) EXPECT_EQ(e.extension(), ".json");

  // The text file has no cache entry, so it is left out here. The log carries on from the first
  // run, and a count still at 3 means no new start.
  const Json again = Json::array({sources[0], sources[2]});
  const EngineRun second = run(again);
  ASSERT_EQ(second.exitCode, 0) << second.err;
  ASSERT_EQ(second.lines.size(), 4u);
  EXPECT_EQ(lineCount(calls), 3u) << "no ffmpeg for cached files";
  EXPECT_EQ(second.lines[3]["peaks"]["tone"], result["peaks"]["tone"]);
  EXPECT_EQ(second.lines[3]["peaks"]["quiet"], result["peaks"]["quiet"]);
}

TEST_F(WaveformCommand, OnlyAbsoluteRegularFilesAreOpened) {
  // The target of this link is a sound file, so a null picture shows that the link itself is
  // refused.
  fs::create_symlink(media / "tone.wav", media / "link.wav");
  const Json sources = Json::array({source("link", (media / "link.wav").string(), 64),
                                    source("relative", "media/tone.wav", 64),
                                    source("folder", media.string(), 64),
                                    Json{{"id", "nopath"}}});
  const EngineRun r = run(sources);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  ASSERT_EQ(r.lines.size(), 6u);
  for (const char* id : {"link", "relative", "folder", "nopath"}) {
    SCOPED_TRACE(id);
    EXPECT_TRUE(r.lines.back()["peaks"].contains(id));
    EXPECT_TRUE(r.lines.back()["peaks"][id].is_null());
  }
  // These sources are turned down before ffmpeg starts, so the log file does not even exist.
  EXPECT_EQ(lineCount(calls), 0u);
}

TEST_F(WaveformCommand, FailedDecodeIsDrawnButNotCached) {
  // Without exec the shell outlives ffmpeg and can end with status 1 after the full output has
  // been sent. The samples are drawn, but the status keeps them out of the cache, so round 2
  // starts ffmpeg again and the count equals the round.
  useWrapper("/usr/bin/ffmpeg \"$@\"\nexit 1\n");
  const Json sources = Json::array({source("tone", (media / "tone.wav").string(), 100)});
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    const EngineRun r = run(sources);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    expectPicture(r.lines.back()["peaks"]["tone"], 100);
    EXPECT_EQ(lineCount(calls), static_cast<std::size_t>(round));
    EXPECT_TRUE(waveEntries().empty());
  }
}

TEST_F(WaveformCommand, UndecodableFileFallsBackToItsEnvelope) {
  const fs::path notes = media / "notes.txt";
  envelope::CacheEntry entry;
  // 300 steps at 100 per second make 3 seconds, and 100 buckets take 3 steps each. Step 150
  // therefore falls in bucket 50 (150 / 3), whose peak of 1.0 becomes 255. Elsewhere 0.25 * 255 =
  // 63.75 is rounded to 64.
  entry.onset.assign(300, 0.25f);
  entry.onset[150] = 1.0f;
  entry.rate = 100;
  entry.durationSec = 3;
  envelope::EnvelopeCache(app / "runtimes" / "envelope-cache").write(notes, envelope::EnvelopeSettings{}, entry);

  const EngineRun r = run(Json::array({source("notes", notes.string(), 100)}));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const Json& picture = r.lines.back()["peaks"]["notes"];
  expectPicture(picture, 100);
  // An envelope has a single level per step, so both peak lists come out the same.
  EXPECT_EQ(picture["max"], picture["min"]);
  EXPECT_EQ(picture["max"][50], 255);
  EXPECT_EQ(picture["max"][0], 64);
  EXPECT_EQ(picture["rms"][0], 38);
  EXPECT_TRUE(waveEntries().empty());
}

}  // namespace
}  // namespace corvanite
