#include "engine/timeline/timeline-edits.h"

#include "engine/base/timecode.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <set>
#include <unordered_set>
#include <vector>

#include "engine/base/rounding.h"
#include "engine/base/sequence-rate.h"
#include "engine/core/placement-row.h"
#include "engine/base/json-read.h"
#include "engine/timeline/timeline-read.h"
#include "engine/timeline/timeline-model.h"

namespace corvanite::timeline {
namespace {

constexpr double kFrameSlack = 1e-9;

std::unordered_set<std::string> textSet(const Json& values) {
  std::unordered_set<std::string> out;
  if (values.is_array())
    for (const Json& v : values) out.insert(json_read::asText(v));
  return out;
}

using plan::PlacementRow;

bool isShelfRow(const PlacementRow& r) {
  const std::string state = r.matchState.valueOr("");
  const std::string basis = r.placementBasis.valueOr("");
  return !state.empty() && state != "matched" && basis != "timecode" && basis != "edited";
}

// Whole frames of a length, rounded down.
double wholeFrames(double sec, double rate) { return std::floor(sec * rate + kFrameSlack) / rate; }

// Moves blocks (one per sync group, one per row without a group) earlier so
// that no gap between them is longer than maxGapSec; a longer gap keeps
// keepGapSec. With a start point the first block moves to it, later as well
// as earlier: a shelf row that sat inside the old programme would otherwise
// be covered by the programme pulled back over it.
//
//   before:  [p 0-10]   (50 s)   [p 60-70]
//                 [s 5-8]
//   after:   [p 0-10] [p 11-21] [s 22-25]
//
// Sets the new atSec of `members` (indices into `rows`); returns the latest new end.
double squeeze(std::vector<PlacementRow>& rows, const std::vector<std::size_t>& members, double rate,
               double maxGapSec, double keepGapSec, std::optional<double> startSec) {
  struct Block {
    double start = std::numeric_limits<double>::infinity();
    double end = -std::numeric_limits<double>::infinity();
    std::vector<std::size_t> members;
  };
  std::vector<Block> blocks;
  std::map<std::string, std::size_t> byGroup;
  for (std::size_t i : members) {
    const std::string group = rows[i].syncGroupId.valueOr("");
    std::size_t b;
    if (group.empty()) {
      b = blocks.size();
      blocks.emplace_back();
    } else {
      auto [it, fresh] = byGroup.emplace(group, blocks.size());
      if (fresh) blocks.emplace_back();
      b = it->second;
    }
    blocks[b].start = std::min(blocks[b].start, rows[i].atSec.valueOr(0));
    blocks[b].end = std::max(blocks[b].end, rowEndSec(rows[i]));
    blocks[b].members.push_back(i);
  }
  std::stable_sort(blocks.begin(), blocks.end(), [](const Block& a, const Block& b) { return a.start < b.start; });

  double removed = 0, occupiedEnd = 0, newEnd = 0;
  bool first = true;
  for (const Block& block : blocks) {
    if (first) {
      occupiedEnd = block.end;
      if (startSec) removed = wholeFrames(block.start - *startSec, rate);
      first = false;
    } else if (block.start > occupiedEnd + maxGapSec) {
      removed += wholeFrames(block.start - occupiedEnd - keepGapSec, rate);
      occupiedEnd = block.end;
    } else {
      occupiedEnd = std::max(occupiedEnd, block.end);
    }
    for (std::size_t i : block.members) {
      rows[i].atSec.set(rows[i].atSec.valueOr(0) - removed);
      newEnd = std::max(newEnd, rowEndSec(rows[i]));
    }
  }
  return newEnd;
}

// Number of lanes of a kind in a packed plan: its labels and rows.
int laneCount(const CompletedPlan& plan, const std::string& kind) {
  int highest = -1;
  for (const TrackLabel& l : plan.trackLabels)
    if (l.kind.valueOr("") == kind) highest = std::max(highest, track(l.trackIndex));
  for (const PlanRow& r : plan.rows)
    highest = std::max(highest, track(kind == "video" ? r.fields.videoTrack : r.fields.audioTrack));
  return highest + 1;
}

// The new index of every old lane of a kind, or the refusal. A lane the list
// does not name keeps its index; a list that names a lane twice, names no
// lane, or moves a lane onto the index of a lane it leaves in place is
// refused, so two lanes' clips never share a track.
//   [1, 0] over 3 lanes -> 1, 0, 2        [2] over 3 lanes -> refused (0 and 2 both on 0)
Expected<std::vector<int>> laneOrder(const std::optional<TrackOrder::Lanes>& given, const std::string& kind,
                                     int lanes) {
  std::vector<int> newIndex(static_cast<std::size_t>(lanes));
  for (int i = 0; i < lanes; ++i) newIndex[static_cast<std::size_t>(i)] = i;
  if (!given) return newIndex;
  const std::string why = kind + " track order " + given->given + " is not an order of the " +
                          std::to_string(lanes) + " " + kind + " lanes";
  const auto& positions = given->positions;
  if (!positions) return Failure{"BAD_TRACK_ORDER", why};
  std::vector<bool> listed(static_cast<std::size_t>(lanes), false);
  for (std::size_t pos = 0; pos < positions->size(); ++pos) {
    const double d = (*positions)[pos];
    if (d != std::floor(d) || d < 0 || d >= lanes || listed[static_cast<std::size_t>(d)])
      return Failure{"BAD_TRACK_ORDER", why};
    listed[static_cast<std::size_t>(d)] = true;
    newIndex[static_cast<std::size_t>(d)] = static_cast<int>(pos);
  }
  // The listed lanes take the first indices; an unlisted lane among them would collide.
  for (std::size_t i = 0; i < positions->size(); ++i)
    if (!listed[i]) return Failure{"BAD_TRACK_ORDER", why};
  return newIndex;
}

std::optional<TrackOrder::Lanes> readLanes(const Json& order, const char* kind) {
  const Json& given = json_read::member(order, kind);
  if (given.is_null()) return std::nullopt;
  TrackOrder::Lanes lanes{toJsonText(given), std::nullopt};
  if (!given.is_array()) return lanes;
  std::vector<double> positions;
  for (const Json& v : given) {
    if (!v.is_number()) return lanes;
    positions.push_back(v.get<double>());
  }
  lanes.positions = std::move(positions);
  return lanes;
}

}  // namespace

GapClosing readGapClosing(const Json& options) {
  return {json_read::finiteNumber(options, "maxGapSec"), json_read::finiteNumber(options, "keepGapSec")};
}

TrackOrder readTrackOrder(const Json& order) {
  TrackOrder out;
  if (order.is_null()) return out;
  if (!order.is_object()) {
    out.notRecord = toJsonText(order);
    return out;
  }
  out.video = readLanes(order, "video");
  out.audio = readLanes(order, "audio");
  return out;
}

Edits readEdits(const Json& options) {
  Edits edits;
  edits.removedClipIds = textSet(json_read::member(options, "removedClipIds"));
  edits.removedSourceIds = textSet(json_read::member(options, "removedSourceIds"));
  edits.includeUnmatched = json_read::member(options, "includeUnmatched") != Json(false);
  edits.labelColors = readColorChoice(json_read::member(options, "labelColors"));
  edits.trackOrder = readTrackOrder(json_read::member(options, "trackOrder"));
  if (const Json& collapse = json_read::member(options, "collapseGaps"); collapse.is_object())
    edits.closeGaps = readGapClosing(collapse);
  return edits;
}

ClosedGaps collapseGaps(std::vector<PlacementRow> rows, double fps, const GapClosing& closing) {
  const double rate = rateOrDefault(fps);
  const auto& maxGiven = closing.maxGapSec;
  const auto& keepGiven = closing.keepGapSec;
  const double maxGapSec = maxGiven && *maxGiven > 0 ? *maxGiven : 3.0;
  const double keepGapSec = keepGiven && *keepGiven >= 0 ? *keepGiven : 1.0;

  std::vector<std::size_t> programme, shelf;
  for (std::size_t i = 0; i < rows.size(); ++i) (isShelfRow(rows[i]) ? shelf : programme).push_back(i);
  double oldEnd = 0;
  for (std::size_t k = 0; k < programme.size(); ++k)
    oldEnd = k == 0 ? rowEndSec(rows[programme[k]]) : std::max(oldEnd, rowEndSec(rows[programme[k]]));
  const double newEnd = programme.empty() ? 0 : squeeze(rows, programme, rate, maxGapSec, keepGapSec, std::nullopt);
  if (!shelf.empty()) squeeze(rows, shelf, rate, maxGapSec, keepGapSec, newEnd + keepGapSec);

  ClosedGaps out;
  out.removedSec = programme.empty() ? 0.0 : oldEnd - newEnd;
  out.rows = std::move(rows);
  out.order = std::move(programme);
  out.order.insert(out.order.end(), shelf.begin(), shelf.end());
  return out;
}

Expected<CompletedResult> applyEdits(const CompletedResult& completed, const Edits& edits) {
  CompletedPlan packed = packPlan(completed.plan, edits.labelColors);

  // The user's track order names each lane at most once; the others stay put.
  const TrackOrder& order = edits.trackOrder;
  if (order.notRecord) return Failure{"BAD_TRACK_ORDER", "track order " + *order.notRecord + " is not a record"};
  auto videoOrder = laneOrder(order.video, "video", laneCount(packed, "video"));
  if (!videoOrder) return videoOrder.failure();
  auto audioOrder = laneOrder(order.audio, "audio", laneCount(packed, "audio"));
  if (!audioOrder) return audioOrder.failure();

  // Removed clips and sources; unsynced rows when only synced material is wanted.
  const auto& removedClips = edits.removedClipIds;
  const auto& removedSources = edits.removedSourceIds;
  const bool includeUnmatched = edits.includeUnmatched;
  bool removedAny = false;
  std::vector<PlanRow> rows;
  for (PlanRow& r : packed.rows) {
    const PlacementRow& row = r.fields;
    if (removedClips.count(row.id.text) || removedSources.count(rowSource(row))) {
      removedAny = true;
      continue;
    }
    const std::string state = row.matchState.valueOr("");
    if (!includeUnmatched && (state == "unmatched" || state == "ambiguous") &&
        row.placementBasis.valueOr("") != "timecode")
      continue;
    rows.push_back(std::move(r));
  }

  // Evidence that cites a source without a row goes with it.
  std::unordered_set<std::string> present;
  for (const PlanRow& r : rows) present.insert(rowSource(r.fields));
  for (PlanRow& r : rows) {
    if (!r.fields.matchEvidence.present()) continue;  // a row without a list keeps what it has
    const std::vector<plan::MatchEvidence>& evidence = r.fields.matchEvidence.value;
    std::vector<plan::MatchEvidence> kept;
    // i and j as any value's text: a flag or a record names no source.
    for (const plan::MatchEvidence& e : evidence)
      if (present.count(e.iText) && present.count(e.jText))
        kept.push_back(e);
    PlacementRow pruned;
    if (!evidence.empty() && kept.empty()) pruned.evidenceRemovedByEdit.set(true);
    pruned.matchEvidence.set(std::move(kept));
    r.set(pruned);
  }

  // A row whose group partners are all gone no longer claims a relationship.
  std::map<std::string, std::set<std::string>> groupSources;
  for (const PlanRow& r : rows) {
    const std::string group = r.fields.syncGroupId.valueOr("");
    if (r.fields.matchState.valueOr("") == "matched" && !group.empty()) groupSources[group].insert(rowSource(r.fields));
  }
  for (PlanRow& r : rows) {
    const std::string group = r.fields.syncGroupId.valueOr("");
    if (group.empty() || groupSources[group].size() != 1) continue;
    PlacementRow alone;
    alone.matchState.set("unmatched");
    alone.syncGroupId.setNull();
    alone.matchEvidence.set({});
    alone.placementBasis.set("edited");
    alone.reason.set("MATCH_PARTNER_REMOVED");
    alone.evidenceRemovedByEdit.set(true);
    r.set(alone);
  }

  std::vector<PlanRow> edited;
  if (edits.closeGaps) {
    std::vector<PlacementRow> typed;
    typed.reserve(rows.size());
    for (const PlanRow& r : rows) typed.push_back(r.fields);
    const double fps = completed.report.sequenceFps.valueOr(kDefaultSequenceFps);
    const ClosedGaps closed = collapseGaps(std::move(typed), fps, *edits.closeGaps);
    for (std::size_t i : closed.order) {
      PlacementRow moved;
      moved.atSec = closed.rows[i].atSec;
      rows[i].set(moved);
      edited.push_back(std::move(rows[i]));
    }
  } else {
    edited = std::move(rows);
  }

  // Track order: old lane index -> position in the user's list.
  for (PlanRow& r : edited) {
    PlacementRow reordered;
    if (const int v = track(r.fields.videoTrack); v >= 0 && v < static_cast<int>(videoOrder->size()))
      reordered.videoTrack.set((*videoOrder)[static_cast<std::size_t>(v)]);
    if (const int a = track(r.fields.audioTrack); a >= 0 && a < static_cast<int>(audioOrder->size()))
      reordered.audioTrack.set((*audioOrder)[static_cast<std::size_t>(a)]);
    r.set(reordered);
  }
  for (TrackLabel& l : packed.trackLabels) {
    const auto& map = l.kind.valueOr("") == "video" ? *videoOrder : *audioOrder;
    if (const int t = track(l.trackIndex); t >= 0 && t < static_cast<int>(map.size()))
      l.trackIndex.set(map[static_cast<std::size_t>(t)]);
  }

  // Output contract: group counts follow the removals.
  if (removedAny && packed.outputContract) {
    std::set<std::string> groups;
    for (const PlanRow& r : edited)
      if (r.fields.matchState.valueOr("") == "matched" && !r.fields.syncGroupId.valueOr("").empty())
        groups.insert(r.fields.syncGroupId.value);
    OutputContract& contract = *packed.outputContract;
    if (!groups.empty()) {
      contract.chronologyResolvedGroups.set(static_cast<double>(groups.size()));
      contract.chronologyVerifiedGroups.set(static_cast<double>(groups.size()));
    } else {
      contract.chronologyResolvedGroups = {};
      contract.chronologyVerifiedGroups = {};
      contract.chronologyAnchorDevice = {};
    }
  }

  CompletedResult out = completed;
  packed.rows = std::move(edited);
  packed.listsRows = packed.listsLabels = true;
  out.plan = std::move(packed);
  return out;
}

std::string nonDropTimecode(std::int64_t frames, int nominalFps) {
  return timecode::formatFrames(static_cast<double>(frames), std::max(1, nominalFps), false);
}

}  // namespace corvanite::timeline
