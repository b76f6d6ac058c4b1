// What the rescue passes of one solver job (align-rescue.cpp) keep: which
// passes ran, what each proposed and rescued, and the clock model the clock
// rescue fitted (device offsets and group bases, seconds; NaN when unknown).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/core/align-records.h"

namespace corvanite::align {

struct ClockModel {
  std::vector<double> baseByRoot;      // NaN when the component has no base
  std::vector<std::string> devices;    // first-seen order
  std::vector<double> offByDevice;     // NaN when unknown
  std::vector<double> position;        // NaN for lone sources
  double medianResidualSec = 0;
  int observations = 0;
  std::string anchorDevice;
  bool refused = false;
  int deviceIndex(const std::string& d) const;
};

struct RescueState {
  std::unordered_set<std::uint64_t> proposedClock, proposedCorroboration;
  int rescuedSources = 0;
  int rescueCandidatePairs = 0;
  int clockRescuedSources = 0;
  int clockRescueCandidatePairs = 0;
  int corroboratedSources = 0;
  bool audioRan = false, clockRan = false, corroborationRan = false;
  std::optional<ClockModel> clockModel;
  ClockRescueSkips skips;
};

double medianOf(std::vector<double> v);

}  // namespace corvanite::align
