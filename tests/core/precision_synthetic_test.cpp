// Fine timing over synthetic recordings: order, refusals, skips, cache, codes.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "engine/core/precision-refinement.h"
#include "synthetic-reader.h"

namespace corvanite::precision {
namespace {

using precisiontest::SyntheticFile;
using precisiontest::SyntheticReader;

// The windows start at 1, 11 and 21 s and last 5 s each. Tests also compare against a fresh call
// of this function to show that a link's coarse witnesses came through unchanged.
Json coarseWitnesses() {
  Json out = Json::array();
  const char* pos[] = {"start", "middle", "end"};
  for (int k = 0; k < 3; ++k)
    out.push_back(Json{{"position", pos[k]}, {"startSec", 1 + 10 * k}, {"durationSec", 5}, {"residualSec", 0}});
  return out;
}

// The lag is the caller's guess and may be wrong on purpose. The remaining evidence is fixed and
// flawless, so a refusal or skip stems from the sound, the lengths or what the test changes.
Json coarseLink(const std::string& i, const std::string& j, double lag, bool tree = true) {
  return Json{{"i", i},          {"j", j},          {"iKind", "audio"},        {"jKind", "audio"},
              {"lagSec", lag},   {"confidence", 20}, {"peakRatio", 3},         {"tree", tree},
              {"periodic", false}, {"semanticWitnesses", coarseWitnesses()},
              {"semanticEvidence", Json{{"driftPpm", 0}, {"fitResidualSec", 0}, {"centerResidualSec", 0}}}};
}

// The offsets are 0 for every id, so the timing under test comes from the lags of the links. All
// ids form one group.
Json solveOf(const std::vector<std::string>& ids, Json links) {
  Json offsets = Json::object();
  for (const auto& id : ids) offsets[id] = 0;
  return Json{{"offsets", offsets}, {"groups", Json::array({Json(ids)})}, {"links", links},
              {"rejectedEdges", 0}, {"ambiguousPairs", 0}};
}

// GoogleTest builds a new fixture object for each test, so the files, the rows, the cache pointer
// and the cancel token start empty each time. Only cases looped inside one test have to clear
// them.
class SyntheticFineTiming : public ::testing::Test {
 protected:
  void SetUp() override {
    // Two seeds give two unrelated sounds of the same length. The 200 s must cover the files cut
    // from them, the longest of which ends at 150 s.
    scene_ = precisiontest::makeScene(200, SyntheticReader::kRate, 7);
    other_ = precisiontest::makeScene(200, SyntheticReader::kRate, 99);
  }

  // A file hearing `scene` from `startSec` for `durationSec`.
  void file(const std::string& id, double startSec, double durationSec, std::vector<float>* scene = nullptr,
            bool broken = false) {
    // The reader is given a pointer to the scene, not its samples, so the scene must outlive it.
    // The members are declared in that order, and they are destroyed in reverse.
    reader_.add("/m/" + id, SyntheticFile{scene ? scene : &scene_, startSec, durationSec, 0.8, broken});
    // The row starts with the true length. A test that wants a file shorter than its row says
    // changes the row afterwards.
    rows_.push_back(precisiontest::syntheticRow(id, durationSec));
  }

  // The cache and the cancel token are taken from the members, so a test sets those before
  // calling. Left alone, both are null, and the run has neither.
  Expected<Json> run(const Json& solved, double fps = 25, const Json& cfg = Json{{"precisionConcurrency", 4}}) {
    RefineOptions options;
    options.cache = cache_;
    options.cancel = cancel_;
    auto refined = refinePublication(plan::solveFromJson(solved), rows_, sync_settings::readSyncSettings(cfg), engine_,
                                     reader_, fps, options);
    if (!refined.ok()) return refined.failure();
    return plan::toJson(*refined);
  }

  // The reference is into the solve that was passed in, so that must stay alive. A missing link
  // throws, which fails the test with the name of the source.
  static const Json& linkOf(const Json& solved, const std::string& j) {
    for (const Json& l : solved["links"])
      if (l["j"] == j) return l;
    throw std::runtime_error("no link to " + j);
  }

  std::vector<float> scene_, other_;
  SyntheticReader reader_;
  std::vector<envelope::AnalysedRow> rows_;
  sync::SyncEngine engine_;
  // Borrowed, not owned: tests point it at a local cache that lives until the end of the test
  // body, past the last run.
  PrecisionCache* cache_ = nullptr;
  std::shared_ptr<CancelToken> cancel_;
};

TEST_F(SyntheticFineTiming, MeasuresEveryTreeLinkAndAppliesInSubmissionOrder) {
  // s0 from scene 0 s; s1..s5 start later by sub-frame amounts.
  file("s0", 0, 150);
  const double starts[] = {12.3456, 20.0071, 33.5, 41.0125, 55.3333};
  Json links = Json::array();
  std::vector<std::string> ids{"s0"};
  for (int k = 0; k < 5; ++k) {
    const std::string id = "s" + std::to_string(k + 1);
    file(id, starts[k], 60);
    ids.push_back(id);
    links.push_back(coarseLink("s0", id, starts[k] + 0.004));  // coarse 4 ms off
  }
  reader_.jitter(true);
  // The same solve is run with one read at a time and with five, so a result that depended on the
  // order of completion would differ between the two.
  auto one = run(solveOf(ids, links), 25, Json{{"precisionConcurrency", 1}});
  auto many = run(solveOf(ids, links), 25, Json{{"precisionConcurrency", 5}});
  ASSERT_TRUE(one.ok()) << one.failure().code << one.failure().detail;
  ASSERT_TRUE(many.ok()) << many.failure().code;
  Json a = *one, b = *many;
  // The summary reports the concurrency and so differs between the runs by design. It is checked
  // here and then removed before the comparison.
  EXPECT_EQ(b["precisionRefinement"]["concurrency"], 5);
  a.erase("precisionRefinement");
  b.erase("precisionRefinement");
  EXPECT_EQ(a, b);  // the same verdicts whatever order the reads finished in

  const Json& summary = (*many)["precisionRefinement"];
  EXPECT_EQ(summary["version"], 6);
  EXPECT_EQ(summary["relationships"], 5);
  EXPECT_EQ(summary["measuredRelationships"], 5);
  EXPECT_EQ(summary["windowsPerRelationship"], 3);
  EXPECT_EQ(summary["envelopeHopRelationships"], 0);
  for (int k = 0; k < 5; ++k) {
    SCOPED_TRACE(k);
    const Json& l = linkOf(*many, "s" + std::to_string(k + 1));
    ASSERT_EQ(l["semanticWitnesses"].size(), 3u);
    // The coarse witnesses move to a key of their own when the fine ones replace them, so the
    // earlier evidence is not lost.
    EXPECT_EQ(l["coarseSemanticWitnesses"], coarseWitnesses());
    for (const Json& w : l["semanticWitnesses"]) {
      EXPECT_EQ(w["measurement"], "bounded-fine-onset-v5");
      // Both measurements are relative to the published lag and must lead back to the true start.
      // The waveform has the tighter limit, 0.5 ms against 1 ms for the onsets.
      EXPECT_NEAR(l["lagSec"].get<double>() + w["residualSec"].get<double>(), starts[k], 0.001);
      EXPECT_NEAR(l["lagSec"].get<double>() + w["waveformLagSec"].get<double>(), starts[k], 0.0005);
      EXPECT_GE(w["waveformSimilarity"].get<double>(), 0.12);
    }
  }
}

TEST_F(SyntheticFineTiming, RecentresAConstantOffsetOnce) {
  file("s0", 0, 100);
  file("s1", 10.5, 60);
  // The link claims 10.486 s where the truth is 10.5 s, so the same 14 ms error shows in all three
  // windows.
  auto out = run(solveOf({"s0", "s1"}, Json::array({coarseLink("s0", "s1", 10.5 - 0.014)})));
  ASSERT_TRUE(out.ok()) << out.failure().code;
  const Json& l = linkOf(*out, "s1");
  EXPECT_NEAR(l["coarseLagSec"].get<double>(), 10.486, 1e-9);
  EXPECT_NEAR(l["lagSec"].get<double>(), 10.5, 0.001);
  // The residuals must be relative to the new lag. Measured against the old one they would still
  // be about 14 ms.
  for (const Json& w : l["semanticWitnesses"]) EXPECT_LT(std::fabs(w["residualSec"].get<double>()), 0.001);
}

TEST_F(SyntheticFineTiming, WeakContentIsRefusedOrKeptAsShortTake) {
  file("s0", 0, 100);
  file("long", 20, 40, &other_);   // unrelated sound, 40 s overlap
  file("short", 20, 10, &other_);  // unrelated sound, 10 s overlap
  // Both links are equally wrong in content and differ only in overlap, 40 s against 10 s. The
  // long one is refused and the short one keeps its coarse evidence, so the length of the overlap
  // decides the outcome.
  Json links = Json::array({coarseLink("s0", "long", 20), coarseLink("s0", "short", 20)});
  auto out = run(solveOf({"s0", "long", "short"}, links));
  ASSERT_TRUE(out.ok()) << out.failure().code;
  // The refused link is gone from the links and listed by the gate.
  bool refused = false;
  for (const Json& r : (*out)["precisionRejectedLinks"])
    if (r["j"] == "long") {
      refused = true;
      EXPECT_EQ(r["reason"], "FINE_TIMING_INCONCLUSIVE");
      EXPECT_EQ(r["precisionDetail"]["code"], "PRECISION_WINDOW_WEAK");
    }
  // The checks inside the loop run only when an entry for this source exists, so without the flag
  // an empty list would pass.
  EXPECT_TRUE(refused);
  const Json& s = linkOf(*out, "short");
  EXPECT_EQ(s["precisionSkipped"]["code"], "PRECISION_WINDOW_SHORT_TAKE");
  // The short file spans 20 to 30 s and lies wholly within the 100 s of s0, so the overlap is its
  // full 10 s.
  EXPECT_NEAR(s["precisionSkipped"]["overlapSec"].get<double>(), 10, 1e-9);
  EXPECT_EQ(s["semanticWitnesses"], coarseWitnesses());
}

TEST_F(SyntheticFineTiming, SkipsAndEndingFailuresCarryTheirCodes) {
  // The row's length and the reader's length are separate so that a case can claim more sound than
  // there is. failure and skipped exclude each other: a failure ends the call, a skip leaves the
  // link in place.
  struct Case {
    const char* why;
    double lag;          // lag of the link s0 -> s1
    double durationSec;  // of s1 as the row says
    double realSec;      // of s1 as the reader has it
    bool broken;
    bool cancel;
    const char* failure;  // nullptr: ok
    const char* skipped;
  } cases[] = {
      {"4 s clip", 30, 4, 4, false, false, nullptr, "PRECISION_WINDOW_TOO_SHORT"},
      {"file ends early", 30, 60, 50, false, false, nullptr, "PRECISION_WINDOW_TRUNCATED"},
      {"decode fails", 30, 60, 60, true, false, "PRECISION_WINDOW_DECODE_FAILED", nullptr},
      {"cancelled", 30, 60, 60, false, true, "CANCELLED", nullptr},
      {"lag not finite", std::numeric_limits<double>::quiet_NaN(), 60, 60, false, false, "PRECISION_INPUT_INVALID",
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // file() appends, so without clearing both lists the sources of the previous case would still
    // be there under the same ids.
    reader_.clear();
    rows_.clear();
    file("s0", 0, 100);
    file("s1", 30, c.realSec, nullptr, c.broken);
    // Only the row is changed. In the early ending case it says 60 s while the reader holds 50 s.
    rows_.back().durationSec = c.durationSec;
    // A new token for each case keeps the cancelled one from stopping the cases after it.
    cancel_ = std::make_shared<CancelToken>();
    if (c.cancel) cancel_->cancel();
    Json link = coarseLink("s0", "s1", 30);
    // JSON has no NaN, so the lag that is not finite is passed as null, and the refinement must
    // reject it as invalid input.
    link["lagSec"] = std::isnan(c.lag) ? Json(nullptr) : Json(c.lag);
    auto out = run(solveOf({"s0", "s1"}, Json::array({link})));
    if (c.failure) {
      ASSERT_FALSE(out.ok());
      EXPECT_EQ(out.failure().code, c.failure);
      // A failed result holds no solve, so the checks below must not be reached.
      continue;
    }
    ASSERT_TRUE(out.ok()) << out.failure().code;
    const Json& l = linkOf(*out, "s1");
    EXPECT_EQ(l["precisionSkipped"]["code"], c.skipped);
    EXPECT_EQ(l["tree"], true);  // not refused for it
    EXPECT_EQ((*out)["precisionRefinement"]["envelopeHopRelationships"], 1);
  }
}

TEST_F(SyntheticFineTiming, BadRatesAndWitnessesAreRefusedByTheGateWithoutReading) {
  file("s0", 0, 100);
  file("s1", 30, 60);
  Json missing = coarseLink("s0", "s1", 30);
  // Removes the middle witness and leaves start and end.
  missing["semanticWitnesses"].erase(1);
  Json duplicate = coarseLink("s0", "s1", 30);
  // There are still three witnesses, but start appears twice and end is missing, so a mere count
  // would let this link through.
  duplicate["semanticWitnesses"][2]["position"] = "start";
  struct Case {
    const char* why;
    double fps;
    Json link;
  } cases[] = {
      {"rate 0", 0, coarseLink("s0", "s1", 30)},
      {"rate NaN", std::numeric_limits<double>::quiet_NaN(), coarseLink("s0", "s1", 30)},
      {"rate 1001", 1001, coarseLink("s0", "s1", 30)},
      {"two witnesses", 25, missing},
      {"repeated witness position", 25, duplicate},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // The reader is not cleared between these cases, so its count is compared with the value just
    // before the run and not with zero.
    const std::size_t before = reader_.reads();
    auto out = run(solveOf({"s0", "s1"}, Json::array({c.link})), c.fps);
    // A refusal by the gate is a successful call: the link moves from links to
    // precisionRejectedLinks, and nothing is counted as a relationship to measure.
    ASSERT_TRUE(out.ok()) << out.failure().code;
    EXPECT_EQ(reader_.reads(), before);
    EXPECT_TRUE((*out)["links"].empty());
    EXPECT_EQ((*out)["precisionRejectedLinks"][0]["reason"], "SEMANTIC_EVIDENCE_INVALID");
    EXPECT_EQ((*out)["precisionRefinement"]["relationships"], 0);
  }
  // A solve with links but neither offsets nor groups is unusable as a whole, so the call fails
  // instead of returning an empty result.
  auto malformed = run(Json{{"links", Json::array()}});
  ASSERT_FALSE(malformed.ok());
  EXPECT_EQ(malformed.failure().code, "PRECISION_INPUT_INVALID");
  // s1 was added last, so this removes its row while the link still names it.
  rows_.pop_back();  // a link whose source has no row
  auto noRow = run(solveOf({"s0", "s1"}, Json::array({coarseLink("s0", "s1", 30)})));
  ASSERT_FALSE(noRow.ok());
  EXPECT_EQ(noRow.failure().code, "PRECISION_INPUT_INVALID");
}

// Stands for a store that fails on reading and on writing alike. It shows that the cache is an aid
// only: an exception from it must not reach the caller.
class ThrowingCache : public PrecisionCache {
 public:
  std::optional<PrecisionCacheEntry> get(const std::string&) override { throw std::runtime_error("disk gone"); }
  void set(const std::string&, const PrecisionCacheEntry&) override { throw std::runtime_error("disk gone"); }
};

TEST_F(SyntheticFineTiming, SecondRunReadsNothing) {
  file("s0", 0, 100);
  file("s1", 30.0123, 60);
  file("s2", 50, 4);  // skipped, and republished as skipped
  MemoryPrecisionCache memory;
  cache_ = &memory;
  const Json solved =
      solveOf({"s0", "s1", "s2"}, Json::array({coarseLink("s0", "s1", 30.01), coarseLink("s0", "s2", 50)}));
  auto first = run(solved);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ((*first)["precisionRefinement"]["cacheHits"], 0);
  // One entry for the measured link and one for the skipped link. Without the second, the 4 s file
  // would be examined again on each run.
  EXPECT_EQ(memory.size(), 2u);
  const std::size_t reads = reader_.reads();
  auto second = run(solved);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(reader_.reads(), reads);
  // Both answers come from the cache, and the links must equal those of the first run in full, the
  // skip included.
  EXPECT_EQ((*second)["precisionRefinement"]["cacheHits"], 2);
  EXPECT_EQ((*second)["links"], (*first)["links"]);

  ThrowingCache broken;
  cache_ = &broken;
  // Both get and set throw here, so the links are measured anew and must come out the same as
  // those that were stored.
  auto third = run(solved);
  ASSERT_TRUE(third.ok());
  EXPECT_EQ((*third)["links"], (*first)["links"]);
}

// A store file's entry reads back to the same text, whatever the link kept;
// anything of neither shape is a miss.
TEST(PrecisionPieces, CacheEntriesReadBackToTheirStoredText) {
  // There are two shapes, one with a link and one with samples. The link is kept whole, including
  // keys the reader does not know, and the version is written back as read, whether 5 or 6.
  const char* kept[] = {
      R"({"version":6,"link":{"i":"s0","j":"s1","lagSec":30.0123,"semanticWitnesses":[{"position":"start"}],)"
      R"("later":true}})",
      R"({"version":5,"link":{"i":"s0","j":"s1"}})",
      R"({"version":2,"samples":[[10.5,0.0012],[20,-0.0003]]})",
      R"({"version":2,"samples":[]})",
  };
  for (const char* text : kept) {
    SCOPED_TRACE(text);
    const auto entry = readPrecisionCacheEntry(Json::parse(text));
    ASSERT_TRUE(entry);
    EXPECT_EQ(toJsonText(toJson(*entry)), text);
  }
  // In turn: not an object, neither link nor samples, a link that is not an object, and samples
  // that are not a list.
  const char* missed[] = {R"([1,2])", R"({"version":6})", R"({"version":6,"link":[]})", R"({"samples":5})"};
  for (const char* text : missed) EXPECT_FALSE(readPrecisionCacheEntry(Json::parse(text))) << text;
  // Of the four samples, [1,2] and [4,5] are pairs, while [3] and the text are dropped, so 2
  // remain. A damaged sample costs only itself, not the entry.
  const auto partly = readPrecisionCacheEntry(Json::parse(R"({"version":2,"samples":[[1,2],[3],"x",[4,5]]})"));
  ASSERT_TRUE(partly);
  EXPECT_EQ(std::get<ClockWitnessEntry>(*partly).samples.size(), 2u) << "a sample that is not a pair is left out";
}

// The configuration as read comes back as written (the solver's cache key
// is made from it); the typed fields read leniently.
TEST(PrecisionPieces, SyncSettingsReadLenientlyAndWriteBackAsRead) {
  // sampleRate is the value in effect, writtenSampleRate the one found in the configuration. When
  // nothing usable was written they part: 8000 takes effect, and 0 marks it as not given.
  struct Case {
    const char* why;
    Json cfg;
    double sampleRate, writtenSampleRate, concurrency;
    std::string reference;
  };
  // NaN stands for a concurrency that was not set or was not a number.
  const double unset = std::nan("");
  const Case cases[] = {
      {"empty", Json::object(), 8000, 0, unset, ""},
      {"set, unknown keys kept",
       Json{{"zeta", 1}, {"envelope", Json{{"sampleRate", 16000}, {"odd", true}}}, {"precisionConcurrency", 3},
            {"clockReferenceDevice", "cam-a"}},
       16000, 16000, 3, "cam-a"},
      {"mistyped", Json{{"envelope", Json{{"sampleRate", "fast"}}}, {"precisionConcurrency", "x"},
                        {"clockReferenceDevice", 7}},
       8000, 0, unset, ""},
      {"not an object", Json::array({1}), 8000, 0, unset, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const sync_settings::SyncSettings s = sync_settings::readSyncSettings(c.cfg);
    // The text must match even for mistyped values and for an array in place of the object.
    // Writing back the typed fields instead would change the solver's cache key.
    EXPECT_EQ(toJsonText(sync_settings::toJson(s)), toJsonText(c.cfg));
    EXPECT_EQ(s.analysis.envelope.sampleRate, c.sampleRate);
    EXPECT_EQ(s.writtenEnvelope.sampleRate, c.writtenSampleRate);
    // NaN does not compare equal to itself, so the unset case needs its own check.
    if (std::isnan(c.concurrency)) EXPECT_TRUE(std::isnan(s.precisionConcurrency));
    else EXPECT_EQ(s.precisionConcurrency, c.concurrency);
    EXPECT_EQ(s.clockReferenceDevice, c.reference);
  }
}

TEST(PrecisionPieces, ConcurrencyAndKey) {
  // A set precisionConcurrency is cut to a whole number, 3.7 to 3. Without it the value follows
  // maxParallelDecodes: 4 gives 3, while 16 is held at 8 and 1 is raised to 2.
  EXPECT_EQ(concurrencyFor(sync_settings::readSyncSettings(Json{{"precisionConcurrency", 3.7}})), 3);
  EXPECT_EQ(concurrencyFor(sync_settings::readSyncSettings(Json{{"maxParallelDecodes", 4}})), 3);
  EXPECT_EQ(concurrencyFor(sync_settings::readSyncSettings(Json{{"maxParallelDecodes", 16}})), 8);
  EXPECT_EQ(concurrencyFor(sync_settings::readSyncSettings(Json{{"maxParallelDecodes", 1}})), 2);
  envelope::AnalysedRow a, b;
  a.fingerprint = "sha256:a";
  b.fingerprint = "sha256:b";
  b.channelMode = "first";
  // The lag enters the key rounded to four decimals, 1.23456789 as 1.2346, so tinier differences
  // share an entry. The NaN passed after it becomes 0, and both fingerprints and channel modes are
  // part of the key.
  EXPECT_EQ(*precisionCacheKey(a, b, 1.23456789, std::nan(""),
                               sync_settings::readSyncSettings(Json{{"envelope", Json{{"sampleRate", 8000}}}})),
            R"(["precision-v6","sha256:a","sha256:b","","first",1.2346,0,8000,0,0,0])");
  // Without a fingerprint there is nothing to tell one file's content from another's, so no key is
  // made.
  b.fingerprint.reset();
  EXPECT_FALSE(precisionCacheKey(a, b, 1, 25, sync_settings::readSyncSettings(Json())));
}

TEST(PrecisionPieces, WaveformEvidenceFindsTheLagNearTheOnsetLag) {
  const std::vector<float> scene = precisiontest::makeScene(4, 8000, 3);
  // Both cuts hold 16000 samples, 2 s at 8 kHz. The second starts 40 samples further into the
  // scene, and 40 / 8000 is the 5 ms expected below.
  std::vector<float> a(scene.begin(), scene.begin() + 16000);
  std::vector<float> b(scene.begin() + 40, scene.begin() + 16040);  // b started 5 ms later
  for (float& x : b) x = -x;  // polarity does not matter
  sync::SyncEngine engine;
  // The onset lag given is 4 ms, 1 ms or 8 samples from the truth, so the true peak lies within
  // the part that is searched.
  auto w = waveformEvidence(a, b, 8000, 0.004, engine);
  ASSERT_TRUE(w);
  // 5 ms falls exactly on a sample, which is why the limit can be this small.
  EXPECT_NEAR(w->lagSec, 0.005, 1e-9);
  EXPECT_GT(w->similarity, 0.9);
  EXPECT_EQ(w->samples, 16000u);
  // Far from the onset lag the true peak is never examined.
  auto far = waveformEvidence(a, b, 8000, 0.05, engine);
  ASSERT_TRUE(far);
  // A result still comes back when the search misses, so callers have to judge it by its
  // similarity and not by its presence.
  EXPECT_LT(far->similarity, 0.2);
  // A hundred zero samples are 12.5 ms of silence, which yields no evidence at all rather than a
  // lag of 0.
  EXPECT_FALSE(waveformEvidence(std::vector<float>(100), std::vector<float>(100), 8000, 0, engine));
}

}  // namespace
}  // namespace corvanite::precision
