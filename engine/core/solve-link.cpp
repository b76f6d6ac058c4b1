#include "engine/core/solve-link.h"

#include <algorithm>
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

int countOr0(const Json& record, const char* key) {
  const double v = numberOrNaN(record, key);
  return std::isfinite(v) ? static_cast<int>(v) : 0;
}

void putCount(Json& out, const char* key, int value, const Json& read) {
  if (countOr0(read, key) != value) {
    if (!out.is_object()) out = Json::object();
    out[key] = value;
  }
}

std::vector<double> numbersIn(const Json& record, const char* key) {
  std::vector<double> out;
  for (const Json& v : json_read::list(record, key)) out.push_back(numberOrNaN(v));
  return out;
}

void putNumbers(Json& out, const char* key, const std::vector<double>& value, const Json& read) {
  const std::vector<double> held = numbersIn(read, key);
  if (std::equal(value.begin(), value.end(), held.begin(), held.end(), sameNumber)) return;
  if (!out.is_object()) out = Json::object();
  out[key] = value;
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

// A window goes back in its key's place only when it no longer reads as the
// record's (the record may hold a window of fewer keys).
void putWindow(Json& out, const std::optional<ComparisonWindow>& value) {
  const Json* held = json_read::find(out, "comparisonWindow");
  const std::optional<ComparisonWindow> read = held ? readComparisonWindow(*held) : std::nullopt;
  if (read == value) return;
  if (!value) {
    out.erase("comparisonWindow");
    return;
  }
  if (!out.is_object()) out = Json::object();
  out["comparisonWindow"] = toJson(*value);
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

std::optional<ComparisonWindow> readComparisonWindow(const Json& w) {
  if (!w.is_object()) return std::nullopt;
  auto val = [&](const char* key) {
    const double v = numberOrNaN(w, key);
    return std::isfinite(v) ? v : 0.0;
  };
  return ComparisonWindow{textOr(w, "mode", "full"), val("aStartSec"),   val("bStartSec"), val("aDurationSec"),
                          val("bDurationSec"),       val("durationSec"), val("hintSec")};
}

Json toJson(const ComparisonWindow& w) {
  Json j = Json::object();
  j["mode"] = w.mode;
  j["aStartSec"] = w.aStartSec;
  j["bStartSec"] = w.bStartSec;
  if (w.mode == "focused") {
    j["durationSec"] = w.durationSec;
  } else {
    j["aDurationSec"] = w.aDurationSec;
    j["bDurationSec"] = w.bDurationSec;
    if (w.mode == "bounded-short") j["hintSec"] = w.hintSec;
  }
  return j;
}

SemanticWitness readSemanticWitness(const Json& w) {
  SemanticWitness out;
  out.position = textOr(w, "position");
  out.startSec = numberOrNaN(w, "startSec");
  out.durationSec = numberOrNaN(w, "durationSec");
  out.residualSec = numberOrNaN(w, "residualSec");
  out.confidence = numberOrNaN(w, "confidence");
  out.peakRatio = numberOrNaN(w, "peakRatio");
  out.aSpikes = countOr0(w, "aSpikes");
  out.bSpikes = countOr0(w, "bSpikes");
  out.measurement = textOr(w, "measurement");
  out.hopSec = numberOrNaN(w, "hopSec");
  out.spectralOverlap = numberOrNaN(w, "spectralOverlap");
  out.channelPair = numbersIn(w, "channelPair");
  out.hasWaveformLag = json_read::find(w, "waveformLagSec") != nullptr;
  out.waveformLagSec = numberOrNaN(w, "waveformLagSec");
  out.waveformSimilarity = numberOrNaN(w, "waveformSimilarity");
  out.waveformSamples = numberOrNaN(w, "waveformSamples");
  out.waveformSampleRate = numberOrNaN(w, "waveformSampleRate");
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
  putNumber(out, "confidence", w.confidence, read);
  putNumber(out, "peakRatio", w.peakRatio, read);
  putCount(out, "aSpikes", w.aSpikes, read);
  putCount(out, "bSpikes", w.bSpikes, read);
  putNumber(out, "hopSec", w.hopSec, read);
  putNumber(out, "spectralOverlap", w.spectralOverlap, read);
  putNumbers(out, "channelPair", w.channelPair, read);
  putNumber(out, "waveformSamples", w.waveformSamples, read);
  putNumber(out, "waveformSampleRate", w.waveformSampleRate, read);
  return out;
}

std::optional<SemanticEvidence> readSemanticEvidence(const Json& evidence) {
  if (!evidence.is_object()) return std::nullopt;
  return SemanticEvidence{numberOrNaN(evidence, "driftPpm"), numberOrNaN(evidence, "fitResidualSec"),
                          numberOrNaN(evidence, "centerResidualSec"), evidence};
}

Json toJson(const SemanticEvidence& evidence) {
  Json out = evidence.record;
  const Json read = evidence.record;
  putNumber(out, "driftPpm", evidence.driftPpm, read);
  putNumber(out, "fitResidualSec", evidence.fitResidualSec, read);
  putNumber(out, "centerResidualSec", evidence.centerResidualSec, read);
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
  out.evidence = readSemanticEvidence(json_read::member(link, "semanticEvidence"));
  out.precisionRefusal = readRefusalIfAny(json_read::member(link, "precisionRefusal"));
  out.frameQuantization = readQuantizationIfAny(json_read::member(link, "frameQuantization"));
  out.iKind = textOr(link, "iKind");
  out.jKind = textOr(link, "jKind");
  out.confidence = numberOrNaN(link, "confidence");
  out.peakRatio = numberOrNaN(link, "peakRatio");
  out.periodic = json_read::isTrue(link, "periodic");
  out.spectrallyResolved = json_read::isTrue(link, "spectrallyResolved");
  out.evidenceType = textOr(link, "evidenceType");
  out.comparisonWindow = readComparisonWindow(json_read::member(link, "comparisonWindow"));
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
  putRecord(out, "semanticEvidence", link.evidence, readSemanticEvidence);
  putRecord(out, "precisionRefusal", link.precisionRefusal, readRefusalIfAny);
  putRecord(out, "frameQuantization", link.frameQuantization, readQuantizationIfAny);
  putText(out, "iKind", link.iKind, read);
  putText(out, "jKind", link.jKind, read);
  putNumber(out, "confidence", link.confidence, read);
  putFlag(out, "periodic", link.periodic);
  putNumber(out, "peakRatio", link.peakRatio, read);
  putFlag(out, "spectrallyResolved", link.spectrallyResolved);
  putText(out, "evidenceType", link.evidenceType, read);
  putWindow(out, link.comparisonWindow);
  return out;
}

}  // namespace corvanite::plan
