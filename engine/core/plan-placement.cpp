/*
 * Turns solved source offsets into a timeline plan, or into a refusal that carries an error code.
 * buildPlacement reads the sources into flat records, gathers the placed members of each solved
 * group into components, and has placeRows give the items provisional times before the separation,
 * reservation and lane steps run. Those steps share one rows vector whose entries name sources and
 * components by position, so neither vector may be reordered or shrunk once rows exist. The toJson
 * overloads turn either result into the JSON reply.
 */
#include "engine/core/plan-placement.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <variant>
#include <vector>

#include "engine/base/rounding.h"
#include "engine/base/sequence-rate.h"
#include "engine/core/plan-contract.h"
#include "engine/core/plan-groups.h"
#include "engine/base/json-read.h"
#include "engine/core/plan-lanes.h"
#include "engine/core/plan-placement-model.h"
#include "engine/core/plan-sources.h"
#include "engine/core/plan-units.h"

namespace corvanite::plan {
namespace {

using namespace placement;

constexpr double kMaxPlacementRate = 240;
constexpr double kMinTempo = 0.9975;
constexpr double kMaxTempo = 1.0025;

// A finite value, else `fallback`.
double finiteOr(double value, double fallback) { return std::isfinite(value) ? value : fallback; }

PlacementRefusal refusal(const std::string& code) { return PlacementRefusal{code, std::nullopt}; }
PlacementRefusal noAlignment() { return refusal("NO_ALIGNMENT"); }


// The result keeps the order and size of `sources`, and its records point into that vector and its
// items, so the caller's list must outlive them.
std::vector<PlacementSource> readSources(const std::vector<PlanningSource>& sources, const Solve& solved,
                                         const PlanOptions& options, double rate, bool nameOrder) {
  const TextMap& deviceKeys = options.deviceKeyBySourceId;
  const std::set<std::string> unordered(options.unorderedDevices.begin(), options.unorderedDevices.end());
  // Frame offsets count frames of the rate they were solved at, so they are used only when that
  // rate equals the placement rate exactly; otherwise the offset in seconds is used.
  const bool framesAtRate = solved.frameOffsetFps == rate;

  std::vector<PlacementSource> out;
  for (const PlanningSource& source : sources) {
    PlacementSource s;
    s.id = source.id;
    s.source = &source;
    s.camera = source.kind == "video";
    for (const ScanItem& item : source.videoItems) s.videoItems.push_back(&item);
    for (const ScanItem& item : source.audioItems) s.audioItems.push_back(&item);

    const auto device = keyRuleEntry(deviceKeys, s.id);
    // A file whose device is not known still needs a lane; it shares one
    // "auto" device with the other unknown files of its kind.
    s.deviceKey = device.value_or("unknown");
    // Name order lifts the exclusion of unordered devices. A source on the shared "unknown" device
    // never gets a chronology key.
    if (device && (nameOrder || !unordered.count(*device))) s.chronologyKey = device;

    double offset = kUnsetSec;
    // 50 frames at 25 frames per second give an offset of 2 s.
    if (const auto frames = solved.frameOffsetOf(s.id); framesAtRate && frames) offset = *frames / rate;
    if (!std::isfinite(offset)) offset = solved.offsetOf(s.id);
    s.offsetSec = std::isfinite(offset) ? offset : 0;

    // Without this flag the initial 0 would win every std::min against positive start times.
    bool anyStart = false;
    for (const auto* list : {&s.videoItems, &s.audioItems})
      for (const ScanItem* item : *list) {
        const double start = item->startSec;
        if (!std::isfinite(start)) continue;
        s.deviceClockStartSec = anyStart ? std::min(s.deviceClockStartSec, start) : start;
        anyStart = true;
      }

    const SourceCorrection& correction = source.correction;
    const double tempo = correction.tempo.value_or(1);
    // A tempo outside the limits is dropped, not clamped: 1.003 becomes 1, not 1.0025. This also
    // keeps the division in correctedSec away from zero.
    s.tempo = std::isfinite(tempo) && tempo >= kMinTempo && tempo <= kMaxTempo ? tempo : 1;
    const double phase = correction.phaseDelaySec.value_or(0);
    s.phaseDelaySec = std::isfinite(phase) ? phase : 0;
    if (correction.path && !correction.path->empty()) s.correctionPath = correction.path;
    out.push_back(std::move(s));
  }
  return out;
}

// Smallest startSec over the items of `members` whose kind passes `take`.
template <class Take>
std::optional<double> startOver(const std::vector<std::size_t>& members, const std::vector<PlacementSource>& sources,
                                Take take) {
  // Stays empty when no member passes `take` or none has a finite start, which lets the caller
  // choose its own fallback.
  std::optional<double> best;
  for (std::size_t m : members) {
    if (!take(sources[m])) continue;
    for (const auto* list : {&sources[m].videoItems, &sources[m].audioItems})
      for (const ScanItem* item : *list) {
        const double start = item->startSec;
        if (std::isfinite(start)) best = best ? std::min(*best, start) : start;
      }
  }
  return best;
}

// Pass 1: every item's time before separation, components in placing order.
// Verified groups follow each other from the cursor and only a proven clock
// opens empty time (an unproven one only orders); the warning shelf opens one
// frame after the programme, so no shelf item ever touches it.
std::vector<PlannedRow> placeRows(const std::vector<Component>& components, const std::vector<std::size_t>& order,
                                  const std::vector<PlacementSource>& sources, double frameSec) {
  std::vector<PlannedRow> rows;
  double firstHint = kUnsetSec;
  for (std::size_t c : order)
    if (components[c].hasHint()) {
      firstHint = components[c].hintSec;
      break;
    }
  // Verified components without a hint measure their distance from this start; shelf components
  // without one measure from the first shelf component instead.
  const double firstStart = order.empty() ? 0 : components[order.front()].earliestStartSec;
  double firstShelfStart = kUnsetSec;

  double cursor = 0;
  double shelfStart = kUnsetSec, shelfCursor = kUnsetSec;
  for (std::size_t c : order) {
    const Component& comp = components[c];
    if (!comp.verified && !std::isfinite(firstShelfStart)) firstShelfStart = comp.earliestStartSec;
    // Distance from the first component, by hint where there is one. With a first hint of 100 and
    // a hint of 160, delta is 60.
    double delta = comp.hasHint() && std::isfinite(firstHint)
                       ? comp.hintSec - firstHint
                       : comp.earliestStartSec - (comp.verified ? firstStart : firstShelfStart);
    // A component that would lie before the reference is treated as starting with it, so a proven
    // clock can never pull it backwards.
    if (!std::isfinite(delta) || delta < 0) delta = 0;

    double start;
    if (comp.verified) {
      // With delta 60 and the cursor at 20, a proven component starts at 60 and leaves a gap,
      // while an unproven one starts at 20. With the cursor at 90 both start at 90.
      start = comp.proven && delta > cursor ? delta : cursor;
    } else {
      // The shelf origin is fixed once, by the first unverified component. At 25 frames per second
      // and a cursor of 10 it is 10.04, and later deltas count from there.
      if (!std::isfinite(shelfStart)) shelfStart = shelfCursor = cursor + frameSec;
      start = comp.proven ? std::max(shelfStart + delta, shelfCursor) : shelfCursor;
    }

    // Earliest corrected in-point of the component in group time; it is the point that lands on
    // `start`.
    double anchor = kUnsetSec;
    for (std::size_t m : comp.members) {
      const PlacementSource& s = sources[m];
      for (const auto* list : {&s.videoItems, &s.audioItems})
        for (const ScanItem* item : *list) {
          const double t = s.offsetSec + s.correctedSec(finiteOr(item->inSec, 0));
          if (std::isfinite(t)) anchor = std::isfinite(anchor) ? std::min(anchor, t) : t;
        }
    }
    // One base for the whole component keeps its members in sync. With offsets 0 and 2, in-points
    // 5 and 1, no correction and start 10, the anchor is 3 and the base 7, so the items land at 12
    // and 10.
    const double base = start - (std::isfinite(anchor) ? anchor : 0);

    double end = start;
    for (std::size_t m : comp.members) {
      const PlacementSource& s = sources[m];
      for (const bool video : {true, false}) {
        const auto& items = video ? s.videoItems : s.audioItems;
        for (std::size_t k = 0; k < items.size(); ++k) {
          const ScanItem& item = *items[k];
          const double in = finiteOr(item.inSec, 0);
          // A missing out-point falls back to the in-point, which gives an item of zero length
          // instead of a NaN that would spread into `end`.
          const double out = finiteOr(item.outSec, in);
          const double at = finiteOr(item.startSec, 0);
          // An item is a repeat when an earlier item of the same source and kind has the same in,
          // out and start after rounding; only the first gets a row.
          bool repeat = false;
          for (std::size_t e = 0; e < k && !repeat; ++e) {
            const ScanItem& prior = *items[e];
            const double priorIn = finiteOr(prior.inSec, 0);
            repeat = roundTo(priorIn, 4) == roundTo(in, 4) &&
                     roundTo(finiteOr(prior.outSec, priorIn), 4) == roundTo(out, 4) &&
                     roundTo(finiteOr(prior.startSec, 0), 4) == roundTo(at, 4);
          }
          if (repeat) continue;
          PlannedRow row;
          row.source = m;
          row.component = c;
          row.video = video;
          // Position in the source's own list, so skipped repeats leave gaps in the numbering.
          row.itemIndex = k;
          row.item = &item;
          row.inSec = s.correctedSec(in);
          // The phase delay shifts both ends and cancels out of the length, while the tempo scales
          // it: 100 s at tempo 1.0025 plays in about 99.75 s.
          row.outSec = s.correctedSec(out);
          row.atSec = base + s.offsetSec + row.inSec;
          // Kept apart because atSec may move in later steps while this value still records the
          // first placing.
          row.pass1AtSec = row.atSec;
          row.offsetSec = s.offsetSec;
          end = std::max(end, row.endSec());
          rows.push_back(row);
        }
      }
    }
    if (comp.verified) {
      cursor = end;
    } else {
      // The extra frame keeps neighbouring shelf components apart: one that ends at 15 lets the
      // next start no earlier than 15.04 at 25 frames per second.
      shelfCursor = end + frameSec;
      cursor = std::max(cursor, end);
    }
  }
  return rows;
}

}  // namespace

Json toJson(const PlacementPayload& payload) { return writeCompletedPlan(payload); }

Json toJson(const PlacementOutcome& o) {
  return Json{{"payload", toJson(o.payload)},
              {"cameras", o.cameras},
              {"recorders", o.recorders},
              {"components", o.components},
              {"files", o.files},
              {"items", o.items},
              {"devices", toJson(o.devices)},
              {"dropped", Json::array()},
              {"preserved", Json::array()},
              {"headSec", 0},
              {"compactedSeconds", 0}};
}

Json toJson(const PlacementRefusal& r) {
  Json out{{"error", r.code}};
  if (r.overlap) {
    out["deviceKey"] = r.overlap->deviceKey;
    out["detail"] = toJson(*r.overlap);
  }
  // This refusal carries an empty `dropped` list as well; other codes leave the key out.
  if (r.code == "NO_ALIGNMENT") out["dropped"] = Json::array();
  return out;
}

// Overload resolution picks the writer for the alternative held, so a new alternative in
// PlacementResult needs its own toJson.
Json toJson(const PlacementResult& result) {
  return std::visit([](const auto& r) { return toJson(r); }, result);
}

PlacementResult buildPlacement(const AnalysisScan& scan, const std::vector<PlanningSource>& sourceList,
                               const Solve& solved, const PlanNames& names, const PlanOptions& options) {
  const double snapshotFps = scan.fps;
  // A NaN, zero, negative or too high rate falls back to the default, so frameSec is finite and
  // positive. The raw snapshotFps still goes to proveSyncGroups and the row context.
  const double rate = std::isfinite(snapshotFps) && snapshotFps > 0 && snapshotFps <= kMaxPlacementRate
                          ? snapshotFps
                          : kDefaultSequenceFps;
  const double frameSec = 1 / rate;
  const std::string& clipOrder = options.clipOrder;

  // Sync groups, before anything else.
  const Expected<SyncGroups> syncGroups = proveSyncGroups(solved, snapshotFps);
  if (!syncGroups) {
    if (syncGroups.failure().code == "NO_ALIGNMENT") return noAlignment();
    return refusal(syncGroups.failure().code);
  }

  std::vector<PlacementSource> sources = readSources(sourceList, solved, options, rate, clipOrder == "name");
  std::map<std::string, std::size_t> indexOf;
  // emplace keeps the first entry, so of two sources with the same id only the first can be
  // placed.
  for (std::size_t k = 0; k < sources.size(); ++k) indexOf.emplace(sources[k].id, k);
  std::set<std::string> excluded;
  if (options.excludeSourceIds) excluded.insert(options.excludeSourceIds->begin(), options.excludeSourceIds->end());

  // Components: the placed members of each solved group.
  std::vector<Component> components;
  const std::vector<IdGroup>& groups = solved.groupList();
  for (std::size_t g = 0; g < groups.size(); ++g) {
    Component comp;
    // Counts null and emptied groups too, so it can differ from the component's own position.
    comp.groupIndex = g;
    if (!groups[g]) continue;
    for (const std::string& id : *groups[g]) {
      auto it = indexOf.find(id);
      if (it == indexOf.end() || excluded.count(id)) continue;
      // An id listed twice in a group must count once, or a single source could pass as a verified
      // pair.
      if (std::find(comp.members.begin(), comp.members.end(), it->second) != comp.members.end()) continue;
      comp.members.push_back(it->second);
    }
    if (comp.members.empty()) continue;
    // Counted after exclusions: a pair with one source excluded becomes an unverified component
    // and goes to the shelf.
    comp.verified = comp.members.size() >= 2;
    if (comp.verified) {
      auto sg = syncGroups->idBySource.find(sources[comp.members.front()].id);
      if (sg != syncGroups->idBySource.end()) comp.syncGroupId = sg->second;
    }
    const bool audioLeads = clipOrder == "audio";
    comp.earliestStartSec = startOver(comp.members, sources, [](const PlacementSource&) { return true; }).value_or(0);
    // Takes the cameras, or the other sources when audio leads. If the group has none of the
    // leading kind, the earliest start of all members stands in.
    comp.leadingStartSec =
        startOver(comp.members, sources, [&](const PlacementSource& s) { return s.camera != audioLeads; })
            .value_or(comp.earliestStartSec);
    components.push_back(std::move(comp));
  }
  if (components.empty()) return noAlignment();

  ChronologyInput chronologyInput;
  chronologyInput.deviceOrder = options.deviceOrder;
  chronologyInput.audioLeads = clipOrder == "audio";
  // Must come before placing: nothing up to here has set hintSec or proven, and placeRows reads
  // both.
  const Chronology chronology = resolveChronology(components, sources, chronologyInput);
  const std::vector<std::size_t> order = orderComponents(components);

  std::size_t placedSources = 0;
  std::vector<std::size_t> placingOrder;
  for (std::size_t c : order) {
    placedSources += components[c].members.size();
    for (std::size_t m : components[c].members) placingOrder.push_back(m);
  }
  // A plan needs at least two placed sources, even if they sit in separate components.
  if (placedSources < 2) return noAlignment();

  std::vector<PlannedRow> rows = placeRows(components, order, sources, frameSec);

  separateUnits(rows, components, order, rate);
  std::vector<DroppedConstraint> dropped;
  if (solved.frameOffsets) {
    ReservationInput reservation;
    // Filled in source order with one entry per source, so a row's source index also addresses
    // this list.
    for (const PlacementSource& s : sources) {
      const std::string* mode = options.contentModeByDeviceKey.find(s.deviceKey);
      reservation.linearSource.push_back(mode && *mode == "linear");
    }
    dropped = reserveFrames(rows, components, order, sources, reservation, rate);
  }

  LaneInput laneInput;
  laneInput.options = &options;
  laneInput.solved = &solved;
  laneInput.camPrefix = names.camPrefix;
  const double videoTracks = scan.videoTracks, audioTracks = scan.audioTracks;
  // The comparison is false for NaN, so an unknown track count becomes 0 just as a negative one
  // does.
  laneInput.firstVideoTrack = videoTracks >= 0 ? static_cast<long long>(videoTracks) : 0;
  laneInput.firstAudioTrack = audioTracks >= 0 ? static_cast<long long>(audioTracks) : 0;
  auto laneResult = buildLanes(rows, sources, placingOrder, laneInput);
  // An overlap on a linear device ends the whole plan; no partial placement is returned.
  if (auto* overlap = std::get_if<DeviceOverlapDetail>(&laneResult))
    return PlacementRefusal{"LINEAR_DEVICE_OVERLAP", std::move(*overlap)};
  const LanePlan& lanes = std::get<LanePlan>(laneResult);

  RowContext rowContext;
  rowContext.solved = &solved;
  rowContext.options = &options;
  rowContext.snapshotFps = snapshotFps;
  rowContext.syncGroupBySource = syncGroups->idBySource;
  // `rows` is moved from here on, so anything that reads it, such as the lane step, has to run
  // earlier.
  const std::vector<PlacementRow> placements = placementRows(std::move(rows), sources, components, lanes, rowContext);

  PlacementOutcome outcome;
  outcome.items = placements.size();
  PlacementPayload& payload = outcome.payload;
  payload.record = Json::object();
  payload.cloneName.set(cloneName(scan.sequenceName, names.cloneSuffix));
  payload.listsRows = payload.listsLabels = true;
  for (const PlacementRow& r : placements) payload.rows.push_back({r, Json::object()});
  payload.trackLabels = lanes.trackLabels;
  payload.outputContract = outputContract(solved, chronology, dropped);
  outcome.cameras = lanes.cameras;
  outcome.recorders = lanes.recorders;
  outcome.components = components.size();
  outcome.files = placedSources;
  outcome.devices = lanes.devices;
  return outcome;
}

}  // namespace corvanite::plan
