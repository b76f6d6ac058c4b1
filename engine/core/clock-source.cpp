/*
 * Converts recording records to and from JSON, splitting known fields from `extra` on reading and
 * joining them again on writing.
 */
#include "engine/core/clock-source.h"

#include "engine/base/json-read.h"

namespace corvanite::clock_correction {

Json toJson(const ClockSource& s) {
  Json out = Json::object();
  out["id"] = s.id;
  out["kind"] = s.kind;
  out["durationSec"] = s.durationSec;
  // The only conditional key: id, kind and length are assigned even when the length is NaN.
  if (s.deviceKey) out["deviceKey"] = *s.deviceKey;
  json_read::putKeys(out, s.extra);
  return out;
}

ClockSource readClockSource(const Json& record) {
  ClockSource s;
  s.id = json_read::idOf(record, "id");
  s.kind = json_read::textOr(record, "kind");
  // NaN keeps an unknown length distinct from a real 0; ClockSource's equality counts two NaN
  // lengths as the same.
  s.durationSec = json_read::numberOr(record, "durationSec", NAN);
  s.deviceKey = json_read::text(record, "deviceKey");
  s.extra = json_read::otherKeys(record, {"id", "kind", "durationSec", "deviceKey"});
  return s;
}

Json toJson(const std::vector<ClockSource>& sources) {
  return json_read::writeList(sources, [](const ClockSource& s) { return toJson(s); });
}

std::vector<ClockSource> readClockSources(const Json& sources) { return json_read::readList(sources, readClockSource); }

}  // namespace corvanite::clock_correction
