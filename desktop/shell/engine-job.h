// The job file of one engine run: which run ids may name it, and its text.
//
// `isValidRunId`: [A-Za-z0-9._-]{1,128}, not starting with "." (the id names
// a file in the jobs folder, so nothing else may reach the file system).
// `completeJob` parses the window's job text and, for an object, adds the
// keys the shell owns where the job lacks them, in the order runtimesRoot,
// binariesRoot, appVersion; an existing runtimesRoot or appVersion is kept,
// binariesRoot is always the shell's own (whatever the job said). The search
// for the binaries folder runs for every object job and its failure refuses
// the job. `jobFileText` writes
// the job compactly with the members of every object in ascending byte order
// of their keys.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "engine/base/json-writer.h"

namespace corvanite::shell {

bool isValidRunId(std::string_view runId);

struct JobPaths {
  std::string runtimesRoot;
  // Looks for the binaries folder: its path, or a refusal text ("FFMPEG_MISSING").
  std::function<bool(std::string& pathOrError)> findBinariesRoot;
  std::string appVersion;
};

struct CompletedJob {
  Json job;
  std::string error;  // non-empty: refused with this text
};

CompletedJob completeJob(const std::string& jobText, const JobPaths& paths);

// Every object's members sorted by key bytes, at every depth.
Json sortKeysDeep(const Json& value);

std::string jobFileText(const Json& job);

}  // namespace corvanite::shell
