// Timeline model and lane packing.
//
// `packPlan` re-packs a completed placement plan into editor lanes: rows of
// one device that never play at the same time share a lane (first fit, per
// track in time order, touching within 0.0001 s allowed; a clip goes to its
// own device's lanes however it was placed), camera sound gets an audio lane
// under each picture lane that carries it, recorders follow below; it names
// the tracks and sets the label colours. `build` turns a completed sync result
// into the `TimelineModel` the window draws. The exporters receive plans
// packed by the same `packPlan` (through the edits), so the window and the
// interchange file show the same lanes.
//
// Times are seconds on the timeline; track indices count from 0, -1 = none.
// Pure; never fails: missing fields read as absent.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "engine/base/folder-ingest-entry.h"
#include "engine/base/json-writer.h"
#include "engine/timeline/completed-plan.h"
#include "engine/timeline/timeline-model-record.h"

namespace corvanite::timeline {

// Default label colours (indices into the editors' sixteen-colour palette).
inline constexpr std::array<int, 6> CAM_COLORS = {15, 2, 7, 3, 12, 4};
inline constexpr std::array<int, 4> REC_COLORS = {13, 10, 0, 5};
inline constexpr int kReviewColor = 6;
inline constexpr int kTailColor = 11;

// The export option `labelColors` read: nullopt when absent or not a record.
struct ColorChoice {
  std::string mode;  // "none", "problems" or "devices"
  std::vector<int> cams, recs;
  int review = kReviewColor;
  int tail = kTailColor;
};
std::optional<ColorChoice> readColorChoice(const Json& labelColors);
// {mode, cams, recs, review, tail}: what the choice read as.
Json toJson(const ColorChoice& choice);

// `plan` with re-packed rows (same order; each row's object keeps its keys)
// and new track labels; nullopt colours are the defaults. A plan without rows
// is returned as it is.
CompletedPlan packPlan(CompletedPlan plan, const std::optional<ColorChoice>& colors = std::nullopt);

// The `TimelineModel` of a completed sync result {plan, report} over the
// inventory's entries; `fps` is the snapshot's rate (else the report's, else
// the default).
TimelineModel build(const std::vector<folder_ingest::InventoryEntry>& inventory, const CompletedResult& completed,
                   std::optional<double> fps = std::nullopt);

}  // namespace corvanite::timeline
