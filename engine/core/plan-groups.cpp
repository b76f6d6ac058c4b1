/*
 * Proves which groups are held together by publishable links, then places components on one
 * timeline and orders them. `resolveChronology` gives a component a hint, its place on that
 * timeline: an anchor device sets the first hints, calibrations of shared devices spread them to
 * other verified components, isolated ones start from their own leading start, and unverified ones
 * follow last. The order of these phases matters, because each reads hints left by the earlier
 * ones. `orderComponents` then sorts by those hints, so it has to run afterwards.
 */
#include "engine/core/plan-groups.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <set>
#include <tuple>
#include <utility>

#include "engine/base/sequence-rate.h"
#include "engine/base/json-read.h"

namespace corvanite::plan::placement {
namespace {

// Two matches that put a device's clock more than this apart prove the clock
// cannot be read (real drift over a day is milliseconds).
constexpr double kClockAgreementLimitSec = 2;

// A known pairing of device time and timeline. Adding `calibrationSec` to another origin of the
// same device gives its hint; `component` lets a shelf component inherit whether that pairing was
// proven.
struct AnchorPoint {
  double originSec;       // median local origin (or device-clock start)
  double calibrationSec;  // hint minus that origin
  std::size_t component;
};

// The latest point whose origin lies at or before `originSec`, else the first.
// `points` is not empty.
AnchorPoint nearestPoint(std::vector<AnchorPoint> points, double originSec) {
  // For origins 10, 20 and 30, a query of 25 picks 20 and a query of 5 falls back to 10. The
  // stable sort keeps equal origins in the order they were added, so the last added wins. Callers
  // add only points with a finite calibration, which also keeps NaN origins out of the sort.
  std::stable_sort(points.begin(), points.end(),
                   [](const AnchorPoint& a, const AnchorPoint& b) { return a.originSec < b.originSec; });
  AnchorPoint keep = points.front();
  for (const AnchorPoint& p : points)
    if (p.originSec <= originSec) keep = p;
  return keep;
}

// Gathered from verified components only; it decides which device becomes the anchor.
struct DeviceStats {
  int verifiedComponents = 0;
  int members = 0;
  bool camera = false;
  double rank = kUnlistedRank;
};

}  // namespace

// Overwrites in place, so a device keeps its first position however often its spread is
// recomputed.
void ClockSpreads::set(const std::string& deviceKey, std::optional<double> spreadSec) {
  for (auto& [key, value] : entries)
    if (key == deviceKey) {
      value = spreadSec;
      return;
    }
  entries.emplace_back(deviceKey, spreadSec);
}

Json toJson(const ClockSpreads& spreads) {
  Json out = Json::object();
  for (const auto& [key, spread] : spreads.entries) out[key] = spread ? Json(*spread) : Json(nullptr);
  return out;
}

// True only for a tree link backed by three witnesses and fit evidence. Drift only has to be
// finite, while the residuals must stay within half a frame, which is 20 ms at 25 fps.
bool isPublishableLink(const SolveLink& solveLink, double fps) {
  const SequenceRate rate = sequenceRate(fps, kMaxSequenceFps);
  if (!rate.valid || !solveLink.tree) return false;
  const auto& ws = solveLink.witnesses;
  if (!ws || ws->size() != 3) return false;
  std::set<std::string> positions;
  for (const SemanticWitness& w : *ws) {
    const std::string& pos = w.position;
    if (pos != "start" && pos != "middle" && pos != "end") return false;
    // With three witnesses and three allowed names, refusing a repeat guarantees exactly one
    // start, one middle and one end.
    if (!positions.insert(pos).second) return false;
    if (!rate.withinHalfFrameSec(w.residualSec)) return false;
  }
  const auto& ev = solveLink.evidence;
  if (!ev) return false;
  return std::isfinite(ev->driftPpm) && rate.withinHalfFrameSec(ev->fitResidualSec) &&
         rate.withinHalfFrameSec(ev->centerResidualSec);
}

// One group that is not connected fails the whole solve; no partial result is returned.
Expected<SyncGroups> proveSyncGroups(const Solve& solved, double fps) {
  const std::vector<IdGroup>& groups = solved.groupList();
  if (groups.empty()) return Failure{"NO_ALIGNMENT", "the solve has no groups"};

  // Publishable links as an undirected graph, neighbours in link order.
  std::map<std::string, std::vector<std::string>> neighbours;
  for (const SolveLink& link : solved.linkList()) {
    if (!isPublishableLink(link, fps)) continue;
    const std::string& i = link.i;
    const std::string& j = link.j;
    if (i.empty() || j.empty() || i == j) continue;
    neighbours[i].push_back(j);
    neighbours[j].push_back(i);
  }

  SyncGroups out;
  for (const IdGroup& group : groups) {
    // Skipped groups use up no number: sizes 1, 3 and 2 give `sync-group-1` to the three and
    // `sync-group-2` to the two.
    if (!group || group->size() < 2) continue;
    const std::set<std::string> members(group->begin(), group->end());
    std::set<std::string> reached{group->front()};
    std::deque<std::string> queue{group->front()};
    while (!queue.empty()) {
      // Copied, because `pop_front` would leave a reference dangling.
      const std::string at = queue.front();
      queue.pop_front();
      auto it = neighbours.find(at);
      if (it == neighbours.end()) continue;
      // Links leading out of the group are ignored, so members cannot be joined through an
      // outsider.
      for (const std::string& next : it->second)
        if (members.count(next) && reached.insert(next).second) queue.push_back(next);
    }
    // Compared with the set of members rather than the group's length, so a repeated id does not
    // look unreachable.
    if (reached.size() != members.size())
      return Failure{"SEMANTIC_VALIDATION_FAILED", "a group is not connected by publishable links"};
    ++out.count;
    const std::string groupId = "sync-group-" + std::to_string(out.count);
    for (const std::string& id : members) out.idBySource[id] = groupId;
  }
  if (out.count == 0) return Failure{"NO_VERIFIED_SYNC_GROUP", "no group holds two or more sources"};
  return out;
}

// Writes hints into `components` and returns the summary. Member values must be valid indices into
// `sources`.
Chronology resolveChronology(std::vector<Component>& components, const std::vector<PlacementSource>& sources,
                             const ChronologyInput& input) {
  Chronology out;
  const std::size_t n = components.size();

  // Local origins per component and chronology key.
  std::vector<std::map<std::string, std::vector<double>>> origins(n);
  std::map<std::string, DeviceStats> stats;  // devices of verified components
  for (std::size_t c = 0; c < n; ++c) {
    for (std::size_t m : components[c].members) {
      const PlacementSource& s = sources[m];
      if (!s.chronologyKey) continue;
      origins[c][*s.chronologyKey].push_back(s.localOriginSec());
      // Unverified components still record origins, needed for the shelf phase, but have no say in
      // choosing the anchor.
      if (!components[c].verified) continue;
      DeviceStats& d = stats[*s.chronologyKey];
      d.members += 1;
      d.camera = d.camera || s.camera;
    }
    if (components[c].verified) {
      ++out.verifiedGroups;
      // Counted once per component: three files of one device add 3 to `members` but 1 here.
      for (const auto& [key, list] : origins[c]) stats[key].verifiedComponents += 1;
    }
  }
  for (auto& [key, d] : stats) {
    auto it = std::find(input.deviceOrder.begin(), input.deviceOrder.end(), key);
    if (it != input.deviceOrder.end()) d.rank = static_cast<double>(it - input.deviceOrder.begin());
  }

  // `at` throws for a device the component lacks, so callers check `origins[c].count(key)` first.
  auto median = [&](std::size_t c, const std::string& key) { return upperMedian(origins[c].at(key)); };
  auto setHint = [&](Component& comp, double hint, bool proven) {
    comp.hintSec = hint;
    comp.calibrated = true;
    comp.proven = proven;
  };

  // Anchor device.
  std::vector<std::string> devices;
  for (const auto& [key, d] : stats) devices.push_back(key);
  auto leads = [&](const DeviceStats& d) { return input.audioLeads ? !d.camera : d.camera; };
  // Counts are negated so larger ones sort first. The leading kind outranks any count: when audio
  // leads, a camera in five groups still follows a non-camera in one. The key comes last so that
  // ties resolve the same way on each run.
  std::sort(devices.begin(), devices.end(), [&](const std::string& a, const std::string& b) {
    const DeviceStats &da = stats.at(a), &db = stats.at(b);
    return std::make_tuple(!leads(da), -da.verifiedComponents, -da.members, !da.camera, da.rank, a) <
           std::make_tuple(!leads(db), -db.verifiedComponents, -db.members, !db.camera, db.rank, b);
  });
  if (!devices.empty()) {
    const std::string& anchor = devices.front();
    out.anchorDevice = anchor;
    // The hint is the anchor's own origin, so its calibration is 0 and its clock defines the
    // timeline.
    for (std::size_t c = 0; c < n; ++c)
      if (components[c].verified && origins[c].count(anchor)) setHint(components[c], median(c, anchor), true);
  } else if (out.verifiedGroups == 1) {
    out.anchorDevice = "single-verified-group";
    for (Component& comp : components)
      if (comp.verified) setHint(comp, comp.earliestStartSec, true);
  }

  // Repeats rounds until one assigns nothing. Existing hints are not overwritten, so the unplaced
  // components shrink with each productive round and the loop ends. The closing round also
  // recomputes the clock spreads from the final hints.
  auto propagate = [&] {
    for (;;) {
      std::map<std::string, int> hinted;
      for (const std::string& key : devices) {
        int count = 0;
        for (std::size_t c = 0; c < n; ++c)
          if (components[c].verified && components[c].hasHint() && origins[c].count(key)) ++count;
        hinted[key] = count;
      }
      // Devices with the most placed components go first. The order is fixed for the round, but
      // hints set by one device are already visible to the next.
      std::vector<std::string> order = devices;
      std::sort(order.begin(), order.end(), [&](const std::string& a, const std::string& b) {
        return hinted[a] != hinted[b] ? hinted[a] > hinted[b] : a < b;
      });
      bool assigned = false;
      for (const std::string& key : order) {
        std::vector<AnchorPoint> points;
        std::vector<double> calibrations;
        for (std::size_t c = 0; c < n; ++c) {
          if (!components[c].verified || !components[c].hasHint() || !origins[c].count(key)) continue;
          const double origin = median(c, key);
          const double calibration = components[c].hintSec - origin;
          if (!std::isfinite(calibration)) continue;
          points.push_back({origin, calibration, c});
          calibrations.push_back(calibration);
        }
        if (calibrations.empty()) continue;
        const double calibration = upperMedian(calibrations);
        double spread = 0;
        for (double v : calibrations) spread = std::max(spread, std::fabs(v - calibration));
        // Calibrations 10, 11 and 15 have median 11 and spread 4, over the limit, so the nearest
        // earlier point is used instead. With 10, 11 and 12 the spread is 1, and an origin of 300
        // gets hint 311, marked proven. A single calibration cannot confirm itself: its spread is
        // null and its hints stay unproven.
        const bool agrees = calibrations.size() > 1 && spread <= kClockAgreementLimitSec;
        out.clockSpread.set(key, calibrations.size() > 1 ? std::optional<double>(spread) : std::nullopt);
        for (std::size_t c = 0; c < n; ++c) {
          if (!components[c].verified || components[c].hasHint() || !origins[c].count(key)) continue;
          const double origin = median(c, key);
          const double use = agrees ? calibration : nearestPoint(points, origin).calibrationSec;
          setHint(components[c], origin + use, agrees);
          // Only a hint that took hold counts as progress; otherwise an unusable origin would keep
          // the rounds going forever.
          assigned = assigned || components[c].hasHint();
        }
      }
      if (!assigned) return;
    }
  };
  propagate();

  // Islands: a group that shares no device with the placed part of the day.
  for (;;) {
    // One island at a time, with propagation after each, so groups sharing a device with the new
    // island are calibrated against it instead of becoming islands too.
    auto it = std::find_if(components.begin(), components.end(),
                           [](const Component& c) { return c.verified && !c.hasHint(); });
    if (it == components.end()) break;
    setHint(*it, it->leadingStartSec, false);
    if (!it->hasHint()) it->hintSec = 0;  // never loop on a start that is not a number
    propagate();
  }
  out.resolvedGroups = 0;
  for (const Component& c : components) out.resolvedGroups += c.verified && c.hasHint() ? 1 : 0;

  // Shelf components: from the latest real match of their device at or before them.
  std::set<std::string> shelfDevices;
  for (std::size_t c = 0; c < n; ++c)
    if (!components[c].verified)
      for (const auto& [key, list] : origins[c]) shelfDevices.insert(key);
  // Runs after verified hints are final and changes only unverified ones. A component with several
  // matching devices keeps the hint of the last key in sorted order.
  for (const std::string& key : shelfDevices) {
    std::vector<AnchorPoint> epochs;
    for (std::size_t c = 0; c < n; ++c) {
      if (!components[c].verified) continue;
      for (std::size_t m : components[c].members) {
        const PlacementSource& s = sources[m];
        if (s.chronologyKey != key) continue;
        // Worked per source, not per component median: hint 100 plus offset 4 minus clock start 90
        // gives 14, so a shelf origin of 200 lands at 214.
        const double calibration = components[c].hintSec + s.offsetSec - s.deviceClockStartSec;
        if (std::isfinite(calibration)) epochs.push_back({s.deviceClockStartSec, calibration, c});
      }
    }
    // Without a real match the device gives no hint, and `orderComponents` can fall back to the
    // earliest start.
    if (epochs.empty()) continue;
    for (std::size_t c = 0; c < n; ++c) {
      if (components[c].verified || !origins[c].count(key)) continue;
      const AnchorPoint epoch = nearestPoint(epochs, median(c, key));
      setHint(components[c], median(c, key) + epoch.calibrationSec, components[epoch.component].proven);
    }
  }
  return out;
}

// Returns indices and leaves `components` untouched. Verified ones come first whatever their time:
// an unverified hint of 5 still follows a verified hint of 900.
std::vector<std::size_t> orderComponents(const std::vector<Component>& components) {
  std::vector<std::size_t> order(components.size());
  for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
  auto key = [&](std::size_t k) {
    const Component& c = components[k];
    const double primary = c.hasHint() ? c.hintSec : c.earliestStartSec;
    // Non-numbers sort last instead of breaking the ordering.
    auto num = [](double v) { return std::isfinite(v) ? v : std::numeric_limits<double>::infinity(); };
    return std::make_tuple(c.verified ? 0 : 1, num(primary), num(c.earliestStartSec), c.groupIndex);
  };
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return key(a) < key(b); });
  return order;
}

}  // namespace corvanite::plan::placement
