// The worker's last steps: placement (with the one-time split of a device
// whose files overlap), the result line and its sync report.
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include "engine/base/json-read.h"
#include "engine/core/plan-placement.h"
#include "engine/core/plan-sources.h"
#include "engine/worker/worker-steps.h"

namespace corvanite::worker {
namespace {

// A string comes back without its JSON quotes, so that ids from the solve compare equal to the
// sources' own ids.
std::string text(const Json& v) { return v.is_string() ? v.get<std::string>() : toJsonText(v); }

// The planning sources of the rows still usable, in source order.
std::vector<plan::PlanningSource> usableSources(const SyncState& s) {
  std::set<std::string> usableIds;
  for (const auto& row : s.currentRows) usableIds.insert(row.id);
  std::vector<plan::PlanningSource> out;
  for (const auto& source : s.planningSources)
    if (usableIds.count(source.id)) out.push_back(source);
  return out;
}

}  // namespace

// Asks for a placement until one is given. A refusal over a device's overlap switches that
// device's content mode and tries again; a refusal without an overlap, or a second one for the
// same device, throws WorkerStop. Each retry adds a new device to `s.overlaps`, so the loop ends:
// refusals for A and then B followed by a success take three passes and leave two overlaps.
plan::PlacementOutcome place(SyncState& s, StageIo& io) {
  std::set<std::string> usableIds;
  for (const auto& row : s.currentRows) usableIds.insert(row.id);
  const std::vector<plan::PlanningSource> sources = usableSources(s);
  plan::PlanOptions options = s.planOptions.forSources(usableIds);
  for (;;) {
    plan::PlacementResult result = plan::buildPlacement(s.scan, sources, s.solve, s.names, options);
    if (auto* placed = std::get_if<plan::PlacementOutcome>(&result)) return std::move(*placed);
    const auto& refused = std::get<plan::PlacementRefusal>(result);
    const auto& overlap = refused.overlap;
    bool again = false;
    // Overlaps already in `s.overlaps` when the call begins count too, so a device recorded there
    // gets no further retry.
    for (const auto& o : s.overlaps) again = again || (overlap && o.deviceKey == overlap->deviceKey);
    if (!overlap || again) {
      const Json detail = overlap ? plan::placement::toJson(*overlap) : Json();
      throw WorkerStop{"planning failed", refused.code,
                       Json{{"detail", detail}, {"unsynced", toJson(s.analysisFailures)}}};
    }
    const std::string deviceKey = overlap->deviceKey;
    s.overlaps.push_back(deviceOverlapOf(*overlap));
    // Changes only this call's options, which the next pass reads; `s.overlaps` is what carries
    // the split on to the report.
    options.contentModeByDeviceKey.set(deviceKey, "auto");
    io.progress.stage("grouping", Json{{"components", s.solve.nComponents.value_or(0)},
                                       {"warning", "DEVICE_OVERLAP_SPLIT"},
                                       {"deviceKey", deviceKey}});
  }
}

// Reads `s.placement`, which place() returns but does not store, so the caller has to put the
// outcome there first.
Json resultLine(const SyncState& s) {
  const plan::PlacementOutcome& placement = s.placement;
  Json ignored = Json::array();
  for (const auto& failure : s.analysisFailures) ignored.push_back(failure.id);
  Json line;
  line["result"] = true;
  line["plan"] = plan::toJson(placement.payload);
  line["replan"] =
      plan::toJson(plan::readReplanDraft(plan::toJson(usableSources(s)), plan::toJson(s.solve), ignored));
  line["report"] = syncReport(s, placement);
  return line;
}

// Builds the report from the state and the given placement. Values of the solve are looked up in
// its JSON form with a fallback for each, so a solve that skipped a step still yields the key. The
// reasons for unmatched sources are worked out here from the rows, the groups and the clock model.
Json syncReport(const SyncState& s, const plan::PlacementOutcome& placement) {
  // Half a frame in milliseconds, 1000 / fps / 2: at 25 fps it is 20 ms.
  const double halfFrameMs = 500.0 / s.fps;
  const Json solved = plan::toJson(s.solve);
  // A key that is absent and one that is null both give the fallback. The result is a copy, so a
  // temporary fallback is fine.
  auto solveValue = [&](const char* key, const Json& fallback) {
    return solved.contains(key) && !solved.at(key).is_null() ? solved.at(key) : fallback;
  };
  // The pointers lead into the row lists of `s`, which stay unchanged during the call. The first
  // rows also cover sources that have since left the current ones.
  std::map<std::string, const envelope::AnalysedRow*> firstRow, finalRow;
  for (const auto& row : s.firstRows) firstRow[row.id] = &row;
  for (const auto& row : s.currentRows) finalRow[row.id] = &row;

  Json report;
  report["sequenceFps"] = s.fps;
  Json names = Json::object(), paths = Json::object(), streams = Json::object();
  auto textOrNull = [](const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); };
  for (const auto& source : s.sources) {
    const std::string& id = source.id;
    names[id] = textOrNull(source.name);
    paths[id] = textOrNull(source.placementPath ? source.placementPath : source.mediaPath);
    auto row = firstRow.find(id);
    // The stream is listed only when the file placed is the very file that was analysed, since a
    // stream index says nothing about another file. A source without a placement path is left out
    // as well.
    if (row != firstRow.end() && row->second->audioStream && source.mediaPath &&
        source.placementPath == source.mediaPath) {
      streams[*source.mediaPath] = *row->second->audioStream;
    }
  }
  report["sourceNames"] = names;
  report["sourcePaths"] = paths;
  if (!streams.empty()) report["audioStreamByPath"] = streams;
  report["sourceMetadata"] = plan::toJson(plan::sourceEvidence(s.planningSources));
  report["devices"] = plan::placement::toJson(placement.devices);
  report["cameras"] = placement.cameras;
  report["recorders"] = placement.recorders;
  report["overlaps"] = json_read::writeList(s.overlaps, [](const DeviceOverlap& o) { return toJson(o); });
  report["components"] = placement.components;
  report["files"] = placement.files;
  report["items"] = placement.items;
  report["compactedSeconds"] = 0;  // the planner compacts no time
  // The planner drops no source: only the analysis does.
  report["dropped"] = toJson(s.analysisFailures);

  // Why each source outside a group of two or more stayed alone.
  std::set<std::string> grouped;
  for (const auto& group : solveValue("groups", Json::array())) {
    if (group.is_array() && group.size() >= 2) {
      for (const auto& id : group) grouped.insert(text(id));
    }
  }
  std::set<std::string> ambiguous;
  // Taken either as a list of ids or as an object keyed by id; both end up in the same set.
  const Json amb = solveValue("ambiguousSources", Json::array());
  if (amb.is_array()) {
    for (const auto& id : amb) ambiguous.insert(text(id));
  } else if (amb.is_object()) {
    for (auto it = amb.begin(); it != amb.end(); ++it) ambiguous.insert(it.key());
  }
  const Json clockModel = solveValue("clockModel", Json());
  Json unmatched = Json::object();
  for (const auto& source : s.sources) {
    const std::string& id = source.id;
    if (grouped.count(id)) continue;
    // The current row wins, and the first one still explains a source dropped later. count() is
    // asked before [] because [] would insert a null pointer for an unknown id.
    const envelope::AnalysedRow* row = finalRow.count(id) ? finalRow[id] : (firstRow.count(id) ? firstRow[id] : nullptr);
    std::string reason = "NO_COMMON_AUDIO";
    // The checks run from the most basic cause to the most specific and the first that holds is
    // reported. A 4 s clip with 3 non-zero onset values is SILENT_AUDIO, with 20 it is TOO_SHORT;
    // at exactly 6 s it is no longer too short. NO_COMMON_AUDIO remains when nothing else explains
    // it.
    if (!row || !row->ok || row->onset.empty()) {
      reason = row && !row->error.empty() ? row->error : "PROBE_FAILED";
    } else {
      int nonZero = 0;
      for (float v : row->onset) {
        // Counting stops at the ninth non-zero value, which is enough to rule out silence, so a
        // long onset is rarely read to its end.
        if (v != 0 && ++nonZero > 8) break;
      }
      if (nonZero <= 8) reason = "SILENT_AUDIO";
      else if (row->durationSec < 6) reason = "TOO_SHORT";
      else if (ambiguous.count(id)) reason = "AMBIGUOUS_MATCH";
    }
    std::string placedBy = "chronology";
    // The device clock is credited only when the row has a wall-clock start, the model was not
    // refused and the model holds an offset for the source's device. Otherwise the answer stays
    // chronology.
    if (row && row->startWallClock && clockModel.is_object() && !clockModel.value("refused", false)) {
      if (const std::string* key = s.planOptions.deviceKeyBySourceId.find(id)) {
        const Json deviceKey = *key;
        for (const auto& entry : clockModel.value("deviceOffsetsSec", Json::array())) {
          // Offsets are accepted in three shapes: a list of two-element arrays that begin with the
          // device key, a list of records with a `device` field, and, below, one object keyed by
          // device.
          const bool pairForm = entry.is_array() && entry.size() == 2 && entry[0] == deviceKey;
          const bool recordForm = entry.is_object() && entry.value("device", Json()) == deviceKey;
          if (pairForm || recordForm) placedBy = "device-clock";
        }
        const Json offsets = clockModel.value("deviceOffsetsSec", Json());
        if (offsets.is_object() && offsets.contains(deviceKey.get<std::string>())) placedBy = "device-clock";
      }
    }
    unmatched[id] = Json{{"reason", reason}, {"placedBy", placedBy}};
  }
  report["unmatchedReasons"] = unmatched;
  report["analysisDropped"] = toJson(s.analysisFailures);
  report["preserved"] = Json::array();
  report["drift"] = solveValue("drift", Json::array());
  report["clockEdges"] = solveValue("clockEdges", Json::array());
  report["corrections"] = correctionsJson(s);
  report["phaseEvidence"] = solveValue("phaseEvidence", Json::array());
  report["precisionRefinement"] = solveValue("precisionRefinement", Json());
  const Json links = solveValue("links", Json::array());
  report["links"] = links;
  report["groups"] = solveValue("groups", Json::array());
  report["ambiguousSources"] = solveValue("ambiguousSources", Json::object());
  // Clips the waveform recall placed or kept off as ambiguous, with their evidence.
  Json recalled = Json::array();
  // Other refused verdicts are left out, and the key itself is missing when nothing remains.
  for (const auto& v : s.recall) {
    if (v.accepted || v.code == "AMBIGUOUS_MATCH") recalled.push_back(recall::toJson(v));
  }
  if (!recalled.empty()) report["recall"] = recalled;
  // Every clock against the reference camera device, once a camera clock is modelled.
  if (!s.clocks.cameras.empty()) report["deviceClocks"] = recorder_clock::toJson(s.clocks);
  report["semanticRejections"] = solveValue("semanticRejections", Json::array());
  report["precisionThresholdMs"] = solveValue("precisionThresholdMs", Json(halfFrameMs));
  report["precisionRejectedLinks"] = solveValue("precisionRejectedLinks", Json::array());
  // Without a gate in the solve, every link is counted as accepted and none as rejected.
  report["precisionGate"] = solveValue(
      "precisionGate",
      Json{{"fps", s.fps}, {"halfFrameMs", halfFrameMs}, {"acceptedLinks", links.size()}, {"rejectedLinks", 0}});
  report["framePrecisionThresholdMs"] = solveValue("framePrecisionThresholdMs", Json(halfFrameMs));
  report["framePrecisionRejectedLinks"] = solveValue("framePrecisionRejectedLinks", Json::array());
  // Here the fallback is the opposite of the one above: a frame gate that did not run reads as not
  // passed, with no accepted links.
  report["framePrecisionGate"] = solveValue(
      "framePrecisionGate",
      Json{{"fps", s.fps}, {"halfFrameMs", halfFrameMs}, {"pass", false}, {"acceptedLinks", 0}, {"rejectedLinks", 0}});
  report["ambiguousPairs"] = solveValue("ambiguousPairs", Json(0));
  report["ambiguousLinks"] = solveValue("ambiguousLinks", Json::array());
  report["candidateMode"] = solveValue("candidateMode", Json());
  report["candidatePairs"] = solveValue("candidatePairs", Json());
  report["timecodeCandidatePairs"] = solveValue("timecodeCandidatePairs", Json(0));
  report["rejectedEdges"] = solveValue("rejectedEdges", Json());
  report["worstCycleErrSec"] = solveValue("worstCycleErrSec", Json());
  // These counters fall back to 0, whereas keys such as `candidatePairs` and `rejectedEdges` above
  // fall back to null.
  for (const char* key : {"unconfirmedBridges", "rescuedSources", "rescueCandidatePairs", "clockRescuedSources",
                          "clockRescueCandidatePairs", "periodicJoins"}) {
    report[key] = solveValue(key, Json(0));
  }
  report["clockModel"] = clockModel;
  report["clockRescueSkips"] = solveValue("clockRescueSkips", Json());
  report["solverCacheHit"] = solved.value("solverCacheHit", false);
  report["reusedSourceCount"] = solveValue("reusedSourceCount", Json(0));
  report["reusedVerifiedLinks"] = solveValue("reusedVerifiedLinks", Json(0));
  report["cached"] = s.cachedCount;
  return report;
}

// The process's resident memory in MiB, from the kernel's status text; 0 when that cannot be
// opened or has no such line.
int residentMiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) {
      // Skips the six characters of the label; strtol passes over the blanks and stops at the
      // unit.
      long kb = std::strtol(line.c_str() + 6, nullptr, 10);
      // Adding 512 rounds to the nearest MiB: 1536 kB gives 2, 1535 kB gives 1.
      return static_cast<int>((kb + 512) / 1024);
    }
  }
  return 0;
}

}  // namespace corvanite::worker
