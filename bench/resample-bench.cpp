// The tempo resampler alone: output frames per second on one thread and on
// every core but one, for a mono and a stereo recording fed in 16,384-frame
// chunks (what a decoder pipe delivers), and a digest of the output so two
// builds can be compared bit for bit. The processor time beside the wall
// time compares builds on a busy machine.
// Usage: resample-bench [seconds] (default 600, at 48 kHz).
#include <chrono>
#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/hashing.h"
#include "engine/media/audio-correction-resample.h"

namespace {

double secondsSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double processorSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
  using corvanite::audio_correction::TempoResampler;
  const double seconds = argc > 1 ? std::atof(argv[1]) : 600;
  const std::size_t chunk = 16384;
  for (int channels : {1, 2}) {
    const auto frames = static_cast<std::size_t>(seconds * 48000);
    std::vector<float> in(frames * static_cast<std::size_t>(channels));
    std::mt19937 rng(7);
    std::normal_distribution<float> noise(0.0f, 0.2f);
    for (float& v : in) v = noise(rng);
    for (double tempo : {1.00004, 0.99997}) {
      for (unsigned threads : {1u, 0u}) {
        TempoResampler r(channels, tempo, threads);
        std::vector<float> out, part;
        out.reserve(static_cast<std::size_t>(static_cast<double>(in.size()) / tempo) + 64);
        const auto t0 = std::chrono::steady_clock::now();
        const double cpu0 = processorSeconds();
        for (std::size_t at = 0; at < frames; at += chunk) {
          const std::size_t n = std::min(chunk, frames - at);
          part.clear();
          r.push(in.data() + at * static_cast<std::size_t>(channels), n, part);
          out.insert(out.end(), part.begin(), part.end());
        }
        part.clear();
        r.finish(part);
        out.insert(out.end(), part.begin(), part.end());
        const double sec = secondsSince(t0);
        const double cpu = processorSeconds() - cpu0;
        corvanite::Sha256 hash;
        hash.update(std::string_view(reinterpret_cast<const char*>(out.data()), out.size() * sizeof(float)));
        std::printf("%d ch, tempo %.5f, %s: %.2f s, %.1f M frames/s, %.2f s of processor, sha256 %.16s\n",
                    channels, tempo, threads == 1 ? "1 thread " : "all cores", sec,
                    static_cast<double>(frames) / sec / 1e6, cpu, hash.finalHex().c_str());
      }
    }
  }
  return 0;
}
