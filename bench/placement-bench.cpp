// placement-bench: planning a large day. Builds, in memory, 2,000 files in
// 400 verified groups (two cameras and three recorders per group, every
// device on one linear lane, publishable links, whole-frame offsets) and
// times buildPlacement and the JSON text of its outcome. Prints the times,
// the outcome's size and the peak resident memory (VmHWM). Asserts nothing.
//
//   placement-bench [groups]   (default 400)
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench-support.h"
#include "engine/base/json-writer.h"
#include "engine/core/plan-placement.h"

using corvanite::Json;
using Clock = std::chrono::steady_clock;

using corvanite::bench::vmHwmKb;

namespace {

double msSince(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

Json witnesses() {
  Json out = Json::array();
  const char* pos[] = {"start", "middle", "end"};
  for (int k = 0; k < 3; ++k)
    out.push_back(Json{{"position", pos[k]}, {"startSec", 10.0 * k}, {"durationSec", 8}, {"residualSec", 0.002}});
  return out;
}

struct Day {
  Json scan{{"fps", 25}, {"videoTracks", 2}, {"audioTracks", 5}, {"sequenceName", "Folder preview - Bench"}};
  Json sources = Json::array();
  Json solved{{"groups", Json::array()}, {"offsets", Json::object()}, {"links", Json::array()},
              {"ambiguousSources", Json::object()}, {"frameOffsets", Json::object()}, {"frameOffsetFps", 25},
              {"component", Json::object()}};
  Json names{{"camPrefix", "CAM"}, {"cloneSuffix", "· synced"}};
  Json options{{"deviceKeyBySourceId", Json::object()}, {"sessionIdBySourceId", Json::object()},
               {"channelIdBySourceId", Json::object()}, {"deviceOrder", Json::array()},
               {"deviceLabelByKey", Json::object()}, {"contentModeByDeviceKey", Json::object()},
               {"unorderedDevices", Json::array()}, {"excludeSourceIds", Json::array()}, {"clipOrder", "auto"}};
};

Day makeDay(int groups) {
  Day day;
  const char* devices[] = {"dev-cam-a", "dev-cam-b", "dev-rec-1", "dev-rec-2", "dev-rec-3"};
  for (const char* d : devices) {
    day.options["deviceOrder"].push_back(d);
    day.options["contentModeByDeviceKey"][d] = "linear";
  }
  int n = 0;
  for (int g = 0; g < groups; ++g) {
    const double takeStart = g * 240.0;  // takes of 180 s, a minute apart
    Json ids = Json::array();
    for (int k = 0; k < 5; ++k) {
      const std::string id = "s" + std::to_string(n++);
      const bool camera = k < 2;
      const double offset = k * 0.4 + (k == 4 ? 0.52 : 0);  // whole frames at 25 fps
      const double duration = camera ? 170 : 180;
      Json item{{"name", id + (camera ? ".MOV" : ".WAV")}, {"nodeId", "src-" + id},
                {"startSec", takeStart + offset}, {"endSec", takeStart + offset + duration},
                {"inSec", 0}, {"outSec", duration}};
      if (camera) item["motion"] = Json{{"ok", true}, {"params", Json::array()}};
      day.sources.push_back(Json{{"id", id}, {"mediaPath", "/shoot/" + id}, {"placementPath", "/shoot/" + id},
                                 {"nodeId", "src-" + id}, {"name", item["name"]},
                                 {"kind", camera ? "video" : "audio"},
                                 {"videoItems", camera ? Json::array({item}) : Json::array()},
                                 {"audioItems", camera ? Json::array() : Json::array({item})}});
      day.options["deviceKeyBySourceId"][id] = devices[k];
      day.options["sessionIdBySourceId"][id] = "session-1";
      day.options["channelIdBySourceId"][id] = camera ? "embedded" : "mix";
      day.solved["offsets"][id] = offset;
      day.solved["frameOffsets"][id] = std::floor(offset * 25 + 0.5);
      day.solved["component"][id] = g;
      if (k > 0) {
        const std::string first = ids[0];
        day.solved["links"].push_back(Json{{"i", first}, {"j", id}, {"lagSec", offset}, {"confidence", 20},
                                           {"peakRatio", 3}, {"tree", true}, {"periodic", false},
                                           {"semanticWitnesses", witnesses()},
                                           {"semanticEvidence", Json{{"driftPpm", 1.5},
                                                                     {"fitResidualSec", 0.001},
                                                                     {"centerResidualSec", 0.001}}}});
      }
      ids.push_back(id);
    }
    day.solved["groups"].push_back(ids);
  }
  return day;
}

}  // namespace

int main(int argc, char** argv) {
  const int groups = argc > 1 ? std::max(1, std::atoi(argv[1])) : 400;
  const long baseKb = vmHwmKb();
  const Day day = makeDay(groups);
  std::printf("placement-bench: %d files in %d groups (inputs built, VmHWM %ld KiB)\n", groups * 5, groups,
              vmHwmKb());

  std::vector<double> runs;
  Json out;
  for (int k = 0; k < 5; ++k) {
    out = nullptr;  // the previous outcome is freed outside the timing
    const auto t0 = Clock::now();
    Json result = corvanite::plan::buildPlacement(day.scan, corvanite::plan::readPlanningSources(day.sources),
                                                   corvanite::plan::solveFromJson(day.solved),
                                                   corvanite::plan::readPlanNames(day.names),
                                                   corvanite::plan::readPlanOptions(day.options));
    runs.push_back(msSince(t0));
    out = std::move(result);
  }
  if (out.contains("error")) {
    std::printf("refused: %s\n", corvanite::toJsonText(out).c_str());
    return 1;
  }
  std::sort(runs.begin(), runs.end());
  const auto t1 = Clock::now();
  const std::string text = corvanite::toJsonText(out);
  const double textMs = msSince(t1);
  std::printf("buildPlacement: median %.1f ms, best %.1f ms, worst %.1f ms (5 runs)\n", runs[2], runs[0],
              runs.back());
  std::printf("outcome: %d rows, %d camera lanes, %d recorder lanes, %zu constraints dropped\n",
              out["items"].get<int>(), out["cameras"].get<int>(), out["recorders"].get<int>(),
              out["payload"]["outputContract"]["chronologyConstraintsDropped"].size());
  std::printf("toJsonText of the outcome: %.1f ms, %.2f MiB\n", textMs, text.size() / 1048576.0);
  std::printf("peak resident memory: %.1f MiB (at start %.1f MiB)\n", vmHwmKb() / 1024.0, baseKb / 1024.0);
  return 0;
}
