// Stage labels and progress bands, the monotonic forwarder, and the inventory summary.
#include <cmath>
#include <gtest/gtest.h>

#include "engine/timeline/timeline-progress.h"

namespace corvanite::timeline {
namespace {

// The mapped line as the window receives it.
Json mapped(const Json& workerLine) { return toJson(mapStage(readWorkerStageLine(workerLine))); }

// Each row runs one worker line through reading, mapping and toJson. The two matching rows fit one
// linear band: it starts at 0.48, and 30 of 120 is a quarter of the way to 0.74, giving 0.545.
TEST(StageMapping, LabelsBandsAndFractions) {
  struct Case {
    Json line;
    std::string label;
    double progress;  // NaN: no progress value
    const char* why;
  };
  // NaN never compares equal, not even to itself, so rows that expect no value take the isnan
  // branch below instead of EXPECT_NEAR.
  const double nan = std::nan("");
  const std::vector<Case> cases = {
      {{{"stage", "matching"}, {"progress", 30}, {"total", 120}}, "matching", 0.545, "progress over total"},
      {{{"stage", "analysing"}, {"done", 5}, {"total", 10}}, "decoding", 0.235, "done over total"},
      {{{"stage", "drift"}, {"fraction", 2}}, "drift", 0.84, "fraction clamped"},
      {{{"stage", "cache"}, {"total", 4}}, "cache", nan, "total without done or progress"},
      {{{"stage", "ready"}}, "ready", 1, "ready is full"},
      {{{"stage", "solver-result"}}, "matching", 0.48, "no fraction: the band's start"},
      {{{"stage", "mystery"}}, "mystery", 0.5, "unknown stage is its own label"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const Json line = mapped(c.line);
    EXPECT_EQ(line["stage"], c.label);
    // The label may differ from the worker's name, as when analysing becomes decoding, so the
    // original name has to survive in raw.
    EXPECT_EQ(line["raw"], c.line["stage"]);
    if (std::isnan(c.progress)) {
      // The missing value is held as a numeric NaN and read back as a double; it becomes null only
      // when written as text, as in the analysing line below.
      EXPECT_TRUE(std::isnan(line["progress"].get<double>()));
    } else {
      EXPECT_NEAR(line["progress"].get<double>(), c.progress, 1e-12);
    }
  }
  // Comparing the whole text pins the key order too. The unknown key extra is dropped, while file
  // and phase, which the worker left out, appear as null.
  EXPECT_EQ(toJsonText(mapped({{"stage", "tracks"}, {"done", 1}, {"total", 2}, {"tMs", 7}, {"extra", 1}})),
            R"({"stage":"tracks","raw":"tracks","progress":0.975,"done":1,"total":2,"file":null,"phase":null,"tMs":7})");
  // Counts and times pass on as sent, a null one as null.
  EXPECT_EQ(toJsonText(mapped({{"stage", "analysing"}, {"done", nullptr}, {"total", 4}, {"tMs", 12.5},
                               {"file", "a.mov"}, {"phase", "onsets"}})),
            R"({"stage":"decoding","raw":"analysing","progress":null,"done":null,"total":4,"file":"a.mov","phase":"onsets","tMs":12.5})");
}

// One forwarder is fed throughout, so the order of the steps matters: each expectation depends on
// the value the steps before it left behind.
TEST(StageMapping, ForwardNeverGoesBack) {
  ProgressForwarder bar;
  auto step = [&](const Json& workerLine) { return bar.forward(mapStage(readWorkerStageLine(workerLine))).progress; };
  // 0.014775 is 1.5 percent of 0.985, the ceiling checked in the loop below.
  EXPECT_NEAR(step({{"stage", "runtime"}}), 0.014775, 1e-12);
  step({{"stage", "verifying-correction"}, {"fraction", 1}});
  EXPECT_DOUBLE_EQ(bar.shown(), 0.93);
  // A rematch follows the verification that already brought the bar to 0.93. The bar may not fall
  // back, yet it must still show movement, so it gains less than 0.01.
  const double rematch = step({{"stage", "rematching"}, {"fraction", 0}});
  EXPECT_GT(rematch, 0.93);
  EXPECT_LT(rematch, 0.94);
  // A total alone gives no progress value, as the cache row of the first test shows, but the bar
  // still has to advance.
  const double cache = step({{"stage", "cache"}, {"total", 3}});
  EXPECT_GT(cache, rematch);
  double last = cache;
  // Repeating one stage must creep towards 0.985 without passing it. The check allows equal values
  // because the steps may become too small to change a double.
  for (int i = 0; i < 500; ++i) {
    const double p = step({{"stage", "reading"}});
    EXPECT_GE(p, last);
    EXPECT_LE(p, 0.985);
    last = p;
  }
  // Only ready goes past the 0.985 ceiling, and it lands on exactly 1.
  EXPECT_EQ(step({{"stage", "ready"}}), 1);
}

// Builds the least an inventory entry needs here; tests add the optional fields. The path ends in
// .mov for each kind, the audio entry c included, so the extension says nothing about the kind.
Json entry(const std::string& id, const std::string& kind, const std::string& decision, const std::string& reason) {
  return {{"id", id},
          {"absolutePath", "/s/" + id + ".mov"},
          {"classification", kind},
          {"decision", decision},
          {"reason", reason}};
}

// Three included entries are mixed with four excluded ones and three errors, so each total shows
// which of them it takes in.
TEST(InventorySummary, CountsMessagesDevicesAndClips) {
  Json cam = entry("a", "video", "include", "supported-media");
  cam["size"] = 100;
  cam["durationSec"] = 12.5;
  cam["video"] = {{"codec", "h264"}, {"frameRate", 25}};
  cam["audio"] = {{"codec", "aac"}, {"channels", 2}};
  cam["metadata"] = {{"timecode", "10:00:00:00"}};
  cam["deviceId"] = "dev-1";
  // This clip lacks audio, size, duration and frame rate, and its codec is an empty string. The
  // second clip below shows the results: null for codec, fps and size, but 0 for duration and
  // channels.
  Json mute = entry("b", "video", "include", "supported-media");
  mute["video"] = {{"codec", ""}};
  mute["deviceId"] = "dev-1";
  Json rec = entry("c", "audio", "include", "supported-media");
  rec["durationSec"] = 30;
  rec["audio"] = {{"codec", "pcm_s24le"}, {"channels", 1}};
  rec["deviceId"] = "dev-2";
  Json report = {
      {"root", "/s"},
      {"rootName", "s"},
      {"entries",
       {entry("p1", "video", "exclude", "proxy"), cam, entry("p2", "video", "exclude", "proxy"),
        entry("d", "video", "exclude", "exact-copy"), mute, rec, Json{{"decision", "exclude"}}}},
      {"errors", {{{"relativePath", "x"}, {"code", "DIRECTORY_UNREADABLE"}}, {{"relativePath", "y"}, {"code", "ENTRY_UNREADABLE"}},
                  {{"relativePath", "z\\xFF.wav"}, {"code", "unsupported-name"}}}},
      {"groups",
       {{"devices",
         {{{"id", "dev-1"}, {"kind", "video"}, {"title", "Cam"}}, {{"id", "dev-2"}, {"kind", "audio"}, {"title", "Zoom"}}}}}},
  };
  const Json summary = toJson(readInventorySummary(report));
  // With no roots list in the report, the single root is returned as a list of one.
  EXPECT_EQ(summary["roots"], Json::array({"/s"}));
  EXPECT_EQ(summary["folderCount"], 1);
  EXPECT_EQ(summary["files"], 3);
  // Cameras are counted by device, not by clip: a and b share dev-1.
  EXPECT_EQ(summary["cameras"], 1);
  EXPECT_EQ(summary["recorders"], 1);
  EXPECT_EQ(summary["timecodeDevices"], 1);
  EXPECT_EQ(summary["timecodeClips"], 1);
  EXPECT_EQ(summary["noAudio"], 1);
  // 12.5 from the camera clip plus 30 from the recorder; the clip without a duration adds nothing.
  EXPECT_EQ(summary["footageSec"], 42.5);
  // Equal codes merge even when apart, as p1 and p2 are, and keep the order in which they first
  // occur. The entry that has only a decision counts as skipped.
  EXPECT_EQ(toJsonText(summary["messages"]),
            R"([{"code":"proxy","count":2},{"code":"exact-copy","count":1},{"code":"skipped","count":1},{"code":"folder-unreadable","count":1},{"code":"unsupported-name","count":1}])");
  // Every skipped file is named with its reason, so the window can list them; one without a path is only counted.
  EXPECT_EQ(toJsonText(summary["skipped"]),
            R"([{"name":"p1.mov","code":"proxy"},{"name":"p2.mov","code":"proxy"},{"name":"d.mov","code":"exact-copy"}])");
  EXPECT_EQ(toJsonText(summary["devices"]),
            R"([{"id":"dev-1","kind":"video","title":"Cam","count":2},{"id":"dev-2","kind":"audio","title":"Zoom","count":1}])");
  EXPECT_EQ(toJsonText(summary["clips"][0]),
            R"({"id":"a","path":"/s/a.mov","name":"a.mov","kind":"video","deviceId":"dev-1","durationSec":12.5,"codec":"h264","fps":25,"channels":2,"timecode":"10:00:00:00","sizeBytes":100,"hasAudio":true})");
  EXPECT_EQ(toJsonText(summary["clips"][1]),
            R"({"id":"b","path":"/s/b.mov","name":"b.mov","kind":"video","deviceId":"dev-1","durationSec":0,"codec":null,"fps":null,"channels":0,"timecode":null,"sizeBytes":null,"hasAudio":false})");

  // The selection also holds a single file. It is listed among the roots, giving three, but is not
  // counted as a folder, giving two.
  report["roots"] = {"/s", "/t"};
  report["selectedRoots"] = {"/s", "/t", "/t/x.mov"};
  const Json many = toJson(readInventorySummary(report));
  EXPECT_EQ(many["folderCount"], 2);
  EXPECT_EQ(many["roots"].size(), 3u);
}

// With several folders dropped the report's paths begin with numbered folders
// ("01-Backup/…") that exist nowhere: a skipped file is named by the dropped
// folder it is in, as on disk, and the path inside it.
TEST(InventorySummary, SkippedFilesOfSeveralFoldersAreNamedAsOnDisk) {
  // Both paths are replaced, since the name is worked out from the absolute path and falls back on
  // the relative one. The shared id shows that entries are not merged by id.
  const auto skipped = [](const std::string& absolutePath, const std::string& relativePath) {
    Json e = entry("x", "video", "exclude", "exact-copy");
    e["absolutePath"] = absolutePath;
    e["relativePath"] = relativePath;
    return e;
  };
  // The second root ends in a slash, which must not leave an empty folder name, and the third lies
  // inside the second. MVI_0009 is in both and is named by the deeper one, DCIM.
  const Json report = {
      {"roots", {"/m/shoot/Backup", "/m/shoot/CamA/", "/m/shoot/CamA/DCIM"}},
      {"entries",
       {skipped("/m/shoot/Backup/CamA/DCIM/MVI_0002.MOV", "01-Backup/CamA/DCIM/MVI_0002.MOV"),
        skipped("/m/shoot/CamA/MVI_0003.THM", "02-CamA/MVI_0003.THM"),
        skipped("/m/shoot/CamA/DCIM/MVI_0009.MOV", "03-DCIM/MVI_0009.MOV"),
        skipped("/elsewhere/MVI_0004.MOV", "04-x/MVI_0004.MOV")}},
  };
  // The last file lies under none of the roots, so it keeps its report path, number included.
  EXPECT_EQ(toJsonText(toJson(readInventorySummary(report))["skipped"]),
            R"([{"name":"Backup/CamA/DCIM/MVI_0002.MOV","code":"exact-copy"},)"
            R"({"name":"CamA/MVI_0003.THM","code":"exact-copy"},)"
            R"({"name":"DCIM/MVI_0009.MOV","code":"exact-copy"},)"
            R"({"name":"04-x/MVI_0004.MOV","code":"exact-copy"}])");
}

}  // namespace
}  // namespace corvanite::timeline
