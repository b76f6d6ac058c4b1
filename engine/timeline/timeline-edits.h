// The user's edits applied to a completed plan before an export.
//
// `applyEdits` packs the plan into the window's lanes (`packPlan`), drops the
// removed clips and sources (and, on request, the unsynced rows), drops the
// match evidence that cites a removed source, turns a row left alone in its
// sync group into an edited singleton, optionally closes long gaps, applies
// the user's track order and rewrites the output contract's group counts.
// The stored result is never changed. `collapseGaps` closes empty stretches
// by whole frames while every sync group moves as one rigid block.
//
// Times are seconds; frame rates frames per second (missing or 0 means 25).
// Failures: `applyEdits` refuses a `trackOrder` that is not a permutation of
// the lanes of its kind with "BAD_TRACK_ORDER" (reordering must never put
// two lanes' clips on one track). Everything else reads missing fields as
// absent and does not fail.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>

#include "engine/base/failure.h"
#include "engine/base/json-writer.h"

namespace corvanite::timeline {

// Closing long gaps: a gap longer than `maxGapSec` (default 3 when absent or
// not positive) shrinks to `keepGapSec` (default 1 when absent or negative).
struct GapClosing {
  std::optional<double> maxGapSec;
  std::optional<double> keepGapSec;
};
GapClosing readGapClosing(const Json& options);

// The user's edits of an export. Ids are compared as text (a non-text id as
// its JSON text); `trackOrder` stays as given ({video: [...], audio: [...]})
// so a refusal can quote it.
struct Edits {
  std::unordered_set<std::string> removedClipIds;
  std::unordered_set<std::string> removedSourceIds;
  bool includeUnmatched = true;      // false only when given as false
  Json labelColors;                  // {lane label: colour}
  Json trackOrder;
  std::optional<GapClosing> closeGaps;
};
// From the export options' record (removedClipIds, removedSourceIds,
// includeUnmatched, labelColors, collapseGaps, trackOrder).
Edits readEdits(const Json& options);

// completed: {plan, report, ...}. A copy of the result whose plan carries the
// edited placements, track labels and output contract.
Expected<Json> applyEdits(const Json& completed, const Edits& edits);
Expected<Json> applyEdits(const Json& completed, const Json& options);

// {rows: copies, programme rows first, then shelf rows; removedSec}.
Json collapseGaps(const Json& rows, double fps, const GapClosing& closing);
Json collapseGaps(const Json& rows, double fps, const Json& options);

// Non-drop-frame timecode text "HH:MM:SS:FF" of a frame count at a nominal
// whole rate; counts wrap into one day (a negative count from its end).
std::string nonDropTimecode(std::int64_t frames, int nominalFps);

}  // namespace corvanite::timeline
