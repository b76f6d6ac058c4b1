// Engine runs kept as files, so the steps of one CTest fixture chain (each
// step its own process, picked with --gtest_filter) hand their runs on.
#pragma once

#include <filesystem>
#include <optional>
#include <stdlib.h>
#include <string>

#include "engine/base/atomic-file.h"
#include "engine/base/json-writer.h"
#include "tests/support/engine-run.h"
#include "tests/support/test-media.h"

namespace corvanite::testing {

// The folder a chain's steps share (`CORVANITE_STEP_FOLDER`), or empty.
inline std::filesystem::path stepFolder() {
  const char* folder = std::getenv("CORVANITE_STEP_FOLDER");
  return folder ? std::filesystem::path(folder) : std::filesystem::path();
}

inline void storeRun(const std::filesystem::path& file, const EngineRun& run) {
  Json lines = Json::array();
  for (const auto& line : run.lines) lines.push_back(line);
  std::filesystem::create_directories(file.parent_path());
  writeText(file, toJsonText(Json{{"exitCode", run.exitCode}, {"err", run.err}, {"timedOut", run.timedOut},
                                  {"lines", lines}}));
}

// The run an earlier step stored, or nothing when that step did not get there.
inline std::optional<EngineRun> loadRun(const std::filesystem::path& file) {
  const auto text = readFileText(file);
  if (!text) return std::nullopt;
  const Json stored = parseJson(*text);
  EngineRun run;
  run.exitCode = stored["exitCode"].get<int>();
  run.err = stored["err"].get<std::string>();
  run.timedOut = stored["timedOut"].get<bool>();
  for (const auto& line : stored["lines"]) run.lines.push_back(line);
  return run;
}

}  // namespace corvanite::testing
