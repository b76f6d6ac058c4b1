#include <bit>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/base/json-read.h"
#include "engine/base/ordered-pool.h"
#include "engine/base/runtimes.h"
#include "engine/worker/worker-stages.h"
#include "tests/support/temp-folder.h"
#include "tests/worker/worker-fakes.h"

namespace corvanite::worker {
namespace {

namespace fs = std::filesystem;
using fakes::FakeMedia;
using fakes::FakeTools;
using fakes::RecordingSink;

// The recall verdicts as the report writes them.
Json verdictsJson(const std::vector<recall::Verdict>& verdicts) {
  return json_read::writeList(verdicts, [](const recall::Verdict& v) { return recall::toJson(v); });
}

// Files on disk (the caches key them by size and time) that the fake tools answer for.
struct Shoot {
  corvanite::testing::TempFolder dir;
  FakeTools tools;
  Json scan = Json{{"fps", 25}, {"clips", Json::array()}, {"externalAudio", Json::array()}};

  Shoot() { runtimes::install(dir.path() / "bin", runtimesRoot()); }
  fs::path runtimesRoot() const { return dir.path() / "rt"; }
  fs::path add(const std::string& name, FakeMedia media) {
    const fs::path path = dir.path() / name;
    std::ofstream(path) << name;
    tools.media[path.string()] = media;
    scan["externalAudio"].push_back(Json{{"name", name}, {"mediaPath", path.string()}});
    return path;
  }
  SyncState state() const {
    return stateFromManifest(Json{{"v", 1},
                                  {"cfg", Json{{"envelope", Json{{"sampleRate", 8000}}}}},
                                  {"scan", scan},
                                  {"names", Json{{"camPrefix", "CAM"}, {"cloneSuffix", "synced"}}},
                                  {"runtimesRoot", runtimesRoot().string()}});
  }
};

std::vector<fs::path> filesUnder(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); it != fs::recursive_directory_iterator(); ++it) {
    if (it->is_regular_file()) out.push_back(it->path());
  }
  return out;
}

// Two recorders that share 28 s of sound, the second starting 2 s (50 frames) later.
struct SharedSound {
  Shoot shoot;
  fs::path a = shoot.add("a.wav", {30, 7});
  fs::path b = shoot.add("b.wav", {30, 7, 2});
  RecordingSink sink;
  SyncState state = shoot.state();
  StageIo io{shoot.tools, sink, state.runtimesRoot};
};

// Fine windows are cut from the samples the analysis kept; without them each
// window is a bounded decode of its own.
void forgetKeptSamples(const Shoot& shoot) { fs::remove_all(shoot.runtimesRoot() / "envelope-cache" / "samples"); }

// The stop a stage ends the run with; a stage that goes on fails the test.
template <class Fn>
WorkerStop stopOf(Fn&& stage) {
  try {
    stage();
  } catch (const WorkerStop& stop) {
    return stop;
  }
  ADD_FAILURE() << "the stage went on";
  return {};
}

TEST(WorkerStages, AnalysisAsksEachFileOnceAndDropsOneThatCannotBeDecoded) {
  Shoot shoot;
  const fs::path a = shoot.add("a.wav", {12, 1});
  const fs::path b = shoot.add("b.wav", {12, 2});
  const fs::path c = shoot.add("c.wav", {12, 3});
  shoot.tools.brokenDecodes.insert(c.string());

  RecordingSink sink;
  SyncState state = shoot.state();
  StageIo io(shoot.tools, sink, state.runtimesRoot);
  analyseSources(state, io);

  for (const fs::path& p : {a, b, c}) {
    SCOPED_TRACE(p.string());
    EXPECT_EQ(shoot.tools.runsOf("ffprobe", p.string()), 1);
    EXPECT_EQ(shoot.tools.runsOf("ffmpeg", p.string()), 1);
  }
  EXPECT_EQ(shoot.tools.asked().size(), 6u);
  EXPECT_EQ(toJson(state.analysisFailures),
            Json::array({Json{{"id", "s2"}, {"kind", "audio"}, {"name", "c.wav"}, {"reason", "PROBE_FAILED"}}}));
  ASSERT_EQ(state.currentRows.size(), 2u);
  EXPECT_EQ(state.currentRows[0].id, "s0");
  EXPECT_EQ(state.currentRows[1].id, "s1");
  EXPECT_EQ(sink.stages().front(), "reading");
  EXPECT_EQ(sink.linesOf("cache").at(0), (Json{{"stage", "cache"}, {"cached", 0}, {"total", 3}}));
  EXPECT_EQ(sink.linesOf("candidates").at(0), (Json{{"stage", "candidates"}, {"files", 2}}));
  // Only what was decoded is cached (envelopes and kept samples), and what
  // each probe said: the next analysis starts no process for a and b.
  const fs::path cache = shoot.runtimesRoot() / "envelope-cache";
  EXPECT_EQ(filesUnder(cache).size(), 7u);
  EXPECT_EQ(filesUnder(cache / "samples").size(), 2u);
  EXPECT_EQ(filesUnder(cache / "probes").size(), 3u);

  FakeTools again;
  again.media = shoot.tools.media;
  again.brokenDecodes = shoot.tools.brokenDecodes;
  RecordingSink second;
  SyncState next = shoot.state();
  StageIo nextIo(again, second, next.runtimesRoot);
  analyseSources(next, nextIo);
  EXPECT_EQ(again.asked().size(), 1u) << "only c.wav is decoded again, its probe kept";
  EXPECT_EQ(again.runsOf("ffmpeg", c.string()), 1);
  EXPECT_EQ(second.linesOf("cache").at(0), (Json{{"stage", "cache"}, {"cached", 2}, {"total", 3}}));
}

TEST(WorkerStages, TooFewUsableFilesStopWithNoAlignmentAndTheirReasons) {
  Shoot shoot;
  shoot.add("a.wav", {12, 1});
  const fs::path b = shoot.add("b.wav", {12, 2});
  shoot.tools.brokenDecodes.insert(b.string());
  shoot.tools.media.erase(shoot.add("gone.wav", {12, 3}).string());  // its probe fails

  RecordingSink sink;
  SyncState state = shoot.state();
  StageIo io(shoot.tools, sink, state.runtimesRoot);
  const WorkerStop stop = stopOf([&] { analyseSources(state, io); });
  EXPECT_EQ(stop.text, "not enough usable audio");
  EXPECT_EQ(stop.code, "NO_ALIGNMENT");
  const Json unsynced = stop.fields.value("unsynced", Json::array());
  ASSERT_EQ(unsynced.size(), 2u);
  EXPECT_EQ(unsynced[0].at("name"), "b.wav");
  EXPECT_EQ(unsynced[1].at("name"), "gone.wav");
  EXPECT_EQ(unsynced[1].at("reason"), "PROBE_FAILED");
  EXPECT_TRUE(sink.linesOf("candidates").empty());
}

// Two recorders to be re-timed; the second one's decode fails.
TEST(WorkerStages, AFailedCorrectedCopyStopsTheRunAndLeavesNoPartialCopy) {
  Shoot shoot;
  const fs::path a = shoot.add("recA.wav", {2, 1});
  const fs::path b = shoot.add("recB.wav", {2, 2});
  shoot.tools.brokenDecodes.insert(b.string());
  shoot.tools.copyDurationSec = 2;

  SyncState state = shoot.state();
  for (const auto& [id, path] : {std::pair{"s0", a}, std::pair{"s1", b}}) {
    envelope::AnalysedRow row;
    row.ok = true;
    row.id = id;
    row.name = path.filename().string();
    row.kind = "audio";
    row.path = path.string();
    row.durationSec = 2;
    state.currentRows.push_back(row);
    state.planningSources.push_back(
        plan::readPlanningSource(Json{{"id", id}, {"kind", "audio"}, {"mediaPath", path.string()}}));
  }
  state.sources = state.planningSources;
  auto directive = [](const char* id) {
    clock_correction::CorrectionDirective d;
    d.sourceId = id;
    d.tempo = 1.0001;
    d.ppm = 100;
    d.originalDurationSec = d.expectedDurationSec = 2;
    return d;
  };
  state.correctionPlan.clock.emplace();
  state.correctionPlan.clock->corrections = {directive("s0"), directive("s1")};
  state.evidence = {};
  state.solve = plan::solveFromJson(Json{{"clockEdges", Json::array()}, {"drift", Json::array()}});

  RecordingSink sink;
  StageIo io(shoot.tools, sink, state.runtimesRoot);
  const WorkerStop stop = stopOf([&] { correctDrift(state, io); });
  EXPECT_EQ(stop.text, "clock media correction failed");
  EXPECT_EQ(stop.code, "CLOCK_MEDIA_FAILED");
  EXPECT_EQ(stop.fields, (Json{{"sourceId", "s1"}}));
  // Each source decoded once, from its own path, its first stream.
  for (const fs::path& p : {a, b}) {
    SCOPED_TRACE(p.string());
    EXPECT_EQ(shoot.tools.runsOf("ffmpeg", p.string()), 1);
  }
  for (const auto& argv : shoot.tools.asked()) {
    const bool readsASource = std::find(argv.begin(), argv.end(), "file:" + a.string()) != argv.end() ||
                              std::find(argv.begin(), argv.end(), "file:" + b.string()) != argv.end();
    if (fs::path(argv.front()).filename() != "ffmpeg" || !readsASource) continue;
    EXPECT_NE(std::find(argv.begin(), argv.end(), "0:a:0"), argv.end());
  }
  // The finished copy stays for the next run; nothing half-written is left.
  const auto copies = filesUnder(shoot.runtimesRoot() / "sync-corrections");
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(copies[0].filename().string().rfind("recA-sync-", 0), 0u) << copies[0];
  EXPECT_EQ(copies[0].extension(), ".wav");
  // Lines as one after another: before and after the first, before the second.
  std::vector<Json> correcting;
  for (const auto& line : sink.linesOf("correcting")) correcting.push_back(line.at("done"));
  EXPECT_EQ(correcting, (std::vector<Json>{0, 1, 1}));
  EXPECT_EQ(sink.stages(), (std::vector<std::string>{"clock-plan", "correcting"}));
  for (const auto& source : state.planningSources) EXPECT_FALSE(plan::toJson(source).contains("correctionPath"));
}

TEST(WorkerStages, ARunCallsTheStagesInOrder) {
  std::vector<std::string> names;
  for (const Stage& stage : pipelineStages()) names.push_back(stage.name);
  EXPECT_EQ(names, (std::vector<std::string>{"analyseSources", "solveFirst", "measureClocks", "planCorrections",
                                             "correctDrift", "retryStranded", "placeClips"}));

  SharedSound run;
  runStages(run.state, run.io);
  const RecordingSink& sink = run.sink;
  const SyncState& state = run.state;
  const FakeTools& tools = run.shoot.tools;

  EXPECT_EQ(sink.stages(),
            (std::vector<std::string>{"reading", "analysing", "cache", "candidates", "matching", "drift",
                                      "solver-result", "drift", "verifying-correction", "grouping", "tracks"}));
  // One probe and one whole decode per file; the fine windows are cut from the samples it kept.
  EXPECT_EQ(tools.asked().size(), 4u);
  const Json line = resultLine(state);
  EXPECT_EQ(line.at("result"), true);
  const Json& report = line.at("report");
  EXPECT_EQ(report.at("groups"), Json::array({Json::array({"s0", "s1"})}));
  ASSERT_EQ(report.at("links").size(), 1u);
  EXPECT_NEAR(report.at("links")[0].at("lagSec").get<double>(), 2.0, 0.001);
  EXPECT_EQ(report.at("corrections"), Json::array());
  EXPECT_EQ(line.at("plan").at("placements").size(), 2u);
}

// Fine timing reads windows of both files; when the tool fails on one (no
// kept samples to cut it from), the run stops with the read's code and leaves
// no temporary file behind.
TEST(WorkerStages, AFailedFineTimingReadRefusesThePlanWithItsCode) {
  SharedSound run;
  FakeTools& tools = run.shoot.tools;
  analyseSources(run.state, run.io);
  const std::size_t analysed = tools.asked().size();
  solveFirst(run.state, run.io);
  EXPECT_EQ(tools.asked().size(), analysed) << "the solve works on the analysed rows alone";
  measureClocks(run.state, run.io);
  forgetKeptSamples(run.shoot);
  tools.brokenDecodes.insert(run.b.string());
  const WorkerStop stop = stopOf([&] { planCorrections(run.state, run.io); });
  EXPECT_EQ(stop.text, "clock/phase correction refused");
  EXPECT_EQ(stop.code, "PRECISION_WINDOW_DECODE_FAILED");
  EXPECT_GE(tools.runsOf("ffmpeg", run.b.string()), 2) << "the whole decode, then a window";
  for (const fs::path& file : filesUnder(run.shoot.runtimesRoot())) {
    EXPECT_EQ(file.filename().string().find(".part-"), std::string::npos) << file;
    EXPECT_EQ(file.filename().string().find(".tmp"), std::string::npos) << file;
  }
}

// Clock witnesses read windows along the recorders' overlap; a window the tool
// cannot read is missing evidence: the stage goes on with what it has.
TEST(WorkerStages, UnreadableClockWindowsAreMissingEvidenceNotAFailure) {
  struct Case {
    bool broken;
    const char* why;
  };
  for (const Case& c : {Case{false, "every window read"}, Case{true, "the second file's windows fail"}}) {
    SCOPED_TRACE(c.why);
    SharedSound run;
    FakeTools& tools = run.shoot.tools;
    analyseSources(run.state, run.io);
    solveFirst(run.state, run.io);
    forgetKeptSamples(run.shoot);
    if (c.broken) tools.brokenDecodes.insert(run.b.string());
    const int before = tools.runsOf("ffmpeg", run.b.string());
    measureClocks(run.state, run.io);
    EXPECT_GT(tools.runsOf("ffmpeg", run.b.string()), before) << "windows of the overlap are read";
    const auto lines = run.sink.linesOf("drift");
    ASSERT_FALSE(lines.empty());
    const Json& clocks = lines.back();
    EXPECT_EQ(clocks.at("detail"), "recorder-clocks");
    EXPECT_EQ(clocks.at("samples").get<int>() == 0, c.broken);
    EXPECT_FALSE(run.state.driftGateBlocks);
  }
}

// The recall of lone clips reads their sounds and locates them on a pool of
// threads: what it measures, decides and reports is the same on one thread
// as on several, and a later solve of the same run measures no pair again.
TEST(WorkerStages, RecallIsTheSameOnAnyNumberOfThreads) {
  struct Outcome {
    Json recall, solve;
    std::vector<Json> lines;
    int decodesOfLoneClips = 0;
  };
  auto run = [](std::size_t workers) {
    setPoolWorkers(workers);
    Shoot shoot;
    // Two long recordings that share their sound, and three short clips that
    // share none with them (the solve leaves them alone).
    shoot.add("a.wav", {150, 7});
    shoot.add("b.wav", {150, 7, 2});
    const fs::path lone[] = {shoot.add("c.wav", {20, 11}), shoot.add("d.wav", {15, 13}),
                             shoot.add("e.wav", {35, 17})};
    RecordingSink sink;
    SyncState state = shoot.state();
    StageIo io(shoot.tools, sink, state.runtimesRoot);
    analyseSources(state, io);
    forgetKeptSamples(shoot);  // every window of the recall is then a decode of its own
    solveFirst(state, io);
    Outcome out{verdictsJson(state.recall), plan::toJson(state.solve), sink.linesOf("recall"), 0};
    for (const fs::path& p : lone) out.decodesOfLoneClips += shoot.tools.runsOf("ffmpeg", p.string());
    const std::size_t measured = state.recallPeaks.size();
    const std::size_t asked = shoot.tools.asked().size();
    solveFirst(state, io);
    EXPECT_EQ(state.recallPeaks.size(), measured);
    EXPECT_EQ(shoot.tools.asked().size(), asked) << "a pair measured once is not read again in the same run";
    return out;
  };
  struct Restore {
    ~Restore() { setPoolWorkers(0); }
  } restore;
  const Outcome alone = run(1);
  ASSERT_EQ(alone.recall.size(), 3u);
  for (const Json& verdict : alone.recall) {
    SCOPED_TRACE(verdict.dump());
    EXPECT_EQ(verdict.value("code", std::string()), "NO_COMMON_AUDIO");
    EXPECT_EQ(verdict.value("considered", Json::array()).size(), 2u) << "looked for in a.wav and b.wav";
  }
  EXPECT_EQ(alone.lines.size(), 4u) << "one line per clip and the total";
  EXPECT_EQ(alone.decodesOfLoneClips, 3 + 3) << "the analysis, then one window each";
  for (std::size_t workers : {3, 6}) {
    SCOPED_TRACE(workers);
    const Outcome ahead = run(workers);
    EXPECT_EQ(ahead.recall, alone.recall);
    EXPECT_EQ(ahead.solve, alone.solve);
    EXPECT_EQ(ahead.lines, alone.lines);
    EXPECT_EQ(ahead.decodesOfLoneClips, alone.decodesOfLoneClips);
  }
}


// A recording re-timed during the run (its row now reads a corrected copy)
// is never measured again by the recall: its pairs' first answers are moved
// through the correction when the copy moves the sound by more than a few
// tens of milliseconds (its rate over its length, as hours into a take), and
// kept as they are when it moves it by milliseconds.
TEST(WorkerStages, RecallMovesAReTimedRecordingsAnswersThroughItsCorrection) {
  struct Case {
    double ppm;
    bool moved;
  } cases[] = {{1000, true}, {20, false}};  // over 150 s: 150 ms, 3 ms
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ppm);
    Shoot shoot;
    shoot.add("a.wav", {150, 7});
    shoot.add("b.wav", {150, 7, 2});
    shoot.add("c.wav", {20, 11});
    shoot.add("d.wav", {15, 13});
    const fs::path copy = shoot.dir.path() / "a-sync.wav";
    std::ofstream(copy) << "a-sync.wav";
    shoot.tools.media[copy.string()] = FakeMedia{150, 7};
    RecordingSink sink;
    SyncState state = shoot.state();
    StageIo io(shoot.tools, sink, state.runtimesRoot);
    analyseSources(state, io);
    forgetKeptSamples(shoot);
    solveFirst(state, io);
    const std::size_t measured = state.recallPeaks.size();
    ASSERT_EQ(measured, 4u) << "c.wav and d.wav, each in a.wav and b.wav";
    auto lagsIn = [&](const std::string& partnerId) {
      std::map<std::string, double> out;
      for (const auto& verdict : state.recall)
        for (const auto& p : verdict.considered)
          if (p.partnerId == partnerId) out[verdict.sourceId] = p.lagSec;
      return out;
    };
    auto a = std::find_if(state.currentRows.begin(), state.currentRows.end(),
                          [](const auto& row) { return row.name == "a.wav"; });
    ASSERT_NE(a, state.currentRows.end());
    const std::string aId = a->id;
    const auto before = lagsIn(aId);
    ASSERT_EQ(before.size(), 2u);
    a->path = copy.string();
    clock_correction::CorrectionRecord record;
    record.sourceId = aId;
    record.ppm = c.ppm;
    record.tempo = 1 + c.ppm * 1e-6;
    state.corrections[aId] = record;
    solveFirst(state, io);
    EXPECT_EQ(state.recallPeaks.size(), measured) << "nothing measured again";
    EXPECT_EQ(shoot.tools.runsOf("ffmpeg", copy.string()), 0) << "the copy's sound is not read by the recall";
    const auto after = lagsIn(aId);
    ASSERT_EQ(after.size(), 2u);
    for (const auto& [clip, lagSec] : before) {
      SCOPED_TRACE(clip);
      // A moment s seconds into a.wav sits at s / tempo in the copy; the
      // clip's middle (at most 10 s in) moves with it.
      if (c.moved) EXPECT_NEAR(after.at(clip), lagSec / record.tempo, 10 * c.ppm * 1e-6 + 1e-3);
      else EXPECT_EQ(after.at(clip), lagSec);
    }
  }
}


// What the recall measured is kept between runs: a run over the same files
// reads it instead of measuring again and decides exactly the same; a file or
// setting changed since, or an entry damaged, is measured again.
TEST(WorkerStages, RecallPeaksAreKeptBetweenRuns) {
  Shoot shoot;
  shoot.add("a.wav", {150, 7});
  shoot.add("b.wav", {150, 7, 2});
  const fs::path c = shoot.add("c.wav", {20, 11});
  shoot.add("d.wav", {15, 13});
  shoot.add("e.wav", {35, 17});
  auto entries = [folder = shoot.runtimesRoot() / "envelope-cache" / kRecallStoreFolder] {
    std::vector<fs::path> out;
    for (const fs::path& file : filesUnder(folder))
      if (file.extension() == kRecallEntryExtension) out.push_back(file);
    return out;
  };
  struct Outcome {
    Json recall, solve;
    std::vector<Json> lines;
    int decodes = 0;                     // during the recall
    std::map<std::string, int> decodesOf;  // by file name
  };
  auto run = [&](const Json& envelope) {
    RecordingSink sink;
    SyncState state = shoot.state();
    Json cfg = sync_settings::toJson(state.cfg);
    cfg["envelope"] = envelope;
    state.cfg = sync_settings::readSyncSettings(cfg);
    StageIo io(shoot.tools, sink, state.runtimesRoot);
    analyseSources(state, io);
    forgetKeptSamples(shoot);  // a window measured again is then a decode of its own
    const std::size_t from = shoot.tools.asked().size();
    solveFirst(state, io);
    Outcome out{verdictsJson(state.recall), plan::toJson(state.solve), sink.linesOf("recall"), 0, {}};
    const auto asked = shoot.tools.asked();
    for (std::size_t k = from; k < asked.size(); ++k) {
      if (fs::path(asked[k].front()).filename() != "ffmpeg") continue;
      ++out.decodes;
      for (const std::string& arg : asked[k])
        if (arg.rfind("file:", 0) == 0) ++out.decodesOf[fs::path(arg).filename().string()];
    }
    return out;
  };
  auto expectSameDecisions = [](const Outcome& a, const Outcome& b) {
    EXPECT_EQ(a.recall, b.recall);
    EXPECT_EQ(a.lines, b.lines);
    Json solves[] = {a.solve, b.solve};
    for (Json& solve : solves) {
      for (const char* key : {"solverCacheHit", "reusedSourceCount", "reusedVerifiedLinks"}) solve.erase(key);
    }
    EXPECT_EQ(solves[0], solves[1]);
  };
  const Json settings{{"sampleRate", 8000}};

  const Outcome cold = run(settings);
  ASSERT_EQ(cold.recall.size(), 3u);
  ASSERT_GT(cold.decodes, 0);
  EXPECT_EQ(entries().size(), 6u) << "three clips, each looked for in a.wav and b.wav";

  const Outcome kept = run(settings);
  EXPECT_EQ(kept.decodes, 0) << "every pair read from the store";
  expectSameDecisions(kept, cold);

  // Another length and time: only the pairs of c.wav are measured again.
  std::ofstream(c) << "c.wav, written again";
  Outcome changed = run(settings);
  EXPECT_EQ(changed.decodesOf["c.wav"], 1) << "its one window, beside a.wav's and b.wav's";
  EXPECT_EQ(changed.decodesOf["d.wav"] + changed.decodesOf["e.wav"], 0);
  expectSameDecisions(changed, cold);

  const Outcome otherBand = run(Json{{"sampleRate", 8000}, {"bandLowHz", 300}});
  EXPECT_EQ(otherBand.decodes, cold.decodes) << "another setting names other entries";

  struct Damage {
    const char* why;
    std::string (*make)(const std::string& entry, const std::string& another);
  };
  const Damage damages[] = {
      {"empty", [](const std::string&, const std::string&) { return std::string(); }},
      {"cut short", [](const std::string& e, const std::string&) { return e.substr(0, e.size() / 2); }},
      {"another pair's entry", [](const std::string&, const std::string& other) { return other; }},
      {"a digit that is none",
       [](const std::string& e, const std::string&) {
         std::string out = e;
         const auto at = out.rfind("\"");
         if (at != std::string::npos && at > 0) out[at - 1] = 'z';
         return out;
       }},
      {"another version",
       [](const std::string& e, const std::string&) {
         std::string out = e;
         out.replace(out.find("\"v\":2"), 5, "\"v\":7");
         return out;
       }},
  };
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.why);
    for (const fs::path& entry : entries()) fs::remove(entry);
    run(settings);
    const auto files = entries();
    ASSERT_EQ(files.size(), 6u);
    std::vector<std::string> texts;
    for (const fs::path& entry : files) {
      std::ifstream in(entry);
      texts.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    for (std::size_t k = 0; k < files.size(); ++k)
      std::ofstream(files[k], std::ios::trunc) << damage.make(texts[k], texts[(k + 1) % texts.size()]);
    const Outcome again = run(settings);
    EXPECT_EQ(again.decodes, cold.decodes);
    expectSameDecisions(again, cold);
    EXPECT_EQ(run(settings).decodes, 0) << "measured again and kept";
  }
}

// An entry answers exactly the numbers it was given, and only for its own key.
TEST(WorkerStages, RecallEntriesHoldTheirNumbersBitForBit) {
  recall::ClipPeak peak;
  peak.lagSec = -0.0;
  peak.z = std::numeric_limits<double>::infinity();
  peak.peakRatio = 1.0 / 3.0;
  peak.secondLagSec = -512.30000000000007;
  peak.secondZ = std::numeric_limits<double>::denorm_min();
  const std::string entry = encodeRecallEntry("key", peak);
  const auto back = parseRecallEntry(entry, "key");
  ASSERT_TRUE(back && *back);
  const recall::ClipPeak& read = **back;
  const std::pair<double, double> fields[] = {{read.lagSec, peak.lagSec},
                                              {read.z, peak.z},
                                              {read.peakRatio, peak.peakRatio},
                                              {read.secondLagSec, peak.secondLagSec},
                                              {read.secondZ, peak.secondZ}};
  for (const auto& [a, b] : fields) EXPECT_EQ(std::bit_cast<std::uint64_t>(a), std::bit_cast<std::uint64_t>(b));
  EXPECT_FALSE(read.witnesses);
  EXPECT_FALSE(parseRecallEntry(entry, "another key"));

  // The holds and the witnesses of the place come back too.
  peak.segments = 4;
  peak.holding = 3;
  peak.secondHolding = 1;
  peak.witnesses.emplace();
  for (const char* position : {"start", "middle", "end"}) {
    plan::SemanticWitness w;
    w.position = position;
    w.startSec = peak.witnesses->witnesses.size() * 2.5;
    w.durationSec = 2.5;
    w.residualSec = -0.0005 * static_cast<double>(peak.witnesses->witnesses.size());
    w.confidence = 20;
    w.peakRatio = 3.25;
    peak.witnesses->witnesses.push_back(w);
  }
  peak.witnesses->evidence = plan::SemanticEvidence{-12.5, 0.0001, -0.0007};
  const auto held = parseRecallEntry(encodeRecallEntry("key", peak), "key");
  ASSERT_TRUE(held && *held && (*held)->witnesses);
  EXPECT_EQ((*held)->holding, 3);
  EXPECT_EQ((*held)->secondHolding, 1);
  ASSERT_EQ((*held)->witnesses->witnesses.size(), 3u);
  for (std::size_t k = 0; k < 3; ++k) {
    const auto& w = (*held)->witnesses->witnesses[k];
    EXPECT_EQ(w.position, peak.witnesses->witnesses[k].position);
    EXPECT_EQ(w.residualSec, peak.witnesses->witnesses[k].residualSec);
    EXPECT_EQ(w.startSec, peak.witnesses->witnesses[k].startSec);
  }
  EXPECT_EQ((*held)->witnesses->evidence.driftPpm, -12.5);
  const auto none = parseRecallEntry(encodeRecallEntry("key", std::nullopt), "key");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none) << "a pair that gave no peak is kept as measured";
}


}  // namespace
}  // namespace corvanite::worker
