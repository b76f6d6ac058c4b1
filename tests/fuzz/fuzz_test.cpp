// Every reader of outside bytes against its saved inputs (tests/fuzz/corpus/<reader>),
// then a fixed seed's mutations of them: the same inputs on every run and machine.
// bench/fuzz-bench runs the same readers open-ended.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>

#include "tests/fuzz/fuzz-mutate.h"
#include "tests/fuzz/fuzz-readers.h"
#include "tests/support/temp-folder.h"

namespace corvanite::fuzz {
namespace {

namespace fs = std::filesystem;

constexpr int kMutations = 1500;
// The mutations nest at most this deep; the cases past any stack are the
// DeepNesting tests', each of its own.
constexpr std::size_t kMutationDepth = 5000;

fs::path corpusOf(const std::string& reader) { return fs::path(CORVANITE_FUZZ_CORPUS) / reader; }

std::uint64_t seedOf(const std::string& reader) {
  std::uint64_t h = 1469598103934665603ull;  // FNV-1a: a stable seed per reader
  for (unsigned char c : reader) h = (h ^ c) * 1099511628211ull;
  return h;
}

// Reads one input; an exception that escapes is a fault, and the input is
// kept beside the crash file for the corpus.
void readOne(const Reader& reader, const std::string& bytes, const fs::path& scratch, const std::string& what) {
  setCurrentInput(&bytes);
  try {
    reader.read(bytes, scratch);
  } catch (const std::exception& e) {
    const fs::path kept = fs::path(CORVANITE_FUZZ_CRASH_DIR) / ("throw-" + reader.name);
    std::ofstream(kept, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ADD_FAILURE() << reader.name << " threw on " << what << ": " << e.what() << " (input kept in " << kept << ")";
  }
  setCurrentInput(nullptr);
}

class ReaderFuzz : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    reader_ = readerNamed(GetParam());
    ASSERT_NE(reader_, nullptr);
    inputs_ = corpusInputs(corpusOf(reader_->corpus));
    ASSERT_FALSE(inputs_.empty()) << "no saved inputs in " << corpusOf(reader_->corpus);
    setCrashFile(fs::path(CORVANITE_FUZZ_CRASH_DIR) / ("crash-" + GetParam()));
  }
  fs::path scratch() const { return temp_.path() / "input"; }

  const Reader* reader_ = nullptr;
  std::vector<std::string> inputs_;
  corvanite::testing::TempFolder temp_;
};

TEST_P(ReaderFuzz, ReadsEverySavedInput) {
  for (std::size_t i = 0; i < inputs_.size(); ++i) readOne(*reader_, inputs_[i], scratch(), "saved input " + std::to_string(i));
}

TEST_P(ReaderFuzz, ReadsAFixedSeedsMutations) {
  Mutator mutator(seedOf(GetParam()), kMutationDepth);
  for (int i = 0; i < kMutations && !HasFailure(); ++i) {
    const std::string input = mutator.mutate(inputs_[mutator.below(inputs_.size())], inputs_);
    readOne(*reader_, input, scratch(), "mutation " + std::to_string(i));
  }
}

INSTANTIATE_TEST_SUITE_P(Readers, ReaderFuzz,
                         ::testing::Values("wav-info", "wav-complete", "ixml", "ixml-text", "media-magic", "probe-json",
                                           "job-json", "report-json", "result-json", "xml"),
                         [](const auto& info) {
                           std::string name = info.param;
                           for (char& c : name)
                             if (c == '-') c = '_';
                           return name;
                         });

// Each saved input with a value nested far past any stack at up to `count` of
// its places: refused or read, never a stack overflow.
void readNestedDeep(const std::vector<std::string>& names, const std::vector<char>& kinds, std::size_t count) {
  corvanite::testing::TempFolder temp;
  for (const std::string& name : names) {
    const Reader& reader = *readerNamed(name);
    setCrashFile(fs::path(CORVANITE_FUZZ_CRASH_DIR) / ("crash-deep-" + name));
    for (const std::string& input : corpusInputs(corpusOf(reader.corpus))) {
      const auto places = nestingPlaces(input);
      const std::size_t step = std::max<std::size_t>(1, places.size() / count);
      for (std::size_t i = 0; i < places.size(); i += step)
        for (const char kind : kinds)
          readOne(reader, nested(input, places[i], kStackDepth, kind), temp.path() / "input",
                  "a value nested " + std::to_string(kStackDepth) + " deep at byte " + std::to_string(places[i]));
    }
  }
}

TEST(JsonFuzz, DeepNesting) { readNestedDeep({"job-json", "report-json", "result-json", "probe-json"}, {'[', '{'}, 16); }

// The tolerant reader repairs a deep broken document piece by piece (about a
// second each): a few places.
TEST(XmlFuzz, DeepNesting) { readNestedDeep({"xml", "ixml-text"}, {'<'}, 4); }

}  // namespace
}  // namespace corvanite::fuzz
