/*
 * Turns the job text of one engine run into the text of its job file. completeJob parses the text
 * and fills in the shell's keys, and jobFileText then sorts and serializes the result. They share
 * no state, so a caller has to look at the error field between the two calls.
 */
#include "desktop/shell/engine-job.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace corvanite::shell {

bool isValidRunId(std::string_view runId) {
  if (runId.empty() || runId.size() > 128 || runId.front() == '.') return false;
  return std::all_of(runId.begin(), runId.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           c == '.' || c == '_' || c == '-';
  });
}

CompletedJob completeJob(const std::string& jobText, const JobPaths& paths) {
  CompletedJob out;
  try {
    out.job = parseJson(jobText);
  } catch (const std::exception& e) {
    out.error = e.what();
    return out;
  }
  // Valid JSON that is not an object, such as [1], goes through unchanged with an empty error, and
  // the binaries search is not run.
  if (!out.job.is_object()) return out;
  if (!out.job.contains("runtimesRoot")) out.job["runtimesRoot"] = paths.runtimesRoot;
  std::string binaries;
  if (!paths.findBinariesRoot || !paths.findBinariesRoot(binaries)) {
    out.error = binaries.empty() ? "FFMPEG_MISSING" : binaries;
    return out;
  }
  // The shell's own tools only: a page must not point the engine at programs of its choosing.
  out.job["binariesRoot"] = binaries;
  if (!out.job.contains("appVersion")) out.job["appVersion"] = paths.appVersion;
  return out;
}

Json sortKeysDeep(const Json& value) {
  if (value.is_array()) {
    Json out = Json::array();
    for (const Json& item : value) out.push_back(sortKeysDeep(item));
    return out;
  }
  if (!value.is_object()) return value;
  // Pointers to the members spare a copy of each subtree while sorting; they stay valid because
  // value is not changed here.
  std::vector<std::pair<std::string, const Json*>> members;
  for (auto it = value.begin(); it != value.end(); ++it) members.emplace_back(it.key(), &it.value());
  std::sort(members.begin(), members.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  Json out = Json::object();
  for (const auto& [key, item] : members) out[key] = sortKeysDeep(*item);
  return out;
}

std::string jobFileText(const Json& job) { return toJsonText(sortKeysDeep(job)); }

}  // namespace corvanite::shell
