/*
 * Converts inventory entries to their flat JSON form and back. toJson writes identity and decision
 * first, then the probe's facts if there are any, then fingerprint and grouping. Both ways in
 * share readEntry: entryFromJson checks the required keys first and may refuse, while
 * entryFromReport takes whatever is there. They also differ in how they decide that an entry was
 * probed. Key names in the writers and in readEntry have to match, or a field is lost on the way
 * back.
 */
#include "engine/base/folder-ingest-entry.h"

#include <limits>

#include "engine/base/json-read.h"
#include "engine/base/media-metadata.h"

namespace corvanite::folder_ingest {
namespace {

using media_metadata::numberValue;

// Keeps the key in place with null when there is no value, unlike the fields in toJson that are
// written under an `if` and vanish when absent.
template <class T>
Json optJson(const std::optional<T>& v) {
  return v ? Json(*v) : Json(nullptr);
}

using json_read::member;

// Keeps absent apart from empty: a missing key gives nullopt and "" stays "". str below merges the
// two, for fields that have no absent state.
std::optional<std::string> optString(const Json& v) {
  return v.is_string() ? std::optional<std::string>(v.get<std::string>()) : std::nullopt;
}

std::string str(const Json& v) { return v.is_string() ? v.get<std::string>() : std::string(); }

Json videoJson(const VideoInfo& v) {
  Json j = Json::object();
  j["codec"] = v.codec;
  j["width"] = optJson(v.width);
  j["height"] = optJson(v.height);
  j["rotation"] = v.rotation;
  j["frameRate"] = optJson(v.frameRate);
  j["bitRate"] = optJson(v.bitRate);
  return j;
}

Json audioJson(const AudioInfo& a) {
  Json j = Json::object();
  j["codec"] = a.codec;
  j["channels"] = optJson(a.channels);
  j["sampleRate"] = optJson(a.sampleRate);
  j["bitRate"] = optJson(a.bitRate);
  Json streams = Json::array();
  for (const auto& s : a.streams) {
    Json sj = Json::object();
    sj["index"] = s.index;
    sj["codec"] = s.codec;
    sj["channels"] = optJson(s.channels);
    sj["sampleRate"] = optJson(s.sampleRate);
    streams.push_back(std::move(sj));
  }
  j["streams"] = std::move(streams);
  return j;
}

Json metadataJson(const EntryMetadata& m) {
  Json j = Json::object();
  j["make"] = m.make;
  j["model"] = m.model;
  j["originator"] = m.originator;
  j["serial"] = m.serial;
  j["creationTime"] = m.creationTime;
  j["timecode"] = m.timecode;
  // Left out rather than written as null, unlike the optional numbers of the video and audio
  // records.
  if (m.timeReference) j["timeReference"] = *m.timeReference;
  return j;
}

}  // namespace

Json toJson(const InventoryEntry& e) {
  Json j = Json::object();
  j["id"] = e.id;
  j["relativePath"] = e.relativePath;
  j["absolutePath"] = e.absolutePath;
  j["size"] = e.size;
  j["mtimeMs"] = e.mtimeMs;
  j["signature"] = e.signature;
  j["classification"] = e.classification;
  j["decision"] = e.decision;
  j["reason"] = e.reason;
  if (e.magic) j["magic"] = *e.magic;
  if (e.errorCode) j["errorCode"] = *e.errorCode;
  if (e.error) j["error"] = *e.error;
  // formatName is written as text for every probed entry, even when it is "", and entryFromJson
  // relies on that to tell that a probe took place. The key "size" holds the entry's own size; the
  // probe's size is not part of this form.
  if (e.probe) {
    j["formatName"] = e.probe->formatName;
    j["durationSec"] = optJson(e.probe->durationSec);
    j["bitRate"] = optJson(e.probe->bitRate);
    // A probed file without a picture gets null here, which readEntry takes as no video because it
    // is not an object. The same holds for audio.
    j["video"] = e.probe->video ? videoJson(*e.probe->video) : Json(nullptr);
    j["audio"] = e.probe->audio ? audioJson(*e.probe->audio) : Json(nullptr);
    j["metadata"] = metadataJson(e.probe->metadata);
  }
  if (e.fingerprint) j["fingerprint"] = *e.fingerprint;
  if (e.duplicateOf) j["duplicateOf"] = *e.duplicateOf;
  if (e.proxyOf) j["proxyOf"] = *e.proxyOf;
  if (e.deviceId) j["deviceId"] = *e.deviceId;
  if (e.day) j["day"] = *e.day;
  if (e.sessionId) j["sessionId"] = *e.sessionId;
  return j;
}

Json entriesToJson(const std::vector<InventoryEntry>& entries) {
  Json out = Json::array();
  for (const auto& entry : entries) out.push_back(toJson(entry));
  return out;
}

namespace {

// Marks a number that could not be read. NaN compares unequal to everything, itself included, so
// an unread size cannot match a real one, as a 0 could; test for it with std::isnan, not ==.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Every field that is there; `probed`: whether the probe's fields are read.
InventoryEntry readEntry(const Json& j, bool probed) {
  InventoryEntry e;
  e.id = str(member(j, "id"));
  e.relativePath = str(member(j, "relativePath"));
  e.absolutePath = str(member(j, "absolutePath"));
  e.size = numberValue(member(j, "size")).value_or(kNaN);
  e.mtimeMs = numberValue(member(j, "mtimeMs")).value_or(kNaN);
  e.signature = str(member(j, "signature"));
  e.classification = str(member(j, "classification"));
  e.decision = str(member(j, "decision"));
  e.reason = str(member(j, "reason"));
  e.magic = optString(member(j, "magic"));
  e.errorCode = optString(member(j, "errorCode"));
  e.error = optString(member(j, "error"));
  // Without a probe e.probe stays empty, and accessors such as durationSec() and video() then
  // report nothing instead of zeros.
  if (probed) {
    ProbeSummary p;
    p.formatName = str(member(j, "formatName"));
    p.durationSec = numberValue(member(j, "durationSec"));
    p.bitRate = numberValue(member(j, "bitRate"));
    const Json& v = member(j, "video");
    if (v.is_object()) {
      VideoInfo vi;
      vi.codec = str(member(v, "codec"));
      vi.width = numberValue(member(v, "width"));
      vi.height = numberValue(member(v, "height"));
      // A missing rotation reads as 0, the same as an unrotated picture, since this field has no
      // absent state.
      vi.rotation = static_cast<int>(numberValue(member(v, "rotation")).value_or(0));
      vi.frameRate = numberValue(member(v, "frameRate"));
      vi.bitRate = numberValue(member(v, "bitRate"));
      p.video = std::move(vi);
    }
    const Json& a = member(j, "audio");
    if (a.is_object()) {
      AudioInfo ai;
      ai.codec = str(member(a, "codec"));
      ai.channels = numberValue(member(a, "channels"));
      ai.sampleRate = numberValue(member(a, "sampleRate"));
      ai.bitRate = numberValue(member(a, "bitRate"));
      const Json& streams = member(a, "streams");
      // Each stream is filled by position, so the values must follow the field order of
      // AudioStreamInfo: index, codec, channels, sampleRate. An unreadable index becomes 0.
      if (streams.is_array())
        for (const auto& s : streams)
          ai.streams.push_back({static_cast<int>(numberValue(member(s, "index")).value_or(0)),
                                str(member(s, "codec")), numberValue(member(s, "channels")),
                                numberValue(member(s, "sampleRate"))});
      p.audio = std::move(ai);
    }
    const Json& m = member(j, "metadata");
    // Also filled by position, in the order EntryMetadata declares its fields. The first six are
    // all strings, so a swapped pair would still compile and quietly exchange their contents.
    p.metadata = {str(member(m, "make")),   str(member(m, "model")),        str(member(m, "originator")),
                  str(member(m, "serial")), str(member(m, "creationTime")), str(member(m, "timecode")),
                  media_metadata::wholeValue(member(m, "timeReference"))};
    e.probe = std::move(p);
  }
  e.fingerprint = optString(member(j, "fingerprint"));
  e.duplicateOf = optString(member(j, "duplicateOf"));
  e.proxyOf = optString(member(j, "proxyOf"));
  e.deviceId = optString(member(j, "deviceId"));
  e.day = optString(member(j, "day"));
  e.sessionId = optString(member(j, "sessionId"));
  return e;
}

}  // namespace

std::optional<InventoryEntry> entryFromJson(const Json& j) {
  if (!j.is_object()) return std::nullopt;
  // One missing or mistyped key refuses the whole entry, so a caller gets either a full identity
  // and decision or nothing. Empty text passes, as only the type is checked.
  for (const char* key : {"id", "relativePath", "absolutePath", "signature", "classification", "decision", "reason"})
    if (!member(j, key).is_string()) return std::nullopt;
  // After this check the NaN fallbacks in readEntry cannot apply to an entry read this way.
  if (!numberValue(member(j, "size")) || !numberValue(member(j, "mtimeMs"))) return std::nullopt;
  return readEntry(j, member(j, "formatName").is_string());
}

InventoryEntry entryFromReport(const Json& j) {
  bool probed = false;
  // One of these keys is enough, so an entry that carries only durationSec still yields its
  // duration; entryFromJson would treat the same entry as not probed.
  for (const char* key : {"formatName", "durationSec", "video", "audio", "metadata"})
    probed = probed || json_read::has(j, key);
  return readEntry(j, probed);
}

std::vector<InventoryEntry> reportEntries(const Json& report) {
  std::vector<InventoryEntry> out;
  // A malformed value is not skipped: it becomes an entry with empty texts and NaN numbers.
  for (const Json& value : json_read::list(report, "entries")) out.push_back(entryFromReport(value));
  return out;
}

}  // namespace corvanite::folder_ingest
