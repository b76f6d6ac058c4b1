/*
 * Turns planned rows into placement records and builds the contract that states how precise the
 * plan is. For the rows, the solve's publishable links are first gathered per source. The rows are
 * then sorted by time, repeated targets drop out, and each row left is filled from its source,
 * lane, component and the option maps. Rows point at sources, components and lanes by index, so
 * all of them must come from the same planning run. The contract is built apart from the rows, out
 * of the solve's frame state and the chronology.
 */
#include "engine/core/plan-contract.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <tuple>

#include "engine/base/rounding.h"
#include "engine/core/placement-row.h"
#include "engine/base/json-read.h"

namespace corvanite::plan {

std::string cloneName(const std::string& sequenceName, const std::optional<std::string>& suffix) {
  std::string name = sequenceName.empty() ? "Sequence" : sequenceName;
  // The space is part of the tail, so "Day· synced" is not stripped. The strict size test below
  // leaves at least one character, so a name that is nothing but the tail is not emptied.
  const std::string tail = " " + suffix.value_or("· synced");
  while (name.size() > tail.size() && name.ends_with(tail)) name.erase(name.size() - tail.size());
  return name + tail;
}

}  // namespace corvanite::plan

namespace corvanite::plan::placement {
namespace {

constexpr int kAmbiguousColor = 6;   // Rose
constexpr int kUnmatchedColor = 11;  // Magenta
// The day's order when no device clock could anchor it: verified groups in the
// order of their own starts, never spread apart by an unproven clock. Named so
// that every exporter accepts a successful sync (they require a non-empty
// anchor once the chronology keys are present).
constexpr const char* kUnanchoredChronology = "unanchored-verified-groups";

// An absent key becomes null, so an evidence record has the same keys whatever the link carried.
Json copyOrNull(const Json& record, const char* key) {
  const Json* v = json_read::find(record, key);
  return v ? *v : Json(nullptr);
}

Json evidenceOf(const Json& link) {
  const Json* fq = json_read::find(link, "frameQuantization");
  return Json{{"i", json_read::idOf(link, "i")},
              {"j", json_read::idOf(link, "j")},
              {"lagSec", copyOrNull(link, "lagSec")},
              {"confidence", copyOrNull(link, "confidence")},
              {"peakRatio", copyOrNull(link, "peakRatio")},
              {"semanticWitnesses", copyOrNull(link, "semanticWitnesses")},
              {"semanticEvidence", copyOrNull(link, "semanticEvidence")},
              {"frameQuantization", fq && fq->is_object() ? *fq : Json(nullptr)}};
}

}  // namespace

std::vector<PlacementRow> placementRows(std::vector<PlannedRow> rows, const std::vector<PlacementSource>& sources,
                                        const std::vector<Component>& components, const LanePlan& lanes,
                                        const RowContext& context) {
  // The static empties stand in for an absent solve or absent options, so the code below needs no
  // null checks.
  static const Solve kNoSolve;
  const Solve& solved = context.solved ? *context.solved : kNoSolve;
  static const PlanOptions kNoOptions;
  const PlanOptions& options = context.options ? *context.options : kNoOptions;

  // Publishable evidence per source, in the solve's link order.
  std::map<std::string, std::vector<MatchEvidence>> evidence;
  for (const SolveLink& link : solved.linkList()) {
    if (!isPublishableLink(link, context.snapshotFps)) continue;
    const MatchEvidence record = readMatchEvidence(evidenceOf(toJson(link)));
    evidence[link.i].push_back(record);
    // A link is evidence for both of its ends. The test keeps a link from a source to itself from
    // being listed twice.
    if (link.j != link.i) evidence[link.j].push_back(record);
  }
  const TextMap& sessions = options.sessionIdBySourceId;
  const TextMap& channels = options.channelIdBySourceId;

  // Stable, so rows at the same time keep their incoming order, which decides which of two equal
  // targets survives below.
  std::stable_sort(rows.begin(), rows.end(),
                   [](const PlannedRow& a, const PlannedRow& b) { return a.atSec < b.atSec; });

  std::vector<PlacementRow> out;
  std::set<std::tuple<std::string, long long, long long, double>> targets;
  for (const PlannedRow& row : rows) {
    const PlacementSource& s = sources[row.source];
    const Lane& lane = lanes.lanes[lanes.laneOfSource[row.source]];
    const std::string nodeId = s.source->nodeId;
    // -1 marks a row without picture and is part of the target key, so a sound row does not
    // displace the picture row of the same file.
    const long long videoTrack = row.video ? lane.videoTrack : -1;
    // Times are compared after rounding: 12.00001 and 12.00004 both become 12, so the second row
    // is dropped if its node and tracks agree too.
    if (!targets.insert({nodeId, videoTrack, lane.audioTrack, roundTo(row.atSec, 4)}).second) continue;

    // A verified component outranks the ambiguity flag: a flagged source inside one still counts
    // as matched and takes its lane's colour.
    const bool matched = components[row.component].verified;
    const bool flagged = solved.isAmbiguous(s.id);
    const char* state = matched ? "matched" : flagged ? "ambiguous" : "unmatched";
    const int color = matched ? lane.labelColor : flagged ? kAmbiguousColor : kUnmatchedColor;

    PlacementRow r;
    // Whole frames from the group's earliest source, when the solve has them.
    if (const auto frames = solved.frameOffsetOf(s.id); frames && std::isfinite(*frames)) {
      r.frameOffset.set(*frames);
      // A whole-frame offset is kept even when its rate is not finite; the rate alone is then
      // null.
      if (std::isfinite(solved.frameOffsetFps)) r.frameOffsetFps.set(solved.frameOffsetFps);
      else r.frameOffsetFps.setNull();
    } else {
      r.frameOffset.setNull();
      r.frameOffsetFps.setNull();
    }

    auto ev = evidence.find(s.id);
    std::vector<MatchEvidence> rowEvidence = ev == evidence.end() ? std::vector<MatchEvidence>() : ev->second;
    // The weakest link decides: 0.9 and 0.6 give 0.6. The first link replaces the starting 0,
    // which would otherwise win every minimum. A link without a confidence counts as 0, and a row
    // without evidence stays at 0.
    double confidence = 0;
    for (std::size_t k = 0; k < rowEvidence.size(); ++k) {
      const double c = rowEvidence[k].confidence.value_or(0);
      confidence = k == 0 ? c : std::min(confidence, c);
    }

    // A corrected file is used instead of the source's own path; with neither, the path is an
    // empty string.
    const std::string mediaPath = s.correctionPath ? *s.correctionPath : s.source->placementPath.value_or("");
    const std::string kind = row.video ? "video" : "audio";
    const auto session = keyRuleEntry(sessions, s.id);
    const auto channel = keyRuleEntry(channels, s.id);
    // The conditional yields a temporary, which the const reference keeps alive until the end of
    // this loop pass.
    const std::optional<Motion>& motion = row.video ? row.item->motion : std::nullopt;
    auto group = context.syncGroupBySource.find(s.id);

    r.id.set(s.id + "_" + kind + std::to_string(row.itemIndex));
    r.kind.set(kind);
    r.name.set(row.item->name.value_or(s.source->name.value_or("")));
    r.nodeId.set(nodeId);
    r.originalNodeId.set(nodeId);
    r.mediaPath.set(mediaPath);
    if (s.correctionPath) r.correctedMediaPath.set(*s.correctionPath);
    else r.correctedMediaPath.setNull();
    r.inSec.set(row.inSec);
    r.outSec.set(row.outSec);
    r.atSec.set(row.atSec);
    r.videoTrack.set(static_cast<double>(videoTrack));
    r.audioTrack.set(static_cast<double>(lane.audioTrack));
    // A picture row keeps its sound only on a camera lane; a sound row keeps it on either kind of
    // lane.
    r.keepCameraAudio.set(row.video ? lane.camera : true);
    if (motion) r.motion.set(*motion);
    else r.motion.setNull();
    r.offsetSec.set(row.offsetSec);
    r.sourceRole.set(lane.camera ? "camera" : "recorder");
    r.deviceId.set(lane.deviceKey);
    r.sessionId.set(session.value_or("unknown"));
    if (lane.camera) r.parentVideoId.set(s.id);
    else r.parentVideoId.setNull();
    r.channelId.set(channel.value_or(lane.camera ? "embedded" : "mix"));
    r.matchState.set(state);
    // An unmatched or ambiguous row gets no sync group, even when the map holds one for its
    // source.
    if (matched && group != context.syncGroupBySource.end()) r.syncGroupId.set(group->second);
    else r.syncGroupId.setNull();
    r.syncSourceId.set(s.id);
    // The evidence is moved out here, so the confidence has to be worked out before this point.
    r.matchEvidence.set(std::move(rowEvidence));
    r.confidence.set(confidence);
    // Parts per million away from unchanged speed: a tempo of 1.00005 gives 50, a tempo of 1 gives
    // 0.
    r.driftPpm.set((s.tempo - 1) * 1'000'000);
    r.labelColor.set(color);
    out.push_back(std::move(r));
  }
  return out;
}

OutputContract outputContract(const Solve& solved, const Chronology& chronology,
                              const std::vector<DroppedConstraint>& constraintsDropped) {
  // Offsets alone are not enough: a solve that still carries a frame failure does not claim frame
  // precision. A rate that is not finite goes out as null, since JSON has no NaN.
  const bool frameValidated = solved.frameOffsets && !solved.framePrecisionFailed();
  const double fps = solved.frameOffsetFps;
  return readOutputContract(Json{{"schema", "corvanite-sync-output-contract"},
              {"version", 1},
              {"semanticValidated", true},
              {"preserveChronology", true},
              {"precisionBeforeRecall", true},
              {"framePrecisionValidated", frameValidated},
              {"frameOffsetFps", std::isfinite(fps) ? Json(fps) : Json(nullptr)},
              {"chronologyAnchorDevice",
               chronology.anchorDevice ? Json(*chronology.anchorDevice) : Json(kUnanchoredChronology)},
              {"chronologyResolvedGroups", chronology.resolvedGroups},
              {"chronologyVerifiedGroups", chronology.verifiedGroups},
              {"chronologyConstraintsDropped", toJson(constraintsDropped)},
              {"chronologyClockSpread", toJson(chronology.clockSpread)},
              {"verifiedComponentsSeparated", true}});
}

}  // namespace corvanite::plan::placement
