/*
 * Judges every link of a solve before changing any, then moves the accepted ones that need it and
 * turns the others into refusals. If a tree link was moved or refused, `rejoin` builds the groups
 * and offsets again from the kept links and may refuse more of them. The solve is finally
 * rewritten with the surviving links, the refusals, the ambiguous sources and a summary. Sources
 * are handled as indexes into one fixed order, shared by the joining and the group writing.
 */
#include "engine/core/plan-semantic-gate.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/base/sequence-rate.h"
#include "engine/core/plan-gate-refusals.h"
#include "engine/core/solve.h"

namespace corvanite::plan {
namespace {

// The judgement of one link. `shiftSec` counts only when `moved` is set, `reason` and
// `maxResidualMs` only when `accepted` is not.
struct Verdict {
  bool accepted = false;
  bool moved = false;
  bool videoDriftLine = false;
  double shiftSec = 0;
  std::string reason;
  double maxResidualMs = kNaN;  // NaN: written as null
};

// `excessSec` is the largest distance of a residual from the constant `shiftSec`, not from the
// sloped line, so drift counts towards it.
struct Line {
  bool ok = false;
  double shiftSec = 0;
  double excessSec = 0;
};

// Least-squares line through the witnesses' residuals against their centres;
// its value at the mean centre is the best constant placement.
Line fitLine(const std::vector<SemanticWitness>& witnesses) {
  Line line;
  double st = 0, sr = 0, stt = 0, str = 0;
  // Room for exactly three witnesses; `judge` checks the count before it calls.
  double t[3], r[3];
  for (int k = 0; k < 3; ++k) {
    const SemanticWitness& w = witnesses[k];
    t[k] = w.startSec + w.durationSec / 2;
    r[k] = w.residualSec;
    if (!std::isfinite(t[k]) || !std::isfinite(r[k])) return line;
    st += t[k];
    sr += r[k];
    stt += t[k] * t[k];
    str += t[k] * r[k];
  }
  const double denom = 3 * stt - st * st;
  // Zero when all three centres coincide, which leaves the slope undefined.
  if (denom == 0 || !std::isfinite(denom)) return line;
  const double b = (3 * str - st * sr) / denom;
  const double a = (sr - b * st) / 3;
  // This works out as the mean residual whatever the slope. Residuals of 10, 20 and 30 ms give a
  // shift of 20 ms and an excess of 10 ms.
  const double shift = a + b * (st / 3);
  double excess = 0;
  for (double rk : r) excess = std::max(excess, std::fabs(rk - shift));
  if (!std::isfinite(b) || !std::isfinite(a) || !std::isfinite(shift) || !std::isfinite(excess)) return line;
  line.ok = true;
  line.shiftSec = shift;
  line.excessSec = excess;
  return line;
}

bool touchesCamera(const SolveLink& link) { return link.iKind == "video" || link.jKind == "video"; }

// Goes from the hard refusals to the weaker acceptances: unusable evidence first, then the link as
// it stands, then the link moved onto its line. The first outcome that fits is returned.
Verdict judge(const SolveLink& link, const SequenceRate& rate, const std::set<std::string>& sources) {
  Verdict v;
  // Tested before the evidence, so such a link keeps this reason even when it has no witnesses.
  if (link.precisionRefusal) {
    v.reason = "FINE_TIMING_INCONCLUSIVE";
    return v;
  }
  auto invalid = [&]() {
    v.reason = "SEMANTIC_EVIDENCE_INVALID";
    return v;
  };
  if (!rate.valid) return invalid();
  const std::string &i = link.i, &j = link.j;
  if (i.empty() || j.empty() || i == j || !sources.count(i) || !sources.count(j)) return invalid();
  if (!link.witnesses || link.witnesses->size() != 3) return invalid();
  if (!link.evidence) return invalid();
  std::set<std::string> seen;
  double excess = 0;
  for (const SemanticWitness& w : *link.witnesses) {
    const std::string& pos = w.position;
    if (pos != "start" && pos != "middle" && pos != "end") return invalid();
    // Three witnesses with no position repeated mean that start, middle and end each occur once.
    if (!seen.insert(pos).second) return invalid();
    if (!std::isfinite(w.residualSec)) return invalid();
    excess = std::max(excess, std::fabs(w.residualSec));
  }
  const SemanticEvidence& ev = *link.evidence;
  if (!std::isfinite(ev.fitResidualSec) || !std::isfinite(ev.centerResidualSec) || !std::isfinite(ev.driftPpm))
    return invalid();
  // The fitted and centre residuals count like a witness. At 25 fps half a frame is 20 ms, so
  // residuals of 15, 18 and 12 ms pass unmoved, while a single one of 25 ms sends the link on to
  // the line fit.
  excess = std::max({excess, std::fabs(ev.fitResidualSec), std::fabs(ev.centerResidualSec)});
  if (rate.withinHalfFrameSec(excess)) {
    v.accepted = true;
    return v;
  }
  const Line line = fitLine(*link.witnesses);
  if (line.ok) {
    // The moved lag still has to be rounded to a whole frame, and that distance is added to the
    // spread. At 25 fps a lag of 10.012 s is 250.3 frames, 12 ms off the grid, which leaves about
    // 8 ms for the excess.
    const double frames = (link.lagSec + line.shiftSec) * rate.fps;
    const double roundingSec = std::fabs(frames - std::round(frames)) / rate.fps;
    if (std::isfinite(roundingSec) && rate.withinHalfFrameSec(line.excessSec + roundingSec)) {
      v.accepted = v.moved = true;
      v.shiftSec = line.shiftSec;
      return v;
    }
    // With a camera at either end the rounding distance is not counted: 12 ms of rounding and 15
    // ms of excess fail the test above but pass here.
    if (touchesCamera(link) && rate.withinHalfFrameSec(line.excessSec)) {
      v.accepted = v.moved = v.videoDriftLine = true;
      v.shiftSec = line.shiftSec;
      return v;
    }
  }
  v.reason = "POST_WRITE_RESIDUAL_EXCEEDS_HALF_FRAME";
  // The smaller of the two errors is reported, the one before or the one after a move, turned from
  // seconds into milliseconds.
  v.maxResidualMs = (line.ok ? std::min(excess, line.excessSec) : excess) * 1000;
  return v;
}

// The link moved onto its witnesses' line: the lag and every residual shift
// together, the first lag kept.
void moveOntoLine(SolveLink& link, const Verdict& v) {
  // Needs witnesses and evidence, which `judge` has proved for any moved link. A shift of 20 ms
  // adds 20 ms to the lag and turns a residual of 25 ms into 5 ms. The fitted residual and the
  // drift are left as they are.
  const double lag = link.lagSec;
  link.lagSec = lag + v.shiftSec;
  link.recentreSec = v.shiftSec;
  // A coarse lag recorded earlier is not overwritten.
  if (std::isnan(link.coarseLagSec)) link.coarseLagSec = lag;
  if (v.videoDriftLine) link.videoDriftLine = true;
  for (SemanticWitness& w : *link.witnesses) {
    w.residualSec -= v.shiftSec;
    w.waveformLagSec -= v.shiftSec;  // NaN (not a number) stays as written
  }
  link.evidence->centerResidualSec -= v.shiftSec;
}

// For a link that was moved and then refused by `rejoin`, the lag written here is the moved one.
LinkRefusal rejection(const SolveLink& link, const std::string& reason, double maxResidualMs,
                      const SequenceRate& rate) {
  LinkRefusal r;
  r.i = link.i;
  r.j = link.j;
  r.lagSec = link.lagSec;
  // A confidence that is not finite is written as 0, while an unknown residual stays NaN.
  r.confidence = std::isfinite(link.confidence) ? link.confidence : 0.0;
  r.reason = reason;
  r.maxResidualMs = std::isfinite(maxResidualMs) ? maxResidualMs : kNaN;
  r.thresholdMs = rate.halfFrameMs();
  if (reason == "FINE_TIMING_INCONCLUSIVE") r.precisionDetail = link.precisionRefusal;
  return r;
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
  std::vector<SolveLink> accepted;
  std::vector<IdGroup> groups;
  NumberById offsets, component;
};

// Groups of the joined sets, largest first, then by the first member's place;
// members in source order, offsets from the group's earliest member.
void writeGroups(const std::vector<std::vector<int>>& members, const std::vector<double>& pos,
                 const std::vector<std::string>& order, Rejoined& out) {
  const size_t n = order.size();
  std::vector<std::vector<int>> sets;
  for (size_t k = 0; k < n; ++k) {
    // An empty set was merged into another one. A source that no link joined still has its own set
    // and becomes a group of one.
    if (members[k].empty()) continue;
    std::vector<int> g = members[k];
    // Joining appends members in link order, so they are put back in source order; `front` is then
    // the first member's place, as the sort below needs.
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
    // Positions mean something only within a set and may be negative: -3, 0 and 2 become the
    // offsets 0, 3 and 5.
    double lo = pos[sets[g].front()];
    for (int m : sets[g]) lo = std::min(lo, pos[m]);
    std::vector<std::string> ids;
    for (int m : sets[g]) {
      ids.push_back(order[m]);
      off[m] = pos[m] - lo;
      comp[m] = static_cast<int>(g);
    }
    out.groups.emplace_back(std::move(ids));
  }
  for (size_t k = 0; k < n; ++k) {
    out.offsets[order[k]] = off[k];
    out.component[order[k]] = comp[k];
  }
  out.offsets.writeOrder = out.component.writeOrder = order;
}

// A link between two sets joins them (a tree link); a link inside one must
// close its cycle within half a frame, else it joins the refusals.
Rejoined rejoin(std::vector<SolveLink>& kept, const std::vector<std::string>& order,
                std::vector<LinkRefusal>& refusals, const SequenceRate& rate) {
  // Both ends of each kept link are in here, since `judge` refuses links to other sources; the
  // lookups below therefore never add an entry.
  std::map<std::string, int> index;
  for (size_t k = 0; k < order.size(); ++k) index[order[k]] = static_cast<int>(k);
  const size_t n = order.size();
  std::vector<int> setOf(n);
  std::vector<std::vector<int>> members(n);
  // Each source starts as its own set at position 0; positions become comparable once two sets are
  // joined.
  std::vector<double> pos(n, 0);
  for (size_t k = 0; k < n; ++k) {
    setOf[k] = static_cast<int>(k);
    members[k] = {static_cast<int>(k)};
  }
  // Pointers into `kept`, which must not grow or shrink while they are in use.
  std::vector<SolveLink*> ordered;
  for (SolveLink& l : kept)
    if (l.tree) ordered.push_back(&l);
  for (SolveLink& l : kept)
    if (!l.tree) ordered.push_back(&l);
  Rejoined out;
  for (SolveLink* lp : ordered) {
    SolveLink& l = *lp;
    const double lag = l.lagSec;
    if (!std::isfinite(lag)) {
      refusals.push_back(rejection(l, "SEMANTIC_EVIDENCE_INVALID", kNaN, rate));
      continue;
    }
    const int a = index[l.i], b = index[l.j];
    if (setOf[a] == setOf[b]) {
      // The lag the positions imply against the lag the link measured. With b at 10 s, c at 15 s
      // and a link of 4.99 s the error is 10 ms, which passes at 25 fps.
      const double errMs = std::fabs((pos[b] - pos[a]) - lag) * 1000;
      // Written as a negation so that a NaN error is refused as well.
      if (!(errMs <= rate.halfFrameMs() + kHalfFrameMarginSec * 1000)) {
        refusals.push_back(rejection(l, "POST_WRITE_CYCLE_EXCEEDS_HALF_FRAME", errMs, rate));
        continue;
      }
      // The two ends were already joined, so a former tree link is no longer part of the forest.
      l.tree = false;
      out.accepted.push_back(std::move(l));
    } else {
      // Moves the whole set of b so that b lies `lag` after a. With a at 2, b at 5 and a lag of 4
      // the move is 1, and b lands at 6 with its distances to its own set unchanged.
      const double move = pos[a] + lag - pos[b];
      const int from = setOf[b], to = setOf[a];
      for (int m : members[from]) {
        pos[m] += move;
        setOf[m] = to;
        members[to].push_back(m);
      }
      members[from].clear();
      // A link that was not in the tree can take over here when the tree link between its sets was
      // refused.
      l.tree = true;
      out.accepted.push_back(std::move(l));
    }
  }
  writeGroups(members, pos, order, out);
  return out;
}

}  // namespace

Solve constrainSemanticPrecision(Solve solved, double fps) {
  if (!solved.groups || !solved.links) return solved;
  const std::vector<std::string> order = groupedSources(*solved.groups);
  if (order.empty()) return solved;
  const std::set<std::string> sources(order.begin(), order.end());

  const SequenceRate rate = sequenceRate(fps);
  // All verdicts are taken first, so a solve with nothing to change can be returned below with its
  // links still in place.
  std::vector<Verdict> verdicts;
  verdicts.reserve(solved.links->size());
  bool changed = false;
  for (const SolveLink& link : *solved.links) {
    verdicts.push_back(judge(link, rate, sources));
    changed = changed || !verdicts.back().accepted || verdicts.back().moved;
  }
  if (!changed) return solved;

  // The solve is ours: links are moved, not copied.
  std::vector<SolveLink> links = std::move(*solved.links);
  std::vector<SolveLink> kept;
  std::vector<LinkRefusal> refusals;
  int recentred = 0;
  // Groups and offsets follow from the tree links alone, so refusing or moving another link does
  // not require them to be built again.
  bool rebuild = false;
  for (std::size_t k = 0; k < links.size(); ++k) {
    SolveLink& link = links[k];
    const Verdict& v = verdicts[k];
    if (!v.accepted) {
      refusals.push_back(rejection(link, v.reason, v.maxResidualMs, rate));
      rebuild = rebuild || link.tree;
    } else if (v.moved) {
      // The flag must be read before the link is moved into `kept`.
      rebuild = rebuild || link.tree;
      moveOntoLine(link, v);
      kept.push_back(std::move(link));
      ++recentred;
    } else {
      kept.push_back(std::move(link));
    }
  }

  Rejoined rejoined;
  if (!rebuild) {
    rejoined.accepted = std::move(kept);
  } else {
    // Adds its own refusals to the list, so everything that counts refusals comes after it.
    rejoined = rejoin(kept, order, refusals, rate);
  }
  std::vector<SolveLink>& accepted = rejoined.accepted;

  std::set<std::string> acceptedPairs;
  int periodicJoins = 0;
  for (const SolveLink& l : accepted) {
    acceptedPairs.insert(pairKey(l.i, l.j));
    // Counted after the rebuild, because `rejoin` can change which links are tree links.
    if (l.tree && l.periodic) ++periodicJoins;
  }
  // Sources already marked ambiguous stay so; both ends of each refused link join them.
  if (!solved.ambiguousSources) solved.ambiguousSources.emplace();
  for (const LinkRefusal& r : refusals) {
    if (!r.i.empty()) solved.ambiguousSources->insert(r.i);
    if (!r.j.empty()) solved.ambiguousSources->insert(r.j);
  }
  const int refused = static_cast<int>(refusals.size());

  // Taken before the links are moved into the solve, which leaves `accepted` without a dependable
  // size.
  const std::size_t acceptedCount = accepted.size();
  solved.links = std::move(accepted);
  recordRefusals(solved, refusals);
  solved.precisionRejectedLinks = refusals;
  solved.precisionThresholdMs = rate.halfFrameMs();
  PrecisionGateSummary summary;
  summary.fps = rate.valid ? fps : kNaN;
  summary.halfFrameMs = rate.halfFrameMs();
  summary.acceptedLinks = static_cast<double>(acceptedCount);
  summary.rejectedLinks = refused;
  summary.recentredLinks = recentred;
  solved.precisionGate = summary;
  solved.periodicJoins = periodicJoins;
  keepEvidenceOfPairs(solved, acceptedPairs, true);
  // Without a rebuild `rejoined` has no groups or offsets, and copying them would wipe the solve's
  // own.
  if (rebuild) {
    solved.nComponents = static_cast<double>(rejoined.groups.size());
    solved.groups = std::move(rejoined.groups);
    solved.offsets = std::move(rejoined.offsets);
    solved.component = std::move(rejoined.component);
  }
  return solved;
}

}  // namespace corvanite::plan
