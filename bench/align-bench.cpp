// Solver benchmark: candidate generation and the whole solve for generated
// 40- and 240-source shoots. Prints figures; asserts nothing.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>

#include "tests/core/align-synth.h"

using namespace corvanite::align;
using namespace corvanite::align::testing;

namespace {

// Measures how long the aligner takes on generated shoots. Each run flattens its shoots into one
// list of sources, gives the list to a job, steps the job until it is done and only then takes the
// result. Both times count from the same start, so the solve figure includes creating the job.
std::vector<AlignSource> shoots(int count) {
  std::vector<AlignSource> rows;
  unsigned seed = 1;
  for (int shoot = 0; shoot < count; ++shoot) {
    const auto scene = makeScene(240, 1000 + static_cast<unsigned>(shoot));
    rows.push_back(heard("rec" + std::to_string(shoot), scene,
                         Hearing{.startSec = 5, .durationSec = 200, .missProb = 0.15, .extraPerSec = 0.4,
                                 .noise = 0.1, .jitterSec = 0.001, .seed = seed++}));
    // Nine cameras start 20 s apart, from 8 s to 168 s, and run 30, 35 or 40 s in turn. The last
    // spans 168 to 208 s, against 5 to 205 s for the recorder.
    for (int c = 0; c < 9; ++c)
      rows.push_back(heard("cam" + std::to_string(shoot) + "_" + std::to_string(c), scene,
                           Hearing{.startSec = 8 + c * 20.0, .durationSec = 30.0 + c % 3 * 5, .missProb = 0.12,
                                   .extraPerSec = 0.3, .noise = 0.1, .gain = 0.8 + 0.05 * c,
                                   .jitterSec = 0.001, .seed = seed++},
                           "video"));
  }
  return rows;
}

double seconds(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void run(int nShoots) {
  const corvanite::sync::SyncEngine engine;
  auto rows = shoots(nShoots);
  // Must be read before the list is moved into the job.
  const size_t n = rows.size();
  auto t0 = std::chrono::steady_clock::now();
  AlignJob job = createJob(std::move(rows), engine, {});
  const double createSec = seconds(t0);
  const int candidates = job.candidatePairs();
  const std::string mode = job.candidateMode();
  int steps = 0;
  while (!job.done()) {
    job.step();
    ++steps;
  }
  SolveResult r = job.finish();
  const double totalSec = seconds(t0);
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  int joined = 0;
  for (const auto& g : r.groups)
    if (g.size() >= 2) joined += static_cast<int>(g.size());
  std::printf("%zu sources (%s): createJob %.3f s, %d candidates; solve %.3f s, %d steps, %lld correlations, "
              "%d groups, %d of %zu joined, peak RSS %.1f MiB\n",
              n, mode.c_str(), createSec, candidates, totalSec, steps, r.correlations, r.nComponents, joined, n,
              static_cast<double>(ru.ru_maxrss) / 1024.0);
}

}  // namespace

int main() {
  // One recorder and nine cameras per shoot make 40 sources here and 240 below. The smaller run
  // goes first because peak memory never falls within a process.
  run(4);
  run(24);
  return 0;
}
