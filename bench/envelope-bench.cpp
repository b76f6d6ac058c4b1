// envelope-bench: decode throughput of the envelope chain and the memory it
// holds. Generates its media into a private temporary folder:
//   a 10-minute AAC camera file (picture + stereo AAC),
//   a 1-hour 24-bit stereo WAV at 48 kHz,
//   a 4-hour mono WAV (memory check).
// Prints real-time multiples per process and for the pool, and the peak
// resident memory of this process (VmHWM) after each decode. Asserts nothing.
//
//   envelope-bench [--quick]   (--quick: 2-minute camera, 10-minute WAV, 40-minute long file)
#include <chrono>
#include <cstdio>
#include <fstream>
#include <stdlib.h>
#include <string>
#include <vector>

#include "bench/bench-support.h"
#include "engine/base/process-runner.h"
#include "engine/media/envelope-batch.h"
#include "engine/media/envelope-reader.h"

namespace fs = std::filesystem;
namespace env = corvanite::envelope;
using Clock = std::chrono::steady_clock;

using corvanite::bench::secondsSince;
using corvanite::bench::vmHwmKb;

namespace {

bool tool(std::vector<std::string> argv) {
  corvanite::ProcessRequest r;
  r.argv = std::move(argv);
  const auto result = corvanite::systemProcessRunner().run(r);
  if (!result.succeeded()) std::fprintf(stderr, "%s failed: %s\n", r.argv[0].c_str(), result.err.c_str());
  return result.succeeded();
}

void decodeOne(env::Envelope& e, const fs::path& path, const char* label) {
  const env::ProbeInfo info = e.probe(path);
  env::MediaInfo media;
  media.channels = info.channels;
  const auto start = Clock::now();
  const auto d = e.buildEnvelope(path, env::EnvelopeSettings{}, nullptr, media);
  const double wall = secondsSince(start);
  std::printf("%-28s %8.0f s of sound  %7.2f s wall  %7.1fx real time  %zu values  VmHWM %ld kB%s\n",
              label, info.durationSec, wall, info.durationSec / wall, d.envDb.size(), vmHwmKb(),
              d.ok ? "" : "  FAILED");
}

}  // namespace

int main(int argc, char** argv) {
  const bool quick = argc > 1 && std::string(argv[1]) == "--quick";
  const int cameraSec = quick ? 120 : 600;
  const int wavSec = quick ? 600 : 3600;
  const int longSec = quick ? 2400 : 14400;

  std::string tmpl = (fs::temp_directory_path() / "envelope-bench-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) return 1;
  const fs::path dir = tmpl;
  const fs::path camera = dir / "camera.mp4";
  const fs::path wav = dir / "recorder.wav";
  const fs::path longWav = dir / "long.wav";

  std::printf("generating media in %s ...\n", dir.c_str());
  std::fflush(stdout);
  const bool made =
      tool({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
            "color=c=gray:s=320x180:r=25:d=" + std::to_string(cameraSec), "-f", "lavfi", "-i",
            "anoisesrc=c=pink:a=0.2:r=48000:d=" + std::to_string(cameraSec) + ",pan=stereo|c0=c0|c1=c0",
            "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", "-b:a", "160k", "-shortest",
            camera.string()}) &&
      tool({"sox", "-n", "-r", "48000", "-c", "2", "-b", "24", wav.string(), "synth",
            std::to_string(wavSec), "pinknoise", "vol", "0.3"}) &&
      tool({"sox", "-n", "-r", "8000", "-c", "1", "-b", "16", longWav.string(), "synth",
            std::to_string(longSec), "pinknoise", "vol", "0.3"});
  if (!made) return 1;

  std::printf("VmHWM before decoding: %ld kB\n", vmHwmKb());
  env::Envelope e;
  decodeOne(e, camera, "AAC camera (one process)");
  decodeOne(e, wav, "24-bit WAV (one process)");
  decodeOne(e, longWav, "long WAV (memory check)");

  // The pool: four copies of each file through analyseAll with a fresh cache.
  for (const auto& [path, label] : {std::pair{camera, "AAC camera x4 (pool)"},
                                    std::pair{wav, "24-bit WAV x4 (pool)"}}) {
    std::vector<env::AnalysisFile> files;
    for (int i = 0; i < 4; ++i) {
      const fs::path copy = dir / ("copy" + std::to_string(i) + path.extension().string());
      fs::remove(copy);
      fs::create_hard_link(path, copy);
      files.push_back({"s" + std::to_string(i), copy.filename().string(), copy.string(), "audio", {}});
    }
    env::AnalysisConfig config;
    env::AnalyseOptions options;
    options.cacheFolder = dir / ("cache-" + path.stem().string());
    env::Envelope pooled;
    options.envelope = &pooled;
    const auto start = Clock::now();
    const auto rows = env::analyseAll(files, config, {}, {}, options);
    const double wall = secondsSince(start);
    double sound = 0;
    for (const auto& row : rows) sound += row.ok ? row.durationSec : 0;
    std::printf("%-28s %8.0f s of sound  %7.2f s wall  %7.1fx real time  pool %d\n", label, sound,
                wall, sound / wall, env::decodePoolSize(config.maxParallelDecodes));
    for (const auto& f : files) fs::remove(f.path);
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
