/*
 * Converts solve links, with their windows, witnesses, evidence, refusals and frame quantization,
 * between JSON and typed structs without disturbing what the structs do not model. Except for
 * windows, each struct keeps its source JSON in `record`. Its writer starts from that `record`,
 * reads it the same way again and puts back only the fields whose typed value now differs, so
 * unknown keys and odd but unchanged values survive. A link's nested parts go through their own
 * readers and writers, and `putRecord` or `putWindow` sets the result back into the link.
 */
#include "engine/core/solve-link.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "engine/base/json-read.h"

namespace corvanite::plan {

namespace {

using json_read::numberOrNaN;
using json_read::textOr;

// A number that cannot be read is held as NaN, and NaN never equals itself in C++, so a plain
// comparison would see a change in a field that was absent both before and after.
bool sameNumber(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

// `read` is the untouched record to compare with, while the edit lands in `out`.
void putNumber(Json& out, const char* key, double value, const Json& read) {
  json_read::putChanged(out, key, std::optional<double>(value), std::optional<double>(numberOrNaN(read, key)));
}

void putText(Json& out, const char* key, const std::string& value, const Json& read) {
  json_read::putChanged(out, key, std::optional<std::string>(value), std::optional<std::string>(textOr(read, key)));
}

// A typed field goes back only when it no longer reads as the record's.
void putChanged(Json& out, const char* key, double value, double held) {
  json_read::putChanged(out, key, std::optional<double>(value), std::optional<double>(held));
}

void putChanged(Json& out, const char* key, const std::string& value, const std::string& held) {
  json_read::putChanged(out, key, std::optional<std::string>(value), std::optional<std::string>(held));
}

// A count with no finite number reads as 0, and a fraction is cut off: 3.9 reads as 3.
int countOr0(const Json& record, const char* key) {
  const double v = numberOrNaN(record, key);
  return std::isfinite(v) ? static_cast<int>(v) : 0;
}

// `held` is the record's count after the same `countOr0` reading, so a stored 3.9 stays 3.9 until
// the count becomes something other than 3.
void putCount(Json& out, const char* key, int value, int held) {
  if (held != value) {
    if (!out.is_object()) out = Json::object();
    out[key] = value;
  }
}

// Gives one entry per element, so an element that is no number becomes NaN and those after it keep
// their index.
std::vector<double> numbersIn(const Json& record, const char* key) {
  std::vector<double> out;
  for (const Json& v : json_read::list(record, key)) out.push_back(numberOrNaN(v));
  return out;
}

// With both ends given, std::equal also compares lengths: [0, 1] against [0] is a change. Two
// empty lists are equal, so an unset pair adds no key.
void putNumbers(Json& out, const char* key, const std::vector<double>& value, const std::vector<double>& held) {
  if (std::equal(value.begin(), value.end(), held.begin(), held.end(), sameNumber)) return;
  if (!out.is_object()) out = Json::object();
  out[key] = value;
}

// Compares with `out` itself, not with a separate copy of the record. That works while each key is
// put once, when `out` still holds the record's value for it.
void putId(Json& out, const char* key, const std::string& value) {
  if (json_read::idOf(out, key) != value) {
    if (!out.is_object()) out = Json::object();
    out[key] = value;
  }
}

// A false flag writes nothing where the key already reads as not true, so a link without "tree"
// does not gain "tree": false.
void putFlag(Json& out, const char* key, bool value) {
  if (json_read::isTrue(out, key) != value) {
    if (!out.is_object()) out = Json::object();
    out[key] = value;
  }
}

// Anything but an array gives nothing, while an empty array gives an empty list. `putRecord` needs
// the difference: the first means no key to keep, the second a list without entries.
std::optional<std::vector<SemanticWitness>> readWitnesses(const Json& list) {
  if (!list.is_array()) return std::nullopt;
  std::vector<SemanticWitness> out;
  out.reserve(list.size());
  for (const Json& w : list) out.push_back(readSemanticWitness(w));
  return out;
}

// The held window with only the times that no longer read as `read` put
// back, each in its key's place (the record may hold a window of fewer keys).
Json editedWindow(const Json& held, const ComparisonWindow& read, const ComparisonWindow& value) {
  // The mode is not in the table because `putWindow` comes here only when it is unchanged. A time
  // left out of the table would lose its edits whenever the mode stays the same.
  static constexpr std::pair<const char*, double ComparisonWindow::*> kTimes[] = {
      {"aStartSec", &ComparisonWindow::aStartSec},       {"bStartSec", &ComparisonWindow::bStartSec},
      {"aDurationSec", &ComparisonWindow::aDurationSec}, {"bDurationSec", &ComparisonWindow::bDurationSec},
      {"durationSec", &ComparisonWindow::durationSec},   {"hintSec", &ComparisonWindow::hintSec}};
  Json out = held;
  for (const auto& [key, time] : kTimes) putChanged(out, key, value.*time, read.*time);
  return out;
}

// A window goes back in its key's place only when it no longer reads as the
// record's: edited when its mode is the same, else written whole.
void putWindow(Json& out, const std::optional<ComparisonWindow>& value) {
  const Json* held = json_read::find(out, "comparisonWindow");
  const std::optional<ComparisonWindow> read = held ? readComparisonWindow(*held) : std::nullopt;
  // Also covers a held value that is no window when none is set: both sides are empty, and the
  // unreadable value stays as it was.
  if (read == value) return;
  if (!value) {
    out.erase("comparisonWindow");
    return;
  }
  // Built before `out` is touched, because `held` points into it. If a focused window holds
  // aStartSec 10, bStartSec 4 and durationSec 30 and aStartSec moves to 12, only that key changes
  // and no aDurationSec appears. A change of mode replaces the whole object, and keys the struct
  // does not know go with it.
  Json written = read && read->mode == value->mode ? editedWindow(*held, *read, *value) : toJson(*value);
  if (!out.is_object()) out = Json::object();
  out["comparisonWindow"] = std::move(written);
}

// Only null means no refusal. A value of another type, such as a bare string, still counts as one
// and is kept in its `record`.
std::optional<PrecisionRefusal> readRefusalIfAny(const Json& refusal) {
  if (refusal.is_null()) return std::nullopt;
  return readPrecisionRefusal(refusal);
}

// Stricter than the refusal: anything but an object reads as no quantization.
std::optional<FrameQuantization> readQuantizationIfAny(const Json& quantization) {
  if (!quantization.is_object()) return std::nullopt;
  return readFrameQuantization(quantization);
}

Json toJson(const std::vector<SemanticWitness>& witnesses) {
  return json_read::writeList(witnesses, [](const SemanticWitness& w) { return toJson(w); });
}

double attemptStart(const Json& attempt) { return numberOrNaN(attempt, "startSec"); }

// Only the start time is typed; the rest of the attempt travels untouched in `record`.
WindowAttempt readWindowAttempt(const Json& attempt) { return WindowAttempt{attemptStart(attempt), attempt}; }

Json toJson(const WindowAttempt& attempt) {
  Json out = attempt.record;
  putChanged(out, "startSec", attempt.startSec, attemptStart(attempt.record));
  return out;
}

std::optional<std::vector<WindowAttempt>> readAttempts(const Json& list) {
  if (!list.is_array()) return std::nullopt;
  return json_read::readList(list, readWindowAttempt);
}

Json toJson(const std::vector<WindowAttempt>& attempts) {
  return json_read::writeList(attempts, [](const WindowAttempt& a) { return toJson(a); });
}

// A nested record goes back in its key's place when it no longer writes as it reads.
template <class T, class Read>
void putRecord(Json& out, const char* key, const std::optional<T>& value, Read read) {
  const Json* held = json_read::find(out, key);
  // `read` serves only to tell whether the held value counts as present; what it returns is not
  // compared.
  const bool readable = held != nullptr && read(*held).has_value();
  if (!value) {
    // A held value that cannot be read, such as a string under "semanticEvidence", already reads
    // as nothing, so clearing the field leaves it in place.
    if (readable) out.erase(key);
    return;
  }
  Json written = toJson(*value);
  // The last use of `held`: it points into `out`, and the assignments below may replace what it
  // points to.
  if (readable && written == *held) return;
  if (!out.is_object()) out = Json::object();
  out[key] = std::move(written);
}

}  // namespace

// Times that are missing or not finite become 0 here, not NaN as in the other structs, and a
// missing mode reads as "full". All six times are read whatever the mode, though `toJson` writes
// only those the mode uses.
std::optional<ComparisonWindow> readComparisonWindow(const Json& w) {
  if (!w.is_object()) return std::nullopt;
  auto val = [&](const char* key) {
    const double v = numberOrNaN(w, key);
    return std::isfinite(v) ? v : 0.0;
  };
  return ComparisonWindow{textOr(w, "mode", "full"), val("aStartSec"),   val("bStartSec"), val("aDurationSec"),
                          val("bDurationSec"),       val("durationSec"), val("hintSec")};
}

// A focused window has one length for both sides, other modes one for each side. The hint goes out
// only for "bounded-short": a "full" window with hintSec 5 is written without it and reads back as
// 0.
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

namespace {

// A witness's typed fields as `w` holds them (its record and attempts left out).
SemanticWitness witnessFields(const Json& w) {
  // Shared by the reader and the writer, so both sides of the writer's comparison use the same
  // defaults. A new field needs a line here and one in `toJson` under the same key, or its edits
  // are not written.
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
  // Kept beside the number because NaN alone cannot tell a missing key from one that holds no
  // number.
  out.hasWaveformLag = json_read::find(w, "waveformLagSec") != nullptr;
  out.waveformLagSec = numberOrNaN(w, "waveformLagSec");
  out.waveformSimilarity = numberOrNaN(w, "waveformSimilarity");
  out.waveformSamples = numberOrNaN(w, "waveformSamples");
  out.waveformSampleRate = numberOrNaN(w, "waveformSampleRate");
  return out;
}

}  // namespace

SemanticWitness readSemanticWitness(const Json& w) {
  SemanticWitness out = witnessFields(w);
  out.attempts = readAttempts(json_read::member(w, "attempts"));
  out.record = w;
  return out;
}

Json toJson(const SemanticWitness& w) {
  // A fresh reading of the record is the baseline, so a change shows up without the witness having
  // to track its edits.
  const SemanticWitness held = witnessFields(w.record);
  Json out = w.record;
  putChanged(out, "position", w.position, held.position);
  putChanged(out, "startSec", w.startSec, held.startSec);
  putChanged(out, "durationSec", w.durationSec, held.durationSec);
  putChanged(out, "residualSec", w.residualSec, held.residualSec);
  // A witness that had no lag key and still has no number is passed over. A lag of 0.004 set on
  // such a witness is written although the flag is still false, and a lag cleared to NaN is still
  // compared when the record had the key.
  if (w.hasWaveformLag || !std::isnan(w.waveformLagSec))
    putChanged(out, "waveformLagSec", w.waveformLagSec, held.waveformLagSec);
  putChanged(out, "waveformSimilarity", w.waveformSimilarity, held.waveformSimilarity);
  putChanged(out, "measurement", w.measurement, held.measurement);
  putChanged(out, "confidence", w.confidence, held.confidence);
  putChanged(out, "peakRatio", w.peakRatio, held.peakRatio);
  putCount(out, "aSpikes", w.aSpikes, held.aSpikes);
  putCount(out, "bSpikes", w.bSpikes, held.bSpikes);
  putChanged(out, "hopSec", w.hopSec, held.hopSec);
  putChanged(out, "spectralOverlap", w.spectralOverlap, held.spectralOverlap);
  putNumbers(out, "channelPair", w.channelPair, held.channelPair);
  putChanged(out, "waveformSamples", w.waveformSamples, held.waveformSamples);
  putChanged(out, "waveformSampleRate", w.waveformSampleRate, held.waveformSampleRate);
  // Attempts are compared as written JSON, not field by field, since each carries a record of its
  // own.
  putRecord(out, "attempts", w.attempts, readAttempts);
  return out;
}

std::optional<SemanticEvidence> readSemanticEvidence(const Json& evidence) {
  if (!evidence.is_object()) return std::nullopt;
  return SemanticEvidence{numberOrNaN(evidence, "driftPpm"), numberOrNaN(evidence, "fitResidualSec"),
                          numberOrNaN(evidence, "centerResidualSec"), evidence};
}

// Evidence read without "driftPpm" and left at NaN gains no such key.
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
  // Kept apart from `putNumber` because a changed frame count goes out through `wholeNumber`, not
  // as a plain double. NaN against a missing key counts as the same, so nothing is written then.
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

// Nested parts end up held twice, typed in their own fields and as raw JSON inside `record`; on
// writing, the typed part decides.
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

// Typed fields win over `record`: with lagSec 1.2 in the struct and 1.3 in the record, 1.2 is
// written. Changing `record` alone therefore does not change a typed key's output, only keys the
// struct does not model.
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
  // Each nested part is written from its own `record`, not from the link's. Replacing one with a
  // part built without that record drops the unknown keys the old one held.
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
  // A window carries no `record`, so the edit is made on the copy still held in `out`.
  putWindow(out, link.comparisonWindow);
  return out;
}

}  // namespace corvanite::plan
