/*
 * Turns correction steps and records into JSON and back, and folds one more pass into a record.
 * Each writer and its reader must name the same keys, since what a reader doesn't list as known
 * goes to `extra` and is written back from there. A record nests its steps through the step
 * functions. withStep does the arithmetic that keeps the record's totals in line with its step
 * list.
 */
#include "engine/core/clock-correction-record.h"

#include <cmath>

#include "engine/base/json-read.h"

namespace corvanite::clock_correction {

Json toJson(const CorrectionStep& s) {
  Json out = Json::object();
  out["ppm"] = s.ppm;
  out["tempo"] = s.tempo;
  out["phaseDelaySec"] = s.phaseDelaySec;
  out["correctedDurationSec"] = s.correctedDurationSec;
  out["cached"] = s.cached;
  // An unset error leaves the key out, so it reads back as unset and not as a measured 0.
  if (s.standardErrorPpm) out["standardErrorPpm"] = *s.standardErrorPpm;
  json_read::putKeys(out, s.extra);
  return out;
}

CorrectionStep readCorrectionStep(const Json& record) {
  CorrectionStep s;
  s.ppm = json_read::numberOr(record, "ppm", 0);
  // The neutral tempo is 1, not 0: withStep multiplies and divides by it.
  s.tempo = json_read::numberOr(record, "tempo", 1);
  s.phaseDelaySec = json_read::numberOr(record, "phaseDelaySec", 0);
  s.correctedDurationSec = json_read::numberOr(record, "correctedDurationSec", 0);
  s.cached = json_read::isTrue(record, "cached");
  s.standardErrorPpm = json_read::number(record, "standardErrorPpm");
  s.extra = json_read::otherKeys(
      record, {"ppm", "tempo", "phaseDelaySec", "correctedDurationSec", "cached", "standardErrorPpm"});
  return s;
}

Json toJson(const CorrectionRecord& r) {
  Json out = Json::object();
  out["sourceId"] = r.sourceId;
  out["name"] = r.name;
  out["ppm"] = r.ppm;
  out["tempo"] = r.tempo;
  out["phaseDelaySec"] = r.phaseDelaySec;
  out["cached"] = r.cached;
  out["originalDurationSec"] = r.originalDurationSec;
  out["correctedDurationSec"] = r.correctedDurationSec;
  out["passes"] = r.passes;
  out["steps"] = json_read::writeList(r.steps, [](const CorrectionStep& s) { return toJson(s); });
  if (r.standardErrorPpm) out["standardErrorPpm"] = *r.standardErrorPpm;
  json_read::putKeys(out, r.extra);
  return out;
}

CorrectionRecord readCorrectionRecord(const Json& record) {
  CorrectionRecord r;
  r.sourceId = json_read::idOf(record, "sourceId");
  r.name = json_read::textOr(record, "name");
  r.ppm = json_read::numberOr(record, "ppm", 0);
  r.tempo = json_read::numberOr(record, "tempo", 1);
  r.phaseDelaySec = json_read::numberOr(record, "phaseDelaySec", 0);
  r.cached = json_read::isTrue(record, "cached");
  r.originalDurationSec = json_read::numberOr(record, "originalDurationSec", 0);
  r.correctedDurationSec = json_read::numberOr(record, "correctedDurationSec", 0);
  // Read from its own key, not counted from `steps`, so the two can differ in a record read back.
  r.passes = static_cast<int>(json_read::whole(record, "passes", 1e9).value_or(0));
  r.steps = json_read::readList(json_read::list(record, "steps"), readCorrectionStep);
  r.standardErrorPpm = json_read::number(record, "standardErrorPpm");
  r.extra = json_read::otherKeys(record, {"sourceId", "name", "ppm", "tempo", "phaseDelaySec", "cached",
                                          "originalDurationSec", "correctedDurationSec", "passes", "steps",
                                          "standardErrorPpm"});
  return r;
}

CorrectionRecord withStep(CorrectionRecord r, const CorrectionStep& step) {
  r.tempo *= step.tempo;
  // Example: an earlier delay of 0.5 s and a step with tempo 1.25 and delay 0.1 s give 0.5 / 1.25
  // + 0.1 = 0.5 s.
  r.phaseDelaySec = r.phaseDelaySec / step.tempo + step.phaseDelaySec;
  // Needs the tempo already multiplied above. Two passes at 1.001 give 1.002001, so 2001 ppm, not
  // 2000.
  r.ppm = (r.tempo - 1) * 1e6;
  r.cached = step.cached;
  r.correctedDurationSec = step.correctedDurationSec;
  r.passes += 1;
  // A pass without an error leaves the total as it was; errors of 3 and then 4 ppm give 5.
  if (step.standardErrorPpm) {
    // Errors of independent passes add in quadrature.
    const double before = r.standardErrorPpm.value_or(0);
    r.standardErrorPpm = std::sqrt(before * before + *step.standardErrorPpm * *step.standardErrorPpm);
  }
  r.steps.push_back(step);
  return r;
}

}  // namespace corvanite::clock_correction
