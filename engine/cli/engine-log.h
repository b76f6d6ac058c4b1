// The engine log: "engine.log" in the runtimes folder's `logs`, one JSON
// object per line, each beginning with `at` (UTC, ISO-8601 with
// milliseconds and "Z") and `command`, then the record's own fields.
// Best effort: a log that cannot be written is ignored, silently.
#pragma once

#include <filesystem>
#include <string>

#include "engine/base/json-writer.h"

namespace corvanite {

// `fields` is an object whose keys follow `at` and `command` in order.
void appendEngineLog(const std::filesystem::path& runtimesRoot, const std::string& command, const Json& fields);

// Current time as "2026-12-14T15:51:03.123Z".
std::string isoTimeNow();

}  // namespace corvanite
