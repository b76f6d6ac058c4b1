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
//
// Writing sets the present and null fields of a record on a row, in one of two
// key orders that written plans carry: the planner's rows (`planned`) and the
// rows the completion adds for files the sync could not place (`unplaced`).
// Missing fields and fields of another type are left as the row has them, so
// a record with a few fields set is a patch: keys already on the row keep their
// place, new keys follow in the layout's order, other keys stay untouched.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/base/json-writer.h"
#include "engine/core/match-evidence.h"

namespace corvanite::plan {

enum class FieldState { missing, null, wrongType, present };

template <class T>
struct RowField {
  FieldState state = FieldState::missing;
  T value{};  // set only when present

  void set(T v) {
    state = FieldState::present;
    value = std::move(v);
  }
  void setNull() { state = FieldState::null; }
  bool present() const { return state == FieldState::present; }
  bool isNull() const { return state == FieldState::null; }
  std::optional<T> get() const { return present() ? std::optional<T>(value) : std::nullopt; }
  T valueOr(T fallback) const { return present() ? value : fallback; }
};

// A text field that may also carry an id written as a number.
struct IdField : RowField<std::string> {
  std::string idText;  // the string, a number's text, or "" for anything else
  std::string text;    // any value's text (`json_read::asText`): "" for null or absent

  void set(std::string v) {
    idText = v;
    text = v;
    RowField::set(std::move(v));
  }
  void setNull() {
    idText.clear();
    text.clear();
    RowField::setNull();
  }
};

// A clip's motion as the sequence gave it {ok, params}. Nothing reads the
// params, so the value is kept whole and written back as it was, whatever it is.
struct Motion {
  bool ok = false;  // true only when given as true
  Json record;      // as given
};
Motion readMotion(const Json& motion);
Json toJson(const Motion& motion);

struct PlacementRow {
  IdField id, nodeId, originalNodeId, sourceId, syncSourceId, syncGroupId, parentVideoId;
  RowField<std::string> kind, name, mediaPath, correctedMediaPath, placementBasis, matchState, sourceRole,
      deviceKey, sessionId, channelId, sourceTimecode, reason;
  IdField deviceId;
  RowField<double> atSec, inSec, outSec, videoTrack, audioTrack, sourceFrameRate, frameOffset, frameOffsetFps,
      confidence, offsetSec, driftPpm, labelColor;
  RowField<bool> keepCameraAudio, evidenceRemovedByEdit;
  RowField<Motion> motion;                           // any value but null
  RowField<std::vector<MatchEvidence>> matchEvidence;  // a list; empty unless a list was found

  bool isVideo() const { return kind.valueOr("") == "video"; }
};

PlacementRow placementRowFromJson(const Json& row);

enum class RowLayout { planned, unplaced };

Json toJson(const PlacementRow& row, RowLayout layout);
// Writes `fields` onto `row` as described above; `row` must be an object or
// null (null becomes an object).
void writeFields(Json& row, const PlacementRow& fields, RowLayout layout);

// One field of any record read and written the way a row's fields are:
// records that sit beside the rows (track labels, the output contract) share
// the rows' rules. `writeField` sets a present or null field and leaves the
// key alone otherwise.
void readField(const Json& record, std::string_view key, RowField<std::string>& field);
void readField(const Json& record, std::string_view key, RowField<double>& field);
template <class T>
void writeField(Json& record, std::string_view key, const RowField<T>& field) {
  if (field.present()) {
    if constexpr (std::is_arithmetic_v<T> || std::is_same_v<T, std::string>) record[std::string(key)] = field.value;
    else record[std::string(key)] = toJson(field.value);
  }
  if (field.isNull()) record[std::string(key)] = nullptr;
}
// Like `writeField`, and a missing field removes the key; `record` must be an object.
template <class T>
void writeFieldOrErase(Json& record, std::string_view key, const RowField<T>& field) {
  if (field.state == FieldState::missing) record.erase(std::string(key));
  writeField(record, key, field);
}

}  // namespace corvanite::plan
