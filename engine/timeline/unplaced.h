// Plan completion: no included file of the inventory is lost by a sync.
//
// `complete` gives every included file a row: the planner's rows stay; a file
// the sync dropped (no usable sound, failed analysis) gets a "tail-" row,
// placed by timecode when sound-verified clips of two devices agree on a
// timecode origin within one frame, else put on the shelf after the
// programme; then the whole shelf (every row that is neither matched nor
// timecode-placed and lies after the matched programme) is laid out again in
// the shelf order, 1 s apart, 2 s after the last row off the shelf.
//
// Times are seconds on the timeline (from 0). A path listed in the report's
// `excludedSourcePaths` removes the file (its rows, its dropped record, no
// tail row); a path matches a row by its media path, its corrected copy, its
// source's original path or its inventory entry. Running `complete` on its
// own output changes nothing. Pure; never fails: missing fields read as absent.
#pragma once

#include <optional>
#include <string>

#include "engine/base/inventory-report.h"
#include "engine/timeline/completed-plan.h"

namespace corvanite::unplaced {

// clipOrder: "name" or anything else for capture order; nullopt takes the
// report's `clipOrder`, else "auto". Returns the completed copy of `result`:
// its rows and labels listed, the tail rows with their keys in the
// completion's own order, the report's clip order, dropped list and reasons
// set (and written onto the report's record, which some readers still read).
timeline::CompletedResult complete(const folder_ingest::InventoryReport& inventory,
                                   const timeline::CompletedResult& result,
                                   const std::optional<std::string>& clipOrder);

}  // namespace corvanite::unplaced
