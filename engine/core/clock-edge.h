// One clock edge of a solve as the clock decisions read it: clock(i) -
// clock(j) = ppm over a clean long link, its end shift and fit residual in
// milliseconds, the windows it was fitted from and the overlap in seconds.
// Reading is lenient and never throws: ids are strings, a missing field or
// one of another type reads as absent and is not written; keys the record
// does not know are kept and written after its own.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/base/json-writer.h"

namespace corvanite::clock_correction {

struct ClockEdge {
  std::optional<std::string> i, j;
  std::optional<double> ppm, endShiftMs, fitResidualMs;
  std::optional<double> acceptedWindows, attemptedWindows, overlapSec;
  Json extra = Json::object();

  bool operator==(const ClockEdge&) const = default;
};

// {i, j, ppm, endShiftMs, fitResidualMs, acceptedWindows, attemptedWindows,
// overlapSec, ...extra}, each only when present.
Json toJson(const ClockEdge& edge);
ClockEdge readClockEdge(const Json& edge);
// A list of edges; a value that is not a list reads as none.
Json toJson(const std::vector<ClockEdge>& edges);
std::vector<ClockEdge> readClockEdges(const Json& edges);

}  // namespace corvanite::clock_correction
