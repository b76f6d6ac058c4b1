/*
 * Ties a placement row's JSON keys to the members of `PlacementRow` through two tables that hold
 * the same keys in different orders. Reading walks one table and lets the member's type choose a
 * `read` overload; writing walks the table of the wanted layout and does the same with
 * `writeField`. A read first settles the field's state and takes the value only when it is
 * present, so a value of the wrong type is never converted. A new field needs a member and an
 * entry in both tables.
 */
#include "engine/core/placement-row.h"

#include <cmath>
#include <iterator>
#include <variant>

#include "engine/base/json-read.h"

namespace corvanite::plan {

namespace {

// Null is tested before the type, so it is never reported as `wrongType`, whatever the caller
// passes for `rightType`.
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
  // The cast selects the plain text overload; without it this function would call itself forever.
  // An id written as the number 42 ends up as `wrongType` with idText "42", and because writing
  // skips that state, the row keeps its number.
  read(row, key, static_cast<RowField<std::string>&>(field));
  if (const Json* v = json_read::find(row, key)) field.idText = idText(*v);
  field.text = json_read::asText(row, key);
}

void read(const Json& row, std::string_view key, RowField<double>& field) {
  const Json* v = json_read::find(row, key);
  // A number that is not finite is classed as `wrongType`, so readers fall back and writing leaves
  // the row's value alone.
  field.state = stateOf(v, v != nullptr && v->is_number() && std::isfinite(v->get<double>()));
  if (field.present()) field.value = v->get<double>();
}

void read(const Json& row, std::string_view key, RowField<bool>& field) {
  const Json* v = json_read::find(row, key);
  field.state = stateOf(v, v != nullptr && v->is_boolean());
  if (field.present()) field.value = v->get<bool>();
}

void read(const Json& row, std::string_view key, RowField<Motion>& field) {
  const Json* v = json_read::find(row, key);
  // Any value except null is the right type here, since a motion is carried whole.
  field.state = stateOf(v, v != nullptr);
  if (field.present()) field.value = readMotion(*v);
}

void read(const Json& row, std::string_view key, RowField<std::vector<MatchEvidence>>& field) {
  const Json* v = json_read::find(row, key);
  // An empty list is present with an empty value, which readers can tell from a missing key.
  field.state = stateOf(v, v != nullptr && v->is_array());
  if (field.present()) field.value = json_read::readList(*v, readMatchEvidence);
}

using Member = std::variant<IdField PlacementRow::*, RowField<std::string> PlacementRow::*,
                            RowField<double> PlacementRow::*, RowField<bool> PlacementRow::*,
                            RowField<Motion> PlacementRow::*, RowField<std::vector<MatchEvidence>> PlacementRow::*>;
// Pairs a key with a pointer to the member it fills. The variant's alternative carries the field's
// type, and `std::visit` uses it to pick the matching overload.
struct Slot {
  std::string_view key;
  Member member;
};
using P = PlacementRow;

// The planner's order; the fields later steps add follow it in the order they
// are added (edits, then matching timecode).
constexpr Slot kPlanned[] = {
    {"id", &P::id},
    {"kind", &P::kind},
    {"name", &P::name},
    {"nodeId", &P::nodeId},
    {"originalNodeId", &P::originalNodeId},
    {"mediaPath", &P::mediaPath},
    {"correctedMediaPath", &P::correctedMediaPath},
    {"inSec", &P::inSec},
    {"outSec", &P::outSec},
    {"atSec", &P::atSec},
    {"videoTrack", &P::videoTrack},
    {"audioTrack", &P::audioTrack},
    {"keepCameraAudio", &P::keepCameraAudio},
    {"motion", &P::motion},
    {"offsetSec", &P::offsetSec},
    {"sourceRole", &P::sourceRole},
    {"deviceId", &P::deviceId},
    {"sessionId", &P::sessionId},
    {"parentVideoId", &P::parentVideoId},
    {"channelId", &P::channelId},
    {"matchState", &P::matchState},
    {"syncGroupId", &P::syncGroupId},
    {"syncSourceId", &P::syncSourceId},
    {"frameOffset", &P::frameOffset},
    {"frameOffsetFps", &P::frameOffsetFps},
    {"matchEvidence", &P::matchEvidence},
    {"confidence", &P::confidence},
    {"driftPpm", &P::driftPpm},
    {"labelColor", &P::labelColor},
    {"placementBasis", &P::placementBasis},
    {"reason", &P::reason},
    {"evidenceRemovedByEdit", &P::evidenceRemovedByEdit},
    {"sourceTimecode", &P::sourceTimecode},
    {"sourceFrameRate", &P::sourceFrameRate},
    {"sourceId", &P::sourceId},
    {"deviceKey", &P::deviceKey},
};

// The completion's rows for unplaced files, then the fields they never carry.
constexpr Slot kUnplaced[] = {
    {"id", &P::id},
    {"nodeId", &P::nodeId},
    {"originalNodeId", &P::originalNodeId},
    {"sourceId", &P::sourceId},
    {"syncSourceId", &P::syncSourceId},
    {"kind", &P::kind},
    {"name", &P::name},
    {"mediaPath", &P::mediaPath},
    {"inSec", &P::inSec},
    {"outSec", &P::outSec},
    {"atSec", &P::atSec},
    {"videoTrack", &P::videoTrack},
    {"audioTrack", &P::audioTrack},
    {"keepCameraAudio", &P::keepCameraAudio},
    {"sourceRole", &P::sourceRole},
    {"deviceId", &P::deviceId},
    {"sessionId", &P::sessionId},
    {"parentVideoId", &P::parentVideoId},
    {"channelId", &P::channelId},
    {"matchState", &P::matchState},
    {"syncGroupId", &P::syncGroupId},
    {"matchEvidence", &P::matchEvidence},
    {"confidence", &P::confidence},
    {"offsetSec", &P::offsetSec},
    {"driftPpm", &P::driftPpm},
    {"labelColor", &P::labelColor},
    {"placementBasis", &P::placementBasis},
    {"reason", &P::reason},
    {"evidenceRemovedByEdit", &P::evidenceRemovedByEdit},
    {"sourceTimecode", &P::sourceTimecode},
    {"sourceFrameRate", &P::sourceFrameRate},
    {"correctedMediaPath", &P::correctedMediaPath},
    {"motion", &P::motion},
    {"frameOffset", &P::frameOffset},
    {"frameOffsetFps", &P::frameOffsetFps},
    {"deviceKey", &P::deviceKey},
};
// Equal sizes also give both tables the same array type, which the choice between them in
// `writeFields` needs for its range loop. Counts are compared, not keys, so a new field has to be
// entered in both by hand.
static_assert(std::size(kPlanned) == std::size(kUnplaced), "both layouts hold every field");

}  // namespace

Motion readMotion(const Json& motion) { return Motion{json_read::isTrue(motion, "ok"), motion}; }

Json toJson(const Motion& motion) { return motion.record; }

PlacementRow placementRowFromJson(const Json& row) {
  PlacementRow r;
  // Keys are looked up by name, so either table would read the same row; the order matters for
  // writing.
  for (const Slot& slot : kPlanned)
    std::visit([&](auto member) { read(row, slot.key, r.*member); }, slot.member);
  return r;
}

Json toJson(const PlacementRow& row, RowLayout layout) {
  // Starting empty makes the keys come out in the layout's order. A row with no field set gives
  // {}.
  Json out = Json::object();
  writeFields(out, row, layout);
  return out;
}

// On a row {name, id}, a patch with a null name and a kind "video" sets name to null in its place,
// leaves id alone and adds kind at the end.
void writeFields(Json& row, const PlacementRow& fields, RowLayout layout) {
  for (const Slot& slot : layout == RowLayout::planned ? kPlanned : kUnplaced)
    std::visit([&](auto member) { writeField(row, slot.key, fields.*member); }, slot.member);
}

// These two open the private text and number overloads to records that are not rows, such as track
// labels, so they share the same state rules.
void readField(const Json& record, std::string_view key, RowField<std::string>& field) { read(record, key, field); }
void readField(const Json& record, std::string_view key, RowField<double>& field) { read(record, key, field); }

}  // namespace corvanite::plan
