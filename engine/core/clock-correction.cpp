#include "engine/core/clock-correction.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <map>
#include <set>
#include <unordered_map>
#include <cstdio>
#include <utility>

#include "engine/base/json-read.h"
#include "engine/core/drift-policy.h"

namespace corvanite::clock_correction {
namespace {

constexpr double kEdgeResidualFloorMs = 0.1;
constexpr double kFittedSigmaFloorPpm = 0.1;

const Json* fieldOf(const Json& record, const char* key) {
  if (!record.is_object()) return nullptr;
  auto it = record.find(key);
  return it == record.end() ? nullptr : &*it;
}

double number(const Json& record, const char* key) {
  const Json* v = fieldOf(record, key);
  return v && v->is_number() ? v->get<double>() : NAN;
}

std::string pairText(std::string a, std::string b) {
  if (b < a) std::swap(a, b);
  return a + "|" + b;
}

ClockPlan refuse(std::string code, std::string detail) {
  ClockPlan p;
  p.block = true;
  p.code = std::move(code);
  p.detail = std::move(detail);
  p.mode = "refuse";
  return p;
}

struct Source {
  std::string id;
  bool video = false;
  double durationSec = 0;
};

struct Edge {
  int i = 0, j = 0;
  double ppm = 0;
  double sigmaPpm = 0;  // how far the edge's own line may be off its true rate
};

struct Witness {
  int i = 0, j = 0;
  std::string pair;
};

struct Score {
  int candidate = 0;
  bool unsafe = false;
  int unowned = 0;
  std::string firstUnowned;
  int corrections = 0;
  double correctionTotalMs = 0;
  int warnings = 0;
  double warningTotalMs = 0;
};

// Safe first, then fewer unowned witnesses, fewer and smaller corrections,
// fewer and smaller warnings; earlier source order wins what is left.
bool better(const Score& a, const Score& b) {
  if (a.unsafe != b.unsafe) return !a.unsafe;
  if (a.unowned != b.unowned) return a.unowned < b.unowned;
  if (a.corrections != b.corrections) return a.corrections < b.corrections;
  if (std::fabs(a.correctionTotalMs - b.correctionTotalMs) > kMarginMs)
    return a.correctionTotalMs < b.correctionTotalMs;
  if (a.warnings != b.warnings) return a.warnings < b.warnings;
  if (std::fabs(a.warningTotalMs - b.warningTotalMs) > kMarginMs)
    return a.warningTotalMs < b.warningTotalMs;
  return false;
}


// A clean line over its overlap: the rate is known to about its fit residual
// (never taken below a tenth of a millisecond) over the overlap's length.
double edgeSigmaPpm(double fitResidualMs, double overlapSec) {
  return std::max(kEdgeResidualFloorMs, fitResidualMs) / overlapSec * 1000;
}

// The inverse of m, by one elimination with partial pivoting carried over
// every column of the identity at once; m is used up. Nothing when singular.
std::optional<std::vector<std::vector<double>>> inverseOf(std::vector<std::vector<double>>& m) {
  const std::size_t n = m.size();
  std::vector<std::vector<double>> inv(n, std::vector<double>(n, 0));
  for (std::size_t c = 0; c < n; ++c) inv[c][c] = 1;
  for (std::size_t c = 0; c < n; ++c) {
    std::size_t pivot = c;
    for (std::size_t r = c + 1; r < n; ++r) {
      if (std::fabs(m[r][c]) > std::fabs(m[pivot][c])) pivot = r;
    }
    if (!(std::fabs(m[pivot][c]) > 0)) return std::nullopt;
    std::swap(m[c], m[pivot]);
    std::swap(inv[c], inv[pivot]);
    for (std::size_t r = 0; r < n; ++r) {
      if (r == c) continue;
      const double f = m[r][c] / m[c][c];
      if (f == 0) continue;
      for (std::size_t k = c; k < n; ++k) m[r][k] -= f * m[c][k];
      for (std::size_t k = 0; k < n; ++k) inv[r][k] -= f * inv[c][k];
    }
  }
  for (std::size_t c = 0; c < n; ++c) {
    for (std::size_t k = 0; k < n; ++k) inv[c][k] /= m[c][c];
  }
  return inv;
}

// Rates of a component's members (in `members` order, the first at 0) by
// weighted least squares over all its edges: each edge reads rate(i) -
// rate(j) = ppm, weighted by the inverse square of its own uncertainty, so a
// long clean line outweighs a short one and no edge is judged by the order it
// was reached in. An edge then disagrees when what the other edges say of its
// pair (its deleted residual: residual / (1 - leverage)) is off its own
// reading by more than the consistency bound or three of the pair's combined
// uncertainties; an edge no cycle holds (leverage 1) cannot disagree. The
// worst disagreement refuses, naming the end rated later from the first
// member (later edges on a tie: the earlier ones rated the rest).
std::optional<ClockPlan> fitComponentRates(const std::vector<int>& members, const std::vector<Edge>& edges,
                                           const std::vector<Source>& sources, std::vector<double>& rate) {
  const std::size_t m = members.size();
  std::unordered_map<int, std::size_t> slot;
  for (std::size_t k = 0; k < m; ++k) slot[members[k]] = k;
  std::vector<const Edge*> own;
  for (const Edge& e : edges) {
    if (slot.count(e.i) && slot.count(e.j)) own.push_back(&e);
  }
  rate.assign(m, 0);
  if (m < 2) return std::nullopt;
  // Breadth first from the first member: the order names a disagreement, and
  // the rates walked along the first edges reached are where the fit starts
  // (on a tree the fit is that walk, exactly).
  std::vector<int> order(m, -1);
  std::deque<std::size_t> queue = {0};
  order[0] = 0;
  int next = 1;
  while (!queue.empty()) {
    const std::size_t u = queue.front();
    queue.pop_front();
    for (const Edge* e : own) {
      const std::size_t a = slot.at(e->i), b = slot.at(e->j);
      const std::size_t v = a == u ? b : b == u ? a : m;
      if (v < m && order[v] < 0) {
        order[v] = next++;
        rate[v] = v == b ? rate[u] - e->ppm : rate[u] + e->ppm;
        queue.push_back(v);
      }
    }
  }
  // Unknowns: the change of every member but the first (held at 0).
  const std::size_t p = m - 1;
  auto column = [&](int source) { return static_cast<std::ptrdiff_t>(slot.at(source)) - 1; };
  std::vector<std::vector<double>> normal(p, std::vector<double>(p, 0));
  std::vector<double> rhs(p, 0);
  for (const Edge* e : own) {
    const double w = 1 / (e->sigmaPpm * e->sigmaPpm);
    const std::ptrdiff_t a = column(e->i), b = column(e->j);
    const double off = e->ppm - (rate[slot.at(e->i)] - rate[slot.at(e->j)]);
    if (a >= 0) {
      normal[a][a] += w;
      rhs[a] += w * off;
    }
    if (b >= 0) {
      normal[b][b] += w;
      rhs[b] -= w * off;
    }
    if (a >= 0 && b >= 0) {
      normal[a][b] -= w;
      normal[b][a] -= w;
    }
  }
  // The inverse of the normal matrix, for the leverages.
  const auto inverted = inverseOf(normal);
  if (!inverted) return refuse("CLOCK_REFERENCE_MISSING", sources[members[1]].id);
  const std::vector<std::vector<double>>& inverse = *inverted;
  std::vector<double> change(p, 0);
  for (std::size_t r = 0; r < p; ++r) {
    for (std::size_t c = 0; c < p; ++c) change[r] += inverse[r][c] * rhs[c];
  }
  for (std::size_t r = 0; r < p; ++r) rate[r + 1] += change[r];

  double worst = 1;
  int named = -1;
  for (const Edge* e : own) {
    const std::ptrdiff_t a = column(e->i), b = column(e->j);
    auto inv = [&](std::ptrdiff_t r, std::ptrdiff_t c) { return r >= 0 && c >= 0 ? inverse[r][c] : 0.0; };
    const double variance = inv(a, a) + inv(b, b) - 2 * inv(a, b);  // of the fitted rate(i) - rate(j)
    const double w = 1 / (e->sigmaPpm * e->sigmaPpm);
    const double leverage = w * variance;
    if (leverage > 1 - 1e-9) continue;
    const double residual = e->ppm - (rate[slot.at(e->i)] - rate[slot.at(e->j)]);
    const double deleted = residual / (1 - leverage);
    const double bound = std::max(kConsistencyPpm, 3 * e->sigmaPpm / std::sqrt(1 - leverage));
    const double ratio = std::fabs(deleted) / bound;
    if (ratio > 1 && ratio >= worst * (1 - 1e-9)) {
      worst = ratio;
      named = order[slot.at(e->i)] > order[slot.at(e->j)] ? e->i : e->j;
    }
  }
  if (named >= 0) return refuse(sources[named].video ? "VIDEO_CLOCK_CONFLICT" : "CLOCK_MODEL_CONFLICT", sources[named].id);
  return std::nullopt;
}
}  // namespace

Json toJson(const CorrectionDirective& d) {
  Json out = Json::object();
  out["sourceId"] = d.sourceId;
  if (d.framePhaseForm) {
    out["tempo"] = d.tempo;
    out["ppm"] = d.ppm;
    out["phaseDelaySec"] = d.phaseDelaySec;
    out["originalDurationSec"] = d.originalDurationSec;
    out["expectedDurationSec"] = d.expectedDurationSec;
    json_read::putKeys(out, d.extra);
    return out;
  }
  out["ppm"] = d.ppm;
  out["tempo"] = d.tempo;
  if (d.phaseDelaySec != 0) out["phaseDelaySec"] = d.phaseDelaySec;
  out["originalDurationSec"] = d.originalDurationSec;
  out["expectedDurationSec"] = d.expectedDurationSec;
  out["endShiftMs"] = d.endShiftMs;
  if (d.standardErrorPpm) out["standardErrorPpm"] = *d.standardErrorPpm;
  json_read::putKeys(out, d.extra);
  return out;
}

CorrectionDirective readDirective(const Json& record) {
  CorrectionDirective d;
  d.sourceId = json_read::idOf(record, "sourceId");
  d.tempo = number(record, "tempo");
  d.ppm = json_read::find(record, "ppm") ? number(record, "ppm") : (d.tempo - 1) * 1e6;
  d.phaseDelaySec = json_read::find(record, "phaseDelaySec") ? number(record, "phaseDelaySec") : 0;
  d.originalDurationSec = number(record, "originalDurationSec");
  d.expectedDurationSec = number(record, "expectedDurationSec");
  d.endShiftMs = json_read::numberOr(record, "endShiftMs", 0);
  d.standardErrorPpm = json_read::number(record, "standardErrorPpm");
  d.framePhaseForm = json_read::textOr(record, "reason") == kFramePhaseReason;
  d.extra = json_read::otherKeys(record, {"sourceId", "ppm", "tempo", "phaseDelaySec", "originalDurationSec",
                                          "expectedDurationSec", "endShiftMs", "standardErrorPpm"});
  return d;
}

audio_correction::TempoOrder orderOf(const CorrectionDirective& d) {
  return {d.sourceId, d.tempo, d.phaseDelaySec, d.expectedDurationSec};
}

Json toJson(const VideoWarning& w) {
  Json out = Json::object();
  out["sourceId"] = w.sourceId;
  out["referenceId"] = w.referenceId;
  out["ppm"] = w.ppm;
  out["endShiftMs"] = w.endShiftMs;
  return out;
}

VideoWarning readVideoWarning(const Json& record) {
  VideoWarning w;
  w.sourceId = json_read::textOr(record, "sourceId");
  w.referenceId = json_read::textOr(record, "referenceId");
  w.ppm = json_read::numberOr(record, "ppm", 0);
  w.endShiftMs = json_read::numberOr(record, "endShiftMs", 0);
  return w;
}

Json toJson(const std::vector<CorrectionDirective>& directives) {
  return json_read::writeList(directives, [](const CorrectionDirective& d) { return toJson(d); });
}

Json toJson(const std::vector<VideoWarning>& warnings) {
  return json_read::writeList(warnings, [](const VideoWarning& w) { return toJson(w); });
}

Json toJson(const ClockPlan& p) {
  Json out = Json::object();
  out["block"] = p.block;
  out["code"] = p.code ? Json(*p.code) : Json(nullptr);
  if (p.mode == "refuse") {
    out["detail"] = p.detail;
    out["mode"] = p.mode;
    out["corrections"] = Json::array();
    return out;
  }
  out["mode"] = p.mode;
  out["corrections"] = toJson(p.corrections);
  if (p.mode != "none") out["videoWarnings"] = toJson(p.videoWarnings);
  out["thresholdMs"] = p.thresholdMs;
  if (p.mode != "none") out["consistencyPpm"] = kConsistencyPpm;
  return out;
}

ClockPlan plan(const std::vector<ClockSource>& sourceRecords, const std::vector<ClockEdge>& clockEdges,
               const std::vector<drift_policy::EvidenceWitness>& drift, double fps,
               const std::vector<recorder_clock::RecorderClock>& recorderClocks) {
  const double thresholdMs = 500.0 / drift_policy::driftFrameRate(fps);
  const double requiredAboveMs = std::max(thresholdMs, kMeasureFloorMs) + kMarginMs;
  const double shiftAboveMs = thresholdMs + kMarginMs;

  std::vector<std::pair<std::string, std::string>> required;
  for (const auto& w : drift) {
    const double ppm = w.ppm.value_or(NAN);
    const double shift = w.endShiftMs.value_or(NAN);
    if (!w.i || !w.j || !std::isfinite(ppm) || !std::isfinite(shift) || shift < 0)
      return refuse("CLOCK_EVIDENCE_INVALID", "malformed drift witness");
    if (shift > requiredAboveMs) required.emplace_back(*w.i, *w.j);
  }
  if (required.empty()) {
    ClockPlan p;
    p.thresholdMs = thresholdMs;
    return p;
  }

  if (sourceRecords.empty()) return refuse("CLOCK_EVIDENCE_INVALID", "missing sources or clock graph");
  std::vector<Source> sources;
  std::unordered_map<std::string, int> indexOf;
  for (const auto& s : sourceRecords) {
    const double duration = s.durationSec;
    if (s.id.empty() || indexOf.count(s.id) || (s.kind != "video" && s.kind != "audio") || !std::isfinite(duration) ||
        duration <= 0)
      return refuse("CLOCK_EVIDENCE_INVALID", "malformed source");
    indexOf[s.id] = static_cast<int>(sources.size());
    sources.push_back({s.id, s.kind == "video", duration});
  }
  const int n = static_cast<int>(sources.size());

  std::vector<Edge> edges;
  std::set<std::pair<int, int>> edgePairs;
  for (const auto& e : clockEdges) {
    const double ppm = e.ppm.value_or(NAN);
    const double shift = e.endShiftMs.value_or(NAN);
    const double fit = e.fitResidualMs.value_or(NAN);
    const double overlap = e.overlapSec.value_or(NAN);
    if (!e.i || !e.j || *e.i == *e.j || !indexOf.count(*e.i) || !indexOf.count(*e.j) || !std::isfinite(ppm) ||
        !std::isfinite(shift) || shift < 0 || !std::isfinite(fit) || fit < 0 || fit >= kMaxFitResidualMs ||
        !std::isfinite(overlap) || overlap <= 0)
      return refuse("CLOCK_EVIDENCE_INVALID", "malformed or nonlinear clock edge");
    edges.push_back({indexOf[*e.i], indexOf[*e.j], ppm, edgeSigmaPpm(fit, overlap)});
  }
  // The fit's rates, and an edge from each rated recorder to its camera so
  // the recorder belongs to that camera's group.
  std::vector<std::optional<double>> fitted(n), fittedError(n);
  for (const auto& c : recorderClocks) {
    const double ppm = c.ppm;
    if (!indexOf.count(c.sourceId) || !indexOf.count(c.cameraId) || !std::isfinite(ppm)) continue;
    const int r = indexOf[c.sourceId], v = indexOf[c.cameraId];
    if (sources[r].video || !sources[v].video) continue;
    if (std::fabs(ppm) > kMaxRatePpm) {
      // The recorder and the rate it was measured at: the user has to know which device is broken.
      char rateText[32];
      std::snprintf(rateText, sizeof rateText, " %+.1f ppm", ppm);
      return refuse("CLOCK_RATE_UNSAFE", sources[r].id + rateText);
    }
    fitted[r] = ppm;
    if (std::isfinite(c.standardErrorPpm)) fittedError[r] = c.standardErrorPpm;
    const double error = std::isfinite(c.standardErrorPpm) ? c.standardErrorPpm : 0;
    edges.push_back({v, r, -ppm, std::max(kFittedSigmaFloorPpm, error)});
    edgePairs.insert({std::min(v, r), std::max(v, r)});
  }

  // Past the fitted clocks (they name a recorder with its rate), any edge of the solve.
  for (const Edge& e : edges) {
    if (std::fabs(e.ppm) > kMaxRatePpm)
      return refuse("CLOCK_RATE_UNSAFE", sources[e.i].id + "|" + sources[e.j].id);
  }
  for (const Edge& e : edges) edgePairs.insert({std::min(e.i, e.j), std::max(e.i, e.j)});
  std::vector<Witness> witnesses;
  for (const auto& [iId, jId] : required) {
    auto a = indexOf.find(iId);
    auto b = indexOf.find(jId);
    if (a == indexOf.end() || b == indexOf.end())
      return refuse("CLOCK_EVIDENCE_INVALID", "unknown drift source");
    const int i = a->second, j = b->second;
    if (!edgePairs.count({std::min(i, j), std::max(i, j)}))
      return refuse("CLOCK_EVIDENCE_INCOMPLETE", pairText(iId, jId));
    witnesses.push_back({i, j, pairText(iId, jId)});
  }

  // Adjacency in edge order; from i to j the rate changes by -ppm.
  std::vector<std::vector<std::pair<int, double>>> adjacent(n);
  for (const Edge& e : edges) {
    adjacent[e.i].push_back({e.j, -e.ppm});
    adjacent[e.j].push_back({e.i, e.ppm});
  }

  // Relevant: the witnesses' ends and everything their clock edges reach.
  std::vector<bool> relevant(n, false);
  std::deque<int> queue;
  for (const Witness& w : witnesses) {
    for (int s : {w.i, w.j}) {
      if (!relevant[s]) {
        relevant[s] = true;
        queue.push_back(s);
      }
    }
  }
  while (!queue.empty()) {
    const int u = queue.front();
    queue.pop_front();
    for (const auto& [v, change] : adjacent[u]) {
      if (!relevant[v]) {
        relevant[v] = true;
        queue.push_back(v);
      }
    }
  }

  std::vector<double> rate(n, NAN);
  std::vector<int> reference(n, -1);
  std::vector<bool> placed(n, false);
  for (int start = 0; start < n; ++start) {
    if (!relevant[start] || placed[start]) continue;
    // Component by a depth-first walk over clock edges.
    std::vector<int> members;
    std::vector<int> stack = {start};
    placed[start] = true;
    while (!stack.empty()) {
      const int u = stack.back();
      stack.pop_back();
      members.push_back(u);
      for (const auto& [v, change] : adjacent[u]) {
        if (relevant[v] && !placed[v]) {
          placed[v] = true;
          stack.push_back(v);
        }
      }
    }
    std::vector<bool> inComponent(n, false);
    for (int m : members) inComponent[m] = true;

    // Cameras as the time base when the fit rated every recorder of the group.
    std::sort(members.begin(), members.end());
    const bool anyVideo = std::any_of(members.begin(), members.end(), [&](int m) { return sources[m].video; });
    const bool allFitted =
        anyVideo && std::all_of(members.begin(), members.end(), [&](int m) { return sources[m].video || fitted[m]; });
    if (allFitted) {
      const int referenceCamera =
          *std::find_if(members.begin(), members.end(), [&](int m) { return sources[m].video; });
      for (int m : members) {
        rate[m] = sources[m].video ? 0 : *fitted[m];
        reference[m] = referenceCamera;
      }
      // A camera pair that walks apart: the later camera is the outlier.
      for (const Witness& w : witnesses) {
        if (!inComponent[w.i] || !inComponent[w.j] || !sources[w.i].video || !sources[w.j].video) continue;
        const int outlier = w.j == referenceCamera ? w.i : w.j;
        for (const Edge& e : edges) {
          if (std::min(e.i, e.j) != std::min(w.i, w.j) || std::max(e.i, e.j) != std::max(w.i, w.j)) continue;
          // clock(i) - clock(j) = ppm, the other camera at 0.
          rate[outlier] = outlier == e.j ? -e.ppm : e.ppm;
          break;
        }
      }
      continue;
    }

    // Relative rates from every clock edge of the component together.
    std::vector<double> fittedRate;
    if (auto conflict = fitComponentRates(members, edges, sources, fittedRate)) return *conflict;
    for (std::size_t k = 0; k < members.size(); ++k) rate[members[k]] = fittedRate[k];
    std::sort(members.begin(), members.end());

    std::optional<Score> best;
    for (int c : members) {
      if (!sources[c].video) continue;
      Score score;
      score.candidate = c;
      std::vector<double> shift(n, 0);
      for (int m : members) {
        const double anchored = rate[m] - rate[c];
        if (std::fabs(anchored) > kMaxRatePpm) score.unsafe = true;
        shift[m] = std::fabs(anchored) * sources[m].durationSec / 1000;
        if (shift[m] <= shiftAboveMs) continue;
        if (!sources[m].video) {
          ++score.corrections;
          score.correctionTotalMs += shift[m];
        } else if (m != c) {
          ++score.warnings;
          score.warningTotalMs += shift[m];
        }
      }
      for (const Witness& w : witnesses) {
        if (!inComponent[w.i] || !inComponent[w.j]) continue;
        auto owns = [&](int s) { return shift[s] > shiftAboveMs && (!sources[s].video || s != c); };
        if (!owns(w.i) && !owns(w.j)) {
          if (score.unowned++ == 0) score.firstUnowned = w.pair;
        }
      }
      if (!best || better(score, *best)) best = score;
    }
    if (!best) return refuse("CLOCK_REFERENCE_MISSING", "no video clock in correction component");
    if (best->unsafe) return refuse("CLOCK_RATE_UNSAFE", sources[best->candidate].id);
    if (best->unowned > 0) return refuse("CLOCK_MODEL_CONFLICT", "unowned drift " + best->firstUnowned);
    const double referenceRate = rate[best->candidate];
    for (int m : members) {
      rate[m] -= referenceRate;
      reference[m] = best->candidate;
    }
  }

  ClockPlan result;
  result.thresholdMs = thresholdMs;
  for (int s = 0; s < n; ++s) {
    if (!relevant[s] || !sources[s].video || reference[s] == s) continue;
    const double shift = std::fabs(rate[s]) * sources[s].durationSec / 1000;
    if (shift > shiftAboveMs)
      result.videoWarnings.push_back({sources[s].id, sources[reference[s]].id, rate[s], shift});
  }
  for (int s = 0; s < n; ++s) {
    if (!relevant[s] || sources[s].video) continue;
    const double shift = std::fabs(rate[s]) * sources[s].durationSec / 1000;
    if (shift <= shiftAboveMs) continue;
    const double tempo = 1 + rate[s] / 1e6;
    if (!std::isfinite(tempo) || tempo <= 0) return refuse("CLOCK_RATE_UNSAFE", sources[s].id);
    CorrectionDirective d;
    d.sourceId = sources[s].id;
    d.ppm = rate[s];
    d.tempo = tempo;
    d.originalDurationSec = sources[s].durationSec;
    d.expectedDurationSec = sources[s].durationSec / tempo;
    d.endShiftMs = shift;
    d.standardErrorPpm = fittedError[s];
    result.corrections.push_back(std::move(d));
  }
  if (result.corrections.empty() && result.videoWarnings.empty())
    return refuse("CLOCK_MODEL_CONFLICT", "multi-frame drift has no correctable or advisory owner");
  result.mode = result.corrections.empty() ? "advisory" : "correct";
  return result;
}

AdvisoryExclusion excludeAdvisoryVideoEvidence(const std::vector<ClockEdge>& clockEdges,
                                               const std::vector<drift_policy::EvidenceWitness>& drift,
                                               const std::vector<VideoWarning>& warnings) {
  std::set<std::string> warned;
  for (const auto& w : warnings) warned.insert(w.sourceId);
  auto touches = [&](const auto& entry) {
    auto warnedId = [&](const std::optional<std::string>& id) { return id && !id->empty() && warned.count(*id); };
    return warnedId(entry.i) || warnedId(entry.j);
  };
  AdvisoryExclusion out;
  for (const auto& e : clockEdges) {
    if (touches(e)) ++out.removedClockEdges;
    else out.clockEdges.push_back(e);
  }
  for (const auto& w : drift) {
    if (touches(w)) ++out.removedDrift;
    else out.drift.push_back(w);
  }
  return out;
}

}  // namespace corvanite::clock_correction
