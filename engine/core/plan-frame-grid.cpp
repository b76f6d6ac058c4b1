/*
 * Puts every group of a solve on whole frames and tests each link against the result. Witness lags
 * become the frame steps each tree link allows; one rounding phase per group is sought that
 * satisfies them all, and a breadth-first walk over the tree links then places the members. A
 * contradiction in any group ends the gate for the whole solve with an error and no frame offsets.
 * Otherwise offsets are written from each group's earliest member, and links that miss the written
 * frames move to the refusals.
 */
#include "engine/core/plan-frame-grid.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "engine/base/rounding.h"
#include "engine/base/sequence-rate.h"
#include "engine/core/plan-gate-refusals.h"
#include "engine/core/solve.h"

namespace corvanite::plan {
namespace {

constexpr const char* kFineMeasurement = "bounded-fine-onset-v5";
constexpr double kInf = std::numeric_limits<double>::infinity();

bool isFineWitness(const SemanticWitness& w) { return w.measurement == kFineMeasurement || w.hasWaveformLag; }

// One frame step a link would accept, counted from the end the walk stands on.
struct Choice {
  long long delta = 0;
  bool global = false;  // allowed only as a nearest global frame
};

// The record of a link accepted beyond half a frame. Its residual has to stay strictly below its
// own threshold, which depends on the mode.
struct Quantization {
  long long deltaFrames = 0;  // from the link's i to j
  double maxResidualMs = 0;
  double thresholdMs = 0;
  std::string mode;
};

// A tree link seen from one end. Each link is stored twice, with lag and witness lags negated at
// the far end, so the walk can cross it either way.
struct Entry {
  int to = 0;
  double lagFrames = 0;
  std::vector<double> lags;  // oriented from this end
  int pair = 0;              // index into pairs
  bool forward = true;       // this end is the link's i
};

// What is known of two sources in the direction of the first tree link that joined them. A later
// link may run the other way, so readers have to flip the sign of stored deltas themselves.
struct Pair {
  std::string i, j;
  bool touchesCamera = false;
  std::vector<double> lags;  // from i to j
  std::optional<Quantization> recorded;
};

class Grid {
 public:
  Grid(double fps) : rate_(sequenceRate(fps)), fps_(fps) {}

  double halfMs() const { return rate_.halfFrameMs(); }
  double frameMs() const { return 1000.0 / fps_; }

  // Largest distance in ms between delta frames and the lags; inf when none.
  double worstMs(long long delta, const std::vector<double>& lags) const {
    // No lags means an infinite distance, which fails every threshold instead of passing as a
    // perfect fit.
    if (lags.empty()) return kInf;
    double worst = 0;
    for (double l : lags) worst = std::max(worst, std::fabs(l - delta / fps_) * 1000);
    return worst;
  }

  // The whole frames that fit all lags within half a frame. The largest distance is smallest near
  // the middle of the extremes, so only its two neighbours are tried. At 25 fps, lags of 0.101 and
  // 0.119 s have their middle at 2.75 frames: frame 2 (0.08 s) is 39 ms off and fails, frame 3
  // (0.12 s) is 19 ms off and passes the 20 ms limit.
  std::vector<long long> legalDeltas(const std::vector<double>& lags) const {
    std::vector<long long> out;
    if (lags.empty()) return out;
    const auto [lo, hi] = std::minmax_element(lags.begin(), lags.end());
    const double m = (*lo + *hi) / 2 * fps_;
    const long long below = static_cast<long long>(std::floor(m));
    const long long above = static_cast<long long>(std::ceil(m));
    for (long long c : {below, above}) {
      if (!out.empty() && out.back() == c) continue;
      if (worstMs(c, lags) <= halfMs() + kHalfFrameMarginSec * 1000) out.push_back(c);
    }
    return out;
  }

  static double spreadSec(const std::vector<double>& lags) {
    if (lags.empty()) return kInf;
    const auto [lo, hi] = std::minmax_element(lags.begin(), lags.end());
    return *hi - *lo;
  }

  // Allowed deltas of an entry (oriented from its own end).
  std::vector<Choice> allowed(const Entry& e, const Pair& p) const {
    std::vector<Choice> out;
    for (long long d : legalDeltas(e.lags)) out.push_back({d, false});
    // The nearest-frame record steps in only when no frame fits within half a frame, turned to
    // match the end the walk came from.
    if (out.empty() && p.recorded)
      out.push_back({e.forward ? p.recorded->deltaFrames : -p.recorded->deltaFrames, false});
    // Links touching a camera may also take a neighbouring frame less than one full frame from
    // every lag. These are marked, because a link that uses one has to be recorded as rounded.
    if (p.touchesCamera && !e.lags.empty() && spreadSec(e.lags) < 1.0 / fps_) {
      const auto [lo, hi] = std::minmax_element(e.lags.begin(), e.lags.end());
      const double c = (*lo + *hi) / 2 * fps_;
      for (long long f : {static_cast<long long>(std::floor(c)), static_cast<long long>(std::ceil(c))}) {
        bool known = false;
        for (const Choice& x : out) known = known || x.delta == f;
        if (known) continue;
        bool within = true;
        for (double l : e.lags) within = within && std::fabs(l - f / fps_) < 1.0 / fps_;
        if (within) out.push_back({f, true});
      }
    }
    return out;
  }

 private:
  SequenceRate rate_;
  double fps_;
};

FrameQuantization quantizationRecord(const std::string& i, const std::string& j, const Quantization& q, double fps) {
  FrameQuantization out;
  out.i = i;
  out.j = j;
  out.deltaFrames = static_cast<double>(q.deltaFrames);
  out.fps = fps;
  out.maxResidualMs = q.maxResidualMs;
  out.thresholdMs = q.thresholdMs;
  out.mode = q.mode;
  return out;
}

}  // namespace

// The lags a frame step is judged by: the link's lag plus each witness residual, and for fine
// witnesses also plus the waveform lag, giving three to six values. It is all or nothing: a
// witness count other than three, or one value that is not finite, gives an empty list, so a link
// is not judged on part of its evidence.
std::vector<double> frameAcousticLags(const SolveLink& link) {
  std::vector<double> out;
  const double lag = link.lagSec;
  if (!std::isfinite(lag) || !link.witnesses || link.witnesses->size() != 3) return {};
  for (const SemanticWitness& w : *link.witnesses) {
    if (!std::isfinite(w.residualSec)) return {};
    out.push_back(lag + w.residualSec);
    if (isFineWitness(w)) {
      if (!std::isfinite(w.waveformLagSec)) return {};
      out.push_back(lag + w.waveformLagSec);
    }
  }
  return out;
}

Solve constrainFramePrecision(Solve solved, double fps, const std::vector<clock_correction::ClockSource>& sources,
                              const FrameGridOptions& options) {
  // Without groups, links, a valid rate or, further down, any usable id, the solve comes back as
  // it was, without even a gate summary.
  if (!solved.groups || !solved.links) return solved;
  if (!isValidRate(fps)) return solved;
  // Both pointers look into `solved` itself, so its links must not be replaced until the last loop
  // over them is done.
  const std::vector<IdGroup>* groups = &*solved.groups;
  const std::vector<SolveLink>* links = &*solved.links;

  // The gate's sources, in group order, and the cameras.
  std::vector<std::string> ids;
  std::map<std::string, int> index;
  std::vector<std::vector<int>> groupMembers;
  for (const IdGroup& g : *groups) {
    std::vector<int> members;
    if (g) {
      for (const std::string& id : *g) {
        // An id listed twice stays with the first group that named it, so each source gets a
        // single frame.
        if (id.empty() || index.count(id)) continue;
        index[id] = static_cast<int>(ids.size());
        members.push_back(static_cast<int>(ids.size()));
        ids.push_back(id);
      }
    }
    groupMembers.push_back(std::move(members));
  }
  if (ids.empty()) return solved;
  const size_t n = ids.size();
  std::set<std::string> cameras;
  for (const clock_correction::ClockSource& s : sources)
    if (s.kind == "video") cameras.insert(s.id);

  const Grid grid(fps);
  const double halfMs = grid.halfMs();
  const double tolMs = kHalfFrameMarginSec * 1000;
  const double frameSec = 1.0 / fps;

  // Adjacency and nearest-frame pairs.
  std::vector<std::vector<Entry>> adj(n);
  std::vector<Pair> pairs;
  std::map<std::string, int> pairByKey;
  auto pairFor = [&](const std::string& a, const std::string& b) -> int {
    auto it = pairByKey.find(pairKey(a, b));
    return it == pairByKey.end() ? -1 : it->second;
  };
  for (const SolveLink& l : *links) {
    // Only tree links shape the frames. The others are merely tested against the result near the
    // end.
    if (!l.tree) continue;
    const std::string &i = l.i, &j = l.j;
    const double lag = l.lagSec;
    if (!index.count(i) || !index.count(j) || i == j || !std::isfinite(lag)) continue;
    const bool ci = cameras.count(i) > 0, cj = cameras.count(j) > 0;
    Pair p;
    p.i = i;
    p.j = j;
    p.touchesCamera = ci || cj;
    p.lags = frameAcousticLags(l);
    const bool driftLine = p.touchesCamera && l.videoDriftLine;
    // Rounding past half a frame is open to links between two cameras, to drift-line links with a
    // camera, and to other camera links only when the options allow the last resort.
    const bool candidate =
        p.touchesCamera && (driftLine || options.lastResortFrameRounding || (ci && cj));
    bool allFine = true;
    if (l.witnesses) {
      for (const SemanticWitness& w : *l.witnesses) {
        const double sim = w.waveformSimilarity;
        // A similarity that is NaN fails both comparisons, so it rules the link out.
        allFine = allFine && w.measurement == kFineMeasurement && sim >= 0.12 && sim <= 1;
      }
    }
    const double spreadLimit = (driftLine ? 2.0 : 1.0) * frameSec;
    // Six lags mean that all three witnesses also brought a waveform lag. The record is made only
    // when no frame fits normally and the lags agree to within one frame, or two on a drift line.
    if (candidate && p.lags.size() == 6 && allFine && grid.legalDeltas(p.lags).empty() &&
        Grid::spreadSec(p.lags) < spreadLimit) {
      const auto [lo, hi] = std::minmax_element(p.lags.begin(), p.lags.end());
      const double c = (*lo + *hi) / 2 * fps;
      long long best = 0;
      double bestWorst = kInf;
      for (long long f = static_cast<long long>(std::floor(c)); f <= static_cast<long long>(std::ceil(c)); ++f) {
        const double w = grid.worstMs(f, p.lags);
        // Strict, so of two equally good frames the lower one is kept.
        if (w < bestWorst) {
          bestWorst = w;
          best = f;
        }
      }
      // At 25 fps this is 40 ms, or 60 ms for a drift line.
      const double ceiling = (driftLine ? 1500.0 : 1000.0) / fps;
      if (bestWorst < ceiling) {
        const std::string mode = driftLine ? "nearest-video-frame-drift-line"
                                 : (ci && cj) ? "nearest-video-frame"
                                              : "nearest-video-frame-last-resort";
        p.recorded = Quantization{best, bestWorst, ceiling, mode};
      }
    }
    int pi = pairFor(i, j);
    // The first tree link between two sources supplies the pair's lags and record; later ones only
    // add entries that refer to it.
    if (pi < 0) {
      pi = static_cast<int>(pairs.size());
      pairByKey[pairKey(i, j)] = pi;
      pairs.push_back(p);
    }
    const int a = index[i], b = index[j];
    std::vector<double> back;
    for (double x : p.lags) back.push_back(-x);
    adj[a].push_back(Entry{b, lag * fps, p.lags, pi, i == pairs[pi].i});
    adj[b].push_back(Entry{a, -lag * fps, back, pi, j == pairs[pi].i});
  }

  // Offsets of the solve in frames.
  std::vector<double> offFrames(n, kNaN);
  if (const auto& offs = solved.offsets) {
    for (size_t k = 0; k < n; ++k) {
      const auto it = offs->find(ids[k]);
      offFrames[k] = (it == offs->end() ? kNaN : it->second) * fps;
    }
  }

  // Global-frame records taken by the walk, per pair.
  std::map<int, Quantization> globalChoice;
  auto recordGlobal = [&](const Entry& e, long long deltaFromHere) {
    const Pair& p = pairs[e.pair];
    // Stored in the pair's own direction, whichever end the walk came from.
    const long long d = e.forward ? deltaFromHere : -deltaFromHere;
    globalChoice[e.pair] = Quantization{d, grid.worstMs(d, p.lags), 1000.0 / fps, "nearest-global-frame"};
  };
  auto findChoice = [](const std::vector<Choice>& cs, long long d) -> const Choice* {
    for (const Choice& c : cs)
      if (c.delta == d) return &c;
    return nullptr;
  };

  std::vector<long long> frame(n, 0);
  std::vector<bool> placed(n, false);
  std::optional<FrameConflict> conflict;

  for (const std::vector<int>& members : groupMembers) {
    if (members.empty()) continue;
    std::set<int> inGroup(members.begin(), members.end());
    // One rounding phase for the whole group.
    std::optional<std::map<int, long long>> global;
    bool offsetsFinite = true;
    for (int m : members) offsetsFinite = offsetsFinite && std::isfinite(offFrames[m]);
    if (offsetsFinite) {
      // A member's rounding flips only where its fraction plus the phase reaches one half. These
      // cuts split one frame of phase into ranges with constant rounding, so one midpoint per
      // range covers every case. Offsets of 0, 3.4 and 7.6 frames cut at -0.1 and 0.1: phase 0
      // gives 0, 3, 8 with an error spread of 0.8, while -0.3 gives 0, 3, 7 with 0.6.
      std::vector<double> cuts{-0.5, 0.5};
      for (int m : members) cuts.push_back(0.5 - (offFrames[m] - std::floor(offFrames[m])));
      std::sort(cuts.begin(), cuts.end());
      cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
      std::vector<double> phases{0};
      for (size_t k = 0; k + 1 < cuts.size(); ++k) phases.push_back((cuts[k] + cuts[k + 1]) / 2);
      double bestSpread = kInf, bestPhase = 0;
      for (double phase : phases) {
        std::map<int, long long> f;
        double lo = kInf, hi = -kInf;
        for (int m : members) {
          const double x = offFrames[m] + phase;
          f[m] = static_cast<long long>(jsRound(x));
          const double err = f[m] - x;
          lo = std::min(lo, err);
          hi = std::max(hi, err);
        }
        // The difference of two members' errors is how far rounding changes the distance between
        // them, so a small spread keeps the solve's spacing. A shift common to all costs nothing.
        const double spread = hi - lo;
        bool fits = true;
        std::set<int> seenPairs;
        for (int m : members) {
          for (const Entry& e : adj[m]) {
            // Comparing ids visits a pair from one end only, and the set skips further links
            // between the same two sources.
            if (!inGroup.count(e.to) || ids[m] >= ids[e.to] || !seenPairs.insert(e.pair).second) continue;
            fits = fits && findChoice(grid.allowed(e, pairs[e.pair]), f[e.to] - f[m]) != nullptr;
          }
        }
        if (!fits) continue;
        // Equal spreads, to within 1e-9, go to the phase nearest zero.
        if (spread < bestSpread - 1e-9 ||
            (std::fabs(spread - bestSpread) <= 1e-9 && std::fabs(phase) < std::fabs(bestPhase))) {
          bestSpread = spread;
          bestPhase = phase;
          global = f;
        }
      }
    }
    // Breadth-first walk from the root.
    const int root = members.front();
    frame[root] = global ? global->at(root) : 0;
    placed[root] = true;
    std::deque<int> queue{root};
    while (!queue.empty() && !conflict) {
      const int cur = queue.front();
      queue.pop_front();
      for (const Entry& e : adj[cur]) {
        const Pair& p = pairs[e.pair];
        const std::vector<Choice> choices = grid.allowed(e, p);
        // Also reached by a tree link without usable witness lags or a record: its plain lag is
        // not enough to place a source.
        if (choices.empty()) {
          conflict = UnrepresentableLink{p.i, p.j, p.lags, halfMs};
          break;
        }
        // The frame to aim for, best source first: the shared phase, then the solve's own offset
        // from the root, then this link's lag alone.
        double desired;
        if (global) desired = static_cast<double>(global->at(e.to));
        else if (std::isfinite(offFrames[e.to])) desired = offFrames[e.to] - offFrames[root];
        else desired = frame[cur] + e.lagFrames;
        std::vector<Choice> sorted = choices;
        // Nearest to the target first, then nearest to the link's own lag, then the lower step, so
        // the choice does not depend on the order in which steps were listed.
        std::stable_sort(sorted.begin(), sorted.end(), [&](const Choice& x, const Choice& y) {
          const double dx = std::fabs(frame[cur] + x.delta - desired), dy = std::fabs(frame[cur] + y.delta - desired);
          if (dx != dy) return dx < dy;
          const double lx = std::fabs(x.delta - e.lagFrames), ly = std::fabs(y.delta - e.lagFrames);
          if (lx != ly) return lx < ly;
          return x.delta < y.delta;
        });
        const Choice chosen = sorted.front();
        if (!placed[e.to]) {
          if (chosen.global) recordGlobal(e, chosen.delta);
          frame[e.to] = frame[cur] + chosen.delta;
          placed[e.to] = true;
          queue.push_back(e.to);
          continue;
        }
        // A source already placed is not moved. The step between the two has to be one this link
        // allows, or the tree contradicts itself: standing at frame 10 with a chosen step of 5
        // expects 15, and a source held at 17 is reported as that mismatch.
        const long long existing = frame[e.to] - frame[cur];
        const Choice* held = findChoice(choices, existing);
        if (!held) {
          conflict = TreeFrameMismatch{ids[cur], ids[e.to], frame[cur] + chosen.delta, frame[e.to]};
          break;
        }
        if (held->global) recordGlobal(e, existing);
      }
    }
    if (conflict) break;
  }

  FrameGateSummary summary;
  summary.fps = fps;
  summary.halfFrameMs = halfMs;
  // Links and offsets are left as they came and every link counts as rejected, including those of
  // groups that had already been placed.
  if (conflict) {
    solved.framePrecisionError = FramePrecisionError{"POST_WRITE_TREE_FRAME_CONFLICT", *conflict};
    summary.rejectedLinks = static_cast<double>(links->size());
    solved.framePrecisionGate = summary;
    return solved;
  }

  // Frame offsets from each group's earliest source, in group order.
  NumberById frameOffsets;
  for (const std::vector<int>& members : groupMembers) {
    if (members.empty()) continue;
    // Shifting by the lowest frame makes the group's earliest member 0: frames 0, -12 and 30
    // become 12, 0 and 42.
    long long lo = frame[members.front()];
    for (int m : members) lo = std::min(lo, frame[m]);
    for (int m : members) {
      frameOffsets[ids[m]] = static_cast<double>(frame[m] - lo);
      frameOffsets.writeOrder.push_back(ids[m]);
    }
  }

  // Every link against the written frames.
  std::vector<SolveLink> accepted;
  std::vector<LinkRefusal> refusals;
  std::set<std::string> refusedPairs;
  int quantized = 0;
  double maxVideoResidualMs = 0;
  for (const SolveLink& l : *links) {
    const std::string &i = l.i, &j = l.j;
    const std::vector<double> lags = frameAcousticLags(l);
    const bool bothKnown = index.count(i) && index.count(j);
    std::optional<long long> written;
    if (bothKnown) written = frame[index[j]] - frame[index[i]];
    // An unknown end or missing lags give an infinite residual, so such a link is refused below.
    const double residual = written ? grid.worstMs(*written, lags) : kInf;
    std::optional<Quantization> fit;
    const int pi = pairFor(i, j);
    if (written && pi >= 0) {
      const bool sameWay = pairs[pi].i == i;
      auto oriented = [&](Quantization q) {
        if (!sameWay) q.deltaFrames = -q.deltaFrames;
        return q;
      };
      // A stored rounding counts only if it names the very step that was written. What the walk
      // chose comes before the record made beforehand.
      if (auto g = globalChoice.find(pi); g != globalChoice.end() && oriented(g->second).deltaFrames == *written)
        fit = oriented(g->second);
      else if (pairs[pi].recorded && oriented(*pairs[pi].recorded).deltaFrames == *written)
        fit = oriented(*pairs[pi].recorded);
    }
    const bool withinHalf = residual <= halfMs + tolMs;
    const bool linkTouchesCamera = cameras.count(i) || cameras.count(j);
    // A camera link with no usable record gets one more chance if its lags agree within a frame
    // and the written step is under a frame away. At 25 fps, lags of 0.09 and 0.10 s against a
    // written 3 frames (0.12 s) are 30 ms off: accepted with a camera, refused between two
    // recorders.
    if (!withinHalf && written && !(fit && residual < fit->thresholdMs) && linkTouchesCamera &&
        Grid::spreadSec(lags) < frameSec && residual < 1000.0 / fps) {
      fit = Quantization{*written, residual, 1000.0 / fps, "nearest-global-frame"};
    }
    const bool ok = withinHalf || (fit && written && fit->deltaFrames == *written && residual < fit->thresholdMs);
    if (ok) {
      SolveLink c = l;
      // Any earlier record is dropped first, so only links that needed more than half a frame in
      // this run carry one.
      c.frameQuantization.reset();
      if (!withinHalf) {
        Quantization q = *fit;
        q.deltaFrames = *written;
        q.maxResidualMs = residual;
        c.frameQuantization = quantizationRecord(i, j, q, fps);
        ++quantized;
        maxVideoResidualMs = std::max(maxVideoResidualMs, residual);
      }
      accepted.push_back(std::move(c));
      continue;
    }
    LinkRefusal r;
    r.i = i;
    r.j = j;
    r.lagSec = l.lagSec;
    r.confidence = std::isfinite(l.confidence) ? l.confidence : 0.0;
    r.reason = "POST_WRITE_FRAME_RELATION_CONFLICT";
    // An infinite residual means nothing was measured, and is reported as NaN.
    r.maxResidualMs = std::isfinite(residual) ? residual : kNaN;
    r.thresholdMs = halfMs;
    r.frames = RefusedFrames{written ? static_cast<double>(*written) : kNaN,
                             std::isfinite(l.lagSec) ? jsRound(l.lagSec * fps) : kNaN};
    refusals.push_back(std::move(r));
    refusedPairs.insert(pairKey(i, j));
  }

  // Passing means that the groups could be placed; single links may still have been refused.
  summary.pass = true;
  summary.acceptedLinks = static_cast<double>(accepted.size());
  summary.rejectedLinks = static_cast<double>(refusals.size());
  summary.quantizedVideoLinks = quantized;
  summary.maxVideoResidualMs = maxVideoResidualMs;
  // Safe to replace only now that nothing reads through `links` any more.
  solved.links = std::move(accepted);
  solved.frameOffsets = std::move(frameOffsets);
  solved.frameOffsetFps = fps;
  // Copied, not moved, because the calls below still need the list.
  solved.framePrecisionRejectedLinks = refusals;
  solved.framePrecisionThresholdMs = halfMs;
  solved.framePrecisionGate = summary;
  appendRefusals(solved.precisionRejectedLinks, refusals);
  recordRefusals(solved, refusals);
  keepEvidenceOfPairs(solved, refusedPairs, false);
  return solved;
}

}  // namespace corvanite::plan
