#include "engine/core/placement-row.h"

#include <cmath>

#include "engine/base/json-read.h"

namespace corvanite::plan {

namespace {

FieldState stateOf(const Json* value, bool rightType) {
  if (value == nullptr) return FieldState::missing;
  if (value->is_null()) return FieldState::null;
  return rightType ? FieldState::present : FieldState::wrongType;
}

void read(const Json& row, std::string_view key, RowField<std::string>& field) {
  const Json* v = json_read::find(row, key);
  field.state = stateOf(v, v != nullptr && v->is_string());
  if (field.present()) field.value = v->get<std::string>();
}

void read(const Json& row, std::string_view key, IdField& field) {
  read(row, key, static_cast<RowField<std::string>&>(field));
  if (const Json* v = json_read::find(row, key)) field.idText = idText(*v);
}

void read(const Json& row, std::string_view key, RowField<double>& field) {
  const Json* v = json_read::find(row, key);
  field.state = stateOf(v, v != nullptr && v->is_number() && std::isfinite(v->get<double>()));
  if (field.present()) field.value = v->get<double>();
}

void read(const Json& row, std::string_view key, RowField<bool>& field) {
  const Json* v = json_read::find(row, key);
  field.state = stateOf(v, v != nullptr && v->is_boolean());
  if (field.present()) field.value = v->get<bool>();
}

}  // namespace

PlacementRow placementRowFromJson(const Json& row) {
  PlacementRow r;
  read(row, "id", r.id);
  read(row, "nodeId", r.nodeId);
  read(row, "originalNodeId", r.originalNodeId);
  read(row, "sourceId", r.sourceId);
  read(row, "syncSourceId", r.syncSourceId);
  read(row, "syncGroupId", r.syncGroupId);
  read(row, "parentVideoId", r.parentVideoId);
  read(row, "kind", r.kind);
  read(row, "name", r.name);
  read(row, "mediaPath", r.mediaPath);
  read(row, "correctedMediaPath", r.correctedMediaPath);
  read(row, "placementBasis", r.placementBasis);
  read(row, "matchState", r.matchState);
  read(row, "sourceRole", r.sourceRole);
  read(row, "deviceKey", r.deviceKey);
  read(row, "deviceId", r.deviceId);
  read(row, "sessionId", r.sessionId);
  read(row, "channelId", r.channelId);
  read(row, "sourceTimecode", r.sourceTimecode);
  read(row, "atSec", r.atSec);
  read(row, "inSec", r.inSec);
  read(row, "outSec", r.outSec);
  read(row, "videoTrack", r.videoTrack);
  read(row, "audioTrack", r.audioTrack);
  read(row, "sourceFrameRate", r.sourceFrameRate);
  read(row, "frameOffset", r.frameOffset);
  read(row, "frameOffsetFps", r.frameOffsetFps);
  read(row, "confidence", r.confidence);
  read(row, "offsetSec", r.offsetSec);
  read(row, "driftPpm", r.driftPpm);
  read(row, "labelColor", r.labelColor);
  read(row, "keepCameraAudio", r.keepCameraAudio);
  read(row, "evidenceRemovedByEdit", r.evidenceRemovedByEdit);
  if (const Json* evidence = json_read::find(row, "matchEvidence"); evidence != nullptr && evidence->is_array()) {
    r.matchEvidence = *evidence;
  }
  return r;
}

std::vector<PlacementRow> planPlacementRows(const Json& result) {
  std::vector<PlacementRow> rows;
  const Json* plan = json_read::find(result, "plan");
  const Json* placements = plan == nullptr ? nullptr : json_read::find(*plan, "placements");
  if (placements == nullptr || !placements->is_array()) return rows;
  rows.reserve(placements->size());
  for (const Json& row : *placements) rows.push_back(placementRowFromJson(row));
  return rows;
}

}  // namespace corvanite::plan
