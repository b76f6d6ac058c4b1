// The solve as the sync stages read it: the solver's answer with what the
// precision, semantic and frame gates added (positions, groups, published
// links, frame offsets, ambiguous sources), its clock edges and its drift
// evidence.
//
// Reading is lenient and never throws: ids read as their id text (`idText`),
// a number that is missing or not a number reads as NaN, a group that is not
// a list reads as nullopt and keeps its place, an object field that is not an
// object and a list field that is not a list read as absent. Everything else
// of the record (counters, the clock model, rejections, a link's witnesses
// and evidence) passes through untouched in `record`.
//
// Writing starts from `record` and puts back only the typed fields that no
// longer read as the record does: a solve read and written unchanged is the
// same text, and an edited field keeps its key's place. Entries of an edited
// object keep the record's order; new entries follow in id order; an entry
// that is NaN keeps the record's value.
#pragma once

#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/base/json-writer.h"
#include "engine/core/clock-edge.h"
#include "engine/core/drift-policy.h"
#include "engine/core/plan-frame-conflict.h"

namespace corvanite::plan {

// An absent time, offset or rate in the planner's records.
inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// One key for an unordered pair of source ids.
inline std::string pairKey(const std::string& a, const std::string& b) {
  return a < b ? a + '\n' + b : b + '\n' + a;
}

// One published relationship: `j` starts `lagSec` after `i`.
struct SolveLink {
  std::string i, j;   // id text, "" when absent
  bool tree = false;  // true only for the boolean true
  Json record;        // the link as written
};

using IdGroup = std::optional<std::vector<std::string>>;
using NumberById = std::map<std::string, double>;

struct Solve {
  std::optional<std::vector<IdGroup>> groups;             // largest first
  std::optional<NumberById> offsets;                      // seconds; earliest of each group at 0
  std::optional<NumberById> component;                    // group number by id
  std::optional<std::vector<SolveLink>> links;            // in acceptance order
  std::optional<NumberById> frameOffsets;                 // whole frames at `frameOffsetFps`
  double frameOffsetFps = std::numeric_limits<double>::quiet_NaN();
  std::optional<FramePrecisionError> framePrecisionError;  // the frame gate's failure
  std::optional<std::set<std::string>> ambiguousSources;  // ids flagged true
  std::optional<std::vector<clock_correction::ClockEdge>> clockEdges;
  std::optional<std::vector<drift_policy::EvidenceWitness>> drift;
  Json record = Json::object();                           // the solve as read

  // Read conveniences: empty when the field is absent; NaN for an unknown id.
  const std::vector<IdGroup>& groupList() const;
  const std::vector<SolveLink>& linkList() const;
  const std::vector<clock_correction::ClockEdge>& clockEdgeList() const;
  const std::vector<drift_policy::EvidenceWitness>& driftList() const;
  double offsetOf(const std::string& id) const;
  std::optional<double> frameOffsetOf(const std::string& id) const;
  std::optional<double> componentOf(const std::string& id) const;
  bool isAmbiguous(const std::string& id) const;
  bool framePrecisionFailed() const { return framePrecisionError.has_value(); }
};

Solve solveFromJson(const Json& record);
Json toJson(const Solve& solve);

// Single fields read as `solveFromJson` reads them, for the gates that edit a
// solve in place and must not copy its links.
std::optional<std::vector<IdGroup>> readIdGroups(const Json& record);
std::optional<NumberById> readNumbersById(const Json& record, const char* key);

}  // namespace corvanite::plan
