/*
 * Turns a sync result from JSON into typed records and merges changed records back into the JSON
 * they came from. Reading copies each object into `record` and fills the typed fields beside it,
 * skipping or marking values of the wrong type instead of failing. Writing starts from that copy,
 * so keys unknown here survive. The report is read a second time from its own `record` to find
 * what changed, while the dropped list and the reasons are rebuilt whenever their flags are set.
 */
#include "engine/timeline/completed-plan.h"

#include "engine/base/json-read.h"

namespace corvanite::timeline {
namespace {

template <class T>
bool same(const plan::RowField<T>& a, const plan::RowField<T>& b) {
  // The value counts only when present, so two null or two missing fields are equal whatever value
  // they still hold.
  return a.state == b.state && (!a.present() || a.value == b.value);
}

// Puts a part back under `key` when the result had the key or the part is
// now something: a result without a plan stays without one.
void putPart(Json& out, const char* key, Json part) {
  // With no "plan" key and a null part nothing is added, but a "plan" that was given as null keeps
  // its key.
  if (json_read::find(out, key) == nullptr && part.is_null()) return;
  if (!out.is_object()) out = Json::object();
  out[key] = std::move(part);
}

// A number 7 reads as "7" both ways; true reads as "true" in the first text and as "" in the
// second.
ReportId readReportId(const Json& id) { return {json_read::asText(id), idText(id)}; }

std::vector<ReportId> readReportIds(const Json& ids) { return json_read::readList(ids, readReportId); }

SyncGroup readSyncGroup(const Json& entry) { return {readReportIds(entry), entry}; }

SyncLink readSyncLink(const Json& entry) {
  return {json_read::asText(entry, "i"),          json_read::asText(entry, "j"),
          !json_read::isFalse(entry, "tree"),     json_read::finiteNumber(entry, "confidence"),
          json_read::isTrue(entry, "timecodeHint"), entry};
}

SyncDevice readSyncDevice(const Json& entry) {
  return {json_read::asText(entry, "key"), json_read::text(entry, "key"), json_read::text(entry, "kind"),
          json_read::text(entry, "label"), readReportIds(json_read::list(entry, "sourceIds")), entry};
}

// The device key is taken as text just as SyncDevice's `keyText` is, so a key written as the
// number 3 gives "3" in both.
SyncOverlap readSyncOverlap(const Json& entry) { return {json_read::asText(entry, "deviceKey"), entry}; }

Json writeUnmatchedReason(const UnmatchedReason& reason) {
  // Starting from the entry as read keeps its other keys. The source id is not written here, since
  // it is the key the caller stores the entry under.
  Json out = reason.record;
  plan::writeField(out, "reason", reason.reason);
  plan::writeField(out, "placedBy", reason.placedBy);
  return out;
}

}  // namespace

CompletedReport readCompletedReport(const Json& report) {
  CompletedReport out;
  plan::readField(report, "sequenceFps", out.sequenceFps);
  // The key exists but holds no usable number: the raw value is kept so that sequenceFpsOr can
  // tell it from a missing rate.
  if (const Json* fps = json_read::find(report, "sequenceFps"); fps != nullptr && !out.sequenceFps.present())
    out.sequenceFpsGiven = *fps;
  plan::readField(report, "clipOrder", out.clipOrder);
  for (const Json& path : json_read::list(report, "excludedSourcePaths"))
    if (path.is_string()) out.excludedSourcePaths.push_back(path.get<std::string>());
  for (const auto& [id, path] : json_read::object(report, "sourcePaths").items()) {
    if (!path.is_string()) continue;
    out.sourcePaths.emplace(id, path.get<std::string>());
    // The map sorts by id, so the report's own order has to be kept separately.
    out.sourcePathIds.push_back(id);
  }
  for (const auto& [path, stream] : json_read::object(report, "audioStreamByPath").items())
    if (stream.is_number()) out.audioStreamByPath.emplace(path, stream.get<double>());
  if (const Json* dropped = json_read::find(report, "dropped"); dropped != nullptr && dropped->is_array()) {
    // Set for an empty list too, so that it is written back as an empty list.
    out.listsDropped = true;
    out.dropped = json_read::readList(*dropped, plan::readDroppedSource);
  }
  if (const Json* reasons = json_read::find(report, "unmatchedReasons"); reasons != nullptr && reasons->is_object()) {
    out.listsReasons = true;
    for (const auto& [id, entry] : reasons->items()) {
      UnmatchedReason reason{id, {}, {}, entry};
      plan::readField(entry, "reason", reason.reason);
      plan::readField(entry, "placedBy", reason.placedBy);
      out.unmatchedReasons.push_back(std::move(reason));
    }
  }
  out.groups = json_read::readList(json_read::list(report, "groups"), readSyncGroup);
  out.links = json_read::readList(json_read::list(report, "links"), readSyncLink);
  out.devices = json_read::readList(json_read::list(report, "devices"), readSyncDevice);
  out.overlaps = json_read::readList(json_read::list(report, "overlaps"), readSyncOverlap);
  out.corrections = json_read::readList(json_read::list(report, "corrections"), clock_correction::readCorrectionRecord);
  out.correctionsGiven = json_read::readList(json_read::list(report, "corrections"), [](const Json& entry) {
    return CorrectionGiven{json_read::text(entry, "sourceId"), json_read::finiteNumber(entry, "correctedDurationSec")};
  });
  out.drift = drift_policy::readEvidence(json_read::list(report, "drift"));
  out.cached = json_read::finiteNumber(report, "cached");
  if (const Json* model = json_read::find(report, "clockModel"); model != nullptr && model->is_object()) {
    const Json* refused = json_read::find(*model, "refused");
    // Only a `refused` of exactly true makes the model unusable; a model without that key is
    // usable.
    out.clockModelUsable = !(refused != nullptr && refused->is_boolean() && refused->get<bool>());
  }
  if (const Json* skips = json_read::find(report, "clockRescueSkips"); skips != nullptr && skips->is_object()) {
    // Runs after the clock model is read, so a refusal noted among the skips overrides a model
    // that looked usable.
    if (const Json* refused = json_read::find(*skips, "modelRefused"); refused != nullptr && *refused == true)
      out.clockModelUsable = false;
    for (const auto& [id, why] : json_read::object(*skips, "bySource").items())
      if (why.is_string()) out.clockRescueSkips.emplace(id, why.get<std::string>());
  }
  out.record = report;
  return out;
}

std::optional<bool> rollingByClock(const CompletedReport& report, const std::string& sourceId) {
  // A recorded skip is decided before the model is looked at: any reason other than the missing
  // partner leaves the answer open, even with a usable model.
  if (const auto skipped = report.clockRescueSkips.find(sourceId); skipped != report.clockRescueSkips.end()) {
    if (skipped->second == "NO_OVERLAPPING_PARTNER") return false;
    return std::nullopt;
  }
  // The rescue passes every source by with a reason or tries it against the
  // partners its clock puts beside it.
  if (report.clockModelUsable.value_or(false)) return true;
  return std::nullopt;
}

// Only the fields that differ from what the record says are written, so a
// list's entries of another type stay as they are.
Json writeCompletedReport(const CompletedReport& report) {
  // The baseline for the comparisons below. A list ["a", 5] reads as ["a"]: left alone, the 5
  // stays in the output; with "b" added, the list becomes ["a", "b"].
  const CompletedReport was = readCompletedReport(report.record);
  Json out = report.record;
  // Called only when something is written, so an unchanged report that is not an object is
  // returned as it was.
  const auto object = [&out]() -> Json& {
    if (!out.is_object()) out = Json::object();
    return out;
  };
  if (!same(report.sequenceFps, was.sequenceFps)) plan::writeFieldOrErase(object(), "sequenceFps", report.sequenceFps);
  if (report.excludedSourcePaths != was.excludedSourcePaths)
    object()["excludedSourcePaths"] = report.excludedSourcePaths;
  if (report.sourcePaths != was.sourcePaths) {
    Json& paths = object()["sourcePaths"];
    if (!paths.is_object()) paths = Json::object();
    // Only ids that had a text path before can be erased; entries with other values stay unless a
    // new path replaces them.
    for (const auto& [id, path] : was.sourcePaths)
      if (!report.sourcePaths.contains(id)) paths.erase(id);
    for (const auto& [id, path] : report.sourcePaths) paths[id] = path;
  }
  if (!same(report.clipOrder, was.clipOrder)) plan::writeFieldOrErase(object(), "clipOrder", report.clipOrder);
  if (report.listsDropped)
    object()["dropped"] = plan::toJson(report.dropped);
  if (report.listsReasons) {
    // Built from nothing, so a reason taken out of the list also disappears from the JSON.
    Json reasons = Json::object();
    for (const UnmatchedReason& reason : report.unmatchedReasons)
      reasons[reason.sourceId] = writeUnmatchedReason(reason);
    object()["unmatchedReasons"] = std::move(reasons);
  }
  return out;
}

CompletedResult readCompletedResult(const Json& result) {
  CompletedResult out{readCompletedPlan(json_read::member(result, "plan")),
                      readCompletedReport(json_read::member(result, "report")), result, std::nullopt};
  const Json* report = json_read::find(result, "report");
  if (!result.is_object()) out.notARecord = result.type_name();
  else if (report != nullptr && !report->is_object()) out.notARecord = report->type_name();
  return out;
}

void requireReportRecord(const CompletedResult& result) {
  // 306 is the id the JSON library itself uses when value() is called on something other than an
  // object.
  if (result.notARecord) throw Json::type_error::create(306, "cannot use value() with " + *result.notARecord, nullptr);
}

double sequenceFpsOr(const CompletedResult& result, double fallback) {
  requireReportRecord(result);
  const plan::RowField<double>& fps = result.report.sequenceFps;
  if (fps.present()) return fps.value;
  // Only a missing rate takes the fallback. A null rate goes on to the conversion below and
  // throws.
  if (fps.state == plan::FieldState::missing) return fallback;
  return result.report.sequenceFpsGiven.get<double>();
}

Json writeCompletedResult(const CompletedResult& result) {
  Json out = result.record;
  putPart(out, "plan", writeCompletedPlan(result.plan));
  putPart(out, "report", writeCompletedReport(result.report));
  return out;
}

}  // namespace corvanite::timeline
