#include "engine/core/plan-semantic-gate.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/base/sequence-rate.h"
#include "engine/base/json-read.h"
#include "engine/core/solve.h"

namespace corvanite::plan {
namespace {

struct Verdict {
  bool accepted = false;
  bool moved = false;
  bool videoDriftLine = false;
  double shiftSec = 0;
  std::string reason;
  double maxResidualMs = kNaN;  // NaN: written as null
};

struct Line {
  bool ok = false;
  double shiftSec = 0;
  double excessSec = 0;
};

// Least-squares line through the witnesses' residuals against their centres;
// its value at the mean centre is the best constant placement.
Line fitLine(const Json& witnesses) {
  Line line;
  double st = 0, sr = 0, stt = 0, str = 0;
  double t[3], r[3];
  for (int k = 0; k < 3; ++k) {
    const Json& w = witnesses[k];
    t[k] = json_read::numberOrNaN(w, "startSec") + json_read::numberOrNaN(w, "durationSec") / 2;
    r[k] = json_read::numberOrNaN(w, "residualSec");
    if (!std::isfinite(t[k]) || !std::isfinite(r[k])) return line;
    st += t[k];
    sr += r[k];
    stt += t[k] * t[k];
    str += t[k] * r[k];
  }
  const double denom = 3 * stt - st * st;
  if (denom == 0 || !std::isfinite(denom)) return line;
  const double b = (3 * str - st * sr) / denom;
  const double a = (sr - b * st) / 3;
  const double shift = a + b * (st / 3);
  double excess = 0;
  for (double rk : r) excess = std::max(excess, std::fabs(rk - shift));
  if (!std::isfinite(b) || !std::isfinite(a) || !std::isfinite(shift) || !std::isfinite(excess)) return line;
  line.ok = true;
  line.shiftSec = shift;
  line.excessSec = excess;
  return line;
}

bool touchesCamera(const Json& link) {
  return json_read::textOr(link, "iKind") == "video" || json_read::textOr(link, "jKind") == "video";
}

Verdict judge(const Json& link, const SequenceRate& rate, const std::set<std::string>& sources) {
  Verdict v;
  if (json_read::has(link, "precisionRefusal")) {
    v.reason = "FINE_TIMING_INCONCLUSIVE";
    return v;
  }
  auto invalid = [&]() {
    v.reason = "SEMANTIC_EVIDENCE_INVALID";
    return v;
  };
  if (!rate.valid) return invalid();
  const Json* iv = json_read::find(link, "i");
  const Json* jv = json_read::find(link, "j");
  if (!iv || !jv) return invalid();
  const std::string i = idText(*iv), j = idText(*jv);
  if (i.empty() || j.empty() || i == j || !sources.count(i) || !sources.count(j)) return invalid();
  const Json* ws = json_read::find(link, "semanticWitnesses");
  if (!ws || !ws->is_array() || ws->size() != 3) return invalid();
  const Json* ev = json_read::find(link, "semanticEvidence");
  if (!ev || !ev->is_object()) return invalid();
  std::set<std::string> seen;
  double excess = 0;
  for (const Json& w : *ws) {
    const std::string pos = json_read::textOr(w, "position");
    if (pos != "start" && pos != "middle" && pos != "end") return invalid();
    if (!seen.insert(pos).second) return invalid();
    const double r = json_read::numberOrNaN(w, "residualSec");
    if (!std::isfinite(r)) return invalid();
    excess = std::max(excess, std::fabs(r));
  }
  const double fit = json_read::numberOrNaN(*ev, "fitResidualSec"),
               centre = json_read::numberOrNaN(*ev, "centerResidualSec"), ppm = json_read::numberOrNaN(*ev, "driftPpm");
  if (!std::isfinite(fit) || !std::isfinite(centre) || !std::isfinite(ppm)) return invalid();
  excess = std::max({excess, std::fabs(fit), std::fabs(centre)});
  if (rate.withinHalfFrameSec(excess)) {
    v.accepted = true;
    return v;
  }
  const Line line = fitLine(*ws);
  if (line.ok) {
    const double lag = json_read::numberOrNaN(link, "lagSec");
    const double frames = (lag + line.shiftSec) * rate.fps;
    const double roundingSec = std::fabs(frames - std::round(frames)) / rate.fps;
    if (std::isfinite(roundingSec) && rate.withinHalfFrameSec(line.excessSec + roundingSec)) {
      v.accepted = v.moved = true;
      v.shiftSec = line.shiftSec;
      return v;
    }
    if (touchesCamera(link) && rate.withinHalfFrameSec(line.excessSec)) {
      v.accepted = v.moved = v.videoDriftLine = true;
      v.shiftSec = line.shiftSec;
      return v;
    }
  }
  v.reason = "POST_WRITE_RESIDUAL_EXCEEDS_HALF_FRAME";
  v.maxResidualMs = (line.ok ? std::min(excess, line.excessSec) : excess) * 1000;
  return v;
}

Json movedCopy(const Json& link, const Verdict& v) {
  Json out = link;
  const double lag = json_read::numberOrNaN(link, "lagSec");
  out["lagSec"] = lag + v.shiftSec;
  out["recentreSec"] = v.shiftSec;
  if (!json_read::has(link, "coarseLagSec")) out["coarseLagSec"] = lag;
  if (v.videoDriftLine) out["videoDriftLine"] = true;
  for (Json& w : out["semanticWitnesses"]) {
    w["residualSec"] = json_read::numberOrNaN(w, "residualSec") - v.shiftSec;
    const double wl = json_read::numberOrNaN(w, "waveformLagSec");
    if (json_read::find(w, "waveformLagSec") && json_read::find(w, "waveformLagSec")->is_number())
      w["waveformLagSec"] = wl - v.shiftSec;
  }
  Json& ev = out["semanticEvidence"];
  ev["centerResidualSec"] = json_read::numberOrNaN(ev, "centerResidualSec") - v.shiftSec;
  return out;
}

Json msOrNull(double ms) { return std::isfinite(ms) ? Json(ms) : Json(nullptr); }

Json rejection(const Json& link, const std::string& reason, double maxResidualMs,
               const SequenceRate& rate) {
  Json r = Json::object();
  r["i"] = json_read::idOf(link, "i");
  r["j"] = json_read::idOf(link, "j");
  const Json* lag = json_read::find(link, "lagSec");
  r["lagSec"] = lag ? *lag : Json(nullptr);
  const double conf = json_read::numberOrNaN(link, "confidence");
  r["confidence"] = std::isfinite(conf) ? conf : 0.0;
  r["reason"] = reason;
  r["maxResidualMs"] = msOrNull(maxResidualMs);
  r["thresholdMs"] = rate.halfFrameMs();
  if (reason == "FINE_TIMING_INCONCLUSIVE") r["precisionDetail"] = *json_read::find(link, "precisionRefusal");
  return r;
}

Json keptPairs(const Json& solved, const char* key, const std::set<std::string>& accepted) {
  Json out = Json::array();
  for (const Json& x : json_read::list(solved, key)) {
    if (accepted.count(pairKey(idText(json_read::member(x, "i")), idText(json_read::member(x, "j")))))
      out.push_back(x);
  }
  return out;
}

// The sources of the solve's groups, in first-met order.
std::vector<std::string> groupedSources(const std::vector<IdGroup>& groups) {
  std::vector<std::string> order;
  std::set<std::string> seen;
  for (const IdGroup& g : groups) {
    if (!g) continue;
    for (const std::string& id : *g)
      if (!id.empty() && seen.insert(id).second) order.push_back(id);
  }
  return order;
}

// The kept links joined again into groups, tree links first.
struct Rejoined {
  Json accepted = Json::array();
  Json groups = Json::array(), offsets = Json::object(), component = Json::object();
};

// Groups of the joined sets, largest first, then by the first member's place;
// members in source order, offsets from the group's earliest member.
void writeGroups(const std::vector<std::vector<int>>& members, const std::vector<double>& pos,
                 const std::vector<std::string>& order, Rejoined& out) {
  const size_t n = order.size();
  std::vector<std::vector<int>> sets;
  for (size_t k = 0; k < n; ++k) {
    if (members[k].empty()) continue;
    std::vector<int> g = members[k];
    std::sort(g.begin(), g.end());
    sets.push_back(std::move(g));
  }
  std::stable_sort(sets.begin(), sets.end(), [](const auto& x, const auto& y) {
    if (x.size() != y.size()) return x.size() > y.size();
    return x.front() < y.front();
  });
  std::vector<double> off(n, 0);
  std::vector<int> comp(n, 0);
  for (size_t g = 0; g < sets.size(); ++g) {
    double lo = pos[sets[g].front()];
    for (int m : sets[g]) lo = std::min(lo, pos[m]);
    Json ids = Json::array();
    for (int m : sets[g]) {
      ids.push_back(order[m]);
      off[m] = pos[m] - lo;
      comp[m] = static_cast<int>(g);
    }
    out.groups.push_back(std::move(ids));
  }
  for (size_t k = 0; k < n; ++k) {
    out.offsets[order[k]] = off[k];
    out.component[order[k]] = comp[k];
  }
}

// A link between two sets joins them (a tree link); a link inside one must
// close its cycle within half a frame, else it joins the refusals.
Rejoined rejoin(Json& kept, const std::vector<std::string>& order, Json& refusals, const SequenceRate& rate) {
  std::map<std::string, int> index;
  for (size_t k = 0; k < order.size(); ++k) index[order[k]] = static_cast<int>(k);
  const size_t n = order.size();
  std::vector<int> setOf(n);
  std::vector<std::vector<int>> members(n);
  std::vector<double> pos(n, 0);
  for (size_t k = 0; k < n; ++k) {
    setOf[k] = static_cast<int>(k);
    members[k] = {static_cast<int>(k)};
  }
  std::vector<Json*> ordered;
  for (Json& l : kept)
    if (json_read::isTrue(l, "tree")) ordered.push_back(&l);
  for (Json& l : kept)
    if (!json_read::isTrue(l, "tree")) ordered.push_back(&l);
  Rejoined out;
  for (Json* lp : ordered) {
    Json& l = *lp;
    const double lag = json_read::numberOrNaN(l, "lagSec");
    if (!std::isfinite(lag)) {
      refusals.push_back(rejection(l, "SEMANTIC_EVIDENCE_INVALID", kNaN, rate));
      continue;
    }
    const int a = index[json_read::idOf(l, "i")], b = index[json_read::idOf(l, "j")];
    if (setOf[a] == setOf[b]) {
      const double errMs = std::fabs((pos[b] - pos[a]) - lag) * 1000;
      if (!(errMs <= rate.halfFrameMs() + kHalfFrameMarginSec * 1000)) {
        refusals.push_back(rejection(l, "POST_WRITE_CYCLE_EXCEEDS_HALF_FRAME", errMs, rate));
        continue;
      }
      Json c = std::move(l);
      c["tree"] = false;
      out.accepted.push_back(std::move(c));
    } else {
      const double move = pos[a] + lag - pos[b];
      const int from = setOf[b], to = setOf[a];
      for (int m : members[from]) {
        pos[m] += move;
        setOf[m] = to;
        members[to].push_back(m);
      }
      members[from].clear();
      Json c = std::move(l);
      c["tree"] = true;
      out.accepted.push_back(std::move(c));
    }
  }
  writeGroups(members, pos, order, out);
  return out;
}

Json gated(Json solved, double fps) {
  const std::optional<std::vector<IdGroup>> groups = readIdGroups(solved);
  const Json* linksIn = json_read::find(solved, "links");
  if (!groups || !linksIn || !linksIn->is_array()) return solved;

  const std::vector<std::string> order = groupedSources(*groups);
  if (order.empty()) return solved;
  const std::set<std::string> sources(order.begin(), order.end());

  const SequenceRate rate = sequenceRate(fps);
  std::vector<Verdict> verdicts;
  verdicts.reserve(linksIn->size());
  bool changed = false;
  for (const Json& link : *linksIn) {
    verdicts.push_back(judge(link, rate, sources));
    changed = changed || !verdicts.back().accepted || verdicts.back().moved;
  }
  if (!changed) return solved;

  // The solve is ours: links are moved, not copied.
  Json linksOwned = std::move(solved["links"]);
  Json kept = Json::array();
  Json refusals = Json::array();
  int recentred = 0;
  bool rebuild = false;
  for (std::size_t k = 0; k < linksOwned.size(); ++k) {
    Json& link = linksOwned[k];
    const Verdict& v = verdicts[k];
    const bool tree = json_read::isTrue(link, "tree");
    if (!v.accepted) {
      refusals.push_back(rejection(link, v.reason, v.maxResidualMs, rate));
      rebuild = rebuild || tree;
    } else if (v.moved) {
      kept.push_back(movedCopy(link, v));
      ++recentred;
      rebuild = rebuild || tree;
    } else {
      kept.push_back(std::move(link));
    }
  }

  Rejoined rejoined;
  if (!rebuild) {
    rejoined.accepted = std::move(kept);
  } else {
    rejoined = rejoin(kept, order, refusals, rate);
  }
  Json& accepted = rejoined.accepted;

  std::set<std::string> acceptedPairs;
  int periodicJoins = 0;
  for (const Json& l : accepted) {
    acceptedPairs.insert(pairKey(idText(l["i"]), idText(l["j"])));
    if (json_read::isTrue(l, "tree") && json_read::isTrue(l, "periodic")) ++periodicJoins;
  }
  Json ambiguous = Json::object();
  if (const Json* a = json_read::find(solved, "ambiguousSources"); a && a->is_object()) ambiguous = *a;
  for (const Json& r : refusals) {
    if (!r["i"].get<std::string>().empty()) ambiguous[r["i"].get<std::string>()] = true;
    if (!r["j"].get<std::string>().empty()) ambiguous[r["j"].get<std::string>()] = true;
  }
  const int refused = static_cast<int>(refusals.size());

  Json out = std::move(solved);
  const std::size_t acceptedCount = accepted.size();
  out["links"] = std::move(accepted);
  out["ambiguousSources"] = ambiguous;
  out["semanticRejections"] = json_read::appended(out, "semanticRejections", refusals);
  out["ambiguousLinks"] = json_read::appended(out, "ambiguousLinks", refusals);
  out["ambiguousPairs"] = json_read::countOf(out, "ambiguousPairs") + refused;
  out["precisionRejectedLinks"] = refusals;
  out["precisionThresholdMs"] = rate.halfFrameMs();
  out["precisionGate"] = Json{{"fps", rate.valid ? Json(fps) : Json(nullptr)},
                              {"halfFrameMs", rate.halfFrameMs()},
                              {"acceptedLinks", acceptedCount},
                              {"rejectedLinks", refused},
                              {"recentredLinks", recentred}};
  out["rejectedEdges"] = json_read::countOf(out, "rejectedEdges") + refused;
  out["periodicJoins"] = periodicJoins;
  out["drift"] = keptPairs(out, "drift", acceptedPairs);
  out["clockEdges"] = keptPairs(out, "clockEdges", acceptedPairs);
  if (rebuild) {
    out["groups"] = rejoined.groups;
    out["offsets"] = rejoined.offsets;
    out["component"] = rejoined.component;
    out["nComponents"] = rejoined.groups.size();
  }
  return out;
}

}  // namespace

// The gate edits the solve's written record: what it adds besides the typed
// fields (refusals, counters) is kept in its keys' places.
Solve constrainSemanticPrecision(Solve solved, double fps) { return solveFromJson(gated(toJson(solved), fps)); }

}  // namespace corvanite::plan
