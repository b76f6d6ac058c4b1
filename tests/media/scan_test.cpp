// The inventory scan as a library: merged roots, the probe cache and what it
// refuses to remember, the throttled cache writes, and the scan's refusals.
#include <gtest/gtest.h>
#include <mutex>
#include <unistd.h>

#include "engine/media/folder-ingest-cache.h"
#include "engine/media/folder-ingest-report.h"
#include "tests/media/scan-support.h"
#include "tests/support/temp-folder.h"

namespace corvanite::folder_ingest {
namespace {

namespace fs = std::filesystem;
using corvanite::testing::TempFolder;
using corvanite::testing::writeText;
using corvanite::testing::writeWav;

// Runs the real ffprobe, or pretends it could not be started.
class SwitchRunner : public ProcessRunner {
 public:
  ProcessResult run(const ProcessRequest& request) override {
    {
      // Covers the counter alone and is released before the process starts, so probes on several
      // threads can overlap. The tests set `missingTool` and reset `calls` between scans, not
      // during one.
      std::lock_guard lock(mutex_);
      ++calls;
    }
    if (missingTool) {
      ProcessResult result;
      // The error the system gives when the program file does not exist, as opposed to a tool that
      // ran and failed.
      result.startErrno = ENOENT;
      return result;
    }
    return systemProcessRunner().run(request);
  }
  bool missingTool = false;
  int calls = 0;

 private:
  std::mutex mutex_;
};

// The runner is borrowed and must outlive the scan. Calls with the same `temp` share one cache
// folder, which the rescan tests depend on.
ScanOptions optionsIn(const TempFolder& temp, ProcessRunner* runner) {
  ScanOptions options;
  options.cacheRoot = temp.path() / "rt" / "inventory-cache";
  options.ffprobePath = "/usr/bin/ffprobe";
  options.runner = runner;
  return options;
}

// The pointer leads into `report` and is valid as long as that is; null means no such entry.
const Json* entryAt(const Json& report, const std::string& relativePath) {
  for (const Json& e : report["entries"]) {
    if (e["relativePath"] == relativePath) return &e;
  }
  return nullptr;
}

TEST(ScanMany, SameNamedFoldersAndALooseFileMergeWithPrefixesAndFindCopies) {
  TempFolder temp;
  // Two folders with the same last name, so paths relative to each would collide without a prefix.
  const auto a = temp.path() / "a" / "Day1";
  const auto b = temp.path() / "b" / "Day1";
  const auto loose = temp.path() / "c";
  writeWav(a / "take.wav", 1.0, 1);
  writeWav(a / "other.wav", 1.0, 2);
  fs::create_directories(b);
  // The only pair with equal bytes, since each `writeWav` here has its own seed.
  fs::copy_file(a / "take.wav", b / "take.wav");
  writeWav(loose / "picked.wav", 1.0, 3);
  writeWav(loose / "ignored.wav", 1.0, 4);

  SwitchRunner runner;
  // The fourth selection is the first one again with a trailing slash. It is merged with it, so
  // three folders remain.
  auto report = scanMany({a.string(), b.string(), (loose / "picked.wav").string(), a.string() + "/"},
                         optionsIn(temp, &runner));
  ASSERT_TRUE(report.ok()) << report.failure().code;
  const Json& r = *report;
  // Hebrew for "3 folders".
  EXPECT_EQ(r["rootName"], "3 תיקיות");
  // `roots` names the folder around the loose file, `selectedRoots` the file that was really
  // picked.
  EXPECT_EQ(r["roots"], Json::array({a.string(), b.string(), loose.string()}));
  EXPECT_EQ(r["selectedRoots"], Json::array({a.string(), b.string(), (loose / "picked.wav").string()}));
  ASSERT_EQ(r["entries"].size(), 4u) << "the loose file's neighbours are not inventoried";
  // Prefixes number the folders from 01 in the order of selection.
  const Json* first = entryAt(r, "01-Day1/take.wav");
  const Json* copy = entryAt(r, "02-Day1/take.wav");
  ASSERT_TRUE(first && copy && entryAt(r, "03-c/picked.wav"));
  EXPECT_NE((*first)["id"], (*copy)["id"]);
  EXPECT_EQ((*copy)["reason"], "exact-copy");
  EXPECT_EQ((*copy)["duplicateOf"], (*first)["id"]);
  EXPECT_EQ(r["summary"]["duplicates"], 1);
  // Each folder keeps its own device, titled after the folder, not the prefix.
  std::vector<std::string> titles;
  for (const Json& d : r["groups"]["devices"]) titles.push_back(d["title"]);
  std::sort(titles.begin(), titles.end());
  // Two titles for three folders: `Day1` appears once, although two folders bear that name.
  EXPECT_EQ(titles, (std::vector<std::string>{"Day1", "c"}));
  EXPECT_TRUE(fs::exists(r["reportFile"].get<std::string>()));
}

TEST(Scan, SecondScanIsServedFromTheCacheAndChangedFilesAreProbedAgain) {
  TempFolder temp;
  const auto root = temp.path() / "shoot";
  // Five sound files and one text file. The text file needs no probe but is cached as well, hence
  // 5 calls against 6 `cacheWrites`, and 6 hits on the rescan.
  for (unsigned i = 0; i < 5; ++i) writeWav(root / ("Zoom/t" + std::to_string(i) + ".wav"), 0.5, i);
  writeText(root / "notes.txt", "n");
  SwitchRunner runner;
  std::vector<bool> hits;
  ScanOptions options = optionsIn(temp, &runner);
  options.onProgress = [&](const ScanProgress& p) { hits.push_back(p.cacheHit); };
  auto first = scan(root.string(), options);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(runner.calls, 5);
  EXPECT_EQ((*first)["metrics"]["cacheWrites"], 6);
  EXPECT_GT((*first)["metrics"]["cacheBytes"].get<double>(), 0);

  // `options` still holds the callback that fills this vector, so the first scan's values have to
  // go before counting.
  hits.clear();
  auto second = scan(root.string(), options);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(runner.calls, 5) << "no probe on a rescan";
  EXPECT_EQ(std::count(hits.begin(), hits.end(), true), 6);
  // Entries and groups must not show whether they came from the cache; `metrics` do differ and are
  // left out.
  EXPECT_EQ((*second)["entries"], (*first)["entries"]);
  EXPECT_EQ((*second)["groups"], (*first)["groups"]);

  const auto touched = root / "Zoom/t1.wav";
  // Size and content stay the same, so the new time alone must bring about the probe.
  fs::last_write_time(touched, fs::last_write_time(touched) + std::chrono::seconds(5));
  // A rename keeps content and time, but the cache goes by relative path, so the file counts as
  // new. With the touched one this makes 5 + 2 probes.
  fs::rename(root / "Zoom/t2.wav", root / "Zoom/renamed.wav");
  ASSERT_TRUE(scan(root.string(), options).ok());
  EXPECT_EQ(runner.calls, 7) << "a touched and a renamed file";
}

TEST(Scan, EnvironmentalProbeFailuresAreNotRemembered) {
  TempFolder temp;
  const auto root = temp.path() / "shoot";
  writeWav(root / "a.wav", 0.5, 1);
  // Named like a sound file, so it is probed, but ffprobe itself refuses it.
  writeText(root / "b.wav", "not a wave file at all");
  SwitchRunner runner;
  runner.missingTool = true;
  auto broken = scan(root.string(), optionsIn(temp, &runner));
  ASSERT_TRUE(broken.ok());
  // A missing tool and a refused file give the same reason, so only the call counts below show
  // which result was remembered.
  for (const Json& e : (*broken)["entries"]) EXPECT_EQ(e["reason"], "probe-failed");

  runner.missingTool = false;
  runner.calls = 0;
  auto fixed = scan(root.string(), optionsIn(temp, &runner));
  ASSERT_TRUE(fixed.ok());
  EXPECT_EQ(runner.calls, 2) << "both probed again once the tool is back";
  EXPECT_EQ((*entryAt(*fixed, "a.wav"))["reason"], "supported-media");
  EXPECT_EQ((*entryAt(*fixed, "b.wav"))["reason"], "probe-failed");

  runner.calls = 0;
  ASSERT_TRUE(scan(root.string(), optionsIn(temp, &runner)).ok());
  EXPECT_EQ(runner.calls, 0) << "a file ffprobe really refused is a fact and stays cached";
}

TEST(Scan, RefusalsCarryTheirCodes) {
  TempFolder temp;
  const auto root = temp.path() / "shoot";
  writeWav(root / "a.wav", 0.2, 1);
  fs::create_directory_symlink(root, temp.path() / "link");
  auto cancelled = std::make_shared<CancelToken>();
  cancelled->cancel();
  struct Case {
    std::vector<std::string> roots;
    fs::path cacheRoot;
    // Null means the scan cannot be cancelled.
    std::shared_ptr<CancelToken> token;
    // When set, the row goes through `scan` with its first root, not through `scanMany`.
    std::optional<std::vector<std::string>> onlyFiles;
    const char* code;
  };
  const fs::path cache = temp.path() / "rt" / "inventory-cache";
  // One missing file refuses the whole selection, even beside a good one. The row with the temp
  // folder itself is refused because the cache would lie below the scanned root. `../a.wav` climbs
  // out of the root, and an empty selection is refused too.
  const std::vector<Case> cases = {
      {{(temp.path() / "missing").string()}, cache, nullptr, std::nullopt, "FOLDER_UNREADABLE"},
      {{(temp.path() / "link").string()}, cache, nullptr, std::nullopt, "FOLDER_UNSAFE"},
      {{(root / "a.wav").string(), (root / "gone.wav").string()}, cache, nullptr, std::nullopt, "FOLDER_UNREADABLE"},
      {{}, cache, nullptr, std::nullopt, "FOLDER_UNSAFE"},
      {{temp.path().string()}, cache, nullptr, std::nullopt, "CACHE_INSIDE_SOURCE"},
      {{root.string()}, cache, cancelled, std::nullopt, "CANCELLED"},
      {{root.string()}, cache, nullptr, std::vector<std::string>{"../a.wav"}, "FOLDER_UNSAFE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    ScanOptions options;
    options.cacheRoot = c.cacheRoot;
    options.ffprobePath = "/usr/bin/ffprobe";
    options.cancelToken = c.token;
    options.onlyFiles = c.onlyFiles;
    auto result = c.onlyFiles ? scan(c.roots[0], options) : scanMany(c.roots, options);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.failure().code, c.code);
  }
  // Checked after all the rows, so a single refusal that left a cache behind would show.
  EXPECT_FALSE(fs::exists(cache)) << "a refused scan writes no cache";
}

TEST(ProbeCacheFile, WritesInBatchesAndForgetsAnotherTool) {
  TempFolder temp;
  const auto file = temp.path() / "cache" / "c.json";
  InventoryEntry entry;
  entry.relativePath = "x.wav";
  entry.signature = entrySignature(10, 20);
  entry.classification = "sidecar";
  entry.decision = "exclude";
  entry.reason = "metadata-sidecar";
  {
    ProbeCache cache(file, "/shoot", Json{{"path", "/usr/bin/ffprobe"}});
    // An hour rules out writes caused by elapsed time, which leaves the number of new entries as
    // the trigger.
    cache.interval = std::chrono::hours(1);
    for (int i = 0; i < 250; ++i) {
      cache.put("f" + std::to_string(i), entry);
      // `flush` returns a failure or nothing, so an empty result means success.
      ASSERT_FALSE(cache.flush(false).has_value());
    }
    // 250 entries give writes at 100 and at 200. The last 50 wait for the forced flush, which
    // makes the third.
    EXPECT_EQ(cache.writes(), 2u) << "every 100 entries, not after each";
    ASSERT_FALSE(cache.flush(true).has_value());
    EXPECT_EQ(cache.writes(), 3u);
    EXPECT_FALSE(cache.flush(true).has_value());
    EXPECT_EQ(cache.writes(), 3u) << "nothing new, nothing written";
  }
  // Owner alone may read and write the file, and the folder is closed to others as well.
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(file.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
  for (const auto& item : fs::directory_iterator(file.parent_path())) {
    EXPECT_EQ(item.path().extension(), ".json") << "no temporary left behind";
  }
  ProbeCache same(file, "/shoot", Json{{"path", "/usr/bin/ffprobe"}});
  // Lookups see what is on disk only after `load`.
  same.load();
  EXPECT_TRUE(same.lookup("f7", entrySignature(10, 20)).has_value());
  // One number of the signature differs, and the record no longer applies.
  EXPECT_FALSE(same.lookup("f7", entrySignature(10, 21)).has_value());
  // The stored records belong to one source folder and one tool description. A change in either,
  // here and in `moved`, makes the whole file count as empty.
  ProbeCache otherTool(file, "/shoot", Json{{"path", "/opt/ffprobe"}});
  otherTool.load();
  EXPECT_FALSE(otherTool.lookup("f7", entrySignature(10, 20)).has_value());
  ProbeCache moved(file, "/elsewhere", Json{{"path", "/usr/bin/ffprobe"}});
  moved.load();
  EXPECT_FALSE(moved.lookup("f7", entrySignature(10, 20)).has_value());

  // Compares whole path components after resolving `..`: `/ab` is not inside `/a`, and `/a/../b`
  // is really `/b`. A path lies inside itself.
  EXPECT_TRUE(liesInside("/a/b/c.json", "/a"));
  EXPECT_TRUE(liesInside("/a", "/a"));
  EXPECT_FALSE(liesInside("/ab/c.json", "/a"));
  EXPECT_FALSE(liesInside("/a/../b/c.json", "/a"));
}

}  // namespace
}  // namespace corvanite::folder_ingest
