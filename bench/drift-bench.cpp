// Tempo copy of a one-hour stereo 48 kHz recording: time and peak memory
// (ffmpeg decodes, the engine resamples over its cores and writes the copy,
// then probes and checks it). Then a pure-delay copy with its
// sample-for-sample proof (two streamed digests).
// Usage: drift-bench [seconds] (default 3600), or drift-bench --file <recording>
// [tempo] to time one tempo copy of a real recording (default tempo 1.00004).
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/bench-support.h"
#include "engine/media/audio-correction.h"
#include "engine/media/audio-correction-media.h"
#include "tests/support/temp-folder.h"
#include "tests/support/shell-quote.h"

using corvanite::bench::secondsSince;
using corvanite::bench::vmHwmKb;

namespace {

// Times corrected copies of a recording made through correctOne, either from a file named on the
// command line or from generated noise. Both paths make a tempo copy and then repeat the identical
// order to see whether it comes back as cached. The generated path goes on to a copy that is only
// delayed. Every call shares one temporary folder as its runtimes root, so the repeat has to
// follow the first copy.
corvanite::audio_correction::CorrectionOptions benchOptions(const std::filesystem::path& dir) {
  corvanite::audio_correction::CorrectionOptions options;
  options.ffmpeg = "ffmpeg";
  options.ffprobe = "ffprobe";
  options.runtimesRoot = dir / "runtimes";
  options.fps = 25;
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  using namespace corvanite::audio_correction;
  const corvanite::testing::TempFolder temp;
  const fs::path& dir = temp.path();
  // This branch returns by itself, so no noise is generated when a recording is given.
  if (argc > 2 && std::string(argv[1]) == "--file") {
    const fs::path file = fs::absolute(argv[2]);
    const double tempo = argc > 3 ? std::atof(argv[3]) : 1.00004;
    CorrectionSource source{"s1", file.filename().string(), "audio", file, std::nullopt};
    const CorrectionOptions options = benchOptions(dir);
    auto probed = probe(Tools{"ffmpeg", "ffprobe", nullptr}, file, 0);
    if (!probed) return 1;
    // The length is the source's divided by the tempo: at 1.00004, 3600 s becomes about 3599.856
    // s, or 0.144 s less.
    const TempoOrder order{"s1", tempo, 0, probed->durationSec / tempo};
    auto t0 = std::chrono::steady_clock::now();
    auto made = correctOne(source, order, options);
    if (!made.ok()) {
      std::printf("tempo copy failed: %s %s\n", made.failure().code.c_str(), made.failure().detail.c_str());
      return 1;
    }
    const double makeSec = secondsSince(t0);
    std::printf("%s: %.0f s, %d channels at %.0f Hz; tempo copy + check %.2f s (%.0fx real time), VmHWM %ld kB\n",
                file.filename().c_str(), probed->durationSec, probed->channels, probed->sampleRate, makeSec,
                probed->durationSec / makeSec, vmHwmKb());
    t0 = std::chrono::steady_clock::now();
    auto reused = correctOne(source, order, options);
    // The ok() test comes first so that a failed repeat prints cached=0 instead of reading a
    // result that does not exist.
    std::printf("reuse: %.2f s cached=%d\n", secondsSince(t0), reused.ok() && reused->cached);
    return 0;
  }
  const double seconds = argc > 1 ? std::atof(argv[1]) : 3600;
  const fs::path src = dir / "recorder.wav";
  // The fixed noise seed asks for the same sound on each run, and the path is shell-quoted because
  // the command goes through a shell. At the default length the samples alone take 3600 x 48000 x
  // 2 channels x 3 bytes, about 1036.8 MB.
  const std::string gen = "ffmpeg -nostdin -v error -y -f lavfi -i \"anoisesrc=color=pink:amplitude=0.3:seed=5:"
                          "sample_rate=48000:duration=" + std::to_string(seconds) +
                          "\" -ac 2 -c:a pcm_s24le " + corvanite::testing::shellQuoted(src);
  if (std::system(gen.c_str()) != 0) return 1;
  std::printf("source: %.0f s stereo 48 kHz 24-bit, %.1f MB\n", seconds, fs::file_size(src) / 1e6);

  CorrectionSource source{"s1", "recorder.wav", "audio", src, std::nullopt};
  const CorrectionOptions options = benchOptions(dir);
  const double tempo = 1.00004;
  const TempoOrder order{"s1", tempo, 0, seconds / tempo};

  auto t0 = std::chrono::steady_clock::now();
  auto made = correctOne(source, order, options);
  const double makeSec = secondsSince(t0);
  if (!made.ok()) {
    std::printf("tempo copy failed: %s %s\n", made.failure().code.c_str(), made.failure().detail.c_str());
    return 1;
  }
  std::printf("tempo copy + check: %.2f s (%.0fx real time), copy %.3f s, VmHWM %ld kB\n", makeSec, seconds / makeSec,
              made->durationSec, vmHwmKb());
  // Source, order and options are the same objects as in the first call, so the two times compare
  // like with like.
  t0 = std::chrono::steady_clock::now();
  auto reused = correctOne(source, order, options);
  std::printf("reuse: %.2f s cached=%d\n", secondsSince(t0), reused.ok() && reused->cached);

  // Tempo 1 leaves the speed alone. The 0.0125 s delay is exactly 600 samples at 48 kHz, and the
  // length grows by the same amount, to 3600.0125 s by default.
  const TempoOrder phase{"s1", 1, 0.0125, seconds + 0.0125};
  t0 = std::chrono::steady_clock::now();
  auto delayed = correctOne(source, phase, options);
  if (!delayed.ok()) {
    std::printf("delay copy failed: %s %s\n", delayed.failure().code.c_str(), delayed.failure().detail.c_str());
    return 1;
  }
  // The proof is optional in the result; a copy that carries none prints 0 frames.
  std::printf("delay copy + proof: %.2f s, %lld frames proven, VmHWM %ld kB\n", secondsSince(t0),
              delayed->phaseProof ? delayed->phaseProof->sourceSamples : 0LL, vmHwmKb());
  fs::remove_all(dir);
  return 0;
}
