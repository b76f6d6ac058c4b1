// Bad inputs: probes that hang or flood, cancels, unreadable folders and
// files (as an unprivileged user), and the worker pool's ordering.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <random>
#include <thread>

#include "engine/media/folder-ingest.h"
#include "media-support.h"
#include "tests/support/temp-folder.h"
#include "tests/support/shell-quote.h"

namespace corvanite::folder_ingest {
namespace {

using corvanite::testing::TempFolder;
using corvanite::testing::writeBytes;

// Returns the path as text, ready to use as a tool path. Without the owner's execute bit the tool
// could not be started, and the case would test the wrong failure.
std::string script(const std::filesystem::path& dir, const std::string& name, const std::string& body) {
  const auto path = dir / name;
  writeBytes(path, "#!/bin/sh\n" + body + "\n");
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  return path.string();
}

// The result of statRecord is dereferenced unchecked, so the file must already be on disk when
// this is called.
WalkRecord plain(const std::filesystem::path& root, const std::string& rel) {
  return *statRecord(root / rel, rel);
}

TEST(ProbeLimits, HangAndFloodBecomeProbeFailed) {
  TempFolder tmp;
  // The content is no real WAV and need not be: none of the tools below reads its arguments or the
  // file.
  writeBytes(tmp.path() / "A.WAV", std::string(2000, 'a'));
  // exec replaces the shell with sleep, so killing the started process kills the sleeper itself
  // and leaves no child behind.
  const std::string hang = script(tmp.path(), "hang", "exec sleep 30");
  // 6000000 bytes is well above 4 MiB, which is 4194304.
  const std::string flood = script(tmp.path(), "flood", "exec head -c 6000000 /dev/zero");
  struct Case {
    const char* why;
    std::string tool;
    std::chrono::milliseconds timeLimit;
    std::string detail;
    double probeMsAtLeast;  // a killed probe ran to its limit
  };
  // Only the hanging probe gets a short limit, 300 ms against a 30 s sleep. The other two get 45
  // s, so their failures cannot be put down to time.
  const std::vector<Case> cases = {
      {"a probe past its time limit is killed", hang, std::chrono::milliseconds(300), "timed out", 300},
      {"a probe printing more than 4 MiB is stopped", flood, std::chrono::milliseconds(45000), "output exceeded", 0},
      {"a missing tool", (tmp.path() / "nope").string(), std::chrono::milliseconds(45000), "could not start", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    InspectOptions options;
    options.ffprobePath = c.tool;
    options.timeLimit = c.timeLimit;
    Timings timings;
    // A failed probe is not a failed call: classify still returns an entry, and that entry carries
    // the failure.
    auto entry = classify(plain(tmp.path(), "A.WAV"), options, timings);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->classification, "corrupt");
    EXPECT_EQ(entry->reason, "probe-failed");
    EXPECT_EQ(entry->errorCode, "PROBE_FAILED");
    // Classification, reason and code are the same in all three cases, so the error text is what
    // tells them apart.
    EXPECT_NE(entry->error->find(c.detail), std::string::npos) << *entry->error;
    // A failed probe's time is counted too.
    EXPECT_GT(timings.probeMs, 0);
    // This bites for the hang alone, which must show at least 300 ms; with 0 it adds nothing to
    // the check above.
    EXPECT_GE(timings.probeMs, c.probeMsAtLeast);
  }
}

TEST(ProbeLimits, CancelStopsARunningScan) {
  TempFolder tmp;
  std::vector<WalkRecord> records;
  for (int i = 0; i < 6; ++i) {
    writeBytes(tmp.path() / ("C" + std::to_string(i) + ".mov"), std::string(100, 'x'));
    records.push_back(plain(tmp.path(), "C" + std::to_string(i) + ".mov"));
  }
  auto token = std::make_shared<CancelToken>();
  InspectOptions options;
  options.ffprobePath = script(tmp.path(), "hang", "exec sleep 30");
  options.cancelToken = token;
  // The delay gives the scan time to get into its probes, which sleep far longer than 200 ms. The
  // lambda captures the token by reference, which holds because the thread is joined before the
  // test returns.
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    token->cancel();
  });
  Timings timings;
  auto result = classifyRecords(records, options, 2, timings);
  // Join before the assertion: a failing ASSERT returns at once, and destroying a thread that is
  // still joinable ends the whole test program.
  canceller.join();
  // Cancelling fails the call as a whole, whereas a failed probe becomes an entry in a successful
  // result.
  ASSERT_FALSE(result);
  EXPECT_EQ(result.failure().code, "CANCELLED");
}

// A probe whose answers arrive in random order.
class SlowFakeRunner : public ProcessRunner {
 public:
  // Atomic because the pool may call run from several threads at once.
  std::atomic<int> calls{0};
  ProcessResult run(const ProcessRequest&) override {
    // A generator must not be shared between threads without a lock, so each thread seeds its own.
    // The delays of 0 to 20 ms therefore differ between threads and between runs.
    thread_local std::mt19937 rng(std::random_device{}());
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 20)(rng)));
    ++calls;
    ProcessResult r;
    r.started = true;
    r.exitCode = 0;
    // A duration and one audio stream are enough for the entry to come out as supported-media.
    r.out = R"({"format":{"duration":"3"},"streams":[{"codec_type":"audio"}]})";
    return r;
  }
};

TEST(ClassifyRecords, ResultsKeepRecordOrderAndUseTheCache) {
  TempFolder tmp;
  std::vector<WalkRecord> records;
  // The numbers are not padded, so record order differs from name order: "Clip 10.wav" sorts
  // before "Clip 2.wav". Results sorted by name would fail the order check below.
  for (int i = 0; i < 24; ++i) {
    const std::string rel = "Clip " + std::to_string(i) + ".wav";
    writeBytes(tmp.path() / rel, std::string(64, static_cast<char>('a' + i % 26)));
    records.push_back(plain(tmp.path(), rel));
  }
  SlowFakeRunner fake;
  InspectOptions options;
  // The options hold a plain pointer, so the fake must outlive both classifyRecords calls.
  options.runner = &fake;
  std::vector<std::size_t> reported;
  int hits = 0;
  PoolHooks hooks;
  // Returning nullopt means a miss and lets the probe run; a returned entry is taken as the
  // result. The made-up reason shows later that the cached entry came through unchanged.
  hooks.lookup = [&](const WalkRecord& r) -> std::optional<InventoryEntry> {
    if (r.relativePath != "Clip 3.wav") return std::nullopt;
    InventoryEntry cached;
    cached.relativePath = r.relativePath;
    cached.reason = "from-cache";
    return cached;
  };
  // The vector and the counter have no lock, so this hook relies on its calls not overlapping.
  hooks.onEntry = [&](std::size_t i, const InventoryEntry&, bool hit) {
    reported.push_back(i);
    hits += hit;
  };
  Timings timings;
  auto entries = classifyRecords(records, options, 6, timings, hooks);
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), records.size());
  for (std::size_t i = 0; i < records.size(); ++i) EXPECT_EQ((*entries)[i].relativePath, records[i].relativePath);
  EXPECT_EQ((*entries)[3].reason, "from-cache");
  EXPECT_EQ((*entries)[4].reason, "supported-media");
  // 24 records less the one answered by lookup leaves 23 probes.
  EXPECT_EQ(fake.calls.load(), 23);
  EXPECT_EQ(hits, 1);
  // Reports may come in any order. Sorting puts equal indices side by side, where unique can find
  // them; 24 reports with no repeat mean that no record was reported twice.
  std::sort(reported.begin(), reported.end());
  EXPECT_EQ(reported.size(), records.size());
  EXPECT_EQ(std::unique(reported.begin(), reported.end()), reported.end());

  auto empty = classifyRecords({}, options, 6, timings);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

// --- unreadable folders and files: run as an unprivileged user -------------------------

// Runs inside the child started below; skipped in an ordinary run.
TEST(UnprivilegedChild, WalkAndClassify) {
  const char* root = std::getenv("CORVANITE_UNPRIVILEGED_ROOT");
  if (!root) GTEST_SKIP() << "runs only as the child of UnreadableInputs";
  // Root passes the permission checks this test depends on, so the expectations would fail for it.
  ASSERT_NE(::getuid(), 0u);
  const WalkResult walk = listTree(root);
  std::vector<std::pair<std::string, std::string>> errors;
  for (const auto& e : walk.errors) errors.emplace_back(e.relativePath, e.code);
  std::sort(errors.begin(), errors.end());
  // A folder that cannot be listed gives one error for itself. One that can be listed but not
  // searched gives an error for the name found inside it.
  EXPECT_EQ(errors, (std::vector<std::pair<std::string, std::string>>{{"nolist", "DIRECTORY_UNREADABLE"},
                                                                      {"nosearch/A.wav", "ENTRY_UNREADABLE"}}));
  std::map<std::string, InventoryEntry> byPath;
  Timings timings;
  for (const auto& r : walk.records) {
    auto e = classify(r, InspectOptions{}, timings);
    ASSERT_TRUE(e);
    byPath[e->relativePath] = *e;
  }
  // The locked files still become records, because reading a file's status needs search permission
  // on its folder and none on the file.
  ASSERT_EQ(byPath.size(), 2u);
  EXPECT_EQ(byPath["locked.wav"].reason, "unreadable");
  EXPECT_EQ(byPath["locked.wav"].classification, "corrupt");
  EXPECT_EQ(byPath["locked.xml"].reason, "metadata-sidecar") << "decided by name without opening it";
  // When the root itself cannot be listed, the error has an empty relative path.
  EXPECT_EQ(listTree(std::string(root) + "/nolist").errors.at(0).relativePath, "");
}

TEST(UnreadableInputs, ReportedAsTheUnprivilegedUserSeesThem) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to switch to an unprivileged user";
  if (std::system("command -v setpriv >/dev/null") != 0) GTEST_SKIP() << "setpriv missing";
  TempFolder tmp;
  // The child must be able to pass through the temporary folder to reach the root below it.
  std::filesystem::permissions(tmp.path(), std::filesystem::perms(0755));
  const auto root = tmp.path() / "Shoot";
  // Everything is written before the permissions are tightened.
  writeBytes(root / "locked.wav", std::string(100, 'x'));
  writeBytes(root / "locked.xml", "<?xml?>");
  writeBytes(root / "nolist/A.wav", "x");
  writeBytes(root / "nosearch/A.wav", "x");
  std::filesystem::permissions(root, std::filesystem::perms(0755));
  std::filesystem::permissions(root / "locked.wav", std::filesystem::perms::none);
  std::filesystem::permissions(root / "locked.xml", std::filesystem::perms::none);
  // The files belong to root, so the child is judged by the last octal digit: 1 allows search
  // here, and 4 allows listing on the next line.
  std::filesystem::permissions(root / "nolist", std::filesystem::perms(0311));    // search, no listing
  std::filesystem::permissions(root / "nosearch", std::filesystem::perms(0644));  // listing, no status
  // Resolved here because in the started command /proc/self/exe would name another program.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  // The shell opens child.log while still root, so the unprivileged child needs no right to create
  // it.
  const std::string cmd = "CORVANITE_UNPRIVILEGED_ROOT=" + corvanite::testing::shellQuoted(root) +
                          " setpriv --reuid=65534 --regid=65534 --clear-groups " + corvanite::testing::shellQuoted(self) +
                          " --gtest_filter=UnprivilegedChild.WalkAndClassify > " + corvanite::testing::shellQuoted(tmp.path() / "child.log") +
                          " 2>&1";
  const int rc = std::system(cmd.c_str());
  const std::string log = corvanite::testing::shOutput("cat " + corvanite::testing::shellQuoted(tmp.path() / "child.log"));
  EXPECT_EQ(rc, 0) << log;
  // Exit code 0 is not proof enough: a filter that matches nothing, or a skipped test, also exits
  // with 0.
  EXPECT_NE(log.find("[  PASSED  ] 1 test"), std::string::npos) << log;
  EXPECT_EQ(log.find("SKIPPED"), std::string::npos) << log;
}

}  // namespace
}  // namespace corvanite::folder_ingest
