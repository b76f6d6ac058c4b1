// One placed clip row of a plan ("plan"."placements"), read leniently.
//
// Every field keeps how it was found: missing, null, of another type or
// present, because readers differ on those (a null "parentVideoId" means "no
// parent" while a missing one takes the camera's own id; a null or missing
// "syncGroupId" stays null). Numbers are present only when finite; texts are
// kept as given (paths are never cleaned; readers clean names themselves).
// Ids also keep their id text (`idText`: a string, or a number's JSON text).
// Reading never fails and never throws: a row that is not an object reads as
// every field missing.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/json-writer.h"

namespace corvanite::plan {

enum class FieldState { missing, null, wrongType, present };

template <class T>
struct RowField {
  FieldState state = FieldState::missing;
  T value{};  // set only when present

  bool present() const { return state == FieldState::present; }
  bool isNull() const { return state == FieldState::null; }
  std::optional<T> get() const { return present() ? std::optional<T>(value) : std::nullopt; }
  T valueOr(T fallback) const { return present() ? value : fallback; }
};

// A text field that may also carry an id written as a number.
struct IdField : RowField<std::string> {
  std::string idText;  // the string, a number's text, or "" for anything else
};

struct PlacementRow {
  IdField id, nodeId, originalNodeId, sourceId, syncSourceId, syncGroupId, parentVideoId;
  RowField<std::string> kind, name, mediaPath, correctedMediaPath, placementBasis, matchState, sourceRole,
      deviceKey, deviceId, sessionId, channelId, sourceTimecode;
  RowField<double> atSec, inSec, outSec, videoTrack, audioTrack, sourceFrameRate, frameOffset, frameOffsetFps,
      confidence, offsetSec, driftPpm, labelColor;
  RowField<bool> keepCameraAudio, evidenceRemovedByEdit;
  Json matchEvidence = Json::array();  // the row's list, or empty when not a list

  bool isVideo() const { return kind.valueOr("") == "video"; }
};

PlacementRow placementRowFromJson(const Json& row);

// The rows of a result's or edited result's plan ("plan"."placements"), in
// order; none when the plan or its list is absent.
std::vector<PlacementRow> planPlacementRows(const Json& result);

}  // namespace corvanite::plan
