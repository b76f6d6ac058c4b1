// Portable copies of the clock-corrected recordings an export plays.
//
// `materialize` copies every corrected recording that a plan row plays (its
// `correctedMediaPath` equals its `mediaPath`) into "<export name>_media"
// beside the export file, as "<name>-<key><ext>" where the key is the first 16
// hex digits of SHA-256("<path>|<size>|<mtimeMs>"), and returns new records
// pointing at the copies: the plan rows, and the inventory entries those rows
// name (absolutePath and durationSec). The inputs are never changed; original
// media are never copied or touched.
//
// Each recording is copied at most once per call, and not at all when a file
// of the copy's name and size is already there. A copy is written under
// "<copy>.<pid>.part" (created exclusively, links not followed), flushed and
// renamed into place; it is removed on every failure. A copy is a reflink
// where the file system has them, else the kernel's copy, else a buffer at a
// time; never a hard link (an edit of the exported file in place would reach
// the engine's own copy). The copies of one call are made side by side.
//
// `onMade` hears of every file and folder the call creates, as it does.
//
// Fails with the system's code ("ENOENT", "ENOSPC", "EACCES") when a
// recording cannot be read, the folder cannot be made or a copy fails.
#pragma once

#include <filesystem>
#include <functional>

#include "engine/base/failure.h"
#include "engine/base/inventory-report.h"
#include "engine/base/json-writer.h"
#include "engine/timeline/completed-plan.h"

namespace corvanite::materialize {

struct Materialized {
  folder_ingest::InventoryReport report;  // the inventory with the named entries replaced
  timeline::CompletedResult completed;    // the edited result with the new plan rows
};

// `report`: the inventory; `completed`: the edited result;
// `outPath`: the export file.
using MadeFn = std::function<void(const std::filesystem::path&)>;
Expected<Materialized> materialize(const folder_ingest::InventoryReport& report,
                                   const timeline::CompletedResult& completed,
                                   const std::filesystem::path& outPath, const MadeFn& onMade = {});

}  // namespace corvanite::materialize
