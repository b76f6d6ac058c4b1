/*
 * Turns the JSON text of a solve into typed fields and back while disturbing the text as little as
 * possible. Reading keeps the whole source in `record` beside the typed fields. Writing starts
 * from a copy of that record, reads the record a second time as a baseline, and replaces a key
 * only where the typed value no longer matches what the record gives. The helpers decide whether
 * two values count as the same, and rebuild an edited value around the entries the record already
 * had. The accessors at the end let callers look things up without first testing whether a map or
 * list was present.
 */
#include "engine/core/solve.h"

#include <cmath>

#include "engine/base/json-read.h"

namespace corvanite::plan {

namespace {

// NaN stands for an absent or unreadable number here, so two NaNs must count as equal. With plain
// `==` an untouched field holding NaN would look edited and be rewritten.
bool sameNumber(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

// The ids in the order a map with a write order writes them: that order,
// then the others in id order.
std::vector<std::string> orderWritten(const NumberById& values) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  // An id in the write order that has no value is skipped, and a repeated id counts once. With the
  // order c, a, c, x and values for a, b and c, the result is c, a, b.
  for (const std::string& id : values.writeOrder)
    if (values.count(id) && seen.insert(id).second) out.push_back(id);
  for (const auto& [id, value] : values)
    if (seen.insert(id).second) out.push_back(id);
  return out;
}

// A map with a write order writes as the record read: the same ids in the
// record's order, each with the record's number (a NaN never matches).
bool writesAsRead(const NumberById& written, const NumberById& read) {
  // Order is compared first: the same ids with the same numbers still count as changed when the
  // record listed them differently.
  if (orderWritten(written) != read.readOrder) return false;
  for (const auto& [id, value] : written)
    if (auto held = read.find(id); held == read.end() || !(held->second == value)) return false;
  return true;
}

// Also false when a write order would move the record's entries.
bool sameNumbers(const std::optional<NumberById>& a, const std::optional<NumberById>& b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a) return true;
  // Only a map with its own write order is held to the record's order. Without one, both maps are
  // walked in id order, so the order of the entries in the record plays no part and two NaNs
  // match.
  if (!a->writeOrder.empty()) return writesAsRead(*a, *b);
  // Equal sizes let the loop below advance both iterators while testing only one of them for the
  // end.
  if (a->size() != b->size()) return false;
  for (auto x = a->begin(), y = b->begin(); x != a->end(); ++x, ++y)
    if (x->first != y->first || !sameNumber(x->second, y->second)) return false;
  return true;
}

// Records written as the same text are the same (a NaN is never equal to itself).
template <class T, class Write>
bool sameRecords(const std::optional<std::vector<T>>& a, const std::optional<std::vector<T>>& b, Write write) {
  if (a.has_value() != b.has_value()) return false;
  // The typed comparison comes first because it is cheap. The text comparison then settles lists
  // that differ only through NaN fields, so an untouched list is not taken for an edited one.
  return !a || *a == *b || toJsonText(write(nullptr, *a)) == toJsonText(write(nullptr, *b));
}

// The record's old value is ignored. The parameter is there so the function fits both `put`, which
// passes that value, and `sameRecords`, which passes null.
Json writeClockEdges(const Json*, const std::vector<clock_correction::ClockEdge>& edges) {
  return clock_correction::toJson(edges);
}

Json writeDrift(const Json*, const std::vector<drift_policy::EvidenceWitness>& drift) {
  return drift_policy::toJson(drift);
}

// Call this just before setting a key, and not earlier: a record that is null or of another type
// is replaced by an empty object, and that should happen only when there is something to write.
Json& objectIn(Json& out) {
  if (!out.is_object()) out = Json::object();
  return out;
}

// An edited map of numbers: the record's entries in their order (or the
// map's own write order), then new ids; whole numbers (groups, frames) as
// integers when `whole`.
Json numbersWritten(const Json* original, const NumberById& values, bool whole) {
  auto number = [whole](double v) { return whole ? json_read::wholeNumber(v) : Json(v); };
  Json out = Json::object();
  for (const std::string& id : values.writeOrder)
    if (auto v = values.find(id); v != values.end()) out[id] = number(v->second);
  // The record's order is used only when the map brings none of its own. For a record
  // {"b":1,"a":2} and values a=2, b=5, c=7 the result is {"b":5,"a":2,"c":7}.
  if (values.writeOrder.empty() && original != nullptr && original->is_object()) {
    for (auto it = original->begin(); it != original->end(); ++it) {
      auto v = values.find(it.key());
      // An id that is gone from the map is dropped from the output.
      if (v == values.end()) continue;
      // NaN means the record's entry did not read as a number, so its original value is kept
      // instead of being overwritten.
      out[it.key()] = std::isnan(v->second) ? it.value() : number(v->second);
    }
  }
  for (const auto& [id, value] : values)
    if (!out.contains(id)) out[id] = number(value);
  return out;
}

Json writeNumbers(const Json* original, const NumberById& values) { return numbersWritten(original, values, false); }

Json writeWholeNumbers(const Json* original, const NumberById& values) { return numbersWritten(original, values, true); }

// A group that is not a list is held as an empty optional and takes back the record's entry at the
// same position, or null when the record has none there. This relies on `readIdGroups` keeping one
// entry for each element.
Json writeGroups(const Json* original, const std::vector<IdGroup>& groups) {
  Json out = Json::array();
  for (std::size_t k = 0; k < groups.size(); ++k) {
    if (groups[k]) {
      out.push_back(*groups[k]);
    } else {
      const bool kept = original != nullptr && original->is_array() && k < original->size();
      out.push_back(kept ? (*original)[k] : Json(nullptr));
    }
  }
  return out;
}

Json writeFlags(const Json* original, const std::set<std::string>& flagged) {
  Json out = Json::object();
  if (original != nullptr && original->is_object()) {
    for (auto it = original->begin(); it != original->end(); ++it) {
      // Only the boolean true is a flag. An entry that was true and is no longer in the set falls
      // out here, since neither branch writes it.
      const bool flag = it.value() == Json(true);
      if (!flag) out[it.key()] = it.value();  // never read as a flag: passes through
      else if (flagged.count(it.key())) out[it.key()] = true;
    }
  }
  for (const std::string& id : flagged)
    if (!out.contains(id)) out[id] = true;
  return out;
}

// Writes one field whose caller has already compared it with the record. A value that cannot be
// read, such as a string under "offsets", reads as absent; if the field is still absent, `same` is
// true and the odd value stays untouched.
template <class T, class Write>
void put(Json& out, const char* key, const std::optional<T>& value, bool same, Write write) {
  if (same) return;
  if (!value) {
    if (out.is_object()) out.erase(key);
    return;
  }
  const Json* original = json_read::find(out, key);
  // Built before the assignment below, because `original` points into `out` and the writer still
  // reads the old entries through it.
  Json written = write(original, *value);
  objectIn(out)[key] = std::move(written);
}

// A list or record of the solve written by `write`, in its key's place when
// that no longer gives what the record holds; absent removes a readable one.
template <class T, class Write>
void putWritten(Json& out, const char* key, const std::optional<T>& value, Write write) {
  const Json* held = json_read::find(out, key);
  if (!value) {
    // Only a value that read as something is taken away.
    if (held != nullptr && (held->is_array() || held->is_object())) out.erase(key);
    return;
  }
  // No baseline is needed here: the value is written out and compared with what the record holds,
  // so an unchanged one leaves the key alone.
  Json written = write(*value);
  if (held != nullptr && written == *held) return;
  objectIn(out)[key] = std::move(written);
}

// Receipts added since the solve was read follow the record's evidence (a
// value there that is not a list gives way to them).
void putPhaseEvidence(Json& out, const std::vector<PhaseReceipt>& receipts) {
  if (receipts.empty()) return;
  // The subscript creates a missing key as null, which the next line turns into an empty list
  // before anything is appended.
  Json& evidence = objectIn(out)["phaseEvidence"];
  if (!evidence.is_array()) evidence = Json::array();
  for (const PhaseReceipt& receipt : receipts) evidence.push_back(toJson(receipt));
}

// A missing or non-list value gives no list at all, which is kept apart from an empty list so that
// writing can tell "absent" from "[]".
std::optional<std::vector<LinkRefusal>> readRefusals(const Json& record, const char* key) {
  const Json* list = json_read::find(record, key);
  if (list == nullptr || !list->is_array()) return std::nullopt;
  return json_read::readList(*list, readLinkRefusal);
}

}  // namespace

std::optional<std::vector<IdGroup>> readIdGroups(const Json& record) {
  const Json* groups = json_read::find(record, "groups");
  if (groups == nullptr || !groups->is_array()) return std::nullopt;
  std::vector<IdGroup> out;
  out.reserve(groups->size());
  for (const Json& group : *groups) {
    if (!group.is_array()) {
      // The placeholder keeps positions in step with the record: [["a","b"],null] reads as two
      // entries, the second without ids.
      out.emplace_back(std::nullopt);
      continue;
    }
    std::vector<std::string> ids;
    for (const Json& id : group) ids.push_back(idText(id));
    out.emplace_back(std::move(ids));
  }
  return out;
}

std::optional<NumberById> readNumbersById(const Json& record, const char* key) {
  const Json* object = json_read::find(record, key);
  if (object == nullptr || !object->is_object()) return std::nullopt;
  NumberById out;
  for (auto it = object->begin(); it != object->end(); ++it) {
    // A value that is not a number still enters its id, with NaN, so the id counts as present and
    // can be written back with its original value.
    out.emplace(it.key(), json_read::numberOrNaN(it.value()));
    // Iterating the map gives id order, so the record's own order has to be remembered separately
    // for `writesAsRead`.
    out.readOrder.push_back(it.key());
  }
  return out;
}

Solve solveFromJson(const Json& record) {
  Solve s;
  s.record = record;
  s.groups = readIdGroups(record);
  s.offsets = readNumbersById(record, "offsets");
  s.component = readNumbersById(record, "component");
  s.frameOffsets = readNumbersById(record, "frameOffsets");
  if (const Json* links = json_read::find(record, "links"); links && links->is_array()) {
    s.links.emplace();
    s.links->reserve(links->size());
    for (const Json& link : *links) s.links->push_back(readSolveLink(link));
  }
  if (const Json* edges = json_read::find(record, "clockEdges"); edges && edges->is_array())
    s.clockEdges = clock_correction::readClockEdges(*edges);
  if (const Json* drift = json_read::find(record, "drift"); drift && drift->is_array())
    s.drift = drift_policy::readEvidence(*drift);
  s.frameOffsetFps = json_read::numberOr(record, "frameOffsetFps", kNaN);
  // Unlike the lists and gate summaries around it, which need a list or an object, this takes any
  // value other than null.
  if (const Json& error = json_read::member(record, "framePrecisionError"); !error.is_null())
    s.framePrecisionError = readFramePrecisionError(error);
  if (const Json* flags = json_read::find(record, "ambiguousSources"); flags && flags->is_object()) {
    s.ambiguousSources.emplace();
    for (auto it = flags->begin(); it != flags->end(); ++it)
      if (it.value() == Json(true)) s.ambiguousSources->insert(it.key());
  }
  s.semanticRejections = readRefusals(record, "semanticRejections");
  s.ambiguousLinks = readRefusals(record, "ambiguousLinks");
  s.precisionRejectedLinks = readRefusals(record, "precisionRejectedLinks");
  s.framePrecisionRejectedLinks = readRefusals(record, "framePrecisionRejectedLinks");
  if (const Json* gate = json_read::find(record, "precisionGate"); gate && gate->is_object())
    s.precisionGate = readPrecisionGateSummary(*gate);
  if (const Json* gate = json_read::find(record, "framePrecisionGate"); gate && gate->is_object())
    s.framePrecisionGate = readFrameGateSummary(*gate);
  s.precisionThresholdMs = json_read::finiteNumber(record, "precisionThresholdMs");
  s.framePrecisionThresholdMs = json_read::finiteNumber(record, "framePrecisionThresholdMs");
  s.nComponents = json_read::finiteNumber(record, "nComponents");
  s.ambiguousPairs = json_read::finiteNumber(record, "ambiguousPairs");
  s.rejectedEdges = json_read::finiteNumber(record, "rejectedEdges");
  s.periodicJoins = json_read::finiteNumber(record, "periodicJoins");
  // `toJson` does not write this field, so a change to it has no effect on the output and the
  // record's own value goes out as it came.
  s.precisionRefinementVersion = json_read::number(json_read::member(record, "precisionRefinement"), "version");
  return s;
}

// New keys follow in the order the gates add them.
Json toJson(const Solve& s) {
  // The baseline is derived from `record` on each call, so edits belong in the typed fields.
  // Changing `record` itself moves the baseline along with the output.
  const Solve read = solveFromJson(s.record);
  Json out = s.record;
  auto number = [&](const char* key, const std::optional<double>& value, const std::optional<double>& was) {
    json_read::putChanged(out, key, value, was);
  };
  // Counts go out as integers. A value equal to the baseline returns early, which also leaves an
  // unreadable entry in place.
  auto count = [&](const char* key, const std::optional<double>& value, const std::optional<double>& was) {
    if (value == was) return;
    if (!value) {
      if (out.is_object()) out.erase(key);
      return;
    }
    objectIn(out)[key] = json_read::wholeNumber(*value);
  };
  auto refusals = [&](const char* key, const std::optional<std::vector<LinkRefusal>>& value) {
    putWritten(out, key, value, [](const std::vector<LinkRefusal>& r) { return toJson(r); });
  };
  auto summary = [&](const char* key, const auto& value) {
    putWritten(out, key, value, [](const auto& v) { return toJson(v); });
  };
  // Before any other new key, as the evidence joined the record when the solve was moved.
  putPhaseEvidence(out, s.phaseReceipts);
  // The sequence of calls from here on is part of the output, because a key the record lacks is
  // appended when its call runs. A record holding only "links" and "offsets" that gains a
  // precision gate and an ambiguous pair count ends with "ambiguousPairs" and then
  // "precisionGate".
  put(out, "groups", s.groups, s.groups == read.groups, writeGroups);
  putWritten(out, "links", s.links, [](const std::vector<SolveLink>& links) {
    return json_read::writeList(links, [](const SolveLink& link) { return toJson(link); });
  });
  put(out, "ambiguousSources", s.ambiguousSources, s.ambiguousSources == read.ambiguousSources, writeFlags);
  put(out, "frameOffsets", s.frameOffsets, sameNumbers(s.frameOffsets, read.frameOffsets),
      writeWholeNumbers);
  // NaN is the absent state of this field. When both sides are NaN the key is left alone, even if
  // the record holds something there that is not a number.
  if (!sameNumber(s.frameOffsetFps, read.frameOffsetFps)) {
    if (std::isnan(s.frameOffsetFps)) {
      if (out.is_object()) out.erase("frameOffsetFps");
    } else {
      objectIn(out)["frameOffsetFps"] = s.frameOffsetFps;
    }
  }
  refusals("framePrecisionRejectedLinks", s.framePrecisionRejectedLinks);
  number("framePrecisionThresholdMs", s.framePrecisionThresholdMs, read.framePrecisionThresholdMs);
  if (s.framePrecisionError != read.framePrecisionError) {
    if (!s.framePrecisionError) {
      if (out.is_object()) out.erase("framePrecisionError");
    } else {
      objectIn(out)["framePrecisionError"] = toJson(*s.framePrecisionError);
    }
  }
  summary("framePrecisionGate", s.framePrecisionGate);
  refusals("semanticRejections", s.semanticRejections);
  refusals("ambiguousLinks", s.ambiguousLinks);
  count("ambiguousPairs", s.ambiguousPairs, read.ambiguousPairs);
  refusals("precisionRejectedLinks", s.precisionRejectedLinks);
  number("precisionThresholdMs", s.precisionThresholdMs, read.precisionThresholdMs);
  summary("precisionGate", s.precisionGate);
  count("rejectedEdges", s.rejectedEdges, read.rejectedEdges);
  count("periodicJoins", s.periodicJoins, read.periodicJoins);
  put(out, "drift", s.drift, sameRecords(s.drift, read.drift, writeDrift), writeDrift);
  put(out, "clockEdges", s.clockEdges, sameRecords(s.clockEdges, read.clockEdges, writeClockEdges),
      writeClockEdges);
  // Offsets keep their fractions, whereas the component numbers below are written as integers.
  put(out, "offsets", s.offsets, sameNumbers(s.offsets, read.offsets), writeNumbers);
  put(out, "component", s.component, sameNumbers(s.component, read.component),
      writeWholeNumbers);
  count("nComponents", s.nComponents, read.nComponents);
  return out;
}

// Gives the shape of one entry that `putPhaseEvidence` appends. `solveFromJson` does not load
// existing evidence into `phaseReceipts`, so entries already in the record are not appended again.
Json toJson(const PhaseReceipt& receipt) {
  return Json{{"sourceId", receipt.sourceId}, {"proof", audio_correction::toJson(receipt.proof)}};
}

// An absent list looks empty through this accessor; test the field itself where the difference
// matters. The reference points into the solve or at a shared empty list, so it must not be used
// after `groups` is replaced.
const std::vector<IdGroup>& Solve::groupList() const {
  static const std::vector<IdGroup> kNone;
  return groups ? *groups : kNone;
}

const std::vector<SolveLink>& Solve::linkList() const {
  static const std::vector<SolveLink> kNone;
  return links ? *links : kNone;
}

const std::vector<clock_correction::ClockEdge>& Solve::clockEdgeList() const {
  static const std::vector<clock_correction::ClockEdge> kNone;
  return clockEdges ? *clockEdges : kNone;
}

const std::vector<drift_policy::EvidenceWitness>& Solve::driftList() const {
  static const std::vector<drift_policy::EvidenceWitness> kNone;
  return drift ? *drift : kNone;
}

// NaN covers both a missing map and an unknown id, and it carries through arithmetic, so callers
// need to test for it before comparing offsets.
double Solve::offsetOf(const std::string& id) const {
  if (!offsets) return kNaN;
  auto it = offsets->find(id);
  return it == offsets->end() ? kNaN : it->second;
}

// An empty result means the id has no entry. An entry that was not a number comes back as a
// present value holding NaN, so having a value does not prove it is usable.
std::optional<double> Solve::frameOffsetOf(const std::string& id) const {
  if (!frameOffsets) return std::nullopt;
  auto it = frameOffsets->find(id);
  return it == frameOffsets->end() ? std::nullopt : std::optional<double>(it->second);
}

std::optional<double> Solve::componentOf(const std::string& id) const {
  if (!component) return std::nullopt;
  auto it = component->find(id);
  return it == component->end() ? std::nullopt : std::optional<double>(it->second);
}

// Without any recorded flags, no source is ambiguous.
bool Solve::isAmbiguous(const std::string& id) const { return ambiguousSources && ambiguousSources->count(id); }

}  // namespace corvanite::plan
