#include "engine/core/solve-link.h"

#include <cmath>

#include "engine/base/json-read.h"

namespace corvanite::plan {

namespace {

using json_read::numberOrNaN;
using json_read::putChanged;
using json_read::textOr;

bool sameNumber(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

void putNumber(Json& out, const char* key, double value, const Json& read) {
  putChanged(out, key, std::optional<double>(value), std::optional<double>(numberOrNaN(read, key)));
}

void putText(Json& out, const char* key, const std::string& value, const Json& read) {
  putChanged(out, key, std::optional<std::string>(value), std::optional<std::string>(textOr(read, key)));
}

void putId(Json& out, const char* key, const std::string& value) {
  if (json_read::idOf(out, key) != value) {
    if (!out.is_object()) out = Json::object();
    out[key] = value;
  }
}

void putFlag(Json& out, const char* key, bool value) {
  if (json_read::isTrue(out, key) != value) {
    if (!out.is_object()) out = Json::object();
    out[key] = value;
  }
}

std::optional<std::vector<SemanticWitness>> readWitnesses(const Json& list) {
  if (!list.is_array()) return std::nullopt;
  std::vector<SemanticWitness> out;
  out.reserve(list.size());
  for (const Json& w : list) out.push_back(readSemanticWitness(w));
  return out;
}

std::optional<SemanticEvidence> readEvidence(const Json& evidence) {
  if (!evidence.is_object()) return std::nullopt;
  return SemanticEvidence{numberOrNaN(evidence, "driftPpm"), numberOrNaN(evidence, "fitResidualSec"),
                          numberOrNaN(evidence, "centerResidualSec"), evidence};
}

std::optional<PrecisionRefusal> readRefusalIfAny(const Json& refusal) {
  if (refusal.is_null()) return std::nullopt;
  return readPrecisionRefusal(refusal);
}

std::optional<FrameQuantization> readQuantizationIfAny(const Json& quantization) {
  if (!quantization.is_object()) return std::nullopt;
  return readFrameQuantization(quantization);
}

Json toJson(const std::vector<SemanticWitness>& witnesses) {
  return json_read::writeList(witnesses, [](const SemanticWitness& w) { return toJson(w); });
}

Json toJson(const SemanticEvidence& evidence) {
  Json out = evidence.record;
  const Json read = evidence.record;
  putNumber(out, "driftPpm", evidence.driftPpm, read);
  putNumber(out, "fitResidualSec", evidence.fitResidualSec, read);
  putNumber(out, "centerResidualSec", evidence.centerResidualSec, read);
  return out;
}

// A nested record goes back in its key's place when it no longer writes as it reads.
template <class T, class Read>
void putRecord(Json& out, const char* key, const std::optional<T>& value, Read read) {
  const Json* held = json_read::find(out, key);
  const bool readable = held != nullptr && read(*held).has_value();
  if (!value) {
    if (readable) out.erase(key);
    return;
  }
  Json written = toJson(*value);
  if (readable && written == *held) return;
  if (!out.is_object()) out = Json::object();
  out[key] = std::move(written);
}

}  // namespace

SemanticWitness readSemanticWitness(const Json& w) {
  SemanticWitness out;
  out.position = textOr(w, "position");
  out.startSec = numberOrNaN(w, "startSec");
  out.durationSec = numberOrNaN(w, "durationSec");
  out.residualSec = numberOrNaN(w, "residualSec");
  out.hasWaveformLag = json_read::find(w, "waveformLagSec") != nullptr;
  out.waveformLagSec = numberOrNaN(w, "waveformLagSec");
  out.waveformSimilarity = numberOrNaN(w, "waveformSimilarity");
  out.measurement = textOr(w, "measurement");
  out.record = w;
  return out;
}

Json toJson(const SemanticWitness& w) {
  Json out = w.record;
  const Json& read = w.record;
  putText(out, "position", w.position, read);
  putNumber(out, "startSec", w.startSec, read);
  putNumber(out, "durationSec", w.durationSec, read);
  putNumber(out, "residualSec", w.residualSec, read);
  if (w.hasWaveformLag || !std::isnan(w.waveformLagSec)) putNumber(out, "waveformLagSec", w.waveformLagSec, read);
  putNumber(out, "waveformSimilarity", w.waveformSimilarity, read);
  putText(out, "measurement", w.measurement, read);
  return out;
}

PrecisionRefusal readPrecisionRefusal(const Json& refusal) {
  return PrecisionRefusal{textOr(refusal, "code"), textOr(refusal, "detail"), refusal};
}

Json toJson(const PrecisionRefusal& refusal) {
  Json out = refusal.record;
  putText(out, "code", refusal.code, refusal.record);
  putText(out, "detail", refusal.detail, refusal.record);
  return out;
}

FrameQuantization readFrameQuantization(const Json& q) {
  FrameQuantization out;
  out.i = json_read::idOf(q, "i");
  out.j = json_read::idOf(q, "j");
  out.deltaFrames = numberOrNaN(q, "deltaFrames");
  out.fps = numberOrNaN(q, "fps");
  out.maxResidualMs = numberOrNaN(q, "maxResidualMs");
  out.thresholdMs = numberOrNaN(q, "thresholdMs");
  out.mode = textOr(q, "mode");
  out.record = q;
  return out;
}

Json toJson(const FrameQuantization& q) {
  Json out = q.record;
  const Json read = q.record;
  putId(out, "i", q.i);
  putId(out, "j", q.j);
  if (!sameNumber(q.deltaFrames, numberOrNaN(read, "deltaFrames"))) {
    if (!out.is_object()) out = Json::object();
    out["deltaFrames"] = json_read::wholeNumber(q.deltaFrames);
  }
  putNumber(out, "fps", q.fps, read);
  putNumber(out, "maxResidualMs", q.maxResidualMs, read);
  putNumber(out, "thresholdMs", q.thresholdMs, read);
  putText(out, "mode", q.mode, read);
  return out;
}

SolveLink readSolveLink(const Json& link) {
  SolveLink out;
  out.i = json_read::idOf(link, "i");
  out.j = json_read::idOf(link, "j");
  out.tree = json_read::isTrue(link, "tree");
  out.lagSec = numberOrNaN(link, "lagSec");
  out.recentreSec = numberOrNaN(link, "recentreSec");
  out.coarseLagSec = numberOrNaN(link, "coarseLagSec");
  out.videoDriftLine = json_read::isTrue(link, "videoDriftLine");
  out.witnesses = readWitnesses(json_read::member(link, "semanticWitnesses"));
  out.evidence = readEvidence(json_read::member(link, "semanticEvidence"));
  out.precisionRefusal = readRefusalIfAny(json_read::member(link, "precisionRefusal"));
  out.frameQuantization = readQuantizationIfAny(json_read::member(link, "frameQuantization"));
  out.iKind = textOr(link, "iKind");
  out.jKind = textOr(link, "jKind");
  out.confidence = numberOrNaN(link, "confidence");
  out.periodic = json_read::isTrue(link, "periodic");
  out.record = link;
  return out;
}

Json toJson(const SolveLink& link) {
  Json out = link.record;
  const Json read = link.record;
  putId(out, "i", link.i);
  putId(out, "j", link.j);
  putFlag(out, "tree", link.tree);
  putNumber(out, "lagSec", link.lagSec, read);
  putNumber(out, "recentreSec", link.recentreSec, read);
  putNumber(out, "coarseLagSec", link.coarseLagSec, read);
  putFlag(out, "videoDriftLine", link.videoDriftLine);
  putRecord(out, "semanticWitnesses", link.witnesses, readWitnesses);
  putRecord(out, "semanticEvidence", link.evidence, readEvidence);
  putRecord(out, "precisionRefusal", link.precisionRefusal, readRefusalIfAny);
  putRecord(out, "frameQuantization", link.frameQuantization, readQuantizationIfAny);
  putText(out, "iKind", link.iKind, read);
  putText(out, "jKind", link.jKind, read);
  putNumber(out, "confidence", link.confidence, read);
  putFlag(out, "periodic", link.periodic);
  return out;
}

}  // namespace corvanite::plan
