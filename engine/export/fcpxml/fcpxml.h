// The two FCPXML exports (module `fcpxml`).
//
//   buildFinalCut  FCPXML 1.11 for Final Cut Pro: an event with the synced
//                  project (every device lane a lane of connected clips in
//                  one gap, unsynced clips with the role "Not Synced") and,
//                  when two or more devices are synced, a multicam clip with
//                  one angle per device whose times equal the project's.
//   buildResolve   FCPXML 1.10 for DaVinci Resolve (the writer is
//                  `fcpxml_resolve::build`).
//
// Both builds take the inventory's entries (after the portable copies), the edited
// engine result {plan, report} and the options; they read the media files'
// size and time (asset uids) and test their existence (the media check), and
// write nothing. Refusals are values: `Failure::code` is "NO_PLACEMENTS" or
// a writer code of `fcpxml-resolve.h` (Final Cut checks its rows, rate, size
// and names by the same rules), `Failure::detail` the message ("" for
// NO_PLACEMENTS). Resolve turns a failure without a code into
// "RESOLVE_BUILD_FAILED".
#pragma once

#include <optional>
#include <string>

#include "engine/base/failure.h"
#include "engine/base/json-writer.h"
#include "engine/export/fcpxml/fcpxml-media-check.h"
#include "engine/export/fcpxml/fcpxml-resolve.h"
#include "engine/export/fcpxml/fcpxml-rows.h"

namespace corvanite::fcpxml {

struct FinalCutOptions {
  std::string name;              // event name; empty: "Corvanite"
  std::optional<double> fps;     // the engine report's sequenceFps when absent
  bool multicam = true;
  bool includeUnmatched = true;
  AdjustRows adjustRows;         // mic pieces; none: rows as exported
};

struct FinalCutExport {
  std::string xml;
  int mediaCount = 0;            // assets
  MediaCheckResult verified;     // of the final rows
  bool multicam = false;         // whether a multicam clip was written
};

Expected<FinalCutExport> buildFinalCut(const std::vector<folder_ingest::InventoryEntry>& inventory,
                                       const timeline::CompletedResult& completed,
                                       const FinalCutOptions& options);

struct ResolveOptions {
  std::string name;              // timeline and event name; empty: "Corvanite Sync"
  std::optional<double> fps;
  bool includeUnmatched = true;
  AdjustRows adjustRows;
};

struct ResolveExport {
  std::string xml;
  fcpxml_resolve::BuildReport report;
  int mediaCount = 0;            // the report's assets
  MediaCheckResult verified;
};

Expected<ResolveExport> buildResolve(const std::vector<folder_ingest::InventoryEntry>& inventory,
                                     const timeline::CompletedResult& completed,
                                     const ResolveOptions& options);

}  // namespace corvanite::fcpxml
