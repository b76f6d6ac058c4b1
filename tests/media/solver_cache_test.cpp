/*
 * Exercises a cache that keeps solved link graphs on disk and gives them back when the same rows
 * and configuration return. Small builders make the inputs: `rows` for the sources, `config` for
 * the settings and `chainSolve` for a solve over the same ids, s0, s1 and so on. The cache cases
 * write entries into a fresh temporary folder, alter an input or a file, and check whether `load`
 * gives an exact hit, links to reuse or a miss. The closing cases check the stable JSON text and a
 * second store that is read by key.
 */
#include "engine/media/solver-cache.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <fstream>
#include <limits>

#include "engine/base/atomic-file.h"
#include "tests/support/temp-folder.h"

namespace corvanite::solvercache {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

// The three differ only in position. Tests vary the duration: `write` accepts a chain built with
// the default 8 and refuses one built with 1.5.
Json witnesses(double durationSec) {
  Json out = Json::array();
  for (const char* position : {"start", "middle", "end"}) {
    out.push_back(Json{{"position", position}, {"residualSec", 0.0004}, {"durationSec", durationSec}});
  }
  return out;
}

// Everything but the ids, the tree flag and the witness length is fixed, so two chains built with
// equal arguments compare equal as JSON, which the exact-hit test relies on.
Json link(const std::string& i, const std::string& j, bool tree, double witnessSec = 8) {
  return Json{{"i", i},           {"j", j},         {"lagSec", 1.25},   {"confidence", 12.0},
              {"peakRatio", 2.5}, {"tree", tree},   {"periodic", false}, {"spectrallyResolved", true},
              {"semanticWitnesses", witnesses(witnessSec)}};
}

// A chain s0-s1-...-s(n-1), every link a tree link.
Json chainSolve(int n, double witnessSec = 8) {
  Json solve;
  solve["offsets"] = Json::object();
  solve["component"] = Json::object();
  Json group = Json::array();
  solve["links"] = Json::array();
  for (int k = 0; k < n; ++k) {
    group.push_back("s" + std::to_string(k));
    // The first source has no predecessor, so n sources give n - 1 links: 10 sources give 9.
    if (k > 0) solve["links"].push_back(link("s" + std::to_string(k - 1), "s" + std::to_string(k), true, witnessSec));
  }
  solve["groups"] = Json::array({group});
  return solve;
}

// Ids must match those of `chainSolve`. Each row has its own fingerprint, so altering one marks a
// single source as changed.
std::vector<CacheRow> rows(int n) {
  std::vector<CacheRow> out;
  for (int k = 0; k < n; ++k) out.push_back({"s" + std::to_string(k), k == 0 ? "audio" : "video", 100, "fp" + std::to_string(k)});
  return out;
}

Json config() { return Json{{"minConfidence", 6.0}, {"solverCacheMode", "original"}}; }

TEST(SolverCache, ExactHitReusesTheSolveAndRenewsTheFile) {
  TempFolder tmp;
  auto written = write(tmp.path(), rows(3), config(), chainSolve(3));
  ASSERT_TRUE(written.ok) << written.error;
  // Set well into the past, so that a renewal shows even where the file system keeps coarse
  // timestamps.
  fs::last_write_time(written.path, fs::file_time_type::clock::now() - std::chrono::hours(5));
  // Read back instead of reusing the computed time, as the file system may round what it stores.
  const auto before = fs::last_write_time(written.path);

  LoadResult hit = load(tmp.path(), rows(3), config());
  EXPECT_TRUE(hit.exact);
  EXPECT_EQ(hit.raw, chainSolve(3));
  EXPECT_EQ(hit.reusedSourceCount, 3);
  EXPECT_TRUE(hit.preverifiedLinks.empty());
  EXPECT_GT(fs::last_write_time(written.path), before);
}

TEST(SolverCache, ChangedFileOffersOnlyLinksBetweenUnchangedSources) {
  TempFolder tmp;
  ASSERT_TRUE(write(tmp.path(), rows(10), config(), chainSolve(10)).ok);
  auto changed = rows(10);
  // Only the fingerprint changes; id, kind and order stay, so the entry is still found and the
  // other nine sources count as reused. A source inside the chain takes two links with it, one at
  // either end would take one.
  changed[4].fingerprint = "another file";
  LoadResult partial = load(tmp.path(), changed, config());
  EXPECT_FALSE(partial.exact);
  EXPECT_TRUE(partial.raw.is_null());
  EXPECT_EQ(partial.reusedSourceCount, 9);
  EXPECT_EQ(partial.preverifiedSourceIds.size(), 9u);
  ASSERT_EQ(partial.preverifiedLinks.size(), 7u);  // 9 links minus s3-s4 and s4-s5
  for (const auto& l : partial.preverifiedLinks) {
    EXPECT_NE(l["i"], "s4");
    EXPECT_NE(l["j"], "s4");
    // `link` sets no `evidenceType`, so this value is added somewhere between storing the solve
    // and offering its links.
    EXPECT_EQ(l["evidenceType"], "onset");
    EXPECT_TRUE(l["semanticEvidence"].is_null());
  }
}

TEST(SolverCache, TopologyChangesSelectAnotherFile) {
  TempFolder tmp;
  ASSERT_TRUE(write(tmp.path(), rows(3), config(), chainSolve(3)).ok);
  auto reordered = rows(3);
  std::swap(reordered[0], reordered[1]);
  Json otherConfidence = config();
  otherConfidence["minConfidence"] = 7.0;
  Json otherMode = config();
  otherMode["solverCacheMode"] = "corrected";
  Json otherDevice = config();
  otherDevice["deviceKeyBySourceId"] = Json{{"s0", "dev-b"}};
  struct Case {
    std::vector<CacheRow> rows;
    Json config;
    const char* why;
  };
  const Case cases[] = {{reordered, config(), "row order"},
                        {rows(3), otherConfidence, "minConfidence"},
                        {rows(3), otherMode, "cache mode"},
                        {rows(3), otherDevice, "device key"}};
  // Each case departs from the written entry in one input. A reused count of 0 tells these misses
  // from the partial reuse after a changed fingerprint.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_FALSE(load(tmp.path(), c.rows, c.config).exact);
    EXPECT_EQ(load(tmp.path(), c.rows, c.config).reusedSourceCount, 0);
  }
  // Preverified links in the configuration do not change the topology.
  Json seeded = config();
  seeded["preverifiedLinks"] = Json::array({link("s0", "s1", true)});
  EXPECT_TRUE(load(tmp.path(), rows(3), seeded).exact);
}

TEST(SolverCache, ForeignOrDamagedFilesAreMissesAndStay) {
  TempFolder tmp;
  auto written = write(tmp.path(), rows(3), config(), chainSolve(3));
  ASSERT_TRUE(written.ok);
  Json stored = parseJson(*readFileText(written.path));
  // First a well-formed entry with another `v`, then text that is not JSON; both have to load as a
  // miss.
  stored["v"] = 16;
  // A false result means the file was written, hence the inverted assertion.
  ASSERT_FALSE(writeFileAtomic(written.path, toJsonText(stored)));
  EXPECT_FALSE(load(tmp.path(), rows(3), config()).exact);
  EXPECT_TRUE(fs::exists(written.path));
  ASSERT_FALSE(writeFileAtomic(written.path, "{cut"));
  EXPECT_FALSE(load(tmp.path(), rows(3), config()).exact);
}

TEST(SolverCache, ShortWitnessesAreNeverStored) {
  TempFolder tmp;
  EXPECT_FALSE(write(tmp.path(), rows(3), config(), chainSolve(3, 1.5)).ok);
  // The name is worked out from the same rows and configuration, so this looks exactly where the
  // refused solve would have been stored.
  EXPECT_FALSE(fs::exists(tmp.path() / kDirName / (topologyHash(rows(3), config()) + ".json")));
  EXPECT_FALSE(write("", rows(3), config(), chainSolve(3)).ok);
  EXPECT_FALSE(write(tmp.path(), {}, config(), chainSolve(3)).ok);
}

TEST(SolverCache, KeepsTheNewestSixtyFourFiles) {
  TempFolder tmp;
  for (int k = 0; k < 65; ++k) {
    Json c = config();
    // Each value selects its own file, so 6.0 to 70.0 make 65 entries, one above the limit.
    c["minConfidence"] = 6.0 + k;
    ASSERT_TRUE(write(tmp.path(), rows(2), c, chainSolve(2)).ok);
  }
  fs::path folder = tmp.path() / kDirName;
  // A stray temporary file is not counted.
  std::ofstream(folder / "x.json.tmp-1-2") << "partial";
  Json last = config();
  // Outside the range used in the loop, so this write adds a new entry instead of replacing one.
  last["minConfidence"] = 100.0;
  ASSERT_TRUE(write(tmp.path(), rows(2), last, chainSolve(2)).ok);
  int jsonFiles = 0;
  // The stray file's extension is `.tmp-1-2`, so this count passes over it as well.
  for (const auto& e : fs::directory_iterator(folder)) jsonFiles += e.path().extension() == ".json";
  EXPECT_EQ(jsonFiles, 64);
  EXPECT_TRUE(load(tmp.path(), rows(2), last).exact);
}

TEST(StableStringify, SortsKeysAndDropsNonFiniteNumbers) {
  // The two objects differ in insertion order, in integer against floating 1 and in infinity
  // against NaN, yet have to give one text.
  Json a;
  a["b"] = 1;
  a["a"] = Json{{"y", 2.5}, {"x", std::numeric_limits<double>::infinity()}};
  Json b;
  b["a"] = Json{{"x", std::nan("")}, {"y", 2.5}};
  b["b"] = 1.0;
  EXPECT_EQ(stableStringify(a), R"({"a":{"x":null,"y":2.5},"b":1})");
  EXPECT_EQ(stableStringify(a), stableStringify(b));
  // UTF-16 order: a character beyond the basic plane sorts before U+FFFD.
  Json c;
  // In UTF-16 the other key begins with a surrogate, D800 to DBFF, which is below FFFD. By UTF-8
  // bytes EF comes before F0, so a plain byte sort would give the reverse order.
  c["\xEF\xBF\xBD"] = 1;
  c["\xF0\x9F\x8E\xAC"] = 2;
  EXPECT_EQ(stableStringify(c), "{\"\xF0\x9F\x8E\xAC\":2,\"\xEF\xBF\xBD\":1}");
}

TEST(PrecisionStore, StoresByKeyAndToleratesDamage) {
  TempFolder tmp;
  PrecisionStore store(tmp.path());
  EXPECT_FALSE(store.get("k1").has_value());
  store.set("k1", Json{{"ok", true}, {"witnesses", Json::array({1, 2, 3})}});
  ASSERT_TRUE(store.get("k1").has_value());
  EXPECT_EQ((*store.get("k1"))["witnesses"].size(), 3u);
  for (const auto& e : fs::directory_iterator(tmp.path() / kPrecisionDirName)) {
    EXPECT_EQ(e.path().filename().string().size(), 45u);  // 40 digits + ".json"
    // Opening the stream truncates the stored entry, which then has to read as absent instead of
    // raising an error.
    std::ofstream(e.path()) << "{damaged";
  }
  EXPECT_FALSE(store.get("k1").has_value());
  // With an empty path `set` must not throw, and `get` finds nothing afterwards.
  PrecisionStore none{fs::path()};
  none.set("k", Json(1));
  EXPECT_FALSE(none.get("k").has_value());
}

}  // namespace
}  // namespace corvanite::solvercache
