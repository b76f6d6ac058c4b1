/*
 * Converts clock edges to and from JSON records. Reading splits a record into optional typed
 * fields and leaves the remaining keys in `extra`; writing puts out the fields that are present
 * and then `extra`, so unknown keys are carried through a read and a write. The list forms hand
 * the single-record functions to shared list helpers.
 */
#include "engine/core/clock-edge.h"

#include "engine/base/json-read.h"

namespace corvanite::clock_correction {

Json toJson(const ClockEdge& e) {
  Json out = Json::object();
  if (e.i) out["i"] = *e.i;
  if (e.j) out["j"] = *e.j;
  // Tests presence, not value: a ppm of 0 is written as 0, while an absent ppm leaves no key.
  auto put = [&](const char* key, const std::optional<double>& v) {
    if (v) out[key] = *v;
  };
  put("ppm", e.ppm);
  put("endShiftMs", e.endShiftMs);
  put("fitResidualMs", e.fitResidualMs);
  put("acceptedWindows", e.acceptedWindows);
  put("attemptedWindows", e.attemptedWindows);
  put("overlapSec", e.overlapSec);
  json_read::putKeys(out, e.extra);
  return out;
}

ClockEdge readClockEdge(const Json& record) {
  ClockEdge e;
  e.i = json_read::text(record, "i");
  e.j = json_read::text(record, "j");
  e.ppm = json_read::number(record, "ppm");
  e.endShiftMs = json_read::number(record, "endShiftMs");
  e.fitResidualMs = json_read::number(record, "fitResidualMs");
  e.acceptedWindows = json_read::number(record, "acceptedWindows");
  e.attemptedWindows = json_read::number(record, "attemptedWindows");
  e.overlapSec = json_read::number(record, "overlapSec");
  // Must name every key read above; one left out would also land in `extra` and be handed to the
  // writer twice.
  e.extra = json_read::otherKeys(record, {"i", "j", "ppm", "endShiftMs", "fitResidualMs", "acceptedWindows",
                                          "attemptedWindows", "overlapSec"});
  return e;
}

Json toJson(const std::vector<ClockEdge>& edges) {
  return json_read::writeList(edges, [](const ClockEdge& e) { return toJson(e); });
}

std::vector<ClockEdge> readClockEdges(const Json& edges) { return json_read::readList(edges, readClockEdge); }

}  // namespace corvanite::clock_correction
