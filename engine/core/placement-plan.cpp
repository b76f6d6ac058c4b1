/*
 * Turns a stored plan into typed rows, labels and a contract, and back into JSON. Each writer
 * copies the object its part was read from and then lays the typed fields over it, so present and
 * null fields win and the record supplies the rest. The whole-plan functions work through the part
 * functions. Two flags and an optional remember which sections were given, so writing adds no
 * section the plan lacked.
 */
#include "engine/core/placement-plan.h"

#include "engine/base/json-read.h"

namespace corvanite::plan {

TrackLabel readTrackLabel(const Json& label) {
  TrackLabel out;
  readField(label, "kind", out.kind);
  readField(label, "trackIndex", out.trackIndex);
  readField(label, "name", out.name);
  // `writeField` skips a name of another type, so the record still carries it out unchanged; this
  // copy is for readers.
  if (out.name.state == FieldState::wrongType) out.nameGiven = json_read::member(label, "name");
  out.record = label;
  return out;
}

Json writeTrackLabel(const TrackLabel& label) {
  Json out = label.record;
  writeField(out, "kind", label.kind);
  writeField(out, "trackIndex", label.trackIndex);
  writeField(out, "name", label.name);
  return out;
}

// Direct changes to `fields` go in first so the re-read does not lose them, and the patch goes
// second so that it wins. If atSec was changed to 5 directly, a patch with atSec 7 leaves 7 in
// both places, and a patch without atSec leaves 5.
void PlanRow::set(const PlacementRow& patch) {
  writeFields(record, fields, RowLayout::planned);
  writeFields(record, patch, RowLayout::planned);
  fields = placementRowFromJson(record);
}

TrackLabel trackLabel(const std::string& kind, long long trackIndex, const std::string& name) {
  TrackLabel label;
  label.kind.set(kind);
  label.trackIndex.set(static_cast<double>(trackIndex));
  label.name.set(name);
  label.record = Json::object();
  return label;
}

// The three chronology fields keep how they were found because they are written back; the others
// shrink to plain values.
OutputContract readOutputContract(const Json& contract) {
  OutputContract out;
  readField(contract, "chronologyResolvedGroups", out.chronologyResolvedGroups);
  readField(contract, "chronologyVerifiedGroups", out.chronologyVerifiedGroups);
  readField(contract, "chronologyAnchorDevice", out.chronologyAnchorDevice);
  out.schema = json_read::textOr(contract, "schema");
  out.version = json_read::finiteNumber(contract, "version");
  out.frameOffsetFps = json_read::finiteNumber(contract, "frameOffsetFps");
  out.semanticValidated = json_read::isTrue(contract, "semanticValidated");
  out.precisionBeforeRecall = json_read::isTrue(contract, "precisionBeforeRecall");
  out.preserveChronology = json_read::isTrue(contract, "preserveChronology");
  out.verifiedComponentsSeparated = json_read::isTrue(contract, "verifiedComponentsSeparated");
  out.framePrecisionValidated = json_read::isTrue(contract, "framePrecisionValidated");
  out.record = contract;
  return out;
}

// A key given as null, or with a value of another type, still counts as a claim.
bool OutputContract::chronology() const {
  for (const auto* field : {&chronologyResolvedGroups, &chronologyVerifiedGroups})
    if (field->state != FieldState::missing) return true;
  return chronologyAnchorDevice.state != FieldState::missing;
}

Json writeOutputContract(const OutputContract& contract) {
  // Erasing a key needs an object, so a record of another type is replaced by an empty one.
  Json out = contract.record.is_object() ? contract.record : Json::object();
  writeFieldOrErase(out, "chronologyResolvedGroups", contract.chronologyResolvedGroups);
  writeFieldOrErase(out, "chronologyVerifiedGroups", contract.chronologyVerifiedGroups);
  writeFieldOrErase(out, "chronologyAnchorDevice", contract.chronologyAnchorDevice);
  return out;
}

CompletedPlan readCompletedPlan(const Json& plan) {
  CompletedPlan out;
  readField(plan, "cloneName", out.cloneName);
  if (const Json* rows = json_read::find(plan, "placements"); rows != nullptr && rows->is_array()) {
    // Set for an empty list too, so that [] is written back as [].
    out.listsRows = true;
    out.rows.reserve(rows->size());
    for (const Json& r : *rows) out.rows.push_back({placementRowFromJson(r), r});
  }
  if (const Json* labels = json_read::find(plan, "trackLabels"); labels != nullptr && labels->is_array()) {
    out.listsLabels = true;
    out.trackLabels = json_read::readList(*labels, readTrackLabel);
  }
  // A contract that is not an object stays in the plan's record alone and is written back from
  // there.
  if (const Json* contract = json_read::find(plan, "outputContract"); contract != nullptr && contract->is_object())
    out.outputContract = readOutputContract(*contract);
  out.record = plan;
  return out;
}

Json writeCompletedPlan(const CompletedPlan& plan) {
  Json out = plan.record;
  if (!out.is_object()) {
    const bool named = plan.cloneName.present() || plan.cloneName.isNull();
    // With no part to write, a plan that is not an object goes back as it was. A null name counts
    // as a part.
    if (!named && !plan.listsRows && !plan.listsLabels && !plan.outputContract) return out;
    out = Json::object();
  }
  writeField(out, "cloneName", plan.cloneName);
  if (plan.listsRows) {
    Json rows = Json::array();
    for (const PlanRow& row : plan.rows) {
      // Starting from the row's own object keeps its unknown keys and their places.
      Json r = row.record;
      writeFields(r, row.fields, RowLayout::planned);
      rows.push_back(std::move(r));
    }
    out["placements"] = std::move(rows);
  }
  if (plan.listsLabels) out["trackLabels"] = json_read::writeList(plan.trackLabels, writeTrackLabel);
  if (plan.outputContract) out["outputContract"] = writeOutputContract(*plan.outputContract);
  return out;
}

}  // namespace corvanite::plan
