// Synthetic onset material with a known truth: a scene of non-periodic
// events that several sources hear from their own start, with their own
// misses, extra sounds, noise and clock rate.
#pragma once

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "engine/core/align.h"

namespace corvanite::align::testing {

struct Scene {
  std::vector<double> eventSec;
  std::vector<double> amp;
};

// Phrases of events (random gaps, at least 80 ms apart) between pauses, as
// speech and action come: slow structure as well as sharp onsets.
inline Scene makeScene(double lengthSec, unsigned seed, double meanGapSec = 0.25) {
  std::mt19937 rng(seed);
  std::exponential_distribution<double> gap(1.0 / meanGapSec);
  std::uniform_real_distribution<double> amp(1.0, 3.0);
  std::uniform_real_distribution<double> phrase(0.5, 3.5), pause(0.3, 2.5);
  Scene s;
  double t = 0.2;
  while (t < lengthSec) {
    const double end = t + phrase(rng);
    for (t += gap(rng) * 0.5; t < end && t < lengthSec; t += 0.08 + gap(rng)) {
      s.eventSec.push_back(t);
      s.amp.push_back(amp(rng));
    }
    t = end + pause(rng);
  }
  return s;
}

struct Hearing {
  double startSec = 0;       // scene time of the source's first step
  double durationSec = 60;
  double missProb = 0.1;     // events this source did not hear
  double extraPerSec = 0.3;  // sounds of its own
  double noise = 0.05;
  double ppm = 0;            // its clock runs this much fast
  double gain = 1;           // scale of heard events (before z-scoring)
  double jitterSec = 0;      // timing noise of each heard event
  double fixedAmp = 0;       // when set, every heard event has this height
  bool normalise = true;
  unsigned seed = 1;
};

// Onset envelope at 100 per second.
inline std::vector<float> hear(const Scene& scene, const Hearing& h) {
  const double rate = 100;
  const auto n = static_cast<size_t>(std::llround(h.durationSec * rate));
  std::vector<double> x(n, 0.0);
  std::mt19937 rng(h.seed);
  std::uniform_real_distribution<double> u(0, 1);
  std::normal_distribution<double> g(0, 1);
  auto put = [&](double localSec, double a) {
    const double k = localSec * rate;
    const auto k0 = static_cast<long long>(std::floor(k));
    if (k0 < 0 || k0 + 1 >= static_cast<long long>(n)) return;
    const double f = k - static_cast<double>(k0);
    x[static_cast<size_t>(k0)] += a * (1 - f);
    x[static_cast<size_t>(k0) + 1] += a * f;
  };
  for (size_t e = 0; e < scene.eventSec.size(); ++e) {
    const double local = (scene.eventSec[e] - h.startSec) * (1 + h.ppm * 1e-6);
    if (local < 0 || local >= h.durationSec) continue;
    if (u(rng) < h.missProb) continue;
    const double a = h.fixedAmp > 0 ? h.fixedAmp : scene.amp[e] * h.gain * (0.7 + 0.6 * u(rng));
    put(local + h.jitterSec * g(rng), a);
  }
  const int extras = static_cast<int>(h.extraPerSec * h.durationSec);
  for (int k = 0; k < extras; ++k) put(u(rng) * h.durationSec, 1.0 + 2.0 * u(rng));
  for (auto& v : x) v = std::max(0.0, v + h.noise * g(rng));
  std::vector<float> out(n);
  if (!h.normalise) {
    for (size_t k = 0; k < n; ++k) out[k] = static_cast<float>(x[k]);
    return out;
  }
  double mean = 0, sq = 0;
  for (double v : x) mean += v;
  mean /= std::max<size_t>(1, n);
  for (double v : x) sq += (v - mean) * (v - mean);
  double sd = std::sqrt(sq / std::max<size_t>(1, n));
  if (sd == 0) sd = 1;
  for (size_t k = 0; k < n; ++k) out[k] = static_cast<float>((x[k] - mean) / sd);
  return out;
}

inline AlignSource source(std::string id, std::vector<float> onset, std::string kind = "audio") {
  AlignSource s;
  s.id = std::move(id);
  s.kind = std::move(kind);
  s.rate = 100;
  s.durationSec = static_cast<double>(onset.size()) / 100.0;
  s.onset = std::move(onset);
  return s;
}

inline AlignSource heard(std::string id, const Scene& scene, const Hearing& h, std::string kind = "audio") {
  return source(std::move(id), hear(scene, h), std::move(kind));
}

// Runs a job to the end.
inline SolveResult solve(std::vector<AlignSource> rows, AlignConfig cfg = {}) {
  static const sync::SyncEngine engine;
  AlignJob job = createJob(std::move(rows), engine, std::move(cfg));
  int guard = 0;
  while (!job.done() && guard++ < 100000) job.step();
  return job.finish();
}

inline const Edge* linkBetween(const SolveResult& r, const std::string& a, const std::string& b) {
  for (const auto& e : r.links)
    if ((e.i == a && e.j == b) || (e.i == b && e.j == a)) return &e;
  return nullptr;
}

}  // namespace corvanite::align::testing
