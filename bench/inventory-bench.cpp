// Inventory throughput: walk + classify of 1,000 small generated files on 2
// and on 8 probe workers (real ffprobe), and the bytes each file costs to
// sniff and to fingerprint; the cost of the report's fingerprint at 1,000
// and 20,000 entries. Prints figures; asserts nothing.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/base/inventory-report.h"
#include "engine/media/folder-ingest.h"
#include "tests/support/temp-folder.h"

namespace fs = std::filesystem;
using namespace corvanite::folder_ingest;

namespace {

// Generates a folder of small media and side files, then measures how fast it can be inventoried.
// The tree is walked, classified, sorted and deduplicated once for each worker count. A separate
// pass over a new walk adds up the bytes that sniffing and fingerprinting read per file. Last,
// classified entries are put into reports of two sizes to time the report fingerprint. The tree
// stays unchanged after generation, so all the passes see the same files.
void writeFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Reads the whole file into memory; one that cannot be opened gives an empty string.
std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

int main() {
  const corvanite::testing::TempFolder temp;
  const fs::path& dir = temp.path();
  const fs::path root = dir / "Shoot";
  const fs::path seed = dir / "seed.wav";
  // Half a second of noise is encoded once and serves as the base of every recording, so ffmpeg
  // runs a single time here.
  if (std::system(("ffmpeg -v error -y -f lavfi -i anoisesrc=d=0.5:r=48000 '" + seed.string() + "'").c_str()) != 0) {
    std::fprintf(stderr, "ffmpeg failed\n");
    return 1;
  }
  const std::string wav = readAll(seed);
  // 1,000 files: 800 recordings (each a distinct byte inside), 100 side
  // files, 100 stills named like clips.
  for (int i = 0; i < 1000; ++i) {
    // Integer division puts 100 files in each of ten folders, Card 0 to Card 9. Within every ten
    // files, the last digit 8 makes a side file, 9 a still and the other eight recordings.
    const std::string folder = "Card " + std::to_string(i / 100) + "/";
    if (i % 10 == 8) {
      writeFile(root / (folder + "C" + std::to_string(i) + ".XML"), "<xml/>");
    } else if (i % 10 == 9) {
      writeFile(root / (folder + "C" + std::to_string(i) + ".MOV"), std::string("\xFF\xD8\xFF\xE0", 4) + std::string(4000, 'j'));
    } else {
      std::string bytes = wav;
      // Flips the lowest bit of one byte counted back from the end: the last byte for file 0, the
      // 21st from the end for file 20. Each recording changes a different position, so no two have
      // equal contents, and the header at the front stays intact.
      bytes[bytes.size() - 1 - static_cast<std::size_t>(i % 1000)] ^= 1;
      writeFile(root / (folder + "ZOOM" + std::to_string(i) + ".WAV"), bytes);
    }
  }
  // A few large files show that the reads stay bounded whatever the size.
  writeFile(root / "Big/BIG1.WAV", wav + std::string(50 * 1024 * 1024, '\0'));

  for (int workers : {2, 8}) {
    const auto t0 = std::chrono::steady_clock::now();
    const WalkResult walk = listTree(root);
    const auto t1 = std::chrono::steady_clock::now();
    // Fresh for each worker count, so the sums of one run do not leak into the next.
    Timings timings;
    auto entries = classifyRecords(walk.records, InspectOptions{}, workers, timings);
    const auto t2 = std::chrono::steady_clock::now();
    if (!entries) {
      std::fprintf(stderr, "classify failed: %s\n", entries.failure().code.c_str());
      return 1;
    }
    sortNatural(*entries);
    deduplicate(*entries);
    // Sorting and deduplication fall between t2 and t3, so the total exceeds walk plus classify,
    // and files/s is worked out from that total.
    const auto t3 = std::chrono::steady_clock::now();
    const double walkMs = std::chrono::duration<double, std::milli>(t1 - t0).count();
    const double classifyMs = std::chrono::duration<double, std::milli>(t2 - t1).count();
    const double totalMs = std::chrono::duration<double, std::milli>(t3 - t0).count();
    const auto included = std::count_if(entries->begin(), entries->end(), [](auto& e) { return e.included(); });
    std::printf("workers=%d files=%zu included=%ld walk=%.1f ms classify=%.1f ms total=%.1f ms  %.0f files/s"
                "  (probe %.0f ms, fingerprint %.1f ms summed)\n",
                workers, walk.records.size(), static_cast<long>(included), walkMs, classifyMs, totalMs,
                1000.0 * static_cast<double>(walk.records.size()) / totalMs, timings.probeMs, timings.fingerprintMs);
  }

  const WalkResult walk = listTree(root);
  std::size_t sniffMax = 0, sniffSum = 0;
  std::uint64_t fpMax = 0, fpSum = 0;
  for (const auto& r : walk.records) {
    const SniffResult s = sniff(r.absolutePath, r.relativePath);
    sniffMax = std::max(sniffMax, s.bytesRead);
    sniffSum += s.bytesRead;
    std::uint64_t read = 0;
    (void)sampleFingerprint(r.absolutePath, r.size, &read);
    // The largest count is kept beside the sum because one big file would hardly move the mean
    // over about 1,000 files. The bounds in the printed text are fixed words and are not compared
    // with these figures.
    fpMax = std::max(fpMax, read);
    fpSum += read;
  }
  const double n = static_cast<double>(walk.records.size());
  std::printf("sniff bytes/file: mean %.0f, max %zu (bound 512)\n", static_cast<double>(sniffSum) / n, sniffMax);
  std::printf("fingerprint bytes/file: mean %.0f, max %llu (bound 131072; largest file %.0f MiB)\n",
              static_cast<double>(fpSum) / n, static_cast<unsigned long long>(fpMax),
              static_cast<double>(fs::file_size(root / "Big/BIG1.WAV")) / 1048576.0);

  // The report's fingerprint, which every sync and export computes once: a
  // report of these entries, then one of 20,000 (a large day across cards).
  Timings unused;
  auto entries = classifyRecords(walk.records, InspectOptions{}, 8, unused);
  if (entries) {
    for (const std::size_t count : {entries->size(), std::size_t{20000}}) {
      corvanite::Json report{{"schema", "corvanite-sync-folder-inventory"}, {"root", root.string()},
                             {"entries", corvanite::Json::array()}};
      // The larger report repeats the classified entries in a cycle: with 1,001 of them, index
      // 1001 is entry 0 again.
      for (std::size_t i = 0; i < count; ++i) report["entries"].push_back(toJson((*entries)[i % entries->size()]));
      // The clock starts after the report is built, and the text size is worked out after it
      // stops, so only the fingerprint is timed.
      const auto t0 = std::chrono::steady_clock::now();
      const std::string fingerprint = reportFingerprint(report);
      const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
      std::printf("report fingerprint: %zu entries, %.1f MB of report text, %.1f ms (%s...)\n", count,
                  static_cast<double>(corvanite::toJsonText(report).size()) / 1e6, ms, fingerprint.substr(0, 15).c_str());
    }
  }
  fs::remove_all(dir);
  return 0;
}
