// Sync groups and chronology: which groups sound proves, and where each
// group sits on the day.
//
//   isPublishableLink   a tree link with start, middle and end witnesses and a
//                       fitted line all within half a frame (+0.01 ms)
//   proveSyncGroups     every solved group of two or more ids connected by
//                       publishable links -> "sync-group-<n>" per id; refusals
//                       "NO_ALIGNMENT" (no groups), "SEMANTIC_VALIDATION_FAILED"
//                       (a group not connected), "NO_VERIFIED_SYNC_GROUP"
//   resolveChronology   a hint per component from the devices' own clocks:
//                       anchor device, propagation through agreeing clocks
//                       (spread <= 2 s), islands, shelf components by the
//                       nearest real match on their device
//   orderComponents     verified before shelf; then by hint, else earliest start
//
// Seconds throughout; hints are on the anchor device's clock. Pure; only
// `proveSyncGroups` refuses, as a `Failure` with its code.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/base/failure.h"
#include "engine/base/json-writer.h"
#include "engine/core/plan-placement-model.h"
#include "engine/core/solve.h"

namespace corvanite::plan::placement {

// `fps` is the snapshot's rate as given: no link is publishable when it is not
// above 0 and at most 1000.
bool isPublishableLink(const SolveLink& link, double fps);

struct SyncGroups {
  std::map<std::string, std::string> idBySource;  // source id -> "sync-group-<n>"
  int count = 0;
};

Expected<SyncGroups> proveSyncGroups(const Solve& solved, double fps);

struct ChronologyInput {
  std::vector<std::string> deviceOrder;  // device keys, first occurrence counts
  bool audioLeads = false;               // clip order "audio": recorders lead
};

// Spread (s) of each device's clock against the hints, in the order the
// devices were first measured; nullopt when only one component measured it.
struct ClockSpreads {
  std::vector<std::pair<std::string, std::optional<double>>> entries;
  // A key already present keeps its place and takes the new value.
  void set(const std::string& deviceKey, std::optional<double> spreadSec);
};
// {device key: spread or null}, in entry order
Json toJson(const ClockSpreads& spreads);

struct Chronology {
  std::optional<std::string> anchorDevice;  // device key or "single-verified-group"
  int verifiedGroups = 0;
  int resolvedGroups = 0;
  ClockSpreads clockSpread;
};

// Sets `hintSec`, `calibrated` and `proven` on the components (group order).
Chronology resolveChronology(std::vector<Component>& components,
                             const std::vector<PlacementSource>& sources, const ChronologyInput& input);

// Component indices in placing order. A total order: verified components
// first, then shelf components; within each, by (hint where the component has
// one, else its earliest start), then earliest start, then group order.
std::vector<std::size_t> orderComponents(const std::vector<Component>& components);

}  // namespace corvanite::plan::placement
