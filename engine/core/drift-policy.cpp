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

bool hasId(const Json& record, const char* key) {
  const Json* v = json_read::find(record, key);
  return v && (v->is_string() || v->is_number());
}

using Pair = std::pair<std::string, std::string>;
Pair unordered(std::string a, std::string b) {
  if (b < a) std::swap(a, b);
  return {std::move(a), std::move(b)};
}

}  // namespace

double driftFrameRate(double fps) { return isValidRate(fps, kMaxDriftFps) ? fps : kFallbackFps; }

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

DriftVerdict evaluate(const Json& evidence, double fps) {
  DriftVerdict verdict;
  verdict.thresholdMs = driftThresholdMs(fps);
  if (evidence.is_null()) return verdict;
  if (!evidence.is_array()) {
    verdict.block = true;
    verdict.code = kEvidenceInvalid;
    return verdict;
  }
  for (const Json& w : evidence) {
    const double ppm = json_read::numberOrNaN(w, "ppm");
    const double shiftMs = json_read::numberOrNaN(w, "endShiftMs");
    const Json* advisory = json_read::find(w, "advisory");
    if (!w.is_object() || !std::isfinite(ppm) || !std::isfinite(shiftMs) || shiftMs < 0 ||
        (advisory && !advisory->is_boolean())) {
      verdict.block = true;
      verdict.code = kEvidenceInvalid;
      verdict.count = static_cast<int>(evidence.size());
      return verdict;
    }
    verdict.worstMs = std::max(verdict.worstMs, shiftMs);
    if (advisory && advisory->get<bool>()) {
      ++verdict.advisoryCount;
    } else {
      verdict.blockingWorstMs = std::max(verdict.blockingWorstMs, shiftMs);
    }
  }
  verdict.count = static_cast<int>(evidence.size());
  verdict.block = verdict.blockingWorstMs > verdict.thresholdMs + kThresholdMarginMs;
  if (verdict.block) verdict.code = kCorrectionRequired;
  return verdict;
}

Json collectEvidence(const Json& drift, const Json& clockEdges, double fps) {
  if (!drift.is_array()) return drift;
  Json out = drift;
  if (!clockEdges.is_array()) return out;
  std::set<Pair> listed;
  for (const Json& w : drift) {
    if (hasId(w, "i") && hasId(w, "j")) listed.insert(unordered(json_read::idOf(w, "i"), json_read::idOf(w, "j")));
  }
  const double floorMs = driftThresholdMs(fps) + kThresholdMarginMs;
  for (const Json& edge : clockEdges) {
    const double shiftMs = json_read::numberOrNaN(edge, "endShiftMs");
    if (!std::isfinite(shiftMs) || shiftMs <= floorMs) continue;
    if (!listed.insert(unordered(json_read::idOf(edge, "i"), json_read::idOf(edge, "j"))).second) continue;
    out.push_back(edge);
  }
  return out;
}

Json recorderFileEvidence(const Json& evidence, const Json& recorderClocks, const Json& sources) {
  if (!evidence.is_array() || !recorderClocks.is_array()) return evidence;
  std::map<std::string, double> durationOf;
  if (sources.is_array()) {
    for (const Json& s : sources) {
      if (hasId(s, "id")) durationOf[json_read::idOf(s, "id")] = json_read::numberOrNaN(s, "durationSec");
    }
  }
  std::set<std::string> rated;
  Json witnesses = Json::array();
  for (const Json& c : recorderClocks) {
    if (!hasId(c, "sourceId") || !hasId(c, "cameraId")) continue;
    const std::string id = json_read::idOf(c, "sourceId");
    const double ppm = json_read::numberOrNaN(c, "ppm");
    auto duration = durationOf.find(id);
    if (!std::isfinite(ppm) || duration == durationOf.end() || !std::isfinite(duration->second)) continue;
    rated.insert(id);
    Json w = Json::object();
    w["i"] = json_read::idOf(c, "cameraId");
    w["j"] = id;
    w["ppm"] = -ppm;
    w["endShiftMs"] = std::fabs(ppm) * duration->second / 1000;
    w["fitResidualMs"] = c.value("rmsResidualMs", 0.0);
    w["standardErrorPpm"] = c.value("standardErrorPpm", 0.0);
    w["basis"] = kRecorderFitBasis;
    witnesses.push_back(std::move(w));
  }
  Json out = Json::array();
  for (const Json& w : evidence) {
    const bool touches = (hasId(w, "i") && rated.count(json_read::idOf(w, "i"))) ||
                         (hasId(w, "j") && rated.count(json_read::idOf(w, "j")));
    if (!touches) out.push_back(w);
  }
  for (auto& w : witnesses) out.push_back(std::move(w));
  return out;
}

}  // namespace corvanite::drift_policy
