// The user's edits applied to a completed plan before an export.
//
// `applyEdits` packs the plan into the window's lanes (`packPlan`), drops the
// removed clips and sources (and, on request, the unsynced rows), drops the
// match evidence that cites a removed source, turns a row left alone in its
// sync group into an edited singleton, optionally closes long gaps, applies
// the user's track order and rewrites the output contract's group counts.
// The stored result is never changed. `collapseGaps` closes empty stretches
// by whole frames while every sync group moves as one rigid block; it answers
// the rows' new starts, and `applyEdits` writes them.
//
// Times are seconds; frame rates frames per second (missing or 0 means 25).
// Failures: `applyEdits` refuses a `trackOrder` list that names a lane twice,
// names an index that is no lane of its kind, or would move a lane onto an
// unlisted lane's index, with "BAD_TRACK_ORDER" (reordering must never put
// two lanes' clips on one track); a lane the list leaves out keeps its index.
// Everything else reads missing fields as absent and does not fail.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/base/failure.h"
#include "engine/base/json-writer.h"
#include "engine/core/placement-row.h"
#include "engine/timeline/completed-plan.h"
#include "engine/timeline/timeline-model.h"

namespace corvanite::timeline {

// Closing long gaps: a gap longer than `maxGapSec` (default 3 when absent or
// not positive) shrinks to `keepGapSec` (default 1 when absent or negative).
struct GapClosing {
  std::optional<double> maxGapSec;
  std::optional<double> keepGapSec;
};
GapClosing readGapClosing(const Json& options);

// The user's track order ({video: [...], audio: [...]}): for each kind the
// lane that goes to each position. Kept as given (with the given JSON text)
// so a refusal can quote it.
struct TrackOrder {
  struct Lanes {
    std::string given;                             // the value's JSON text
    std::optional<std::vector<double>> positions;  // nullopt unless a list of numbers
  };
  std::optional<std::string> notRecord;  // the JSON text of an order that is not a record
  std::optional<Lanes> video, audio;     // absent or null: the lanes keep their order
};
TrackOrder readTrackOrder(const Json& order);

// The user's edits of an export. Ids are compared as text (a non-text id as
// its JSON text).
struct Edits {
  std::unordered_set<std::string> removedClipIds;
  std::unordered_set<std::string> removedSourceIds;
  bool includeUnmatched = true;            // false only when given as false
  std::optional<ColorChoice> labelColors;  // nullopt: the default colours
  TrackOrder trackOrder;
  std::optional<GapClosing> closeGaps;
};
// From the export options' record (removedClipIds, removedSourceIds,
// includeUnmatched, labelColors, collapseGaps, trackOrder).
Edits readEdits(const Json& options);

// A copy of the completed result whose plan carries the edited rows, track
// labels and output contract.
Expected<CompletedResult> applyEdits(const CompletedResult& completed, const Edits& edits);

// The rows with gaps closed: `rows` are copies in the given order with their
// new `atSec`; `order` lists them programme rows first, then shelf rows.
struct ClosedGaps {
  std::vector<plan::PlacementRow> rows;
  std::vector<std::size_t> order;
  double removedSec = 0;
};
ClosedGaps collapseGaps(std::vector<plan::PlacementRow> rows, double fps, const GapClosing& closing);

// Non-drop-frame timecode text "HH:MM:SS:FF" of a frame count at a nominal
// whole rate; counts wrap into one day (a negative count from its end).
std::string nonDropTimecode(std::int64_t frames, int nominalFps);

}  // namespace corvanite::timeline
