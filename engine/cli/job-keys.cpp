#include "engine/cli/job-keys.h"

namespace corvanite::cli {
namespace {

enum class Kind { Text, TextList, Object, Sources };

struct KeyType {
  const char* key;
  Kind kind;
};

constexpr KeyType kKeys[] = {
    {"runtimesRoot", Kind::Text},      {"binariesRoot", Kind::Text}, {"appVersion", Kind::Text},
    {"roots", Kind::TextList},         {"reportPath", Kind::Text},   {"clipOrder", Kind::Text},
    {"removedSourcePaths", Kind::TextList}, {"jobId", Kind::Text},   {"cfg", Kind::Object},
    {"resultPath", Kind::Text},        {"target", Kind::Text},       {"outPath", Kind::Text},
    {"options", Kind::Object},         {"sources", Kind::Sources},
};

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

}  // namespace

std::optional<std::string> checkJobKeys(const Json& job) {
  for (const KeyType& entry : kKeys) {
    auto it = job.find(entry.key);
    if (it == job.end() || it->is_null()) continue;
    const std::string key = entry.key;
    switch (entry.kind) {
      case Kind::Text:
        if (!it->is_string()) return key + " must be text";
        break;
      case Kind::TextList:
        if (auto problem = textListProblem(key, *it)) return problem;
        break;
      case Kind::Object:
        if (!it->is_object()) return key + " must be an object";
        break;
      case Kind::Sources:
        if (auto problem = sourcesProblem(*it)) return problem;
        break;
    }
  }
  return std::nullopt;
}

}  // namespace corvanite::cli
