// Open-ended fuzzing of the engine's readers of outside bytes (the readers
// and mutations of tests/fuzz): each reader for a time, from its saved inputs
// and a seed. Prints the inputs tried per reader; a crash leaves its input in
// the crash folder (crash-<reader>) and ends the program, an escaping
// exception is kept (throw-<reader>-<n>) and counted. Line coverage per
// reader: bench/fuzz-coverage.sh.
//   fuzz-bench [--seconds S] [--seed N] [--reader NAME] [--corpus DIR] [--crashes DIR] [--max-depth D]
// --max-depth caps the nesting mutation (default: past any stack).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench-support.h"
#include "tests/fuzz/fuzz-mutate.h"
#include "tests/fuzz/fuzz-readers.h"

namespace fs = std::filesystem;
using namespace corvanite;

int main(int argc, char** argv) {
  double seconds = 10;
  std::uint64_t seed = 1;
  std::string only;
  fs::path corpus = CORVANITE_FUZZ_CORPUS;
  fs::path crashes = fs::current_path();
  std::size_t maxDepth = fuzz::kStackDepth;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--seconds") seconds = std::atof(argv[i + 1]);
    else if (flag == "--seed") seed = std::strtoull(argv[i + 1], nullptr, 10);
    else if (flag == "--reader") only = argv[i + 1];
    else if (flag == "--corpus") corpus = argv[i + 1];
    else if (flag == "--crashes") crashes = argv[i + 1];
    else if (flag == "--max-depth") maxDepth = std::strtoull(argv[i + 1], nullptr, 10);
    else {
      std::fprintf(stderr, "unknown flag %s\n", flag.c_str());
      return 2;
    }
  }
  char tmpl[] = "/tmp/fuzz-bench-XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  const fs::path scratch = fs::path(tmpl) / "input";
  std::printf("%-14s %10s %10s %8s\n", "reader", "inputs", "inputs/s", "throws");
  int failed = 0;
  for (const fuzz::Reader& reader : fuzz::readers()) {
    if (!only.empty() && reader.name != only) continue;
    const auto inputs = fuzz::corpusInputs(corpus / reader.corpus);
    if (inputs.empty()) continue;
    fuzz::setCrashFile(crashes / ("crash-" + reader.name));
    fuzz::Mutator mutator(seed, maxDepth);
    long tried = 0, throws = 0;
    const auto start = bench::Clock::now();
    while (bench::secondsSince(start) < seconds) {
      const std::string input = mutator.mutate(inputs[mutator.below(inputs.size())], inputs);
      fuzz::setCurrentInput(&input);
      try {
        reader.read(input, scratch);
      } catch (const std::exception& e) {
        const fs::path kept = crashes / ("throw-" + reader.name + "-" + std::to_string(throws++));
        std::ofstream(kept, std::ios::binary).write(input.data(), static_cast<std::streamsize>(input.size()));
        std::fprintf(stderr, "%s threw: %s (kept in %s)\n", reader.name.c_str(), e.what(), kept.c_str());
      }
      ++tried;
    }
    fuzz::setCurrentInput(nullptr);
    std::printf("%-14s %10ld %10.0f %8ld\n", reader.name.c_str(), tried, tried / bench::secondsSince(start), throws);
    std::fflush(stdout);
    if (throws) ++failed;
  }
  fs::remove_all(tmpl);
  return failed ? 1 : 0;
}
