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
#include "tests/core/placement-fixtures.h"

using corvanite::Json;
namespace placementtest = corvanite::placementtest;
using Clock = std::chrono::steady_clock;

using corvanite::bench::vmHwmKb;

namespace {

double msSince(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Five devices on one linear lane each; every group's offsets are whole
// frames at 25 fps, chained by publishable links from its first camera.
placementtest::Day makeDay(int groups) {
  placementtest::Day day;
  day.scan = Json{{"fps", 25}, {"videoTracks", 2}, {"audioTracks", 5}, {"sequenceName", "Folder preview - Bench"}};
  const char* devices[] = {"dev-cam-a", "dev-cam-b", "dev-rec-1", "dev-rec-2", "dev-rec-3"};
  int n = 0;
  for (int g = 0; g < groups; ++g) {
    const double takeStart = g * 240.0;  // takes of 180 s, a minute apart
    std::vector<std::string> ids;
    std::vector<double> offsets;
    for (int k = 0; k < 5; ++k) {
      const std::string id = "s" + std::to_string(n++);
      const bool camera = k < 2;
      const double offset = k * 0.4 + (k == 4 ? 0.52 : 0);
      day.file(id, camera, devices[k], takeStart + offset, camera ? 170 : 180);
      ids.push_back(id);
      offsets.push_back(offset);
    }
    day.group(ids, offsets);
  }
  return day;
}

}  // namespace

int main(int argc, char** argv) {
  const int groups = argc > 1 ? std::max(1, std::atoi(argv[1])) : 400;
  const long baseKb = vmHwmKb();
  const placementtest::Day day = makeDay(groups);
  std::printf("placement-bench: %d files in %d groups (inputs built, VmHWM %ld KiB)\n", groups * 5, groups,
              vmHwmKb());

  std::vector<double> runs;
  Json out;
  for (int k = 0; k < 5; ++k) {
    out = nullptr;  // the previous outcome is freed outside the timing
    const auto t0 = Clock::now();
    Json result = day.build();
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
