// Verified-unit separation and frame reservation.
//
// Editors write clips at whole frames and round start and duration apart, so
// two groups that touch in seconds can overlap by a frame once written. Both
// passes move whole components (units) later, never earlier, and never change
// an in-point, out-point or the offsets inside a unit:
//
//   separateUnits   units disjoint in seconds and in frames
//                   [A 0..10.02][B 10.0..] -> B and every later unit +0.04 s
//   reserveFrames   the frames the writers will occupy: a linear device's
//                   files keep their order (device edges), verified units
//                   stay chained (derived edges); a contradiction (X, Y, X on
//                   one device) drops one edge, a device edge before a
//                   derived one, and records it
//
// Frames: t × rate rounded, halves toward the larger number. Pure; nothing
// fails: a contradiction is a dropped-constraint record, not a refusal.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/base/json-writer.h"
#include "engine/core/plan-placement-model.h"

namespace corvanite::plan::placement {

struct ReservationEdge {
  std::size_t from = 0;  // unit position in the component order
  std::size_t to = 0;
  long long weightFrames = 0;
  bool derived = false;  // the chain of verified units (else two files of one device)
};

// `rows` carry their component index; `componentOrder` lists component
// indices in placing order.
void separateUnits(std::vector<PlannedRow>& rows, const std::vector<Component>& components,
                   const std::vector<std::size_t>& componentOrder, double rate);

struct ReservationInput {
  std::vector<bool> linearSource;  // per source: its device is in "linear" mode
};

// An edge given up to break a contradiction; `cycle` when it was found on one.
struct DroppedConstraint {
  ReservationEdge edge;
  bool cycle = false;
};
// {from, to, weightFrames, stage "frame-reservation", derived, cycle}
Json toJson(const DroppedConstraint& dropped);
Json toJson(const std::vector<DroppedConstraint>& dropped);

// Returns the edges dropped, in the order they were dropped.
std::vector<DroppedConstraint> reserveFrames(std::vector<PlannedRow>& rows, const std::vector<Component>& components,
                   const std::vector<std::size_t>& componentOrder, const std::vector<PlacementSource>& sources,
                                             const ReservationInput& input, double rate);

// Positions (into `edges`) of one cycle found by walking predecessor edges
// backwards from each node, or none. `predecessorEdgeByNode`: node -> the
// edge that last raised it.
std::optional<std::vector<std::size_t>> chronologyCycleEdges(
    const std::vector<ReservationEdge>& edges, const std::map<std::size_t, std::size_t>& predecessorEdgeByNode,
    std::size_t nodeCount);

}  // namespace corvanite::plan::placement
