// Final positions, drift and the published result of a solver job.
#include "engine/core/align-positions.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "engine/base/rounding.h"
#include "engine/core/align-state.h"

namespace corvanite::align {

// Spreads cycle disagreements over a group by weighted least squares, solving for corrections to
// the given positions with conjugate gradients. With sources at 0, 10 and 20 s and a redundant lag
// of 20.06 s from first to last, all at equal weight, the 60 ms is shared by three links: the
// result is 0, 10.02 and 20.04 s.
std::vector<double> refineGraphPositions(const std::vector<double>& positions,
                                         const std::vector<int>& group,
                                         const std::vector<RefineEdge>& edges) {
  const size_t n = positions.size();
  if (n < 2 || group.size() != n || edges.empty()) return positions;
  // The first source of every group is pinned: chronology can never change.
  std::vector<bool> pinned(n, false);
  {
    // Links fix only differences, so without one pinned source per group the whole group could
    // slide and the system would have no single solution. First means lowest index, not earliest
    // position.
    std::vector<int> seenGroups;
    for (size_t s = 0; s < n; ++s)
      if (std::find(seenGroups.begin(), seenGroups.end(), group[s]) == seenGroups.end()) {
        seenGroups.push_back(group[s]);
        pinned[s] = true;
      }
  }
  struct Use {
    size_t i, j;
    double w, r;
  };
  std::vector<Use> use;
  bool anyResidual = false;
  for (const auto& e : edges) {
    if (e.i < 0 || e.j < 0 || e.i == e.j || static_cast<size_t>(e.i) >= n || static_cast<size_t>(e.j) >= n)
      continue;
    const auto i = static_cast<size_t>(e.i), j = static_cast<size_t>(e.j);
    if (group[i] != group[j] || !std::isfinite(e.lagSec)) continue;
    // How far the measured lag exceeds the current distance. It is about zero for tree edges when
    // the positions were summed along those same edges, so redundant edges supply the corrections.
    const double r = e.lagSec - (positions[j] - positions[i]);
    if (!std::isfinite(r)) continue;
    // A cycle disagreement above 100 ms is diagnostic evidence, not calibration.
    if (!e.tree && std::abs(r) > 0.100001) continue;
    // Limits how far one edge can outweigh another: 250 counts as 100, 0.3 as 1, and a NaN
    // confidence as 1.
    const double w = std::isfinite(e.confidence) ? std::clamp(e.confidence, 1.0, 100.0) : 1.0;
    use.push_back(Use{i, j, w, r});
    anyResidual = anyResidual || std::abs(r) > 1e-9;
  }
  // If the edges already agree, the input comes back bit for bit, free of solver rounding.
  if (!anyResidual) return positions;

  std::vector<double> rhs(n, 0), x(n, 0);
  // An edge with a positive residual wants its far end later and its near end earlier, in
  // proportion to its weight.
  for (const auto& u : use) {
    rhs[u.i] -= u.w * u.r;
    rhs[u.j] += u.w * u.r;
  }
  // Multiplies by the system matrix edge by edge, so no n by n matrix is stored. Zeroing pinned
  // rows keeps those sources out of the solve.
  auto apply = [&](const std::vector<double>& v) {
    std::vector<double> out(n, 0);
    for (const auto& u : use) {
      const double d = u.w * (v[u.i] - v[u.j]);
      out[u.i] += d;
      out[u.j] -= d;
    }
    for (size_t s = 0; s < n; ++s)
      if (pinned[s]) out[s] = 0;
    return out;
  };
  auto dot = [&](const std::vector<double>& p, const std::vector<double>& q) {
    double sum = 0;
    for (size_t s = 0; s < n; ++s)
      if (!pinned[s]) sum += p[s] * q[s];
    return sum;
  };
  for (size_t s = 0; s < n; ++s)
    if (pinned[s]) rhs[s] = 0;
  std::vector<double> r = rhs, p = rhs;
  double rs = dot(r, r);
  // Twice the source count, held between 32 and 256: 10 sources allow 32 rounds, 100 allow 200,
  // and 500 allow 256.
  const size_t maxIter = std::min<size_t>(256, std::max<size_t>(32, 2 * n));
  for (size_t it = 0; it < maxIter && rs > 1e-20; ++it) {
    const std::vector<double> ap = apply(p);
    const double curv = dot(p, ap);
    // Stops before a division by a vanishing curvature; the negated form also catches NaN.
    if (!(curv > 1e-20)) break;
    const double alpha = rs / curv;
    for (size_t s = 0; s < n; ++s)
      if (!pinned[s]) {
        x[s] += alpha * p[s];
        r[s] -= alpha * ap[s];
      }
    const double rsNew = dot(r, r);
    const double beta = rsNew / rs;
    // The new direction uses the updated residual, so this must follow the loop above. Pinned
    // entries stay at 0 and their positions can't move.
    for (size_t s = 0; s < n; ++s) p[s] = pinned[s] ? 0 : r[s] + beta * p[s];
    rs = rsNew;
  }
  std::vector<double> out = positions;
  for (size_t s = 0; s < n; ++s)
    if (!pinned[s]) out[s] += x[s];
  return out;
}

// Measures clock drift on a known link. Windows spread over the overlap are correlated after the
// lag is taken out, and a line is fitted through the shifts that remain: its slope is the drift,
// and the largest distance from it tells how well a steady clock explains the data.
std::optional<ClockLine> measureClockLine(const sync::SyncEngine& engine, std::span<const float> a,
                                          std::span<const float> b, double rate, double lagSec,
                                          double minConfidence, double minPeakRatio) {
  using std::int64_t;
  const auto na = static_cast<int64_t>(a.size()), nb = static_cast<int64_t>(b.size());
  if (!std::isfinite(lagSec)) return std::nullopt;
  // Rounded to whole steps so that step t of a matches step t - l of b. The lost fraction is the
  // same in each window and ends up in the intercept, not the slope.
  const int64_t l = jsRoundToInt(lagSec * rate);
  // The overlap in a's steps. If a has 1000 steps, b has 800 and l is 300, it runs from 300 to
  // 1000; with l at -300 it runs from 0 to 500.
  const int64_t oStart = std::max<int64_t>(0, l);
  const int64_t oEnd = std::min<int64_t>(na, l + nb);
  const int64_t L = oEnd - oStart;
  if (static_cast<double>(L) < 20 * rate) return std::nullopt;
  const double lSec = static_cast<double>(L) / rate;
  // A fifth of the overlap, held between 5 and 60 s: 20 s of overlap gives 5 s windows, 100 s
  // gives 20 s, and 300 s or more gives 60 s.
  const double windowSec = std::min(60.0, std::max(5.0, lSec / 5));
  const int64_t w = std::min<int64_t>(L, jsRoundToInt(windowSec * rate));
  // Three windows below ten minutes, then one more for each five minutes up to seven: 600 s gives
  // 4, 900 s gives 5, and 1500 s or more gives 7.
  const int K = lSec < 600 ? 3
                           : static_cast<int>(std::min<int64_t>(
                                 7, std::max<int64_t>(3, static_cast<int64_t>(std::floor(lSec / 300)) + 2)));
  sync::CorrelateOptions o;
  o.rate = rate;
  o.guard = 0.25;
  // The known lag is already removed, so only two seconds either way are searched.
  o.minLag = -2 * rate;
  o.maxLag = 2 * rate;
  std::vector<double> ts, rs;
  for (int q = 0; q < K; ++q) {
    // Spaces the windows evenly, the first at the start of the overlap and the last ending with
    // it. K is at least 3, so the divisor can't be zero.
    const int64_t start = oStart + jsRoundToInt(static_cast<double>(L - w) * q / (K - 1));
    auto wa = a.subspan(static_cast<size_t>(start), static_cast<size_t>(w));
    auto wb = b.subspan(static_cast<size_t>(start - l), static_cast<size_t>(w));
    const sync::CorrelationResult r = engine.correlate(wa, wb, o);
    // A random peak is not a clock observation.
    if (!std::isfinite(r.lag) || !(r.confidence >= minConfidence) || !(r.peakRatio >= minPeakRatio)) continue;
    ts.push_back(static_cast<double>(start - oStart) / rate);
    rs.push_back(r.lag / rate);
  }
  const double span = static_cast<double>(L - w) / rate;
  // A slope from windows bunched together would be unreliable, so accepted ones must reach into
  // the first and last quarter. With 100 s of overlap and 20 s windows the span is 80 s: the first
  // must start by 20 s and the last at 60 s or later. When K is 3, a single failed window means no
  // line.
  if (ts.size() < 3 || ts.front() > span * 0.25 || ts.back() < span * 0.75) return std::nullopt;
  const double k = static_cast<double>(ts.size());
  double st = 0, sr = 0, stt = 0, str = 0;
  for (size_t q = 0; q < ts.size(); ++q) {
    st += ts[q];
    sr += rs[q];
    stt += ts[q] * ts[q];
    str += ts[q] * rs[q];
  }
  // The usual closed form for a straight-line fit; the denominator is zero when all the times are
  // equal.
  const double den = k * stt - st * st;
  if (den == 0) return std::nullopt;
  const double slope = (k * str - st * sr) / den;
  const double icpt = (sr - slope * st) / k;
  double worst = 0;
  for (size_t q = 0; q < ts.size(); ++q) worst = std::max(worst, std::abs(rs[q] - (icpt + slope * ts[q])));
  ClockLine line;
  line.ppm = slope * 1e6;
  // The shift built up over the whole overlap, without its sign: 10 ppm over 3600 s is 36 ms.
  line.endShiftMs = std::abs(slope) * lSec * 1000;
  line.fitResidualMs = worst * 1000;
  line.acceptedWindows = static_cast<int>(ts.size());
  line.attemptedWindows = K;
  line.overlapSec = lSec;
  // Each accepted window must lie within 50 ms of the line; finish() ignores lines that fail this.
  line.clean = worst < 0.05;
  return line;
}

// Turns the forest into the published result. The order matters: positions come first, pending
// bridges are judged against them, the surviving edges feed the refinement, and offsets and cycle
// errors are read from the refined positions.
SolveResult JobState::finish(const FinishTick& onTick) {
  finished = true;
  SolveResult out;
  const auto N = static_cast<size_t>(n);
  // Worked on as a copy, so bridges added below do not enter the job's own edges.
  std::vector<ForestEdge> acc = edges;

  // Positions and group numbers along tree edges.
  std::vector<double> pos(N, kNaN);
  std::vector<int> group(N, -1);
  int groups = 0;
  // Groups are numbered by their lowest source index. Each source gets a group here, a lone one
  // its own, so `group` can be used as an index further down.
  for (int s = 0; s < n; ++s) {
    if (group[static_cast<size_t>(s)] >= 0) continue;
    const int g = groups++;
    group[static_cast<size_t>(s)] = g;
    pos[static_cast<size_t>(s)] = 0;
    std::vector<int> stack{s};
    while (!stack.empty()) {
      const int x = stack.back();
      stack.pop_back();
      for (const auto& [y, lag] : adj[static_cast<size_t>(x)]) {
        if (group[static_cast<size_t>(y)] >= 0) continue;
        group[static_cast<size_t>(y)] = g;
        pos[static_cast<size_t>(y)] = pos[static_cast<size_t>(x)] + lag;
        stack.push_back(y);
      }
    }
  }

  // Leftover weak bridges: a witness after the fact, a caught fabrication,
  // or two honest groups.
  out.rejectedEdges = rejectedEdges;
  for (const auto& pb : pending) {
    if (pb.used) continue;
    const auto a = static_cast<size_t>(pb.edge.i), b = static_cast<size_t>(pb.edge.j);
    if (group[a] == group[b]) {
      // Other links have since joined the two groups, so the bridge can be checked. With ends at
      // 10 s and 14 s, a lag of 4.05 s becomes a redundant edge; 4.3 s counts as a rejection.
      if (std::abs(pb.edge.lagSec - (pos[b] - pos[a])) <= kMergeTolSec) {
        ForestEdge e = pb.edge;
        e.tree = false;
        acc.push_back(std::move(e));
      } else {
        ++out.rejectedEdges;
      }
    } else {
      ++out.unconfirmedBridges;
    }
  }

  std::vector<RefineEdge> refineEdges;
  for (const auto& e : acc) refineEdges.push_back(RefineEdge{e.i, e.j, e.lagSec, e.w, e.tree});
  // Only positions are refined; each edge keeps its measured lag, which is what gets published and
  // what the drift check uses.
  const std::vector<double> refined = refineGraphPositions(pos, group, refineEdges);

  // Drift on long tree edges.
  for (size_t k = 0; k < acc.size(); ++k) {
    const ForestEdge& e = acc[k];
    if (!e.tree) continue;
    if (k % 16 == 0 && onTick) onTick("drift", static_cast<int>(k), static_cast<int>(acc.size()));
    auto line = measureClockLine(*engine, onset(e.i), onset(e.j), rate, e.lagSec, set.minConfidence,
                                 set.minPeakRatio);
    if (!line || !line->clean) continue;  // a ragged line is content noise
    const std::string& ii = rows[static_cast<size_t>(e.i)].id;
    const std::string& jj = rows[static_cast<size_t>(e.j)].id;
    out.clockEdges.push_back({ii, jj, line->ppm, line->endShiftMs, line->fitResidualMs,
                              static_cast<double>(line->acceptedWindows), static_cast<double>(line->attemptedWindows),
                              line->overlapSec});
    // Each clean line is reported as a clock edge, but only a slope of at least 8 ppm in either
    // direction is listed as drift.
    if (std::abs(line->ppm) >= 8)
      out.drift.push_back({ii, jj, line->ppm, line->endShiftMs, line->fitResidualMs});
  }

  for (const auto& e : acc) {
    const auto i = static_cast<size_t>(e.i), j = static_cast<size_t>(e.j);
    if (e.tree || group[i] != group[j]) continue;
    // Covers edges that the refinement left out for disagreeing by more than 100 ms, so a large
    // contradiction still shows in the result.
    out.worstCycleErrSec = std::max(out.worstCycleErrSec, std::abs((refined[j] - refined[i]) - e.lagSec));
  }

  // Offsets count from the earliest source in each group: refined positions 0, -3 and 4 s are
  // published as 3, 0 and 7 s.
  std::vector<double> minPos(static_cast<size_t>(groups), INFINITY);
  for (size_t s = 0; s < N; ++s)
    minPos[static_cast<size_t>(group[s])] = std::min(minPos[static_cast<size_t>(group[s])], refined[s]);
  std::vector<std::vector<std::string>> members(static_cast<size_t>(groups));
  for (size_t s = 0; s < N; ++s) {
    out.ids.push_back(rows[s].id);
    out.offsets.push_back(refined[s] - minPos[static_cast<size_t>(group[s])]);
    out.component.push_back(group[s]);
    members[static_cast<size_t>(group[s])].push_back(rows[s].id);
  }
  // Largest first; equal sizes keep group-number order.
  std::stable_sort(members.begin(), members.end(),
                   [](const auto& x, const auto& y) { return x.size() > y.size(); });
  // Sorting reorders this list but not the numbers in `component`, so a component number is not an
  // index into `groups`.
  out.groups = std::move(members);
  out.nComponents = groups;

  for (const auto& e : acc) {
    Edge l;
    const AlignSource& si = rows[static_cast<size_t>(e.i)];
    const AlignSource& sj = rows[static_cast<size_t>(e.j)];
    l.i = si.id;
    l.j = sj.id;
    // Any kind other than "video" is published as "audio".
    l.iKind = si.kind == "video" ? "video" : "audio";
    l.jKind = sj.kind == "video" ? "video" : "audio";
    l.lagSec = e.lagSec;
    l.confidence = e.w;
    l.peakRatio = e.peakRatio;
    l.tree = e.tree;
    // A pair settled on timbre no longer counts as periodic, so `periodicJoins` counts the tree
    // links that rest on a repeating pattern alone.
    l.periodic = periodic(e.i, e.j) && !e.spectrallyResolved;
    l.spectrallyResolved = e.spectrallyResolved;
    l.evidenceType = e.evidenceType;
    l.comparisonWindow = e.comparisonWindow;
    l.witnesses = e.witnesses;
    l.evidence = e.evidence;
    if (l.tree && l.periodic) ++out.periodicJoins;
    out.links.push_back(std::move(l));
  }
  out.edges = static_cast<int>(acc.size());
  out.correlations = correlations;
  out.preverifiedLinkCount = preverifiedLinkCount;
  out.preverifiedSourceCount = preverifiedSourceCount;
  out.rescuedSources = rescuedSources;
  out.rescueCandidatePairs = rescueCandidatePairs;
  for (int s = 0; s < n; ++s) {
    const std::string& v = verdict(s, 2);
    if (!v.empty()) out.unprovableSources.emplace_back(rows[static_cast<size_t>(s)].id, v);
  }
  out.clockRescuedSources = clockRescuedSources;
  out.clockRescueCandidatePairs = clockRescueCandidatePairs;
  out.corroboratedSources = corroboratedSources;
  out.clockRescueSkips = skips;
  if (clockModel) {
    ClockModelSummary cm;
    cm.observations = clockModel->observations;
    cm.medianResidualSec = clockModel->medianResidualSec;
    cm.refused = clockModel->refused;
    cm.anchorDevice = clockModel->anchorDevice;
    // NaN marks a device without an offset, and such devices are left out of the summary.
    for (size_t d = 0; d < clockModel->devices.size(); ++d)
      if (!std::isnan(clockModel->offByDevice[d]))
        cm.deviceOffsetsSec.emplace_back(clockModel->devices[d], clockModel->offByDevice[d]);
    out.clockModel = cm;
  }
  out.ambiguousPairs = ambiguousPairs;
  for (int s = 0; s < n; ++s)
    if (ambiguous[static_cast<size_t>(s)]) out.ambiguousSources.push_back(rows[static_cast<size_t>(s)].id);
  out.ambiguousLinks = ambiguousLinks;
  out.semanticRejections = rejections;
  out.prunedPairs = prunedPairs;
  out.candidateMode = candidateMode;
  out.candidatePairs = candidatePairs;
  out.timecodeCandidatePairs = timecodeCandidatePairs;
  return out;
}

}  // namespace corvanite::align
