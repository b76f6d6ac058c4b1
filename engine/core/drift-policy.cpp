/*
 * Turns drift measurements into one list of witnesses and decides whether the drift blocks the
 * job. collectEvidence adds clock edges to the solver's witnesses, recorderFileEvidence swaps the
 * witnesses of rated recorders for whole-file ones, and evaluate reduces a list to a verdict. They
 * share the witness type, so the result of one can be passed to the next. Limits come from
 * driftThresholdMs, so collectEvidence and evaluate need the same frame rate to agree on what is
 * too much.
 */
#include "engine/core/drift-policy.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <utility>

#include "engine/base/json-read.h"
#include "engine/base/sequence-rate.h"

namespace corvanite::drift_policy {
namespace {

using Pair = std::pair<std::string, std::string>;
// Sorts the two ids so that (x, y) and (y, x) become the same set key.
Pair unordered(std::string a, std::string b) {
  if (b < a) std::swap(a, b);
  return {std::move(a), std::move(b)};
}

}  // namespace

double driftFrameRate(double fps) { return isValidRate(fps, kMaxDriftFps) ? fps : kFallbackFps; }

// Half a frame in milliseconds, with a floor: 25 fps gives 500 / 25 = 20 ms, while 50 fps would
// give 10 ms and is raised to 15.
double driftThresholdMs(double fps) { return std::max(500.0 / driftFrameRate(fps), kMeasureFloorMs); }

Json toJson(const DriftVerdict& v) {
  Json out = Json::object();
  out["block"] = v.block;
  out["code"] = v.code ? Json(*v.code) : Json(nullptr);
  out["count"] = v.count;
  out["worstMs"] = v.worstMs;
  out["blockingWorstMs"] = v.blockingWorstMs;
  out["advisoryCount"] = v.advisoryCount;
  out["thresholdMs"] = v.thresholdMs;
  return out;
}

// An empty list does not block. The first malformed witness ends the scan, so in that verdict
// count covers the whole list but the worst shifts and advisoryCount cover only the witnesses
// before it.
DriftVerdict evaluate(const std::vector<EvidenceWitness>& evidence, double fps) {
  DriftVerdict verdict;
  verdict.thresholdMs = driftThresholdMs(fps);
  verdict.count = static_cast<int>(evidence.size());
  for (const EvidenceWitness& w : evidence) {
    const Json* advisory = json_read::find(w.extra, "advisory");
    if (!w.ppm || !std::isfinite(*w.ppm) || !w.endShiftMs || !std::isfinite(*w.endShiftMs) || *w.endShiftMs < 0 ||
        (advisory && !advisory->is_boolean())) {
      verdict.block = true;
      verdict.code = kEvidenceInvalid;
      return verdict;
    }
    const double shiftMs = *w.endShiftMs;
    verdict.worstMs = std::max(verdict.worstMs, shiftMs);
    if (advisory && advisory->get<bool>()) {
      ++verdict.advisoryCount;
    } else {
      verdict.blockingWorstMs = std::max(verdict.blockingWorstMs, shiftMs);
    }
  }
  // Advisory witnesses raise worstMs but cannot block. At 25 fps the limit is 20.01 ms: a plain
  // witness of 20.02 ms blocks, an advisory one of 80 ms does not.
  verdict.block = verdict.blockingWorstMs > verdict.thresholdMs + kThresholdMarginMs;
  if (verdict.block) verdict.code = kCorrectionRequired;
  return verdict;
}

std::vector<EvidenceWitness> collectEvidence(const std::vector<EvidenceWitness>& drift,
                                             const std::vector<clock_correction::ClockEdge>& clockEdges, double fps) {
  std::vector<EvidenceWitness> out = drift;
  std::set<Pair> listed;
  for (const auto& w : drift) {
    // A witness lacking an id stays in the output but reserves no pair, so it cannot hold back an
    // edge.
    if (w.i && w.j) listed.insert(unordered(*w.i, *w.j));
  }
  const double floorMs = driftThresholdMs(fps) + kThresholdMarginMs;
  for (const auto& edge : clockEdges) {
    // A missing shift becomes NaN and is dropped by the finite test below.
    const double shiftMs = edge.endShiftMs.value_or(NAN);
    if (!std::isfinite(shiftMs) || shiftMs <= floorMs) continue;
    // This must come after the shift test: insert also records the pair, so a small edge tested
    // here first would shut out a larger one for the same two sources. Among edges over the limit,
    // the first of a pair wins, not the largest.
    if (!listed.insert(unordered(edge.i.value_or(""), edge.j.value_or(""))).second) continue;
    out.push_back(witnessOf(edge));
  }
  return out;
}

EvidenceWitness witnessOf(const clock_correction::ClockEdge& edge) {
  EvidenceWitness w{edge.i, edge.j, edge.ppm, edge.endShiftMs, edge.fitResidualMs, Json::object()};
  auto put = [&](const char* key, const std::optional<double>& v) {
    if (v) w.extra[key] = *v;
  };
  put("acceptedWindows", edge.acceptedWindows);
  put("attemptedWindows", edge.attemptedWindows);
  put("overlapSec", edge.overlapSec);
  json_read::putKeys(w.extra, edge.extra);
  return w;
}

Json toJson(const EvidenceWitness& w) {
  Json out = Json::object();
  if (w.i) out["i"] = *w.i;
  if (w.j) out["j"] = *w.j;
  if (w.ppm) out["ppm"] = *w.ppm;
  if (w.endShiftMs) out["endShiftMs"] = *w.endShiftMs;
  if (w.fitResidualMs) out["fitResidualMs"] = *w.fitResidualMs;
  json_read::putKeys(out, w.extra);
  return out;
}

EvidenceWitness readWitness(const Json& record) {
  EvidenceWitness w;
  w.i = json_read::text(record, "i");
  w.j = json_read::text(record, "j");
  w.ppm = json_read::number(record, "ppm");
  w.endShiftMs = json_read::number(record, "endShiftMs");
  w.fitResidualMs = json_read::number(record, "fitResidualMs");
  // The names listed here must match the fields read above. One left out would also land in extra,
  // and toJson would then put it a second time over the field's own value.
  w.extra = json_read::otherKeys(record, {"i", "j", "ppm", "endShiftMs", "fitResidualMs"});
  return w;
}

Json toJson(const std::vector<EvidenceWitness>& evidence) {
  return json_read::writeList(evidence, [](const EvidenceWitness& w) { return toJson(w); });
}

std::vector<EvidenceWitness> readEvidence(const Json& evidence) { return json_read::readList(evidence, readWitness); }

// Recorders that fail the finite checks are not rated and keep their existing witnesses. The
// result lists the untouched witnesses first, then the new ones in the order of recorderClocks.
std::vector<EvidenceWitness> recorderFileEvidence(const std::vector<EvidenceWitness>& evidence,
                                                  const std::vector<recorder_clock::RecorderClock>& recorderClocks,
                                                  const std::vector<clock_correction::ClockSource>& sources) {
  std::map<std::string, double> durationOf;
  for (const auto& s : sources) durationOf[s.id] = s.durationSec;
  std::set<std::string> rated;
  std::vector<EvidenceWitness> witnesses;
  for (const auto& c : recorderClocks) {
    auto duration = durationOf.find(c.sourceId);
    if (!std::isfinite(c.ppm) || duration == durationOf.end() || !std::isfinite(duration->second)) continue;
    rated.insert(c.sourceId);
    EvidenceWitness w;
    w.i = c.cameraId;
    w.j = c.sourceId;
    w.ppm = -c.ppm;
    // Parts per million times seconds gives microseconds, hence the division by 1000: 40 ppm over
    // 1800 s is 72 ms. The absolute value keeps the shift from being negative, which evaluate
    // would reject as invalid.
    w.endShiftMs = std::fabs(c.ppm) * duration->second / 1000;
    w.fitResidualMs = c.rmsResidualMs;
    w.extra["standardErrorPpm"] = c.standardErrorPpm;
    w.extra["basis"] = kRecorderFitBasis;
    witnesses.push_back(std::move(w));
  }
  std::vector<EvidenceWitness> out;
  for (const auto& w : evidence) {
    // One rated end is enough to drop a witness, even when its other end is an unrated source.
    const bool touches = (w.i && rated.count(*w.i)) || (w.j && rated.count(*w.j));
    if (!touches) out.push_back(w);
  }
  for (auto& w : witnesses) out.push_back(std::move(w));
  return out;
}

}  // namespace corvanite::drift_policy
