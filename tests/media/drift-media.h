// Generated recorder media for the drift tests, with a known truth.
//
// The scene is seeded, non-periodic noise bursts of random length, level and
// colour with random gaps (no rhythm a correlation could alias on). The
// "camera" hears it band-limited with its own hiss; the "recorder" is the
// clean scene resampled so that its clock runs `ppm` fast (its file is
// longer by that factor).
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "engine/base/hashing.h"
#include "tests/support/shell-quote.h"

namespace corvanite::testing {

inline bool runShell(const std::string& command) { return std::system(command.c_str()) == 0; }

inline std::string quoted(const std::filesystem::path& p) { return corvanite::testing::shellQuoted(p); }

// Mono 48 kHz 16-bit WAV of `seconds` of bursts.
inline bool writeBurstScene(const std::filesystem::path& out, double seconds, int seed) {
  std::ostringstream py;
  py << "import numpy as np, wave\n"
     << "rng = np.random.default_rng(" << seed << ")\n"
     << "rate = 48000; n = int(" << seconds << " * rate)\n"
     << "x = np.zeros(n)\n"
     << "t = 0.05\n"
     << "while t < " << seconds << " - 1:\n"
     << "    d = rng.uniform(0.02, 0.4); a = rng.uniform(0.05, 0.6)\n"
     << "    s = int(t * rate); m = min(int(d * rate), n - s)\n"
     << "    b = rng.standard_normal(m) * a * np.exp(-np.arange(m) / (rate * rng.uniform(0.01, 0.2)))\n"
     << "    if rng.random() < 0.5: b = np.convolve(b, np.ones(int(rng.integers(2, 12))) / 6, 'same')\n"
     << "    x[s:s + m] += b\n"
     << "    t += d + rng.exponential(0.35)\n"
     << "x += rng.standard_normal(n) * 0.002\n"
     << "pcm = (np.clip(x, -1, 1) * 20000).astype('<i2')\n"
     << "w = wave.open('" << out.string() << "', 'wb'); w.setnchannels(1); w.setsampwidth(2)\n"
     << "w.setframerate(rate); w.writeframes(pcm.tobytes()); w.close()\n";
  const std::filesystem::path script = out.string() + ".py";
  std::ofstream(script) << py.str();
  const bool ok = runShell("/usr/bin/python3 " + quoted(script));
  std::filesystem::remove(script);
  return ok;
}

// Camera sound: band-limited, with hiss, 16-bit.
inline bool writeCameraVersion(const std::filesystem::path& scene, const std::filesystem::path& out) {
  return runShell("ffmpeg -nostdin -v error -y -i " + quoted(scene) +
                  " -filter_complex \"[0:a]highpass=f=150,lowpass=f=6000,volume=0.8[s];"
                  "anoisesrc=color=pink:amplitude=0.01:sample_rate=48000:seed=7[n];"
                  "[s][n]amix=inputs=2:duration=first:normalize=0\" -c:a pcm_s16le " +
                  quoted(out));
}

// Recorder whose clock runs `ppm` fast: the scene stretched by 1 + ppm / 1e6.
inline bool writeDriftingRecorder(const std::filesystem::path& scene, const std::filesystem::path& out, double ppm) {
  char speed[64];
  std::snprintf(speed, sizeof speed, "%.9f", 1.0 / (1.0 + ppm / 1e6));
  return runShell("sox -q " + quoted(scene) + " -b 16 " + quoted(out) + " speed " + speed + " rate -v 48000");
}

inline std::string fileSha256(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  Sha256 h;
  char buf[1 << 16];
  while (in.read(buf, sizeof buf) || in.gcount() > 0) h.update(buf, static_cast<std::size_t>(in.gcount()));
  return h.finalHex();
}

}  // namespace corvanite::testing
