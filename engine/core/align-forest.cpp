// Trials, the ambiguity gate and the spanning forest of a solver job.
#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "engine/core/align-state.h"

namespace corvanite::align {

// Finds the root in one walk, then points each node on the path straight at it, so later calls are
// short. It writes to `parent`, which is why it can't be used from const methods.
int JobState::find(int x) {
  int root = x;
  while (parent[static_cast<size_t>(root)] != root) root = parent[static_cast<size_t>(root)];
  while (parent[static_cast<size_t>(x)] != root) {
    int next = parent[static_cast<size_t>(x)];
    parent[static_cast<size_t>(x)] = root;
    x = next;
  }
  return root;
}

// The caller must have checked that both ends have different roots; otherwise `comps` would drop
// and the size would double for no join. Pass the element stored in `edges`, not a copy, because
// the tree flag is set through the reference.
void JobState::unite(ForestEdge& e) {
  const int ra = find(e.i), rb = find(e.j);
  parent[static_cast<size_t>(ra)] = rb;
  // Only the size at the root is kept up to date, so read `groupSize` through find().
  groupSize[static_cast<size_t>(rb)] += groupSize[static_cast<size_t>(ra)];
  --comps;
  e.tree = true;
  adj[static_cast<size_t>(e.i)].emplace_back(e.j, e.lagSec);
  // The lag is stored negated for the way back, so a walk over `adj` can sum lags in either
  // direction.
  adj[static_cast<size_t>(e.j)].emplace_back(e.i, -e.lagSec);
}

// Walks the tree links from one source and sums lags until it meets the other. Tree links form no
// cycles, so there is one path and the first hit is the answer; no value means the two are in
// different groups.
std::optional<double> JobState::relPos(int from, int to) const {
  if (from == to) return 0.0;
  std::vector<char> seen(static_cast<size_t>(n), 0);
  std::vector<std::pair<int, double>> stack{{from, 0.0}};
  seen[static_cast<size_t>(from)] = 1;
  while (!stack.empty()) {
    auto [x, pos] = stack.back();
    stack.pop_back();
    for (const auto& [y, lag] : adj[static_cast<size_t>(x)]) {
      if (seen[static_cast<size_t>(y)]) continue;
      if (y == to) return pos + lag;
      seen[static_cast<size_t>(y)] = 1;
      stack.emplace_back(y, pos + lag);
    }
  }
  return std::nullopt;
}

// Gives the position of root rb as seen from root ra, if this link were true. With a at 5 s from
// ra, a lag of 3 s and b at 2 s from rb, the shift is 5 + 3 - 2 = 6 s. Links between different
// members become comparable this way.
std::optional<double> JobState::bridgeShift(int ra, int rb, int a, int b, double lagSec) const {
  auto pa = relPos(ra, a);
  auto pb = relPos(rb, b);
  if (!pa || !pb) return std::nullopt;
  return *pa + lagSec - *pb;
}

void JobState::markAmbiguous(int a, int b) {
  ambiguous[static_cast<size_t>(a)] = true;
  ambiguous[static_cast<size_t>(b)] = true;
}

void JobState::recordRejection(int a, int b, double lagSec, const WitnessFailure& f) {
  // The insert doubles as the test for a repeat, so a pair tried again by a later pass is counted
  // and listed once.
  if (!rejectionListed.insert(pairKey(a, b)).second) return;
  ++ambiguousPairs;
  markAmbiguous(a, b);
  // Only the list is capped; the counter and the ambiguous marks above still cover pairs beyond
  // the cap.
  if (rejections.size() < kListCap)
    rejections.push_back(SemanticRejection{rows[static_cast<size_t>(a)].id, rows[static_cast<size_t>(b)].id,
                                           f.reason, lagSec, f.detail});
}

// The pair measured on its timbre tracks, when both have one and the answer
// is strong enough to settle a periodic pair.
std::optional<Measurement> JobState::timbreAnswer(int a, int b, FocusRequest tr) {
  const auto& ta = rows[static_cast<size_t>(a)].timbre;
  const auto& tb = rows[static_cast<size_t>(b)].timbre;
  if (ta.empty() || tb.empty()) return std::nullopt;
  ++correlations;
  Measurement t;
  if (tb.size() > ta.size()) {
    // The longer sequence goes first; the answer is turned back to a's side.
    if (tr.hintSec) tr.hintSec = -*tr.hintSec;
    t = correlateFocused(*engine, tb, ta, rate, tr);
    t.r.lag = -t.r.lag;
    for (auto& alt : t.r.alternatives) alt.lag = -alt.lag;
    if (t.window) {
      // The window was measured with b's track first, so both sides are swapped to match the
      // negated lag.
      std::swap(t.window->aStartSec, t.window->bStartSec);
      std::swap(t.window->aDurationSec, t.window->bDurationSec);
      if (t.window->mode == "bounded-short") t.window->hintSec = -t.window->hintSec;
    }
  } else {
    t = correlateFocused(*engine, ta, tb, rate, tr);
  }
  // A peak ratio of 1.20 is enough on timbre, less than the default 1.35 asked of onsets, but
  // confidence must reach 10 even when the configured minimum is lower.
  if (t.r.confidence >= std::max(10.0, set.minConfidence) && t.r.peakRatio >= 1.20) return t;
  return std::nullopt;
}

// Lists the pair as ambiguous, with every rival lag that also verifies, when
// two or more do.
void JobState::listAmbiguous(int a, int b, const FocusRequest& req, const VerifyRequest& vr) {
  ++ambiguousPairs;
  markAmbiguous(a, b);
  ++correlations;
  FocusRequest ar = req;
  ar.rivals = 3;
  Measurement am = correlateFocused(*engine, onset(a), onset(b), rate, ar);
  std::vector<AmbiguousOption> options;
  bool first = true;
  for (const auto& alt : am.r.alternatives) {
    const double lagSec = alt.lag / rate;
    const bool usable = std::isfinite(lagSec) && std::isfinite(alt.confidence) &&
                        alt.confidence >= set.minConfidence && std::isfinite(alt.relativePeak) &&
                        alt.relativePeak > 0 && alt.relativePeak <= 1;
    // The first alternative is taken as the winner and needs no second verification, because
    // consider() has already verified the pair. It must still pass the usable test, and if it
    // fails no other entry takes its place.
    const bool isWinner = first;
    first = false;
    if (!usable) continue;
    bool keep = isWinner;
    if (!keep) {
      VerifyRequest ov = vr;
      ov.lagSec = lagSec;
      ov.peakRatio = am.r.peakRatio;
      // A rival lag gets no credit from timbre and has to pass verification on the onsets alone.
      ov.resolvedByTimbre = false;
      VerifyOutcome o = verifyEdge(*engine, onset(a), onset(b), rate, ov);
      correlations += o.correlations;
      keep = o.accepted;
    }
    if (keep) options.push_back(AmbiguousOption{lagSec, alt.confidence, alt.relativePeak});
  }
  // The insert comes last so that a pair is marked as listed only when an entry is really added.
  if (options.size() >= 2 && ambiguousLinks.size() < kListCap &&
      ambiguousListed.insert(pairKey(a, b)).second)
    ambiguousLinks.push_back(AmbiguousLink{rows[static_cast<size_t>(a)].id, rows[static_cast<size_t>(b)].id,
                                           std::move(options)});
}

// Runs one candidate through the stages in order: correlation on onsets, timbre for periodic
// pairs, verification, the ambiguity gate, then join(). A stage that fails ends the trial, and
// only join() changes the forest.
void JobState::consider(const CandidatePair& c) {
  const int a = c.i, b = c.j;
  // A relationship the publication gate proved unpublishable is never joined again.
  if (sameLinearDevice(a, b) || refused.count(pairKey(a, b))) return;
  // Silence has no events to witness anything; a chance peak against it must
  // not brand the partner as ambiguous.
  if (unprovableVerdict(rows[static_cast<size_t>(a)], 0) == "SILENT_AUDIO" ||
      unprovableVerdict(rows[static_cast<size_t>(b)], 0) == "SILENT_AUDIO")
    return;
  ++correlations;
  // Timecode may choose which pair is tried, never where it listens.
  std::optional<double> hint;
  // A coarse lag narrows the search only if its score is 8 or more; a rescue lag is used whatever
  // its score. Without a hint the correlation has no expected lag to go by.
  if (!c.timecodeHint && (c.rescueHint || c.score >= kHintMinConf)) hint = c.lag;
  const bool per = periodic(a, b);
  FocusRequest req;
  req.hintSec = hint;
  req.windowSec = per ? kLongWindowSec : kWindowSec;
  req.boundedOnly = c.rescueHint;
  req.clockBounded = c.clockRescue;
  Measurement m = correlateFocused(*engine, onset(a), onset(b), rate, req);
  auto clears = [&](const sync::CorrelationResult& r) {
    return r.confidence >= set.minConfidence && r.peakRatio >= set.minPeakRatio;
  };
  // A pass with confidence below 10 or ratio below 2.0 is measured again on the long window, and
  // the second result replaces the first even if it then fails. Periodic pairs already used the
  // long window.
  if (!per && clears(m.r) && (m.r.confidence < 10 || m.r.peakRatio < 2.0)) {
    ++correlations;
    req.windowSec = kLongWindowSec;
    m = correlateFocused(*engine, onset(a), onset(b), rate, req);
  }
  const bool accepted = clears(m.r);

  bool resolved = false;
  if (per) {
    FocusRequest tr = req;
    // A coarse hint is dropped here, since on a periodic pair it may come from the wrong repeat;
    // only a rescue lag is carried over.
    tr.hintSec = c.rescueHint ? hint : std::nullopt;
    if (auto t = timbreAnswer(a, b, tr)) {
      // The timbre answer replaces the onset result even where that one passed, so the lag,
      // confidence and ratio used from here on come from timbre.
      m = std::move(*t);
      resolved = true;
    }
  }
  if (!accepted && !resolved) return;

  const double lam = m.r.lag / rate;
  VerifyRequest vr;
  vr.lagSec = lam;
  vr.peakRatio = m.r.peakRatio;
  vr.resolvedByTimbre = resolved;
  vr.clockBounded = c.clockRescue;
  vr.minConfidence = set.minConfidence;
  vr.minPeakRatio = set.minPeakRatio;
  VerifyOutcome v = verifyEdge(*engine, onset(a), onset(b), rate, vr);
  correlations += v.correlations;
  if (!v.accepted) {
    ++rejectedEdges;
    if (v.witnessFailure) recordRejection(a, b, lam, *v.witnessFailure);
    // The check is repeated because a timbre answer can get here with a ratio such as 1.25, below
    // the default minimum of 1.35, and such an answer is not kept for the rescue passes.
    if (clears(m.r)) weak.push_back(WeakAnswer{a, b, lam, m.r.peakRatio});
    return;
  }

  // Ambiguity gate: on a beat grid a modest winner may be a whole bar off.
  if (!resolved && per && set.ambiguityRatio != 0 && m.r.peakRatio < set.ambiguityRatio) {
    listAmbiguous(a, b, req, vr);
    return;
  }

  ForestEdge e;
  e.i = a;
  e.j = b;
  e.lagSec = lam;
  e.w = m.r.confidence;
  e.peakRatio = m.r.peakRatio;
  e.spectrallyResolved = resolved;
  e.evidenceType = resolved ? "timbre" : "onset";
  e.comparisonWindow = m.window;
  e.witnesses = v.witnesses;
  e.evidence = v.evidence;

  join(std::move(e));
}

// A verified edge joins the forest: inside one group it is redundant (kept
// for the cycle check and the refinement); a weak edge between two groups of
// two or more waits for a second pair implying the same shift.
void JobState::join(ForestEdge e) {
  const int a = e.i, b = e.j;
  const double lam = e.lagSec;
  const int ra = find(a), rb = find(b);
  if (ra == rb) {  // redundant: serves the cycle check and the refinement
    edges.push_back(std::move(e));
    return;
  }
  // With the default strong limit of 12, an edge of confidence 9 between groups of two and three
  // sources waits, while the same edge to a lone source joins at once: a wrong link there
  // misplaces one source, not a whole group.
  if (e.w < set.strongConfidence && groupSize[static_cast<size_t>(ra)] >= 2 &&
      groupSize[static_cast<size_t>(rb)] >= 2) {
    // A weak edge may not join two groups alone: it waits for a second,
    // independent pair that implies the same shift.
    const auto shift = bridgeShift(ra, rb, a, b, lam);
    if (shift) {
      for (auto& pb : pending) {
        // A second answer for the same pair is not independent proof, so it can't confirm the
        // first.
        if (pb.used || pairKey(pb.edge.i, pb.edge.j) == pairKey(a, b)) continue;
        // Roots are looked up again because groups may have merged since this bridge was stored.
        const int pa = find(pb.edge.i), pbr = find(pb.edge.j);
        std::optional<double> other;
        if (pa == ra && pbr == rb) {
          other = bridgeShift(ra, rb, pb.edge.i, pb.edge.j, pb.edge.lagSec);
        } else if (pa == rb && pbr == ra) {
          // This bridge runs the other way, so it yields ra as seen from rb. Negating it, say from
          // -6 s to 6 s, puts it in the same frame as `shift`.
          auto x = bridgeShift(rb, ra, pb.edge.i, pb.edge.j, pb.edge.lagSec);
          if (x) other = -*x;
        }
        // Written as a negated test so that a NaN difference also counts as no match.
        if (!other || !(std::abs(*other - *shift) <= kMergeTolSec)) continue;
        pb.used = true;
        ForestEdge witness = pb.edge;
        edges.push_back(std::move(e));
        // Must run before the witness is added, while the last element is still the new edge. The
        // witness then goes in as redundant, because a second tree link between the same groups
        // would close a cycle.
        unite(edges.back());
        witness.tree = false;
        edges.push_back(std::move(witness));
        return;
      }
    }
    pending.push_back(PendingBridge{std::move(e), false});
    return;
  }
  edges.push_back(std::move(e));
  unite(edges.back());
}

// Rebuilds the forest from links proven earlier. Tree links go first, since the redundant ones in
// the second pass are checked against positions that only exist once the tree stands. Expects
// `cfg.preverifiedLinks` to be set.
void JobState::seed() {
  std::unordered_map<std::string, int> indexOfId;
  // If an id occurs twice, emplace keeps the first index.
  for (int k = 0; k < n; ++k) indexOfId.emplace(rows[static_cast<size_t>(k)].id, k);
  auto idx = [&](const std::string& id) {
    auto it = indexOfId.find(id);
    return it == indexOfId.end() ? -1 : it->second;
  };
  auto finite = [](const Edge& l) {
    return std::isfinite(l.lagSec) && std::isfinite(l.confidence) && std::isfinite(l.peakRatio);
  };
  auto toForest = [](const Edge& l, int a, int b) {
    ForestEdge e;
    e.i = a;
    e.j = b;
    e.lagSec = l.lagSec;
    e.w = l.confidence;
    e.peakRatio = l.peakRatio;
    e.preverified = true;
    e.spectrallyResolved = l.spectrallyResolved;
    e.evidenceType = l.evidenceType.empty() ? "onset" : l.evidenceType;
    e.comparisonWindow = l.comparisonWindow;
    e.witnesses = l.witnesses.value_or(std::vector<plan::SemanticWitness>{});
    e.evidence = l.evidence;
    return e;
  };
  std::unordered_set<std::uint64_t> seeded;
  for (const auto& l : *cfg.preverifiedLinks) {
    if (!l.tree) continue;
    const int a = idx(l.i), b = idx(l.j);
    // The last test skips a tree link whose ends are already connected; uniting them again would
    // break the component count.
    if (a < 0 || b < 0 || a == b || sameLinearDevice(a, b) || !finite(l) || find(a) == find(b)) continue;
    edges.push_back(toForest(l, a, b));
    unite(edges.back());
    seeded.insert(pairKey(a, b));
    ++preverifiedLinkCount;
  }
  // Computed once, which is enough because the second pass joins no groups. With ends at 10 s and
  // 14 s, a redundant lag of 4.05 s is kept and one of 4.2 s is dropped.
  const std::vector<double> pos = treePositions(true);
  for (const auto& l : *cfg.preverifiedLinks) {
    if (l.tree || !finite(l)) continue;
    const int a = idx(l.i), b = idx(l.j);
    if (a < 0 || b < 0 || a == b || sameLinearDevice(a, b) || find(a) != find(b)) continue;
    if (seeded.count(pairKey(a, b))) continue;
    // Earlier bridge evidence may have depended on changed media: redundant
    // links refine positions but never join groups.
    if (std::abs(l.lagSec - (pos[static_cast<size_t>(b)] - pos[static_cast<size_t>(a)])) > kMergeTolSec) continue;
    edges.push_back(toForest(l, a, b));
    seeded.insert(pairKey(a, b));
    ++preverifiedLinkCount;
  }
}

// Puts the lowest-numbered source of each group at 0 and adds lags outward, so positions compare
// only within a group. NaN doubles as the mark for not yet visited; without `loneToo` it remains
// for sources that have no tree link.
std::vector<double> JobState::treePositions(bool loneToo) const {
  std::vector<double> pos(static_cast<size_t>(n), kNaN);
  std::vector<int> stack;
  for (int s = 0; s < n; ++s) {
    if (!std::isnan(pos[static_cast<size_t>(s)])) continue;
    if (!loneToo && adj[static_cast<size_t>(s)].empty()) continue;
    pos[static_cast<size_t>(s)] = 0;
    stack.push_back(s);
    while (!stack.empty()) {
      int x = stack.back();
      stack.pop_back();
      for (const auto& [y, lag] : adj[static_cast<size_t>(x)]) {
        if (!std::isnan(pos[static_cast<size_t>(y)])) continue;
        pos[static_cast<size_t>(y)] = pos[static_cast<size_t>(x)] + lag;
        stack.push_back(y);
      }
    }
  }
  return pos;
}

}  // namespace corvanite::align
