// Timeline model benchmark: completion, model and edits for a synthetic day
// of many clips (4 cameras, 2 recorders, a tenth of the files dropped).
// Prints milliseconds per call; asserts nothing.
#include <chrono>
#include <cstdio>
#include <string>

#include "engine/timeline/timeline-edits.h"
#include "engine/timeline/timeline-model.h"
#include "engine/timeline/unplaced.h"

using corvanite::Json;

namespace {

// Makes a synthetic day as two JSON documents, the folder inventory and the sync result, and times
// four timeline operations on it. The documents are parsed once outside the timed calls.
// Completion must run first, because its output is what the model build and both edit runs work
// on. Figures are averages over a few repetitions, for three day sizes.
struct Day {
  Json inventory, result;
};

// Files go round six devices, four cameras and then two recorders, and each round of six shares a
// start time and a sync group. File 8, for example, is cam-c on track 2, lasts 40 s, starts at 120
// s and belongs to sync-group-2.
Day makeDay(int files) {
  Day day;
  Json entries = Json::array(), rows = Json::array(), dropped = Json::array(), paths = Json::object();
  const char* devices[] = {"cam-a", "cam-b", "cam-c", "cam-d", "rec-a", "rec-b"};
  for (int i = 0; i < files; ++i) {
    const int d = i % 6;
    const bool video = d < 4;
    const std::string id = "s" + std::to_string(i);
    const std::string path = "/day/" + std::string(devices[d]) + "/clip" + std::to_string(i) + (video ? ".mov" : ".wav");
    const double durSec = 30 + (i % 7) * 10;
    // substr(5) cuts off the leading "/day/", leaving a path such as cam-a/clip0.mov. Recorder
    // files get a null video entry.
    entries.push_back({{"id", "src-" + id}, {"relativePath", path.substr(5)}, {"absolutePath", path},
                       {"classification", video ? "video" : "audio"}, {"decision", "include"}, {"durationSec", durSec},
                       {"video", video ? Json{{"codec", "h264"}, {"frameRate", 25}} : Json()},
                       {"audio", {{"codec", "aac"}, {"channels", 2}}},
                       {"metadata", {{"creationTime", "2026-05-01T10:00:00Z"}, {"timecode", ""}}},
                       {"deviceId", devices[d]}, {"sessionId", "session-1"}});
    paths[id] = path;
    // Every tenth file gets no placement but stays in the inventory and the source paths. A day of
    // 120 files therefore has 12 dropped and 108 placed.
    if (i % 10 == 9) {
      dropped.push_back({{"id", id}, {"kind", video ? "video" : "audio"}, {"name", path.substr(path.rfind('/') + 1)},
                         {"reason", "SILENT_AUDIO"}});
      continue;
    }
    // Integer division picks the round. Rounds start 120 s apart and clips last at most 90 s, so
    // at least 30 s stay empty before the next round.
    const double atSec = (i / 6) * 120.0;
    // The evidence points to the first file of the round, and for that file to itself. Its number
    // is a multiple of six, hence even, so it is never among the dropped ones, whose numbers end
    // in 9.
    rows.push_back({{"id", id + (video ? "_video0" : "_audio0")}, {"kind", video ? "video" : "audio"},
                    {"name", path.substr(path.rfind('/') + 1)}, {"nodeId", "src-" + id}, {"mediaPath", path},
                    {"inSec", 0}, {"outSec", durSec}, {"atSec", atSec}, {"videoTrack", video ? d : -1},
                    {"audioTrack", d}, {"keepCameraAudio", true}, {"deviceId", devices[d]},
                    {"matchState", "matched"}, {"syncGroupId", "sync-group-" + std::to_string(i / 6 + 1)},
                    {"syncSourceId", id},
                    {"matchEvidence", {{{"i", id}, {"j", "s" + std::to_string((i / 6) * 6)}, {"lagSec", 0}}}},
                    {"confidence", 20}, {"labelColor", 9}});
  }
  day.inventory = {{"entries", entries}, {"groups", {{"devices", Json::array()}}}};
  day.result = {{"plan", {{"placements", rows}, {"trackLabels", Json::array()}, {"outputContract", Json::object()}}},
                {"report", {{"sequenceFps", 25}, {"sourcePaths", paths}, {"dropped", dropped}}}};
  return day;
}

// Returns the mean per call; reps must be above zero because it is the divisor.
template <class F>
double timeMs(F&& f, int reps) {
  const auto t0 = std::chrono::steady_clock::now();
  for (int r = 0; r < reps; ++r) f();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count() / reps;
}

}  // namespace

int main() {
  std::printf("%8s %12s %12s %12s %12s\n", "files", "complete ms", "build ms", "edits ms", "collapse ms");
  for (int files : {120, 1200, 6000}) {
    const Day day = makeDay(files);
    const int reps = files > 2000 ? 2 : 10;
    const auto inventory = corvanite::folder_ingest::inventoryReportFromJson(day.inventory);
    const auto result = corvanite::timeline::readCompletedResult(day.result);
    // Filled by the timed lambda below, whose last repetition leaves the value that the later
    // measurements use.
    corvanite::timeline::CompletedResult stored;
    const double completeMs =
        timeMs([&] { stored = corvanite::unplaced::complete(inventory, result, "auto"); }, reps);
    const double buildMs = timeMs([&] { (void)corvanite::timeline::build(inventory.entries, stored); }, reps);
    // File 0 is a placed camera clip, so s0_video0 matches a row id made above.
    const auto edits =
        corvanite::timeline::readEdits({{"removedClipIds", {"s0_video0"}}, {"includeUnmatched", true}});
    const double editsMs = timeMs([&] { (void)corvanite::timeline::applyEdits(stored, edits); }, reps);
    // The gaps between rounds are far above the 3 s maxGapSec, so the day has gaps for this
    // setting to act on.
    const auto collapse = corvanite::timeline::readEdits(
        {{"removedClipIds", {"s0_video0"}}, {"collapseGaps", {{"maxGapSec", 3}, {"keepGapSec", 1}}}});
    const double collapseMs = timeMs([&] { (void)corvanite::timeline::applyEdits(stored, collapse); }, reps);
    std::printf("%8d %12.2f %12.2f %12.2f %12.2f\n", files, completeMs, buildMs, editsMs, collapseMs);
  }
  return 0;
}
