// The Premiere input record's one read and one write.
#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <utility>

#include "engine/base/clean-text.h"
#include "engine/base/json-read.h"
#include "engine/base/rounding.h"
#include "engine/export/premiere/premiere-xml-input.h"
#include "engine/export/premiere/premiere-xml-values.h"

namespace corvanite::premiere_xml {

namespace {

// Rounds first and bounds after, so the cast to int only sees a value already inside low..high.
// With bounds 1 and 32, 40.2 rounds to 40 and comes back as 32.
int clampInt(double value, int low, int high) {
  return static_cast<int>(std::min<double>(std::max<double>(jsRound(value), low), high));
}

// Layout {index, channels} again: at most 64 streams of 1 to 32 channels.
std::optional<mic_split::StreamLayout> readLayout(const Json& layout) {
  const Json* channels = json_read::find(layout, "channels");
  // A layout without a non-empty channel array is no layout at all. Past this point there is at
  // least one stream, which is what makes 0 a valid fallback for the index.
  if (channels == nullptr || !channels->is_array() || channels->empty()) return std::nullopt;
  mic_split::StreamLayout out;
  for (std::size_t i = 0; i < channels->size() && i < 64; ++i) {
    const auto c = json_read::finiteNumber(&(*channels)[i]);
    // A count that is below 1 or not a number becomes 1 instead of being dropped, since the index
    // points at streams by position. Channels [2, 0, 40] give {2, 1, 32}.
    out.channels.push_back(c && *c >= 1 ? clampInt(*c, 1, 32) : 1);
  }
  const auto index = json_read::finiteNumber(layout, "index");
  // The bound is the number of streams kept, so the channels must be read first. With two streams,
  // index 1 stays 1, while 2, -1 and 1.5 all become 0.
  out.index = index && values::isWhole(*index) && *index >= 0 && *index < double(out.channels.size()) ? int(*index) : 0;
  return out;
}

// A number the gates hold to be finite when given: the raw value of another
// type stays in `extra` so it is written back.
plan::RowField<double> readChecked(const Json& record, const char* key, Json& extra) {
  plan::RowField<double> field;
  const Json* value = json_read::find(record, key);
  if (value == nullptr) return field;
  if (value->is_null()) {
    field.setNull();
  } else if (const auto n = json_read::finiteNumber(value)) {
    field.set(*n);
  } else {
    field.state = plan::FieldState::wrongType;
    extra[key] = *value;
  }
  return field;
}

// Anything but a present number goes out as null here. For a wrongly typed value that null only
// holds the place until toJson puts the row's extra keys on top.
Json writeChecked(const plan::RowField<double>& field) { return field.present() ? Json(field.value) : Json(nullptr); }

const Json* nonNull(const Json& record, const char* key) {
  const Json* value = json_read::find(record, key);
  return value == nullptr || value->is_null() ? nullptr : value;
}

}  // namespace

std::string cleanedName(const TrackLabel& label) {
  // A name held as text is used first; otherwise the raw given value goes through cleanValue as
  // well, so a label whose name was not text still gets its name from that value.
  return cleanValue(label.name.present() ? Json(label.name.value) : label.nameGiven, std::string::npos);
}

Json toJson(const TrackLabel& label) {
  Json out{{"kind", label.kind.valueOr("")},
           {"trackIndex", json_read::orNull(label.trackIndex.get())},
           {"name", cleanedName(label)}};
  // The three keys written above are left out of the copy. Without that list the raw name in the
  // record could replace the cleaned one.
  json_read::putKeys(out, json_read::otherKeys(label.record, {"kind", "trackIndex", "name"}));
  return out;
}

Json toJson(const OutputContract& contract) { return contract.record; }

PremiereInputRow readPremiereInputRow(const Json& row) {
  PremiereInputRow r;
  // Fill extra before anything else: the steps below add raw values to it, and a later assignment
  // would wipe them. The list has to name every key toJson writes for a row, or the input's old
  // value would be put over the typed one at the end.
  r.extra = json_read::otherKeys(
      row, {"id", "nodeId", "name", "path", "kind", "atSec", "inSec", "outSec", "durationSec", "videoTrack",
            "audioTrack", "keepCameraAudio", "hasAudio", "audioChannels", "audioStreams", "sampleRate", "width",
            "height", "sourceFrameRate", "sourceTimecode", "reason", "sourceRole", "deviceId", "sessionId",
            "parentVideoId", "channelId", "matchState", "syncGroupId", "syncSourceId", "frameOffset",
            "frameOffsetFps", "matchEvidence", "evidenceRemovedByEdit", "confidence", "offsetSec", "driftPpm",
            "labelColor"});
  const auto text = [&](const char* key) { return json_read::textOr(row, key); };
  r.id = text("id");
  r.nodeId = text("nodeId");
  r.name = text("name");
  r.path = text("path");
  r.kind = text("kind");
  r.reason = text("reason");
  r.sourceRole = text("sourceRole");
  r.deviceId = text("deviceId");
  r.sessionId = text("sessionId");
  r.channelId = text("channelId");
  r.matchState = text("matchState");
  r.sourceTimecode = text("sourceTimecode");
  r.syncSourceId = json_read::idOf(row, "syncSourceId");
  // Kept as an optional, unlike the plain strings above, so that a row without a parent is written
  // as null and not as an empty string.
  r.parentVideoId = json_read::text(row, "parentVideoId");
  if (const Json* group = json_read::find(row, "syncGroupId"); group != nullptr) {
    if (group->is_string()) {
      r.syncGroupId.set(group->get<std::string>());
    } else if (group->is_null()) {
      r.syncGroupId.setNull();
    } else {
      // A group id that is neither text nor null keeps its raw value in extra. The state tells
      // toJson to leave the key alone, so the raw value is what gets written.
      r.syncGroupId.state = plan::FieldState::wrongType;
      r.extra["syncGroupId"] = *group;
    }
  }
  if (const Json* evidence = json_read::find(row, "matchEvidence"); evidence != nullptr) {
    if (evidence->is_array()) {
      r.matchEvidence = json_read::readList(*evidence, plan::readMatchEvidence);
    } else {
      // A value that is not an array, null included, is kept raw and matchEvidence stays unset, so
      // toJson skips the typed key and writes the raw one.
      r.extra["matchEvidence"] = *evidence;
    }
  }
  using Number = std::pair<const char*, std::optional<double>*>;
  // Each key is paired with the address of its member in r, so one loop fills them all. A value
  // that is not a finite number leaves the member empty and is not kept in extra, unlike the three
  // checked fields below. A new number needs a line here, a key in the list above and a line in
  // toJson.
  for (const auto& [key, field] : std::initializer_list<Number>{
           {"atSec", &r.atSec}, {"inSec", &r.inSec}, {"outSec", &r.outSec}, {"durationSec", &r.durationSec},
           {"videoTrack", &r.videoTrack}, {"audioTrack", &r.audioTrack}, {"audioChannels", &r.audioChannels},
           {"sampleRate", &r.sampleRate}, {"width", &r.width}, {"height", &r.height},
           {"sourceFrameRate", &r.sourceFrameRate}, {"frameOffset", &r.frameOffset},
           {"frameOffsetFps", &r.frameOffsetFps}, {"labelColor", &r.labelColor}}) {
    *field = json_read::finiteNumber(row, key);
  }
  r.confidence = readChecked(row, "confidence", r.extra);
  r.offsetSec = readChecked(row, "offsetSec", r.extra);
  r.driftPpm = readChecked(row, "driftPpm", r.extra);
  r.audioStreams = readLayout(json_read::member(row, "audioStreams"));
  // These two flags are on unless the row says false, so a row without the key keeps its audio.
  // evidenceRemovedByEdit is the other way round and needs an explicit true.
  r.keepCameraAudio = !json_read::isFalse(row, "keepCameraAudio");
  r.hasAudio = !json_read::isFalse(row, "hasAudio");
  r.evidenceRemovedByEdit = json_read::isTrue(row, "evidenceRemovedByEdit");
  return r;
}

Json toJson(const PremiereInputRow& r) {
  Json out;
  out["id"] = r.id;
  out["nodeId"] = r.nodeId;
  out["name"] = r.name;
  out["path"] = r.path;
  out["kind"] = r.kind;
  out["atSec"] = json_read::orNull(r.atSec);
  out["inSec"] = json_read::orNull(r.inSec);
  out["outSec"] = json_read::orNull(r.outSec);
  out["durationSec"] = json_read::orNull(r.durationSec);
  out["videoTrack"] = json_read::orNull(r.videoTrack);
  out["audioTrack"] = json_read::orNull(r.audioTrack);
  out["keepCameraAudio"] = r.keepCameraAudio;
  out["hasAudio"] = r.hasAudio;
  out["audioChannels"] = json_read::orNull(r.audioChannels);
  out["audioStreams"] = r.audioStreams ? Json{{"index", r.audioStreams->index}, {"channels", r.audioStreams->channels}}
                                       : Json(nullptr);
  out["sampleRate"] = json_read::orNull(r.sampleRate);
  out["width"] = json_read::orNull(r.width);
  out["height"] = json_read::orNull(r.height);
  out["sourceFrameRate"] = json_read::orNull(r.sourceFrameRate);
  out["sourceTimecode"] = r.sourceTimecode;
  out["reason"] = r.reason;
  out["sourceRole"] = r.sourceRole;
  out["deviceId"] = r.deviceId;
  out["sessionId"] = r.sessionId;
  out["parentVideoId"] = json_read::orNull(r.parentVideoId);
  out["channelId"] = r.channelId;
  out["matchState"] = r.matchState;
  if (r.syncGroupId.state != plan::FieldState::wrongType) {
    out["syncGroupId"] = r.syncGroupId.present() ? Json(r.syncGroupId.value) : Json(nullptr);
  }
  out["syncSourceId"] = r.syncSourceId;
  out["frameOffset"] = json_read::orNull(r.frameOffset);
  out["frameOffsetFps"] = json_read::orNull(r.frameOffsetFps);
  // An unset list leaves the key out altogether, while an empty list is still written.
  if (r.matchEvidence) {
    out["matchEvidence"] = plan::toJson(*r.matchEvidence);
  }
  out["evidenceRemovedByEdit"] = r.evidenceRemovedByEdit;
  out["confidence"] = writeChecked(r.confidence);
  out["offsetSec"] = writeChecked(r.offsetSec);
  out["driftPpm"] = writeChecked(r.driftPpm);
  out["labelColor"] = json_read::orNull(r.labelColor);
  // Keep this last. A wrongly typed confidence, offsetSec or driftPpm was just written as null,
  // and its raw value from extra has to land on that null.
  json_read::putKeys(out, r.extra);
  return out;
}

PremiereXmlInput readPremiereXmlInput(const Json& input) {
  PremiereXmlInput in;
  in.jobId = json_read::textOr(input, "jobId");
  in.sequenceName = json_read::textOr(input, "sequenceName");
  in.fps = json_read::finiteNumber(input, "fps");
  in.width = json_read::finiteNumber(input, "width");
  in.height = json_read::finiteNumber(input, "height");
  in.placements = json_read::readList(json_read::list(input, "placements"), readPremiereInputRow);
  in.unmatched = json_read::readList(json_read::list(input, "unmatched"), readPremiereInputRow);
  in.includeUnmatched = !json_read::isFalse(input, "includeUnmatched");
  in.trackLabels = json_read::readList(json_read::list(input, "trackLabels"), readTrackLabel);
  // A null contract is treated like a missing one; both leave outputContract unset, and toJson
  // writes null for either.
  if (const Json* contract = nonNull(input, "outputContract")) in.outputContract = readOutputContract(*contract);
  in.matchingTimecode = json_read::isTrue(input, "matchingTimecode");
  in.extra = json_read::otherKeys(input, {"jobId", "sequenceName", "fps", "width", "height", "placements", "unmatched",
                                          "includeUnmatched", "trackLabels", "outputContract", "matchingTimecode"});
  return in;
}

Json toJson(const PremiereXmlInput& in) {
  Json out;
  out["jobId"] = in.jobId;
  out["sequenceName"] = in.sequenceName;
  out["fps"] = json_read::orNull(in.fps);
  out["width"] = json_read::orNull(in.width);
  out["height"] = json_read::orNull(in.height);
  out["placements"] = json_read::writeList(in.placements, [](const PremiereInputRow& r) { return toJson(r); });
  out["unmatched"] = json_read::writeList(in.unmatched, [](const PremiereInputRow& r) { return toJson(r); });
  out["includeUnmatched"] = in.includeUnmatched;
  out["trackLabels"] = json_read::writeList(in.trackLabels, [](const TrackLabel& l) { return toJson(l); });
  out["outputContract"] = in.outputContract ? toJson(*in.outputContract) : Json(nullptr);
  // Written only when true. False is the same as leaving it out, because the reader takes a
  // missing key as false.
  if (in.matchingTimecode) out["matchingTimecode"] = true;
  json_read::putKeys(out, in.extra);
  return out;
}

}  // namespace corvanite::premiere_xml
