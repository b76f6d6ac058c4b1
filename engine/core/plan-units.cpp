/*
 * Moves planned rows later on the timeline, one whole component (a unit) at a time, so that rows
 * within a component keep their spacing. One path lays all units clear of each other in start
 * order. The other turns device order and the order of verified units into edges between units and
 * solves for the smallest whole-frame shifts that satisfy them. When the edges contradict each
 * other, it traces the loop, gives up one edge, solves again and returns what it gave up. Both
 * paths change only atSec, in place, and identify a unit by its position in componentOrder, not by
 * its component index.
 */
#include "engine/core/plan-units.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "engine/base/json-read.h"

namespace corvanite::plan::placement {
namespace {

// Marks that no unit has been placed yet, so the first unit is never pushed by a frame check.
constexpr long long kNoFrame = std::numeric_limits<long long>::min();

// Frame range with an exclusive end: a row starting at another's end frame does not overlap it.
struct Occupied {
  long long start = 0;
  long long end = 0;
};

// What an editor writes: verified rows from their whole-frame content origin
// and in-point, shelf rows from their absolute start and end.
Occupied occupiedFrames(const PlannedRow& row, bool verified, double rate) {
  if (verified) {
    // The two parts are converted separately and then added, which can land a frame away from
    // frameOf(row.atSec); the reservation must count the same frames as the editor.
    const long long start = frameOf(row.atSec - row.inSec, rate) + frameOf(row.inSec, rate);
    // A clip shorter than a frame still takes one, so no range is empty.
    return {start, start + std::max(1LL, frameOf(row.outSec, rate) - frameOf(row.inSec, rate))};
  }
  const long long start = frameOf(row.atSec, rate);
  return {start, std::max(start + 1, frameOf(row.endSec(), rate))};
}

}  // namespace

// Sweeps the units in time order, carrying one growing shift. The shift is never given back, so
// gaps between later units survive: spans 0-10, 8-12 and 20-25 become 0-10, 10-14 and 22-27.
// componentOrder must name every component that has rows, because an unnamed one falls to position
// 0 and would move with that unit.
void separateUnits(std::vector<PlannedRow>& rows, const std::vector<Component>& components,
                   const std::vector<std::size_t>& componentOrder, double rate) {
  struct Unit {
    std::size_t position;
    std::vector<std::size_t> rows;
    double start = 0, end = 0;
  };
  std::vector<std::size_t> positionOf(components.size(), 0);
  for (std::size_t p = 0; p < componentOrder.size(); ++p) positionOf[componentOrder[p]] = p;
  std::vector<Unit> units(componentOrder.size());
  for (std::size_t p = 0; p < units.size(); ++p) units[p].position = p;
  for (std::size_t r = 0; r < rows.size(); ++r) units[positionOf[rows[r].component]].rows.push_back(r);
  // Must come before the spans are measured, since front() needs at least one row.
  std::erase_if(units, [](const Unit& u) { return u.rows.empty(); });
  for (Unit& u : units) {
    u.start = rows[u.rows.front()].atSec;
    u.end = rows[u.rows.front()].endSec();
    for (std::size_t r : u.rows) {
      u.start = std::min(u.start, rows[r].atSec);
      u.end = std::max(u.end, rows[r].endSec());
    }
  }
  // Start, end, then the position's decimal text (so 10 comes before 2).
  std::sort(units.begin(), units.end(), [](const Unit& a, const Unit& b) {
    if (a.start != b.start) return a.start < b.start;
    if (a.end != b.end) return a.end < b.end;
    return std::to_string(a.position) < std::to_string(b.position);
  });

  double shiftSec = 0;
  double prevEnd = 0;
  long long prevEndFrame = kNoFrame;
  bool first = true;
  for (const Unit& u : units) {
    double moved = shiftSec;
    // u.start and u.end stay as first measured, so the shift so far is added before comparing with
    // the previous unit's moved end.
    if (!first && u.start + moved < prevEnd) {
      const double gap = prevEnd - (u.start + moved);
      shiftSec += gap;
      moved += gap;
    }
    for (std::size_t r : u.rows) rows[r].atSec += moved;
    long long frameStart = std::numeric_limits<long long>::max();
    long long frameEnd = std::numeric_limits<long long>::min();
    for (std::size_t r : u.rows) {
      const long long start = frameOf(rows[r].atSec, rate);
      frameStart = std::min(frameStart, start);
      frameEnd = std::max(frameEnd, start + std::max(1LL, frameOf(rows[r].outSec, rate) -
                                                              frameOf(rows[r].inSec, rate)));
    }
    // Units clear in seconds can still share a frame. At 25 fps, a clip from 0 to 0.01 s holds
    // frame 0 up to 1; a next unit at 0.01 s, also in frame 0, passes the check in seconds but is
    // one frame short here and moves 0.04 s more.
    if (prevEndFrame != kNoFrame && frameStart < prevEndFrame) {
      const long long missing = prevEndFrame - frameStart;
      const double missingSec = static_cast<double>(missing) / rate;
      shiftSec += missingSec;
      moved += missingSec;
      for (std::size_t r : u.rows) rows[r].atSec += missingSec;
      frameEnd += missing;
    }
    prevEnd = u.end + moved;
    prevEndFrame = frameEnd;
    first = false;
  }
}

// Walks predecessor edges backwards from each node until one repeats, then returns only the edges
// taken since its first visit, so a tail leading into the loop is left out. With edge 1 from 1 to
// 2 and edge 2 from 2 to 1, starting at node 1 takes edges 2 and 1, and returns {2, 1}.
std::optional<std::vector<std::size_t>> chronologyCycleEdges(
    const std::vector<ReservationEdge>& edges, const std::map<std::size_t, std::size_t>& predecessorEdgeByNode,
    std::size_t nodeCount) {
  for (std::size_t startNode = 0; startNode < nodeCount; ++startNode) {
    if (!predecessorEdgeByNode.count(startNode)) continue;
    std::map<std::size_t, std::size_t> metAt;  // node -> position in `taken`
    std::vector<std::size_t> taken;
    std::size_t node = startNode;
    // One step more than there are nodes: by then some node must have repeated.
    for (std::size_t step = 0; step <= nodeCount; ++step) {
      auto pred = predecessorEdgeByNode.find(node);
      if (pred == predecessorEdgeByNode.end() || pred->second >= edges.size()) break;
      auto met = metAt.find(node);
      if (met != metAt.end())
        return std::vector<std::size_t>(taken.begin() + static_cast<std::ptrdiff_t>(met->second), taken.end());
      metAt[node] = taken.size();
      taken.push_back(pred->second);
      node = edges[pred->second].from;
    }
  }
  return std::nullopt;
}

// "from" and "to" are unit positions; "cycle" is false when the edge was chosen without a traced
// loop.
Json toJson(const DroppedConstraint& d) {
  return Json{{"from", d.edge.from},
              {"to", d.edge.to},
              {"weightFrames", d.edge.weightFrames},
              {"stage", "frame-reservation"},
              {"derived", d.edge.derived},
              {"cycle", d.cycle}};
}

Json toJson(const std::vector<DroppedConstraint>& dropped) {
  return json_read::writeList(dropped, [](const DroppedConstraint& d) { return toJson(d); });
}

// Each edge demands shift[to] >= shift[from] + weightFrames. A negative weight is slack: if the
// earlier unit ends at frame 100 and the later starts at 120, the weight is -20 and the later one
// moves only once the earlier has moved more than 20.
std::vector<DroppedConstraint> reserveFrames(std::vector<PlannedRow>& rows, const std::vector<Component>& components,
                                             const std::vector<std::size_t>& componentOrder,
                                             const std::vector<PlacementSource>& sources,
                                             const ReservationInput& input, double rate) {
  std::vector<DroppedConstraint> dropped;
  const std::size_t unitCount = componentOrder.size();
  std::vector<std::size_t> positionOf(components.size(), 0);
  for (std::size_t p = 0; p < unitCount; ++p) positionOf[componentOrder[p]] = p;

  struct UnitSpan {
    bool any = false;
    Occupied occ;
  };
  std::vector<UnitSpan> spans(unitCount);
  struct Entry {
    std::size_t unit;
    Occupied occ;
    double pass1At, pass1End, at, end;
  };
  std::vector<std::pair<std::string, std::vector<Entry>>> byDevice;  // first-remembered order
  for (const PlannedRow& row : rows) {
    const std::size_t unit = positionOf[row.component];
    const Occupied occ = occupiedFrames(row, components[row.component].verified, rate);
    UnitSpan& span = spans[unit];
    // Widened before the linear-source test below, so rows that take no part in device order still
    // count towards their unit's span.
    span.occ = span.any ? Occupied{std::min(span.occ.start, occ.start), std::max(span.occ.end, occ.end)} : occ;
    span.any = true;
    if (row.source >= input.linearSource.size() || !input.linearSource[row.source]) continue;
    const PlacementSource& s = sources[row.source];
    // The kind is part of the key, so a camera and a recorder with equal device keys are not
    // ordered against each other.
    const std::string key = std::string(s.camera ? "video" : "audio") + "\n" + s.deviceKey;
    auto it = std::find_if(byDevice.begin(), byDevice.end(), [&](const auto& d) { return d.first == key; });
    if (it == byDevice.end()) it = byDevice.insert(byDevice.end(), {key, {}});
    it->second.push_back({unit, occ, row.pass1AtSec, row.pass1EndSec(), row.atSec, row.endSec()});
  }

  std::vector<ReservationEdge> edges;
  for (auto& [key, entries] : byDevice) {
    // Order comes from the pass 1 times, while the weights below use the current ones, so a
    // device's clips are put back in their earlier order even if placement has since swapped them.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
      return a.pass1At != b.pass1At ? a.pass1At < b.pass1At : a.pass1End < b.pass1End;
    });
    for (std::size_t k = 1; k < entries.size(); ++k) {
      const Entry &earlier = entries[k - 1], &later = entries[k];
      // Rows of one unit move together, so no shift could separate them.
      if (earlier.unit == later.unit) continue;
      // A real overlap is the lane check's to report.
      if (later.pass1At < earlier.pass1End - kDeviceOverlapToleranceSec) continue;
      const long long byFrames = earlier.occ.end - later.occ.start;
      // Rounds up so the overlap in seconds is fully covered: 0.01 s at 25 fps is 0.25 frames,
      // hence 1. The small subtraction keeps floating-point noise on an exact frame count from
      // adding another.
      const long long bySeconds =
          static_cast<long long>(std::ceil((earlier.end - later.at) * rate - 0.0000001));
      edges.push_back({earlier.unit, later.unit, std::max(byFrames, bySeconds), false});
    }
  }
  std::vector<std::size_t> chain;
  for (std::size_t u = 0; u < unitCount; ++u)
    if (spans[u].any && components[componentOrder[u]].verified) chain.push_back(u);
  // Links verified units in their present order, whatever their devices, so pushing one carries
  // the next along once the gap is used up.
  std::stable_sort(chain.begin(), chain.end(), [&](std::size_t a, std::size_t b) {
    return spans[a].occ.start != spans[b].occ.start ? spans[a].occ.start < spans[b].occ.start
                                                    : spans[a].occ.end < spans[b].occ.end;
  });
  for (std::size_t k = 1; k < chain.size(); ++k)
    edges.push_back({chain[k - 1], chain[k], spans[chain[k - 1]].occ.end - spans[chain[k]].occ.start, true});

  std::vector<bool> active(edges.size(), true);
  std::vector<long long> shift(unitCount, 0);
  for (std::size_t attempt = 0; attempt <= edges.size(); ++attempt) {
    // Each attempt starts again from zero, so an edge given up leaves none of its push behind.
    std::fill(shift.begin(), shift.end(), 0);
    std::map<std::size_t, std::size_t> predecessor;  // unit -> edge position in `activeEdges`
    std::vector<ReservationEdge> activeEdges;
    std::vector<std::size_t> activeIndex;
    for (std::size_t e = 0; e < edges.size(); ++e)
      if (active[e]) {
        activeEdges.push_back(edges[e]);
        activeIndex.push_back(e);
      }
    bool raised = false;
    // Without a contradiction the shifts settle in fewer than unitCount passes, so a raise in the
    // last pass means some loop of edges keeps pushing itself later.
    for (std::size_t pass = 0; pass < unitCount; ++pass) {
      raised = false;
      for (std::size_t e = 0; e < activeEdges.size(); ++e) {
        const ReservationEdge& edge = activeEdges[e];
        if (shift[edge.from] + edge.weightFrames > shift[edge.to]) {
          shift[edge.to] = shift[edge.from] + edge.weightFrames;
          predecessor[edge.to] = e;
          raised = true;
        }
      }
      if (!raised) break;
    }
    if (!raised) break;
    // A contradiction: give up one edge of it, a device edge before a derived one.
    const auto cycle = chronologyCycleEdges(activeEdges, predecessor, unitCount);
    std::vector<std::size_t> candidates;
    if (cycle) {
      candidates = *cycle;
    } else {
      for (std::size_t e = 0; e < activeEdges.size(); ++e) candidates.push_back(e);
    }
    std::size_t pick = candidates.front();
    for (std::size_t k = 1; k < candidates.size(); ++k) {
      const ReservationEdge &taken = activeEdges[pick], &next = activeEdges[candidates[k]];
      // Between edges of the same kind the one demanding the larger shift goes; on a tie the first
      // candidate stays picked.
      const bool replace = taken.derived != next.derived ? !next.derived
                                                         : next.weightFrames > taken.weightFrames;
      if (replace) pick = candidates[k];
    }
    dropped.push_back({activeEdges[pick], cycle.has_value()});
    // One edge goes per attempt, so the loop ends at the latest when none are left.
    active[activeIndex[pick]] = false;
  }
  // Shifts start at zero and are only raised, so no row moves earlier.
  for (PlannedRow& row : rows) row.atSec += static_cast<double>(shift[positionOf[row.component]]) / rate;
  return dropped;
}

}  // namespace corvanite::plan::placement
