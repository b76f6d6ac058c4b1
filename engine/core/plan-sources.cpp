/*
 * Turns a scan into one planning source per media file, adds what the analysis found, and reduces
 * both sources and solves to checked, bounded records. `collectSources` groups the items by path,
 * and `mergeAnalysisEvidence` stores an `analysis` object in each source's record.
 * `sourceEvidence` reads that object back, so it finds timing and fingerprints only after the
 * merge. `readReplanDraft` takes the other path: it checks stored sources and a stored solve and
 * gives up on the whole draft at most faults. The sources pass between these steps through their
 * JSON form, which carries keys that have no typed field.
 */
#include "engine/core/plan-sources.h"

#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/base/clean-text.h"
#include "engine/base/json-read.h"

namespace corvanite::plan {
namespace {

// 365 days of 86,400 seconds; the limit for lags, offsets and times on either side of 0.
constexpr double kYearSec = 31'536'000;
// A fine witness must carry exactly this text, or its link is refused.
constexpr const char* kFineMeasurement = "bounded-fine-onset-v5";
constexpr const char* kVideoItems = "videoItems";
constexpr const char* kAudioItems = "audioItems";

// Clean text of at most `max` characters, or nullopt (not text, or empty).
std::optional<std::string> clean(const Json* v, std::size_t max) {
  if (!v || !v->is_string()) return std::nullopt;
  std::string t = cleanText(v->get<std::string>(), max);
  // Text can become empty through the cleaning itself, and then counts as absent.
  if (t.empty()) return std::nullopt;
  return t;
}

bool isWhole(double x) { return std::isfinite(x) && std::floor(x) == x; }

// Both limits are allowed values. A number that is not finite fails even when `hi` is infinite.
std::optional<double> bounded(std::optional<double> x, double lo, double hi, bool whole = false) {
  if (!x || !std::isfinite(*x) || *x < lo || *x > hi || (whole && !isWhole(*x))) return std::nullopt;
  return x;
}

std::optional<double> bounded(const Json* v, double lo, double hi, bool whole = false) {
  // Digits held as text are not accepted as a number.
  if (!v || !v->is_number()) return std::nullopt;
  return bounded(v->get<double>(), lo, hi, whole);
}

// A present value as a number, NaN when it is not one.
std::optional<double> presentNumber(const Json& record, const char* key) {
  const Json* v = json_read::find(record, key);
  if (!v) return std::nullopt;
  // NaN instead of absent lets `readReplanDraft` tell a bad phase delay, which refuses the draft,
  // from a missing one.
  return json_read::numberOrNaN(*v);
}

Json boundedOrNull(const Json* v, double lo, double hi, bool whole = false) {
  auto x = bounded(v, lo, hi, whole);
  return x ? Json(*x) : Json(nullptr);
}

bool isSha256Fingerprint(const Json* v) {
  if (!v || !v->is_string()) return false;
  const std::string& s = v->get_ref<const std::string&>();
  // The prefix takes 7 characters and the 32 bytes of the hash 64 hex digits. Capital digits fail,
  // so a hash has a single accepted spelling.
  if (s.size() != 7 + 64 || s.compare(0, 7, "sha256:") != 0) return false;
  for (size_t k = 7; k < s.size(); ++k) {
    const char c = s[k];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::optional<TimecodeEvidence> timecodeEvidence(const Json& tc) {
  auto t = clean(json_read::find(tc, "text"), 32);
  auto fps = bounded(json_read::find(tc, "fps"), 1, 240);
  auto frames = bounded(json_read::find(tc, "frames"), 0, 1'000'000'000, true);
  auto seconds = bounded(json_read::find(tc, "seconds"), 0, 86'400);
  // All four values are needed; with one missing or out of range there is no timecode at all.
  // `dropFrame` is optional and reads as false unless it is true.
  if (!t || !fps || !frames || !seconds) return std::nullopt;
  const Json* drop = json_read::find(tc, "dropFrame");
  return TimecodeEvidence{*t, *fps, *frames, *seconds, drop && drop->is_boolean() && drop->get<bool>()};
}

IxmlEvidence ixmlEvidence(const Json& ix) {
  IxmlEvidence out;
  const Json* list = json_read::find(ix, "tracks");
  if (list && list->is_array()) {
    size_t k = 0;
    for (const Json& t : *list) {
      // Entries that are not objects count towards the 128 too, so the limit bounds the work and
      // not just the result.
      if (k++ >= 128) break;
      if (!t.is_object()) continue;
      // A field that fails its check becomes absent, but the track stays in the list.
      out.tracks.push_back({bounded(json_read::find(t, "channelIndex"), 0, 1024, true),
                            bounded(json_read::find(t, "interleaveIndex"), 0, 1024, true),
                            clean(json_read::find(t, "name"), 160), clean(json_read::find(t, "function"), 160)});
    }
  }
  out.project = clean(json_read::find(ix, "project"), 160);
  out.scene = clean(json_read::find(ix, "scene"), 80);
  out.take = clean(json_read::find(ix, "take"), 80);
  out.tape = clean(json_read::find(ix, "tape"), 160);
  return out;
}

Json toJson(const TimecodeEvidence& t) {
  return Json{
      {"text", t.text}, {"fps", t.fps}, {"frames", t.frames}, {"seconds", t.seconds}, {"dropFrame", t.dropFrame}};
}

Json toJson(const IxmlEvidence& ix) {
  using json_read::orNull;
  // Absent values are written as null, so the keys are present in every record.
  return Json{{"project", orNull(ix.project)},
              {"scene", orNull(ix.scene)},
              {"take", orNull(ix.take)},
              {"tape", orNull(ix.tape)},
              {"tracks", json_read::writeList(ix.tracks, [](const IxmlTrackEvidence& t) {
                 return Json{{"channelIndex", orNull(t.channelIndex)},
                             {"interleaveIndex", orNull(t.interleaveIndex)},
                             {"name", orNull(t.name)},
                             {"function", orNull(t.function)}};
               })}};
}

bool inRange(const Json* v, double lo, double hi) { return bounded(v, lo, hi).has_value(); }

// Either key marks a witness as fine, so one that carries only part of the measurement goes
// through the full check and fails it.
bool isFine(const Json& w) {
  return json_read::find(w, "measurement") != nullptr || json_read::find(w, "hopSec") != nullptr;
}

// Every bound of a fine witness.
bool fineWitnessValid(const Json& w) {
  if (json_read::textOr(w, "measurement") != kFineMeasurement) return false;
  const double hop = json_read::numberOrNaN(w, "hopSec");
  // The step must be above 0 and at most 1.25 ms.
  if (!(std::isfinite(hop) && hop > 0 && hop <= 1.0 / 800)) return false;
  if (!inRange(json_read::find(w, "confidence"), 6, 1e9) || !inRange(json_read::find(w, "peakRatio"), 1.35, 1e9) ||
      !inRange(json_read::find(w, "spectralOverlap"), 0.1, 1) ||
      !inRange(json_read::find(w, "waveformSimilarity"), 0.12, 1) ||
      !inRange(json_read::find(w, "waveformLagSec"), -0.26, 0.26))
    return false;
  // The two measurements of the same shift may differ by about 10 ms. The negation also refuses a
  // missing residual, which reads as NaN.
  if (!(std::fabs(json_read::numberOrNaN(w, "waveformLagSec") - json_read::numberOrNaN(w, "residualSec")) <= 0.010001))
    return false;
  auto rate = bounded(json_read::find(w, "waveformSampleRate"), 8000, 48000, true);
  auto samples = bounded(json_read::find(w, "waveformSamples"), 8000, 384'000, true);
  if (!rate || !samples) return false;
  // The sample count must match the stated duration to within one sample: 96,000 samples at 48,000
  // per second need a duration of 2 s, give or take about 0.02 ms.
  if (!(std::fabs(*samples / *rate - json_read::numberOrNaN(w, "durationSec")) <= 1.0 / *rate)) return false;
  const Json* pair = json_read::find(w, "channelPair");
  // Exactly two channel indexes, each a whole number from 0 to 31.
  if (!pair || !pair->is_array() || pair->size() != 2) return false;
  for (const Json& c : *pair)
    if (!bounded(&c, 0, 31, true)) return false;
  return true;
}

double numberIn(const Json& record, const char* key) { return json_read::numberOrNaN(record, key); }

// One compact link, or nullopt when a check fails.
std::optional<SolveLink> compactLink(const Json& l, const std::set<std::string>& ids) {
  if (!l.is_object()) return std::nullopt;
  auto i = clean(json_read::find(l, "i"), 64), j = clean(json_read::find(l, "j"), 64);
  // A link must join two different sources of this draft.
  if (!i || !j || *i == *j || !ids.count(*i) || !ids.count(*j)) return std::nullopt;
  if (!inRange(json_read::find(l, "lagSec"), -kYearSec, kYearSec) ||
      !inRange(json_read::find(l, "confidence"), 0, 1e9) || !inRange(json_read::find(l, "peakRatio"), 0, 1e9))
    return std::nullopt;
  const Json* tree = json_read::find(l, "tree");
  const Json* periodic = json_read::find(l, "periodic");
  // Both flags must be real booleans; a missing flag or a number refuses the link.
  if (!tree || !tree->is_boolean() || !periodic || !periodic->is_boolean()) return std::nullopt;
  SolveLink c;
  c.i = *i;
  c.j = *j;
  c.lagSec = numberIn(l, "lagSec");
  c.confidence = numberIn(l, "confidence");
  c.peakRatio = numberIn(l, "peakRatio");
  c.tree = tree->get<bool>();
  c.periodic = periodic->get<bool>();
  // A null, or the empty list of a seeded link, carries nothing.
  const Json* ws = json_read::find(l, "semanticWitnesses");
  const Json* ev = json_read::find(l, "semanticEvidence");
  // Treated as absent from here on, so the test for a link without evidence below covers these
  // forms too.
  if (ws && (ws->is_null() || (ws->is_array() && ws->empty()))) ws = nullptr;
  if (ev && ev->is_null()) ev = nullptr;
  // A link with neither part is kept without evidence; a link with only one of them is refused by
  // the next check.
  if (!ws && !ev) return c;
  if (!ws || !ws->is_array() || ws->size() != 3 || !ev || !ev->is_object()) return std::nullopt;
  std::set<std::string> positions;
  std::vector<SemanticWitness> witnesses;
  for (const Json& w : *ws) {
    if (!w.is_object()) return std::nullopt;
    const std::string pos = json_read::textOr(w, "position");
    // Together with the count of three this demands each position once, in any order.
    if ((pos != "start" && pos != "middle" && pos != "end") || !positions.insert(pos).second) return std::nullopt;
    if (!inRange(json_read::find(w, "startSec"), -kYearSec, kYearSec) ||
        !inRange(json_read::find(w, "durationSec"), 0, kYearSec) ||
        !inRange(json_read::find(w, "residualSec"), -kYearSec, kYearSec))
      return std::nullopt;
    if (isFine(w) && !fineWitnessValid(w)) return std::nullopt;
    witnesses.push_back(readSemanticWitness(w));
  }
  // The fitted residual is a size and cannot be negative, while the centre residual has a sign.
  if (!inRange(json_read::find(*ev, "driftPpm"), -1e9, 1e9) ||
      !inRange(json_read::find(*ev, "fitResidualSec"), 0, kYearSec) ||
      !inRange(json_read::find(*ev, "centerResidualSec"), -kYearSec, kYearSec))
    return std::nullopt;
  c.witnesses = std::move(witnesses);
  c.evidence = readSemanticEvidence(*ev);
  return c;
}

// The draft keeps a witness's window and, for a fine one, its measurement.
Json draftJson(const SemanticWitness& w) {
  Json c{{"position", w.position},
         {"startSec", w.startSec},
         {"durationSec", w.durationSec},
         {"residualSec", w.residualSec}};
  // A witness without a measurement name is a plain one, and its fine fields are left out instead
  // of being written as defaults.
  if (!w.measurement.empty()) {
    c["measurement"] = w.measurement;
    c["hopSec"] = w.hopSec;
    c["confidence"] = w.confidence;
    c["peakRatio"] = w.peakRatio;
    c["spectralOverlap"] = w.spectralOverlap;
    c["channelPair"] = w.channelPair;
    c["waveformSimilarity"] = w.waveformSimilarity;
    c["waveformLagSec"] = w.waveformLagSec;
    c["waveformSamples"] = w.waveformSamples;
    c["waveformSampleRate"] = w.waveformSampleRate;
  }
  return c;
}

// The draft keeps what the planner checks of a link.
Json draftJson(const SolveLink& l) {
  Json c{{"i", l.i},
         {"j", l.j},
         {"lagSec", l.lagSec},
         {"confidence", l.confidence},
         {"peakRatio", l.peakRatio},
         {"tree", l.tree},
         {"periodic", l.periodic}};
  // Absent lists stay absent, so a link without evidence passes `compactLink` again when the draft
  // is read back.
  if (l.witnesses)
    c["semanticWitnesses"] = json_read::writeList(*l.witnesses, [](const SemanticWitness& w) { return draftJson(w); });
  if (l.evidence)
    c["semanticEvidence"] = Json{{"driftPpm", l.evidence->driftPpm},
                                 {"fitResidualSec", l.evidence->fitResidualSec},
                                 {"centerResidualSec", l.evidence->centerResidualSec}};
  return c;
}

}  // namespace

// Groups the items by exact media path: several clips of one recording become one source with
// several items. Fails with "TOO_FEW" and the number found when there are fewer than two files.
Expected<std::vector<PlanningSource>> collectSources(const AnalysisScan& scan) {
  Json sources = Json::array();
  std::map<std::string, size_t> byPath;
  auto take = [&](const ScanItem& item, bool picture) {
    if (!item.mediaPath || item.mediaPath->empty()) return;  // nothing to decode
    const std::string& path = *item.mediaPath;
    Json written = toJson(item);
    auto it = byPath.find(path);
    if (it == byPath.end()) {
      const size_t k = sources.size();
      // The first item that names a path gives the source its id, name, node and placement path;
      // later items are only added to its lists. Ids count up from "s0" in the order the paths are
      // met.
      Json s{{"id", "s" + std::to_string(k)},
             {"mediaPath", path},
             {"placementPath", item.placementPath.value_or(path)},
             {"nodeId", json_read::member(written, "nodeId")},
             {"name", json_read::member(written, "name")},
             {"kind", "audio"},
             {"videoItems", Json::array()},
             {"audioItems", Json::array()}};
      sources.push_back(std::move(s));
      // The index is stored, not a pointer, because the array can move its elements as it grows.
      it = byPath.emplace(path, k).first;
    }
    Json& s = sources[it->second];
    if (picture) {
      // One picture item is enough to make the source a video, and no later sound item turns it
      // back.
      s["kind"] = "video";
      s["videoItems"].push_back(std::move(written));
    } else {
      s["audioItems"].push_back(std::move(written));
    }
  };
  // Clips come first, so their files get the lower ids and recorder files not seen among them
  // follow.
  for (const ScanItem& item : scan.clips)
    if (item.record.is_object()) take(item, true);
  for (const ScanItem& item : scan.externalAudio)
    if (item.record.is_object()) take(item, false);
  // Counts files, not items: two clips cut from the same file give 1 and are refused.
  if (sources.size() < 2) return Failure{"TOO_FEW", std::to_string(sources.size()) + " media file(s)"};
  return readPlanningSources(sources);
}

// Returns copies in the same order. A source without an analysed row keeps whatever analysis its
// record already held.
std::vector<PlanningSource> mergeAnalysisEvidence(const std::vector<PlanningSource>& sources,
                                                  const std::vector<envelope::AnalysedRow>& analysed) {
  // The rows as the analysis writes them (without their arrays).
  std::vector<Json> rows;
  for (const auto& row : analysed) rows.push_back(envelope::rowToJson(row, false));
  std::map<std::string, const Json*> byId;
  // Pointers into `rows` are taken only now that it is complete, since growing it would invalidate
  // them.
  for (const Json& r : rows) {
    const Json* id = json_read::find(r, "id");
    if (!id || id->is_null()) continue;
    const std::string key = idText(*id);
    // If two rows share an id, the later one is used.
    if (!key.empty()) byId[key] = &r;
  }
  std::vector<PlanningSource> out;
  for (const PlanningSource& s : sources) {
    Json copy = toJson(s);
    auto it = byId.find(s.id);
    if (it != byId.end() && copy.is_object()) {
      const Json& r = *it->second;
      const double rate = json_read::numberOrNaN(r, "rate");
      const Json* meta = json_read::find(r, "metadata");
      const Json* mode = json_read::find(r, "channelMode");
      const Json* fp = json_read::find(r, "fingerprint");
      const double wall = json_read::numberOrNaN(r, "startWallClock");
      // Replaces the analysis as a whole, so nothing from an earlier run is mixed in. Values that
      // fail their check become null. `hopMs` is derived from the row's rate: 100 per second gives
      // 10 ms.
      copy["analysis"] = Json{{"durationSec", boundedOrNull(json_read::find(r, "durationSec"), 0, INFINITY)},
                              {"startWallClock", std::isfinite(wall) ? Json(wall) : Json(nullptr)},
                              {"channels", boundedOrNull(json_read::find(r, "channels"), 1, INFINITY, true)},
                              {"channelMode", mode && mode->is_string() ? *mode : Json(nullptr)},
                              {"fingerprint", fp && fp->is_string() ? *fp : Json(nullptr)},
                              {"hopMs", std::isfinite(rate) && rate > 0 ? Json(1000.0 / rate) : Json(nullptr)},
                              {"metadata", meta && meta->is_object() ? *meta : Json(nullptr)}};
    }
    // Reading the changed JSON puts the new analysis into the source's record, the only place that
    // holds it.
    out.push_back(readPlanningSource(copy));
  }
  return out;
}

Json toJson(const SourceEvidence& e) {
  using json_read::orNull;
  // The analysis window is not measured separately: it starts at 0 and ends at the duration, or at
  // null when that is unknown. Timecode and iXML are left out when absent, unlike the other
  // fields.
  Json out{{"kind", e.video ? "video" : "audio"},
           {"name", orNull(e.name)},
           {"durationSec", orNull(e.durationSec)},
           {"startWallClock", orNull(e.startWallClock)},
           {"channels", orNull(e.channels)},
           {"channelMode", orNull(e.channelMode)},
           {"fingerprint", orNull(e.fingerprint)},
           {"analysisWindow", Json{{"startSec", 0}, {"endSec", orNull(e.durationSec)}, {"hopMs", orNull(e.hopMs)}}},
           {"wallClockSource", orNull(e.wallClockSource)}};
  if (e.timecode) out["timecode"] = toJson(*e.timecode);
  if (e.ixml) out["ixml"] = toJson(*e.ixml);
  return out;
}

Json toJson(const std::vector<SourceEvidence>& evidence) {
  Json out = Json::object();
  // Keyed by id, so a later entry with the same id overwrites an earlier one.
  for (const SourceEvidence& e : evidence) out[e.id] = toJson(e);
  return out;
}

std::vector<SourceEvidence> sourceEvidence(const std::vector<PlanningSource>& sources) {
  std::vector<SourceEvidence> out;
  for (const PlanningSource& source : sources) {
    // The analysis has no typed field, so it is reached through the source's JSON.
    const Json s = toJson(source);
    auto key = clean(json_read::find(s, "id"), 64);
    // Without a usable id there is no key to file the evidence under, so the source is skipped.
    if (!key) continue;
    const Json& a = json_read::object(s, "analysis");
    const Json& meta = json_read::object(a, "metadata");
    SourceEvidence e;
    e.id = *key;
    e.video = json_read::textOr(s, "kind") == "video";
    e.name = clean(json_read::find(s, "name"), 240);
    // Tighter than the check made in the merge, which sets no upper limit.
    e.durationSec = bounded(json_read::find(a, "durationSec"), 0, kYearSec);
    e.startWallClock = bounded(json_read::find(a, "startWallClock"), -8.64e18, 8.64e18);
    e.channels = bounded(json_read::find(a, "channels"), 1, 1024, true);
    e.channelMode = clean(json_read::find(a, "channelMode"), 64);
    // The text is fetched only after the check has shown that it is a string.
    if (isSha256Fingerprint(json_read::find(a, "fingerprint"))) e.fingerprint = a["fingerprint"].get<std::string>();
    e.hopMs = bounded(json_read::find(a, "hopMs"), 0.1, 1000);
    e.wallClockSource = clean(json_read::find(meta, "wallClockSource"), 64);
    // A timecode that lacks a required value leaves the field absent, just like a missing one.
    if (const Json* tc = json_read::find(meta, "timecode"); tc && tc->is_object()) e.timecode = timecodeEvidence(*tc);
    if (const Json* ix = json_read::find(meta, "ixml"); ix && ix->is_object()) e.ixml = ixmlEvidence(*ix);
    out.push_back(std::move(e));
  }
  return out;
}

// No ranges are checked here; `readReplanDraft` applies them to what this returns.
SourceCorrection readSourceCorrection(const Json& source) {
  SourceCorrection c;
  c.path = json_read::text(source, "correctionPath");
  c.tempo = presentNumber(source, "correctionTempo");
  c.phaseDelaySec = presentNumber(source, "correctionPhaseDelaySec");
  return c;
}

void writeSourceCorrection(Json& source, const SourceCorrection& c) {
  // Only present parts are written. An absent part does not remove a key that `source` already
  // has.
  if (c.path) source["correctionPath"] = *c.path;
  if (c.tempo) source["correctionTempo"] = *c.tempo;
  if (c.phaseDelaySec) source["correctionPhaseDelaySec"] = *c.phaseDelaySec;
}

namespace {

// The typed fields of a source, without copying its record.
PlanningSource fieldsOf(const Json& source) {
  PlanningSource s;
  // The callers supply the record where one is needed, which spares a copy when the fields serve
  // only for comparison.
  s.record = nullptr;
  s.id = json_read::idOf(source, "id");
  s.kind = json_read::textOr(source, "kind");
  s.nodeId = json_read::textOr(source, "nodeId");
  s.name = json_read::text(source, "name");
  s.mediaPath = json_read::text(source, "mediaPath");
  s.placementPath = json_read::text(source, "placementPath");
  s.correction = readSourceCorrection(source);
  return s;
}

// Lets an id, kind or node of "" compare as equal to a missing one.
std::optional<std::string> nonEmpty(const std::string& text) {
  return text.empty() ? std::nullopt : std::optional<std::string>(text);
}

}  // namespace

PlanningSource readPlanningSource(const Json& source) {
  PlanningSource s = fieldsOf(source);
  s.record = source;
  // Comes after the record is stored, because the item lists are emptied inside it.
  s.videoItems = readScanItems(source, s.record, kVideoItems);
  s.audioItems = readScanItems(source, s.record, kAudioItems);
  return s;
}

// The longest span that any item plays, in seconds, or 0 when none has a usable end.
double listedDurationSec(const PlanningSource& source) {
  double longest = 0;
  for (const auto* items : {&source.videoItems, &source.audioItems}) {
    for (const ScanItem& item : *items) {
      // A missing start counts as 0. Items of 2 to 12 s and of an unknown start to 15 s give 10
      // and 15, so the result is 15. A missing end gives NaN and is passed over.
      const double length = item.outSec - (std::isfinite(item.inSec) ? item.inSec : 0.0);
      if (std::isfinite(length) && length > longest) longest = length;
    }
  }
  return longest;
}

Json toJson(const PlanningSource& s) {
  // The values as they were read, so that only fields changed since then are written over the
  // record.
  const PlanningSource read = fieldsOf(s.record);
  Json out = s.record;
  json_read::putChanged(out, "id", nonEmpty(s.id), nonEmpty(read.id));
  json_read::putChanged(out, "kind", nonEmpty(s.kind), nonEmpty(read.kind));
  json_read::putChanged(out, "nodeId", nonEmpty(s.nodeId), nonEmpty(read.nodeId));
  json_read::putChanged(out, "name", s.name, read.name);
  json_read::putChanged(out, "mediaPath", s.mediaPath, read.mediaPath);
  json_read::putChanged(out, "placementPath", s.placementPath, read.placementPath);
  json_read::putChanged(out, "correctionPath", s.correction.path, read.correction.path);
  json_read::putChanged(out, "correctionTempo", s.correction.tempo, read.correction.tempo);
  json_read::putChanged(out, "correctionPhaseDelaySec", s.correction.phaseDelaySec, read.correction.phaseDelaySec);
  writeScanItems(out, kVideoItems, s.videoItems);
  writeScanItems(out, kAudioItems, s.audioItems);
  return out;
}

std::vector<PlanningSource> readPlanningSources(const Json& sources) {
  return json_read::readList(sources, readPlanningSource);
}

Json toJson(const std::vector<PlanningSource>& sources) {
  return json_read::writeList(sources, [](const PlanningSource& s) { return toJson(s); });
}

// Checks run in order of dependence: the source ids come first, since ignored ids, groups, offsets
// and links are all tested against them.
std::optional<ReplanDraft> readReplanDraft(const Json& sources, const Json& solved, const Json& ignoredSourceIds) {
  if (!sources.is_array()) return std::nullopt;
  ReplanDraft draft;
  // Sources and their patches.
  std::set<std::string> idSet;
  for (const Json& s : sources) {
    auto id = clean(json_read::find(s, "id"), 64);
    // A repeated id refuses the draft, because offsets and patches are keyed by it.
    if (!id || !idSet.insert(*id).second) return std::nullopt;
    draft.sourceIds.push_back(*id);
    const SourceCorrection given = readSourceCorrection(s);
    SourceCorrection kept;
    if (given.path) {
      const std::string path = cleanText(*given.path, 4096);
      if (!path.empty()) kept.path = path;
    }
    // A tempo more than 0.25 percent from 1 is dropped and the draft goes on, whereas a bad phase
    // delay below refuses it.
    kept.tempo = bounded(given.tempo, 0.9975, 1.0025);
    if (given.phaseDelaySec) {
      kept.phaseDelaySec = bounded(given.phaseDelaySec, 0, 1);
      // A delay counts only together with a corrected file, so it needs a usable path as well as a
      // value from 0 to 1 s.
      if (!kept.path || !kept.phaseDelaySec) return std::nullopt;
    }
    // Sources without a correction get no patch. A delay needs no test of its own, since it
    // implies a path.
    if (kept.path || kept.tempo) draft.patches.emplace_back(*id, kept);
  }
  // Ignored ids.
  std::set<std::string> ignoredSet;
  if (ignoredSourceIds.is_array()) {
    for (const Json& v : ignoredSourceIds) {
      auto id = clean(&v, 64);
      // An id cannot be both planned and ignored, nor ignored twice.
      if (!id || idSet.count(*id) || !ignoredSet.insert(*id).second) return std::nullopt;
      draft.ignoredSourceIds.push_back(*id);
    }
  } else if (!ignoredSourceIds.is_null()) {
    // Null means that nothing is ignored; any other value that is not a list refuses the draft.
    return std::nullopt;
  }
  // Groups.
  std::set<std::string> grouped;
  const Json* g = json_read::find(solved, "groups");
  if (g && !g->is_null()) {
    if (!g->is_array()) return std::nullopt;
    for (const Json& group : *g) {
      // Members cannot repeat, so a longer group is wrong before any of them is read.
      if (!group.is_array() || group.size() > draft.sourceIds.size()) return std::nullopt;
      std::vector<std::string> members;
      for (const Json& m : group) {
        auto id = clean(&m, 64);
        // `grouped` spans all groups, so a source belongs to one at most. A source in no group is
        // accepted.
        if (!id || !idSet.count(*id) || !grouped.insert(*id).second) return std::nullopt;
        members.push_back(*id);
      }
      draft.groups.push_back(std::move(members));
    }
  }
  // Offsets.
  const Json& offs = json_read::object(solved, "offsets");
  for (const std::string& id : draft.sourceIds) {
    auto o = bounded(json_read::find(offs, id.c_str()), -kYearSec, kYearSec);
    // Every source needs an offset, including those that no group names.
    if (!o) return std::nullopt;
    draft.offsets.emplace_back(id, *o);
  }
  // Ambiguous sources, once each in the solve's order.
  const Json& amb = json_read::object(solved, "ambiguousSources");
  // Unknown ids and values other than true are passed over here without refusing the draft.
  for (auto it = amb.begin(); it != amb.end(); ++it)
    if (idSet.count(it.key()) && it.value().is_boolean() && it.value().get<bool>())
      draft.ambiguousSources.push_back(it.key());
  // Links.
  if (const Json* links = json_read::find(solved, "links"); links && links->is_array()) {
    // The size is tested before any link is checked or copied.
    if (links->size() > 20'000) return std::nullopt;
    // Created even for an empty list, so the output can tell "no links" from "links not given".
    draft.links.emplace();
    for (const Json& l : *links) {
      auto c = compactLink(l, idSet);
      // One bad link refuses the draft; leaving it out would change what the solve rests on.
      if (!c) return std::nullopt;
      draft.links->push_back(std::move(*c));
    }
  }
  return draft;
}

Json toJson(const std::optional<ReplanDraft>& draft) {
  if (!draft) return Json{{"v", 1}, {"error", "BAD_REPLAN_DRAFT"}};
  // Started as an object so that a draft without patches writes {} and not null.
  Json patches = Json::object();
  for (const auto& [id, correction] : draft->patches) {
    Json patch = Json::object();
    writeSourceCorrection(patch, correction);
    patches[id] = patch;
  }
  Json offsets = Json::object();
  for (const auto& [id, offset] : draft->offsets) offsets[id] = offset;
  Json ambiguous = Json::object();
  for (const std::string& id : draft->ambiguousSources) ambiguous[id] = true;
  Json solvedOut{{"groups", draft->groups}, {"offsets", offsets}, {"ambiguousSources", ambiguous}};
  // The key is left out when the solve gave no list of links.
  if (draft->links)
    solvedOut["links"] = json_read::writeList(*draft->links, [](const SolveLink& l) { return draftJson(l); });
  return Json{{"v", 1},
              {"sourceIds", draft->sourceIds},
              {"ignoredSourceIds", draft->ignoredSourceIds},
              {"patches", patches},
              {"solved", solvedOut}};
}

}  // namespace corvanite::plan
