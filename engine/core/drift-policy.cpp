#include "engine/core/drift-policy.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <utility>

#include "engine/base/sequence-rate.h"

namespace corvanite::drift_policy {
namespace {

const Json* fieldOf(const Json& record, const char* key) {
  if (!record.is_object()) return nullptr;
  auto it = record.find(key);
  return it == record.end() ? nullptr : &*it;
}

double finiteNumber(const Json& record, const char* key) {
  const Json* v = fieldOf(record, key);
  if (!v || !v->is_number()) return NAN;
  return v->get<double>();
}

std::string idText(const Json& record, const char* key) {
  const Json* v = fieldOf(record, key);
  if (!v) return "";
  if (v->is_string()) return v->get<std::string>();
  if (v->is_number()) return toJsonText(*v);
  return "";
}

bool hasId(const Json& record, const char* key) {
  const Json* v = fieldOf(record, key);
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
    const double ppm = finiteNumber(w, "ppm");
    const double shiftMs = finiteNumber(w, "endShiftMs");
    const Json* advisory = fieldOf(w, "advisory");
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
    if (hasId(w, "i") && hasId(w, "j")) listed.insert(unordered(idText(w, "i"), idText(w, "j")));
  }
  const double floorMs = driftThresholdMs(fps) + kThresholdMarginMs;
  for (const Json& edge : clockEdges) {
    const double shiftMs = finiteNumber(edge, "endShiftMs");
    if (!std::isfinite(shiftMs) || shiftMs <= floorMs) continue;
    if (!listed.insert(unordered(idText(edge, "i"), idText(edge, "j"))).second) continue;
    out.push_back(edge);
  }
  return out;
}

}  // namespace corvanite::drift_policy
