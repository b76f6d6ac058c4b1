/*
 * Checks the value types of a job's known keys against two tables and returns a text for the first
 * problem. checkJobKeys walks the top-level table and then the options table; firstProblem looks
 * each key up and passes its value to problemOf, which picks the test by Kind. Which problem is
 * reported first therefore follows table order, not the order in the job. Values are only read,
 * and no state is kept.
 */
#include "engine/cli/job-keys.h"

#include <cmath>

#include "engine/base/runtimes.h"

namespace corvanite::cli {
namespace {

// Path and AbsolutePath are separate because the second accepts empty text and leaves its other
// rules to runtimes::rootProblem.
enum class Kind { Text, Path, AbsolutePath, TextList, Object, Sources, Boolean, NumberLists, GapSpans };

struct KeyType {
  const char* key;
  Kind kind;
};

// A key missing from this table is not checked at all. Row order decides which of several problems
// is reported.
constexpr KeyType kKeys[] = {
    {"runtimesRoot", Kind::AbsolutePath}, {"binariesRoot", Kind::Path}, {"appVersion", Kind::Text},
    {"roots", Kind::TextList},            {"reportPath", Kind::Path},   {"clipOrder", Kind::Text},
    {"removedSourcePaths", Kind::TextList}, {"jobId", Kind::Text},      {"cfg", Kind::Object},
    {"resultPath", Kind::Path},           {"target", Kind::Text},       {"outPath", Kind::Path},
    {"options", Kind::Object},            {"sources", Kind::Sources},
};

// The export's options: a value of another type would silently fall back to
// the default (a removed clip exported, pieces made when asked not to).
constexpr KeyType kOptionKeys[] = {
    {"sequenceName", Kind::Text},        {"matchingTimecode", Kind::Boolean}, {"includeUnmatched", Kind::Boolean},
    {"removedClipIds", Kind::TextList},  {"removedSourceIds", Kind::TextList}, {"trackOrder", Kind::NumberLists},
    {"collapseGaps", Kind::GapSpans},    {"labelColors", Kind::Object},       {"exactMic", Kind::Boolean},
    {"multicam", Kind::Boolean},
};

// An empty list passes. The index in the message counts from zero: roots given as ["a", 7] yields
// "roots[1] must be text".
std::optional<std::string> textListProblem(const std::string& key, const Json& value) {
  if (!value.is_array()) return key + " must be a list of texts";
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (!value[i].is_string()) return key + "[" + std::to_string(i) + "] must be text";
  }
  return std::nullopt;
}

// Waveform sources: a list of objects. Their fields are the files' own
// business: a file without a usable path is drawn as null, not a failed job.
std::optional<std::string> sourcesProblem(const Json& value) {
  if (!value.is_array()) return std::string("sources must be a list");
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (!value[i].is_object()) return "sources[" + std::to_string(i) + "] must be an object";
  }
  return std::nullopt;
}

// The type is asked before the conversion, so a number written as text, such as "3", is refused
// rather than converted.
bool finiteNumber(const Json& value) { return value.is_number() && std::isfinite(value.get<double>()); }

// {"video": [...], "audio": [...]}: lane indices, each list optional.
std::optional<std::string> numberListsProblem(const std::string& key, const Json& value) {
  if (!value.is_object()) return key + " must be an object";
  for (const char* member : {"video", "audio"}) {
    auto it = value.find(member);
    // A missing or null list is skipped, but the other is still checked. With trackOrder {"video":
    // [0, "1"]} the message is "options.trackOrder.video[1] must be a number". Negative and
    // fractional numbers pass.
    if (it == value.end() || it->is_null()) continue;
    const std::string name = key + "." + member;
    if (!it->is_array()) return name + " must be a list of numbers";
    for (std::size_t i = 0; i < it->size(); ++i) {
      if (!finiteNumber((*it)[i])) return name + "[" + std::to_string(i) + "] must be a number";
    }
  }
  return std::nullopt;
}

// {"maxGapSec", "keepGapSec"}: numbers when given.
std::optional<std::string> gapSpansProblem(const std::string& key, const Json& value) {
  if (!value.is_object()) return key + " must be an object";
  for (const char* member : {"maxGapSec", "keepGapSec"}) {
    auto it = value.find(member);
    // Only the type is tested, so a negative span passes, as does a maxGapSec smaller than
    // keepGapSec.
    if (it != value.end() && !it->is_null() && !finiteNumber(*it)) return key + "." + member + " must be a number";
  }
  return std::nullopt;
}

std::optional<std::string> problemOf(const std::string& key, Kind kind, const Json& value) {
  // Cases that break have accepted the value. A new Kind without a case here would also reach the
  // final return and pass unchecked.
  switch (kind) {
    case Kind::Text:
      if (!value.is_string()) return key + " must be text";
      break;
    case Kind::Path:
    case Kind::AbsolutePath: {
      if (!value.is_string()) return key + " must be text";
      const auto& text = value.get_ref<const std::string&>();
      // Empty falls back to the default folder.
      if (kind == Kind::AbsolutePath) {
        if (text.empty()) break;
        // The returned text is appended after the key and a space, so it has to read as the rest
        // of that sentence. The NUL test further down is not reached for this kind.
        if (auto problem = runtimes::rootProblem(text)) return key + " " + *problem;
        break;
      }
      // A NUL would cut the path short where the system reads it.
      if (text.find('\0') != std::string::npos) return key + " must not hold a NUL character";
      break;
    }
    case Kind::TextList:
      return textListProblem(key, value);
    case Kind::Object:
      if (!value.is_object()) return key + " must be an object";
      break;
    case Kind::Sources:
      return sourcesProblem(value);
    case Kind::Boolean:
      if (!value.is_boolean()) return key + " must be true or false";
      break;
    case Kind::NumberLists:
      return numberListsProblem(key, value);
    case Kind::GapSpans:
      return gapSpansProblem(key, value);
  }
  return std::nullopt;
}

// The prefix serves the messages only; the lookup uses the bare key. The range runs up to but not
// including `end`, which lets both tables share this loop.
std::optional<std::string> firstProblem(const Json& object, const KeyType* begin, const KeyType* end,
                                        const std::string& prefix) {
  for (const KeyType* entry = begin; entry != end; ++entry) {
    auto it = object.find(entry->key);
    if (it == object.end() || it->is_null()) continue;
    if (auto problem = problemOf(prefix + entry->key, entry->kind, *it)) return problem;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> checkJobKeys(const Json& job) {
  if (auto problem = firstProblem(job, std::begin(kKeys), std::end(kKeys), "")) return problem;
  auto options = job.find("options");
  // The first pass has already refused options of another type, so here only a null value fails
  // the object test, and it counts as not given.
  if (options != job.end() && options->is_object()) {
    return firstProblem(*options, std::begin(kOptionKeys), std::end(kOptionKeys), "options.");
  }
  return std::nullopt;
}

}  // namespace corvanite::cli
