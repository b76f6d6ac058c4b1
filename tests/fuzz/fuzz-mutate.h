// Seeded mutation of reader inputs: byte flips, inserts, deletes, splices,
// integer boundary values written over chunk sizes, duplicated or dropped
// RIFF/box chunks, and deep nesting (JSON arrays and objects, XML elements)
// put where a value or an element may start. The same seed always gives the
// same sequence of inputs, on any machine.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace corvanite::fuzz {

// Deep enough to overflow any thread's stack in a recursive reader.
inline constexpr std::size_t kStackDepth = 100000;

class Mutator {
 public:
  // `maxDepth` caps the nesting mutation (kStackDepth: no cap).
  explicit Mutator(std::uint64_t seed, std::size_t maxDepth = kStackDepth) : rng_(seed), maxDepth_(maxDepth) {}

  // One to four stacked mutations of `input`; `pool` gives other inputs to splice from.
  std::string mutate(const std::string& input, const std::vector<std::string>& pool);

  std::uint64_t below(std::uint64_t n);  // uniform in [0, n); 0 when n is 0

 private:
  void mutateOnce(std::string& s, const std::vector<std::string>& pool);
  void writeBoundary(std::string& s);
  void mutateChunk(std::string& s);
  void nest(std::string& s);
  void insertToken(std::string& s);

  std::mt19937_64 rng_;
  std::size_t maxDepth_;
};

// Nesting `depth` levels deep in JSON (`[`...`]` or `{"a":`...`}`) or XML
// (`<a>`...`</a>`), put at `at` (a place where a value or an element may begin).
std::string nested(const std::string& text, std::size_t at, std::size_t depth, char kind);

// The places in `text` where `nested` may put its nesting.
std::vector<std::size_t> nestingPlaces(const std::string& text);

}  // namespace corvanite::fuzz
