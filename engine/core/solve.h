// The solve as the sync stages read it: the solver's answer with what the
// precision, semantic and frame gates added (positions, groups, published
// links, frame offsets, ambiguous sources), its clock edges and its drift
// evidence.
//
// Reading is lenient and never throws: ids read as their id text (`idText`),
// a number that is missing or not a number reads as NaN, a group that is not
// a list reads as nullopt and keeps its place, an object field that is not an
// object and a list field that is not a list read as absent. Everything else
// of the record (the clock model, the solver's other counters) passes through
// untouched in `record`; links and the gates' records keep theirs (solve-link.h,
// plan-gate-records.h).
//
// Writing starts from `record` and puts back only the typed fields that no
// longer read as the record does: a solve read and written unchanged is the
// same text, and an edited field keeps its key's place; new keys follow in
// the order the gates add them. Entries of an edited object keep the record's
// order (or its `writeOrder`); new entries follow in id order; an entry that
// is NaN keeps the record's value.
#pragma once

#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/base/audio-correction-order.h"
#include "engine/base/json-writer.h"
#include "engine/core/clock-edge.h"
#include "engine/core/drift-policy.h"
#include "engine/core/plan-gate-records.h"
#include "engine/core/plan-frame-conflict.h"
#include "engine/core/solve-link.h"

namespace corvanite::plan {

// An absent time, offset or rate in the planner's records.
inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// One key for an unordered pair of source ids.
inline std::string pairKey(const std::string& a, const std::string& b) {
  return a < b ? a + '\n' + b : b + '\n' + a;
}

using IdGroup = std::optional<std::vector<std::string>>;
// Numbers by source id. A gate that replaces a whole map names the order it
// is written in (`writeOrder`); left empty, an edited map keeps the record's
// (`readOrder`, the ids as the record held them).
struct NumberById : std::map<std::string, double> {
  using std::map<std::string, double>::map;
  std::vector<std::string> writeOrder;
  std::vector<std::string> readOrder;
};

// A recorder's verified padded copy: its source id and the copy's proof.
struct PhaseReceipt {
  std::string sourceId;
  audio_correction::PhaseProof proof;
};
// {sourceId, proof}; the solve's `phaseEvidence` lists them.
Json toJson(const PhaseReceipt& receipt);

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
  // What the gates refused, with the solver's own entries before them.
  std::optional<std::vector<LinkRefusal>> semanticRejections, ambiguousLinks;
  std::optional<std::vector<LinkRefusal>> precisionRejectedLinks;       // both gates' refusals
  std::optional<std::vector<LinkRefusal>> framePrecisionRejectedLinks;  // the frame gate's
  std::optional<PrecisionGateSummary> precisionGate;
  std::optional<FrameGateSummary> framePrecisionGate;
  std::optional<double> precisionThresholdMs, framePrecisionThresholdMs;  // half a frame
  // Counters, absent when not a finite number.
  std::optional<double> nComponents, ambiguousPairs, rejectedEdges, periodicJoins;
  // The fine timing's version (precisionRefinement.version) when a number;
  // read only: the record carries the refinement.
  std::optional<double> precisionRefinementVersion;
  // Receipts of the padding this solve was moved for since it was read:
  // written after the record's own `phaseEvidence`.
  std::vector<PhaseReceipt> phaseReceipts;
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

// Single fields read as `solveFromJson` reads them, for code that works on a
// solve's written form.
std::optional<std::vector<IdGroup>> readIdGroups(const Json& record);
std::optional<NumberById> readNumbersById(const Json& record, const char* key);

}  // namespace corvanite::plan
