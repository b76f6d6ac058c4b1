// Two translations the command line applies before anything reaches the
// window: a sync worker's stage line mapped to a display label and a progress
// value on one track from 0 to 1 (with `ProgressForwarder` keeping the shown
// value from ever going back), and an inventory report reduced to the
// compact `InventorySummary` the scan answers with.
//
// Pure: no clock, no file, no output. Nothing here fails: an unknown stage is
// its own label with the band [0.5, 0.5]; a report missing fields gives
// zeros and empty lists for them.
#pragma once

#include <string>
#include <utility>

#include "engine/base/json-writer.h"

namespace corvanite::timeline {

// Display label of a worker stage; an unknown stage is its own label.
std::string stageLabel(const std::string& workerStage);

// Band [from, to] of a label on the progress track; unknown: [0.5, 0.5].
std::pair<double, double> stageBand(const std::string& label);

// The mapped stage line {stage, raw, progress, done?, total?, file, phase, tMs?}.
// `progress` is NaN (written as null) when the line carries no fraction.
Json mapStage(const Json& workerLine);

// The monotonic filter of one run: the bar never goes back and never sits
// still; only a "ready" line reaches 1.
class ProgressForwarder {
 public:
  Json forward(Json mappedLine);
  double shown() const { return shown_; }

 private:
  double shown_ = 0;
};

// The `inventory` of the scan answer, from an `InventoryReport` (JSON form).
Json inventorySummary(const Json& report);

}  // namespace corvanite::timeline
