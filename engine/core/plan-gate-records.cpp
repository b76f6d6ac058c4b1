/*
 * Converts gate refusals and summaries between typed structs and JSON without losing keys the
 * structs do not model. Each reader fills the fields and keeps its input in the record; each whole
 * writer builds an object from the fields alone, and `writtenOver` runs both to choose which one
 * goes out. A new field therefore needs its reader and its whole writer changed together: if the
 * writer leaves it out, an edit to it goes unnoticed and the old record is returned.
 */
#include "engine/core/plan-gate-records.h"

#include <cmath>

#include "engine/base/json-read.h"

namespace corvanite::plan {

namespace {

using json_read::numberOrNaN;

Json numberOrNull(double value) { return std::isnan(value) ? Json(nullptr) : Json(value); }

// A record a gate writes whole: the one read when its fields still read so,
// else a new one.
template <class T, class Read, class Write>
Json writtenOver(const T& value, Read read, Write write) {
  Json fresh = write(value);
  // The record is read and rewritten before comparing, so its extra keys or different key order do
  // not count as changes. Editing a confidence from 0.5 to 0.6 makes the texts differ, and the
  // fresh object goes out without those extra keys.
  return toJsonText(fresh) == toJsonText(write(read(value.record))) ? value.record : fresh;
}

Json wholeRefusal(const LinkRefusal& r) {
  Json out = Json::object();
  out["i"] = r.i;
  out["j"] = r.j;
  out["lagSec"] = numberOrNull(r.lagSec);
  out["confidence"] = numberOrNull(r.confidence);
  out["reason"] = r.reason;
  out["maxResidualMs"] = numberOrNull(r.maxResidualMs);
  out["thresholdMs"] = numberOrNull(r.thresholdMs);
  if (r.precisionDetail) out["precisionDetail"] = toJson(*r.precisionDetail);
  // Both keys are written even when only one holds a number. The target goes out as it stands, so
  // a fractional frame count keeps its fraction.
  if (r.frames) {
    out["actualDeltaFrames"] = json_read::wholeNumber(r.frames->actualDeltaFrames);
    out["targetDeltaFrames"] = numberOrNull(r.frames->targetDeltaFrames);
  }
  return out;
}

Json wholePrecisionGate(const PrecisionGateSummary& s) {
  return Json{{"fps", numberOrNull(s.fps)},
              {"halfFrameMs", numberOrNull(s.halfFrameMs)},
              {"acceptedLinks", json_read::wholeNumber(s.acceptedLinks)},
              {"rejectedLinks", json_read::wholeNumber(s.rejectedLinks)},
              {"recentredLinks", json_read::wholeNumber(s.recentredLinks)}};
}

Json wholeFrameGate(const FrameGateSummary& s) {
  Json out = Json{{"fps", numberOrNull(s.fps)},
                  {"halfFrameMs", numberOrNull(s.halfFrameMs)},
                  {"pass", s.pass},
                  {"acceptedLinks", json_read::wholeNumber(s.acceptedLinks)},
                  {"rejectedLinks", json_read::wholeNumber(s.rejectedLinks)}};
  // Under a failed gate these three values are not written, so changing them alone does not
  // replace the record.
  if (s.pass) {
    out["quantizedVideoLinks"] = json_read::wholeNumber(s.quantizedVideoLinks);
    // Derived from the count and not read back by `readFrameGateSummary`; change the count, not
    // this key.
    out["withinHalfFrame"] = s.quantizedVideoLinks == 0;
    out["maxVideoResidualMs"] = s.maxVideoResidualMs;
  }
  return out;
}

}  // namespace

LinkRefusal readLinkRefusal(const Json& entry) {
  LinkRefusal r;
  r.i = json_read::idOf(entry, "i");
  r.j = json_read::idOf(entry, "j");
  r.lagSec = numberOrNaN(entry, "lagSec");
  r.confidence = numberOrNaN(entry, "confidence");
  r.reason = json_read::textOr(entry, "reason");
  r.maxResidualMs = numberOrNaN(entry, "maxResidualMs");
  r.thresholdMs = numberOrNaN(entry, "thresholdMs");
  if (const Json* detail = json_read::find(entry, "precisionDetail")) r.precisionDetail = readPrecisionRefusal(*detail);
  // Either key is enough to make the pair, so an entry holding one of them is still treated as a
  // frame relation refusal.
  if (json_read::find(entry, "actualDeltaFrames") || json_read::find(entry, "targetDeltaFrames"))
    r.frames = RefusedFrames{numberOrNaN(entry, "actualDeltaFrames"), numberOrNaN(entry, "targetDeltaFrames")};
  // The whole entry is kept, which is what lets entries of other shapes survive a round trip.
  r.record = entry;
  return r;
}

Json toJson(const LinkRefusal& refusal) { return writtenOver(refusal, readLinkRefusal, wholeRefusal); }

// Entries are decided one by one: an edited refusal is rebuilt while its neighbours keep their
// records.
Json toJson(const std::vector<LinkRefusal>& refusals) {
  return json_read::writeList(refusals, [](const LinkRefusal& r) { return toJson(r); });
}

PrecisionGateSummary readPrecisionGateSummary(const Json& summary) {
  PrecisionGateSummary s;
  s.fps = numberOrNaN(summary, "fps");
  s.halfFrameMs = numberOrNaN(summary, "halfFrameMs");
  s.acceptedLinks = numberOrNaN(summary, "acceptedLinks");
  s.rejectedLinks = numberOrNaN(summary, "rejectedLinks");
  s.recentredLinks = numberOrNaN(summary, "recentredLinks");
  s.record = summary;
  return s;
}

Json toJson(const PrecisionGateSummary& summary) {
  return writtenOver(summary, readPrecisionGateSummary, wholePrecisionGate);
}

FrameGateSummary readFrameGateSummary(const Json& summary) {
  FrameGateSummary s;
  s.fps = numberOrNaN(summary, "fps");
  s.halfFrameMs = numberOrNaN(summary, "halfFrameMs");
  s.pass = json_read::isTrue(summary, "pass");
  s.acceptedLinks = numberOrNaN(summary, "acceptedLinks");
  s.rejectedLinks = numberOrNaN(summary, "rejectedLinks");
  s.quantizedVideoLinks = numberOrNaN(summary, "quantizedVideoLinks");
  s.maxVideoResidualMs = numberOrNaN(summary, "maxVideoResidualMs");
  s.record = summary;
  return s;
}

Json toJson(const FrameGateSummary& summary) { return writtenOver(summary, readFrameGateSummary, wholeFrameGate); }

}  // namespace corvanite::plan
