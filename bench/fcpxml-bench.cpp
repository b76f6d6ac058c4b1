// FCPXML export of a 2,000-row edited plan to Resolve and to Final Cut:
// rows, document and write, timed over several runs.
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/export/export-file.h"
#include "engine/export/fcpxml/fcpxml.h"
#include "tests/support/temp-folder.h"

using namespace corvanite;

namespace {

// Times the export of a synthetic edited plan to two FCPXML flavours, then the writing of one of
// them to disk. makePlan builds two matching JSON values, an inventory of the media and a result
// that places it; both are parsed once, outside the timings. Each build then runs several times
// and the fastest run is reported. The Final Cut text outlives its timing because the write step
// needs it.
constexpr int kRows = 2000;
constexpr int kCameras = 4;
constexpr int kRecorders = 2;
// The decimal point matters: integer division would give 29 instead of about 29.97.
constexpr double kFps = 30000.0 / 1001;

// Takes of 30 s every 40 s; each take has every camera and every recorder.
void makePlan(const std::filesystem::path& media, Json& inventory, Json& engine) {
  Json entries = Json::array(), rows = Json::array(), groups = Json::array(), devices = Json::array();
  const int perTake = kCameras + kRecorders;
  for (int d = 0; d < perTake; ++d) {
    const bool camera = d < kCameras;
    devices.push_back(Json{{"kind", camera ? "video" : "audio"},
                           {"key", "dev-" + std::to_string(d)},
                           {"sourceIds", Json::array()},
                           {"label", (camera ? "CAM " : "REC ") + std::to_string(d + 1)}});
  }
  for (int i = 0; i < kRows; ++i) {
    // Rows run take by take, six to a take: row 8 is take 1, device 2, a camera. 2,000 rows fill
    // 333 takes and leave two camera rows for the last one.
    const int take = i / perTake, d = i % perTake;
    const bool camera = d < kCameras;
    const std::string id = "s" + std::to_string(i);
    const std::string name = (camera ? "C" : "R") + std::to_string(i) + (camera ? ".mov" : ".wav");
    const std::string path = (media / name).string();
    // A one-byte file is put at each media path; the durations and formats are stated in the JSON,
    // not taken from the file.
    std::ofstream(path) << "x";
    Json entry = {{"id", "src-" + std::to_string(i)}, {"absolutePath", path}, {"durationSec", 31.0}};
    entry["audio"] = {{"channels", 2}, {"sampleRate", 48000}, {"streams", Json::array({{{"channels", 2}}})}};
    // The explicit Json(nullptr) gives both branches one type and leaves recorders with a null
    // video entry instead of a missing key.
    entry["video"] = camera ? Json{{"width", 1920}, {"height", 1080}, {"frameRate", kFps}} : Json(nullptr);
    entries.push_back(entry);
    // Each device starts 13.7 ms after the one before it, which is less than a frame of about 33.4
    // ms. Row 8 lands at 40 + 2 x 0.0137 = 40.0274 s, off the frame grid.
    const double at = take * 40.0 + d * 0.0137;
    rows.push_back(Json{{"id", id + (camera ? "_video0" : "_audio0")},
                        {"kind", camera ? "video" : "audio"},
                        {"name", name},
                        {"mediaPath", path},
                        {"inSec", 0.25},
                        {"outSec", 30.25},
                        {"atSec", at},
                        {"videoTrack", camera ? d : -1},
                        {"audioTrack", d},
                        {"keepCameraAudio", true},
                        {"matchState", "matched"},
                        {"syncGroupId", "sync-group-" + std::to_string(take + 1)},
                        {"syncSourceId", id}});
    // Device 0 opens each take, so back() is the current take's group. This holds only while rows
    // are generated in take order.
    if (d == 0) groups.push_back(Json::array());
    groups.back().push_back(id);
    devices[static_cast<std::size_t>(d)]["sourceIds"].push_back(id);
  }
  inventory = {{"rootName", "Bench"}, {"entries", entries}};
  engine = {{"plan", {{"placements", rows}, {"trackLabels", Json::array()}}},
            {"report", {{"sequenceFps", kFps}, {"groups", groups}, {"devices", devices}}}};
}

template <class F>
double bestMs(int runs, F&& f) {
  // The start value is larger than any real timing, so the first run replaces it. The minimum is
  // kept because other load on the machine can only add time.
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  return best;
}

}  // namespace

int main() {
  const corvanite::testing::TempFolder temp;
  const std::filesystem::path& dir = temp.path();
  std::filesystem::create_directories(dir / "media");
  Json inventory, engine;
  makePlan(dir / "media", inventory, engine);
  const timeline::CompletedResult completed = timeline::readCompletedResult(engine);
  const auto entries = corvanite::folder_ingest::reportEntries(inventory);
  const int runs = 5;

  std::size_t bytes = 0;
  const double resolveMs = bestMs(runs, [&] {
    fcpxml::ResolveOptions o;
    o.name = "Bench";
    auto r = fcpxml::buildResolve(entries, completed, o);
    if (!r) std::fprintf(stderr, "resolve: %s\n", r.failure().detail.c_str());
    // Overwritten on each run, so the printed size is the last run's, and 0 if that build failed.
    bytes = r ? r->xml.size() : 0;
  });
  std::printf("resolve  %d rows: build %.1f ms (best of %d), %zu bytes\n", kRows, resolveMs, runs, bytes);

  std::string xml;
  bool multicam = false;
  const double finalCutMs = bestMs(runs, [&] {
    fcpxml::FinalCutOptions o;
    o.name = "Bench";
    auto r = fcpxml::buildFinalCut(entries, completed, o);
    if (!r) std::fprintf(stderr, "final cut: %s\n", r.failure().detail.c_str());
    // Copies the whole document inside the timed section, which the Resolve timing does not do.
    xml = r ? r->xml : std::string();
    multicam = r && r->multicam;
  });
  std::printf("finalcut %d rows: build %.1f ms (best of %d), %zu bytes, multicam %s\n", kRows, finalCutMs, runs,
              xml.size(), multicam ? "yes" : "no");

  const double writeMs = bestMs(runs, [&] { (void)exporting::writeExportFile(dir / "out" / "Bench.fcpxml", xml); });
  std::printf("writeExportFile %zu bytes: %.1f ms (flushed, best of %d)\n", xml.size(), writeMs, runs);

  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
