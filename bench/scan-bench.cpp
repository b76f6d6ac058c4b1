// Scan of many small recordings: first scan (every file probed) and rescan
// (served from the probe cache). Prints wall time, probes started, bytes
// written to the probe cache and the process's peak resident memory so far.
//
//   scan-bench [--canned] [count ...]   (default: 1000 10000; run one count
//       per call for a peak memory figure of that count alone). --canned
//       answers every probe with a fixed ffprobe document instead of running
//       ffprobe, to measure the scan and its cache without the tool's start-up.
//   scan-bench --card [count]   a memory-card dump of `count` files (default
//       5000) of which 10 are recordings and the rest logs, notes, documents,
//       raw stills, system files and files without extension; cold scan with
//       the real ffprobe.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdlib.h>
#include <string>
#include <sys/resource.h>
#include <vector>

#include "engine/base/process-runner.h"
#include "engine/media/folder-ingest-report.h"
#include "tests/media/scan-support.h"
#include "tests/support/temp-folder.h"

namespace fs = std::filesystem;
using namespace corvanite;

using corvanite::testing::writeWav;

namespace {

// Answers like ffprobe on a 50 ms mono WAV, without starting a process.
class CannedProbe : public ProcessRunner {
 public:
  ProcessResult run(const ProcessRequest&) override {
    ProcessResult result;
    result.started = true;
    result.exitCode = 0;
    result.out = R"({"streams":[{"index":0,"codec_name":"pcm_s16le","codec_type":"audio","sample_rate":"8000",)"
                 R"("channels":1,"duration":"0.050000"}],"format":{"format_name":"wav","duration":"0.050000",)"
                 R"("size":"844","bit_rate":"135040"}})";
    return result;
  }
};

double peakRssMiB() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024.0;
}

void runPass(const char* name, std::size_t count, const fs::path& root, const folder_ingest::ScanOptions& options) {
  folder_ingest::ScanCounters counters;
  const auto start = std::chrono::steady_clock::now();
  auto report = folder_ingest::scan(root.string(), options, &counters);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!report) {
    std::printf("%-8s %6zu files: failed %s\n", name, count, report.failure().code.c_str());
    return;
  }
  std::printf("%-8s %6zu files: %8.2f s wall, %6llu probes started, %10llu bytes to the probe cache in %llu writes, "
              "cache file %.0f bytes, peak RSS %.1f MiB, included %d\n",
              name, count, seconds, static_cast<unsigned long long>(counters.probesStarted),
              static_cast<unsigned long long>(counters.cacheBytesWritten),
              static_cast<unsigned long long>(counters.cacheFileWrites),
              (*report)["metrics"]["cacheBytes"].get<double>(), peakRssMiB(),
              (*report)["summary"]["included"].get<int>());
  std::fflush(stdout);
}

// What a card dump holds besides its recordings, cycled through.
void writeClutter(const fs::path& folder, std::size_t i) {
  static const char* kNames[] = {"README.md", "camera.log", "manual.pdf", "IMG.CR2", ".DS_Store", "INDEX",
                                 "notes.txt", "LOG"};
  static const char* kHeads[] = {"# Day notes\n", "2026-12-14 REC start\n", "%PDF-1.7\n", "II*\x00\x10\x00\x00\x00CR",
                                 "\x00\x00\x00\x01Bud1", "clip index\n", "call sheet\n", "\x01\x02binary log"};
  const std::size_t kind = i % (sizeof kNames / sizeof *kNames);
  std::ofstream out(folder / (std::to_string(i) + "-" + kNames[kind]), std::ios::binary);
  out << kHeads[kind] << std::string(200 + i % 300, 'x');
}

void runCardDump(std::size_t count, const fs::path& work) {
  const fs::path root = work / "card";
  constexpr std::size_t kMedia = 10;
  for (std::size_t i = 0; i < count; ++i) {
    const fs::path folder = root / ("DCIM" + std::to_string(i / 500));
    fs::create_directories(folder);
    if (i % (count / kMedia) == 0) {
      writeWav(folder / ("take" + std::to_string(i) + ".wav"), 0.05, static_cast<unsigned>(i + 1));
    } else {
      writeClutter(folder, i);
    }
  }
  folder_ingest::ScanOptions options;
  options.cacheRoot = work / "cache-card";
  options.ffprobePath = "ffprobe";
  runPass("card", count, root, options);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--card") {
    const std::size_t count = argc > 2 ? static_cast<std::size_t>(std::atoll(argv[2])) : 5000;
    const corvanite::testing::TempFolder temp;
    const fs::path& work = temp.path();
    std::printf("card dump: %zu files, 10 recordings, cold scan with ffprobe\n", count);
    runCardDump(count, work);
    std::error_code ec;
    fs::remove_all(work, ec);
    return 0;
  }
  std::vector<std::size_t> counts;
  bool canned = false;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--canned") {
      canned = true;
    } else {
      counts.push_back(static_cast<std::size_t>(std::atoll(argv[i])));
    }
  }
  CannedProbe cannedProbe;
  std::printf("probes: %s\n", canned ? "canned answers (no ffprobe started)" : "ffprobe");
  if (counts.empty()) counts = {1000, 10000};

  const corvanite::testing::TempFolder temp;
  const fs::path& work = temp.path();
  for (std::size_t count : counts) {
    const fs::path root = work / ("shoot-" + std::to_string(count));
    for (std::size_t i = 0; i < count; ++i) {
      const fs::path folder = root / ("card" + std::to_string(i / 500));
      fs::create_directories(folder);
      writeWav(folder / ("take" + std::to_string(i) + ".wav"), 0.05, static_cast<unsigned>(i + 1));
    }
    folder_ingest::ScanOptions options;
    options.cacheRoot = work / ("cache-" + std::to_string(count));
    options.ffprobePath = "ffprobe";
    if (canned) options.runner = &cannedProbe;
    runPass("first", count, root, options);
    runPass("rescan", count, root, options);
  }
  std::error_code ec;
  fs::remove_all(work, ec);
  return 0;
}
