/*
 * Turns planned rows into numbered, named device tracks. buildLanes measures each source's span
 * from its rows, gathers the spans per device, then keeps a linear device on one lane or spreads
 * another over several with packIntoLanes. Names, track numbers and laneOfSource are given only
 * after the lanes are sorted, because they depend on the final order. An overlap on a linear
 * device ends the run instead: overlapDetail records both spans, and alignmentPath walks the
 * solve's tree links to show how the two sources were joined.
 */
#include "engine/core/plan-lanes.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <map>
#include <variant>

#include "engine/base/json-read.h"

namespace corvanite::plan::placement {
namespace {

constexpr const char* kDash = " \u2014 ";
constexpr int kCameraColor = 9;
constexpr int kRecorderPalette[] = {13, 10, 15, 0, 7, 5};  // Green, Teal, Yellow, Violet, Mango, Forest
constexpr std::size_t kPathReachLimit = 512;

struct SourceSpan {
  std::size_t source;
  double start, end;
};

// The camera flag and the key together identify a device, so a camera and a recorder with the same
// key stay apart and never share a lane.
struct DeviceEntry {
  bool camera;
  std::string key;
  std::vector<SourceSpan> spans;
};

// The key's first place in deviceOrder counts. Keys not in the list all share kUnlistedRank, which
// leaves their order to the later sort criteria.
double rankOf(const PlanOptions& options, const std::string& key) {
  const auto& order = options.deviceOrder;
  for (std::size_t k = 0; k < order.size(); ++k)
    if (order[k] == key) return static_cast<double>(k);
  return kUnlistedRank;
}

DeviceOverlapDetail overlapDetail(const std::string& deviceKey, const PlacementSource& first, const SourceSpan& a,
                                  const PlacementSource& second, const SourceSpan& b, const Solve& solved) {
  const auto ca = solved.componentOf(first.id), cb = solved.componentOf(second.id);
  DeviceOverlapDetail d;
  d.deviceKey = deviceKey;
  d.firstSourceId = first.id;
  d.secondSourceId = second.id;
  d.firstName = first.source->name.value_or("");
  d.secondName = second.source->name.value_or("");
  d.firstOffsetSec = first.offsetSec;
  d.secondOffsetSec = second.offsetSec;
  // Both sources must belong to a solved group; two sources without one are not counted as sharing
  // it.
  d.sameComponent = ca && cb && *ca == *cb;
  d.alignmentPath = alignmentPath(solved, first.id, second.id);
  d.firstStart = a.start;
  d.firstEnd = a.end;
  d.secondStart = b.start;
  d.secondEnd = b.end;
  // For [0,10] and [8,15] this is min(10,15) - max(0,8) = 2 s.
  d.overlapSec = std::min(a.end, b.end) - std::max(a.start, b.start);
  return d;
}

}  // namespace

Json toJson(const DeviceLane& d) {
  // keepCameraAudio is written from the lane's camera flag, not from the plan option of the same
  // name.
  return Json{{"kind", d.camera ? "video" : "audio"},
              {"key", d.key},
              {"sourceIds", d.sourceIds},
              {"label", d.label},
              {"videoTrackName", d.videoTrackName ? Json(*d.videoTrackName) : Json(nullptr)},
              {"audioTrackName", d.audioTrackName},
              {"keepCameraAudio", d.camera},
              {"videoTrack", d.videoTrack},
              {"audioTrack", d.audioTrack}};
}

Json toJson(const std::vector<DeviceLane>& devices) {
  return json_read::writeList(devices, [](const DeviceLane& d) { return toJson(d); });
}

// Each span takes the lowest lane whose last end is not past its start, within the tolerance; a
// new lane opens when none fits. Spans [0,4] [3,6] [5,9] [5.5,7] get lanes 0, 1, 0, 2: at 5 lane 0
// has ended at 4, but at 5.5 the lanes end at 9 and 6. Only the last end of a lane is kept, so
// unsorted input would give wrong lanes.
std::size_t packIntoLanes(std::vector<LaneSpan>& entries) {
  std::vector<double> laneEnds;  // a handful per device: a linear scan is enough
  for (LaneSpan& e : entries) {
    std::size_t lane = 0;
    while (lane < laneEnds.size() && laneEnds[lane] > e.start + kDeviceOverlapToleranceSec) ++lane;
    if (lane == laneEnds.size()) laneEnds.push_back(e.end);
    else laneEnds[lane] = e.end;
    e.lane = lane;
  }
  return laneEnds.size();
}

Json toJson(const PathLink& link) {
  // The tree flag can be a constant because alignmentPath collects nothing but tree links.
  return Json{{"i", link.i},
              {"j", link.j},
              {"lagSec", json_read::orNull(link.lagSec)},
              {"confidence", json_read::orNull(link.confidence)},
              {"peakRatio", json_read::orNull(link.peakRatio)},
              {"tree", true},
              {"periodic", link.periodic}};
}

Json toJson(const DeviceOverlapDetail& d) {
  return Json{{"deviceKey", d.deviceKey},
              {"firstSourceId", d.firstSourceId},
              {"secondSourceId", d.secondSourceId},
              {"firstName", d.firstName},
              {"secondName", d.secondName},
              {"firstOffsetSec", d.firstOffsetSec},
              {"secondOffsetSec", d.secondOffsetSec},
              {"sameComponent", d.sameComponent},
              {"alignmentPath", json_read::writeList(d.alignmentPath, [](const PathLink& l) { return toJson(l); })},
              {"firstStart", d.firstStart},
              {"firstEnd", d.firstEnd},
              {"secondStart", d.secondStart},
              {"secondEnd", d.secondEnd},
              {"overlapSec", d.overlapSec}};
}

// Breadth first, so the chain found has the fewest links. Links with an empty id or with the same
// id at both ends are left out of the graph. The result is empty both when no chain exists and
// when the two ids are equal.
std::vector<PathLink> alignmentPath(const Solve& solved, const std::string& first, const std::string& second) {
  const std::vector<SolveLink>& links = solved.linkList();
  std::map<std::string, std::vector<std::size_t>> byNode;  // link positions, in link order
  for (std::size_t k = 0; k < links.size(); ++k) {
    if (!links[k].tree) continue;
    const std::string& i = links[k].i;
    const std::string& j = links[k].j;
    if (i.empty() || j.empty() || i == j) continue;
    byNode[i].push_back(k);
    byNode[j].push_back(k);
  }
  std::map<std::string, std::size_t> viaLink;  // reached node -> link it was reached by
  std::map<std::string, std::string> parent;
  std::deque<std::string> queue{first};
  std::size_t reached = 1;
  bool found = first == second;
  while (!found && !queue.empty()) {
    if (reached > kPathReachLimit) break;
    const std::string at = queue.front();
    queue.pop_front();
    for (std::size_t k : byNode[at]) {
      // Links are walked in either direction, so the neighbour is whichever end is not the current
      // node.
      const std::string& next = links[k].i == at ? links[k].j : links[k].i;
      // The start has no parent entry, so it needs its own test; without it the walk back from the
      // target could loop instead of ending at the start.
      if (next == first || parent.count(next)) continue;
      parent[next] = at;
      viaLink[next] = k;
      ++reached;
      queue.push_back(next);
      if (next == second) {
        found = true;
        break;
      }
    }
  }
  std::vector<PathLink> path;
  if (!found || first == second) return path;
  std::vector<std::size_t> chain;
  // Parents lead from the target back to the start, so the chain is gathered backwards and then
  // reversed.
  for (std::string at = second; at != first; at = parent[at]) chain.push_back(viaLink[at]);
  std::reverse(chain.begin(), chain.end());
  for (std::size_t k : chain) {
    const SolveLink& l = links[k];
    // NaN marks a number the solve does not have; it becomes an absent value here so that the
    // report can write null. Each link keeps its own i and j, even where the walk crossed it from
    // j to i.
    auto known = [](double v) { return std::isnan(v) ? std::nullopt : std::optional<double>(v); };
    path.push_back({l.i, l.j, known(l.lagSec), known(l.confidence), known(l.peakRatio),
                    l.periodic});
  }
  return path;
}

// Row sources and placingOrder entries index into sources. placingOrder must name a source once at
// most, since a repeated one would add its span twice and make the device overlap itself.
std::variant<LanePlan, DeviceOverlapDetail> buildLanes(const std::vector<PlannedRow>& rows,
                                                       const std::vector<PlacementSource>& sources,
                                                       const std::vector<std::size_t>& placingOrder,
                                                       const LaneInput& input) {
  // Static empty records stand in for null inputs, so the references below stay valid for the
  // whole call.
  static const Solve kNoSolve;
  static const PlanOptions kNoOptions;
  const PlanOptions& options = input.options ? *input.options : kNoOptions;
  const Solve& solved = input.solved ? *input.solved : kNoSolve;

  // Spans from the final rows.
  std::vector<bool> hasSpan(sources.size(), false);
  std::vector<SourceSpan> spanOf(sources.size());
  for (const PlannedRow& r : rows) {
    SourceSpan& s = spanOf[r.source];
    // The first row sets the span outright. Widening from the zero-filled default would pull the
    // start of a source placed at 30 s down to 0.
    if (!hasSpan[r.source]) s = {r.source, r.atSec, r.endSec()};
    s.start = std::min(s.start, r.atSec);
    s.end = std::max(s.end, r.endSec());
    hasSpan[r.source] = true;
  }

  std::vector<DeviceEntry> devices;
  for (std::size_t src : placingOrder) {
    if (!hasSpan[src]) continue;
    const PlacementSource& s = sources[src];
    auto it = std::find_if(devices.begin(), devices.end(),
                           [&](const DeviceEntry& d) { return d.camera == s.camera && d.key == s.deviceKey; });
    if (it == devices.end()) it = devices.insert(devices.end(), DeviceEntry{s.camera, s.deviceKey, {}});
    it->spans.push_back(spanOf[src]);
  }

  const TextMap& modes = options.contentModeByDeviceKey;
  std::vector<Lane> lanes;
  for (DeviceEntry& d : devices) {
    // Both the neighbour check and the first-fit packing need spans in start order; the stable
    // sort keeps placing order among equal starts.
    std::stable_sort(d.spans.begin(), d.spans.end(),
                     [](const SourceSpan& a, const SourceSpan& b) { return a.start < b.start; });
    Lane base;
    base.camera = d.camera;
    base.deviceKey = d.key;
    base.customLabel = keyRuleEntry(options.deviceLabelByKey, d.key);
    base.rank = rankOf(options, d.key);
    // A device without a mode, or with any text other than "linear", is packed.
    const std::string* mode = modes.find(d.key);
    const bool linear = mode && *mode == "linear";
    if (linear) {
      for (std::size_t k = 1; k < d.spans.size(); ++k) {
        // With a tolerance of 0.001 s and a previous end of 10, a start of 9.9995 passes and 9.99
        // is refused. The refusal returns at once and drops the lanes built so far.
        if (d.spans[k].start < d.spans[k - 1].end - kDeviceOverlapToleranceSec)
          return overlapDetail(d.key, sources[d.spans[k - 1].source], d.spans[k - 1], sources[d.spans[k].source],
                               d.spans[k], solved);
      }
      Lane lane = base;
      lane.firstStartSec = d.spans.empty() ? 0 : d.spans.front().start;
      for (const SourceSpan& s : d.spans) lane.sources.push_back(s.source);
      lanes.push_back(std::move(lane));
    } else {
      std::vector<LaneSpan> entries;
      // Entries run parallel to d.spans, so one index serves both below, and the first entry met
      // in a lane is also its earliest.
      for (const SourceSpan& s : d.spans) entries.push_back({s.start, s.end, 0});
      const std::size_t count = packIntoLanes(entries);
      for (std::size_t l = 0; l < count; ++l) {
        Lane lane = base;
        bool firstSet = false;
        for (std::size_t k = 0; k < entries.size(); ++k) {
          if (entries[k].lane != l) continue;
          if (!firstSet) lane.firstStartSec = entries[k].start;
          firstSet = true;
          lane.sources.push_back(d.spans[k].source);
        }
        lanes.push_back(std::move(lane));
      }
    }
  }

  // Lanes of one device share its rank and are ordered by their first start. Full ties keep the
  // order in which devices appeared in placingOrder.
  std::stable_sort(lanes.begin(), lanes.end(), [](const Lane& a, const Lane& b) {
    if (a.camera != b.camera) return a.camera;
    if (a.rank != b.rank) return a.rank < b.rank;
    return a.firstStartSec < b.firstStartSec;
  });

  LanePlan plan;
  // Numbering continues from the caller's first free tracks. With video from 3 and audio from 4,
  // two cameras and a recorder get pictures 3 and 4, camera sounds 4 and 5, and recorder track 6.
  long long nextVideo = input.firstVideoTrack, nextAudio = input.firstAudioTrack;
  for (Lane& lane : lanes) {
    if (lane.camera) {
      const int n = ++plan.cameras;
      lane.displayLabel = lane.customLabel.value_or("Camera");
      const std::string head = input.camPrefix + " " + std::to_string(n) + kDash + lane.displayLabel + kDash;
      lane.trackName = head + "Video";
      lane.soundTrackName = head + "Camera Audio";
      lane.labelColor = kCameraColor;
      lane.videoTrack = nextVideo++;
    } else {
      const int n = ++plan.recorders;
      lane.displayLabel = lane.customLabel.value_or("Recorder");
      lane.trackName = "REC " + std::to_string(n) + kDash + lane.displayLabel;
      // The seventh recorder starts again at colour 13. The divisor must match the palette's
      // length.
      lane.labelColor = kRecorderPalette[(n - 1) % 6];
    }
  }
  for (Lane& lane : lanes)
    if (lane.camera) lane.audioTrack = nextAudio++;
  for (Lane& lane : lanes)
    if (!lane.camera) lane.audioTrack = nextAudio++;

  // A source without rows keeps 0, which is also the first lane's index, so the entry has meaning
  // only for sources with rows.
  plan.laneOfSource.assign(sources.size(), 0);
  for (std::size_t l = 0; l < lanes.size(); ++l) {
    const Lane& lane = lanes[l];
    for (std::size_t s : lane.sources) plan.laneOfSource[s] = l;
    std::vector<std::string> ids;
    for (std::size_t s : lane.sources) ids.push_back(sources[s].id);
    if (lane.camera) {
      plan.trackLabels.push_back(trackLabel("video", lane.videoTrack, lane.trackName));
      plan.trackLabels.push_back(trackLabel("audio", lane.audioTrack, lane.soundTrackName));
    } else {
      plan.trackLabels.push_back(trackLabel("audio", lane.audioTrack, lane.trackName));
    }
    DeviceLane device;
    device.camera = lane.camera;
    device.key = lane.deviceKey;
    device.sourceIds = std::move(ids);
    device.label = lane.trackName;
    if (lane.camera) device.videoTrackName = lane.trackName;
    device.audioTrackName = lane.camera ? lane.soundTrackName : lane.trackName;
    device.videoTrack = lane.camera ? lane.videoTrack : -1;
    device.audioTrack = lane.audioTrack;
    plan.devices.push_back(std::move(device));
  }
  // Moved last, because the loop above still reads the lanes while filling labels and devices.
  plan.lanes = std::move(lanes);
  return plan;
}

}  // namespace corvanite::plan::placement
