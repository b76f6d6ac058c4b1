// waveform-bench: the lane picture of a 1-hour WAV (48 kHz, 24-bit stereo),
// cold (one ffmpeg decode) and cached (this process's memory, then the disk
// entry as a new engine run reads it). Generates its media into a private
// temporary folder and removes it. Prints times, the entry size and the peak
// resident memory (VmHWM). Asserts nothing.
//
//   waveform-bench [--quick]   (--quick: a 10-minute WAV)
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdlib.h>
#include <string>
#include <vector>

#include "bench/bench-support.h"
#include "engine/base/process-runner.h"
#include "engine/timeline/timeline-waveform.h"

namespace fs = std::filesystem;
namespace wf = corvanite::waveform;
using Clock = std::chrono::steady_clock;

using corvanite::bench::secondsSince;
using corvanite::bench::vmHwmKb;

int main(int argc, char** argv) {
  const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
  const int durationSec = quick ? 600 : 3600;
  std::string tmpl = (fs::temp_directory_path() / "waveform-bench-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) return 1;
  const fs::path dir = tmpl;
  const fs::path media = dir / "long.wav";

  auto start = Clock::now();
  corvanite::ProcessRequest make;
  make.argv = {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
               "anoisesrc=c=pink:r=48000:a=0.3:d=" + std::to_string(durationSec), "-af",
               "volume='0.2+0.8*abs(sin(t/7))':eval=frame", "-ac", "2", "-c:a", "pcm_s24le", media.string()};
  if (!corvanite::systemProcessRunner().run(make).succeeded()) {
    std::fprintf(stderr, "could not generate the WAV\n");
    fs::remove_all(dir);
    return 1;
  }
  std::printf("media: %d s, 48 kHz 24-bit stereo WAV, %.0f MB, generated in %.1f s\n", durationSec,
              fs::file_size(media) / 1e6, secondsSince(start));

  const fs::path cache = dir / "app" / "waves";
  {
    wf::WaveformDrawer drawer;
    drawer.setCacheDir(cache);
    start = Clock::now();
    auto cold = drawer.realPeaks("ffmpeg", media, 2048, std::nullopt);
    const double coldSec = secondsSince(start);
    std::printf("cold (decode + entry write): %.2f s, %.0fx real time, %zu buckets, VmHWM %ld kB\n", coldSec,
                durationSec / coldSec, cold ? cold->max.size() : 0, vmHwmKb());

    start = Clock::now();
    auto warm = drawer.realPeaks("ffmpeg", media, 2048, std::nullopt);
    std::printf("cached in this process (memory): %.3f s\n", secondsSince(start));
  }
  std::uintmax_t entryBytes = 0;
  for (const auto& e : fs::directory_iterator(cache)) entryBytes += e.file_size();
  std::printf("cache entry: %.2f MB\n", entryBytes / 1e6);

  wf::WaveformDrawer fresh;
  fresh.setCacheDir(cache);
  start = Clock::now();
  auto disk = fresh.realPeaks("ffmpeg", media, 2048, std::nullopt);
  std::printf("cached on disk (new run: read + parse + bucket): %.3f s, %zu buckets, VmHWM %ld kB\n",
              secondsSince(start), disk ? disk->max.size() : 0, vmHwmKb());

  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
