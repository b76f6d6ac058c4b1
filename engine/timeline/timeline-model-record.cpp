/*
 * Writes a finished timeline model as one JSON record. The model writer copies the scalar fields
 * and passes its own lists to listOf, which calls the writer that fits the element type. Nothing
 * is computed or checked here, so counts, order and track ids come out as the model holds them.
 */
#include "engine/timeline/timeline-model-record.h"

#include "engine/base/json-read.h"

namespace corvanite::timeline {
namespace {

using json_read::orNull;

Json toJson(const TimelineTrack& t) {
  return Json{{"id", t.id}, {"kind", t.kind}, {"index", t.index}, {"label", t.label}, {"clips", t.clips}};
}

Json toJson(const TimelineStats& s) {
  return Json{{"files", s.files}, {"locked", s.locked}, {"review", s.review},
              {"tail", s.tail},   {"tc", s.tc},         {"footageSec", s.footageSec}};
}

Json toJson(const TimelineDevice& d) {
  return Json{{"key", d.key}, {"kind", orNull(d.kind)}, {"label", orNull(d.label)}, {"sourceIds", d.sourceIds}};
}

Json toJson(const TimelineOverlap& o) {
  return Json{{"deviceLabel", orNull(o.deviceLabel)}, {"deviceKey", o.deviceKey}};
}

// The element type selects the toJson overload; for a record of another namespace,
// argument-dependent lookup finds it there. A new list type needs such an overload before it can
// be written.
template <class T>
Json listOf(const std::vector<T>& records) {
  return json_read::writeList(records, [](const T& r) { return toJson(r); });
}

}  // namespace

Json toJson(const TimelineClip& c) {
  Json out;
  out["id"] = c.id;
  out["sourceId"] = c.sourceId;
  out["name"] = c.name;
  out["path"] = c.path;
  out["kind"] = c.kind;
  out["trackId"] = c.trackId;
  out["audioTrackId"] = orNull(c.audioTrackId);
  out["atSec"] = c.atSec;
  out["durationSec"] = c.durationSec;
  out["inSec"] = c.inSec;
  out["outSec"] = c.outSec;
  out["status"] = c.status;
  out["reason"] = orNull(c.reason);
  // Tail clips alone carry this key. Null there means the field is empty, while a locked or review
  // clip has no key at all.
  if (c.status == "tail") out["rollingByClock"] = orNull(c.rollingByClock);
  out["confidence"] = orNull(c.confidence);
  // A reader has to test for these two keys, since a dropped clip omits them instead of giving 0
  // or null.
  if (!c.dropped) {
    out["driftPpm"] = c.driftPpm;
    out["deviceId"] = orNull(c.deviceId);
  }
  out["timecodePlaced"] = c.timecodePlaced;
  out["deviceKey"] = orNull(c.deviceKey);
  out["deviceLabel"] = orNull(c.deviceLabel);
  out["codec"] = orNull(c.media.codec);
  out["fps"] = orNull(c.media.fps);
  out["channels"] = c.media.channels;
  out["timecode"] = orNull(c.media.timecode);
  out["hasAudio"] = c.media.hasAudio;
  out["corrected"] = c.corrected;
  if (c.dropped) out["dropped"] = true;
  return out;
}

Json toJson(const TimelineModel& m) {
  Json out;
  out["fps"] = m.fps;
  out["durationSec"] = m.durationSec;
  out["programmeEndSec"] = m.programmeEndSec;
  out["tracks"] = listOf(m.tracks);
  out["clips"] = listOf(m.clips);
  out["stats"] = toJson(m.stats);
  out["devices"] = listOf(m.devices);
  out["corrections"] = listOf(m.corrections);
  out["drift"] = drift_policy::toJson(m.drift);
  out["timings"] = Json{{"cached", m.cachedRows}};
  out["overlaps"] = listOf(m.overlaps);
  return out;
}

}  // namespace corvanite::timeline
