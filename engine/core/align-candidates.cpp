/*
 * Turns source records into reasons to try a pair, or not to try it, before any full-rate
 * correlation runs. Bounded settings come first; per-source checks then rule out audio too short
 * or too quiet to prove anything, and wall clocks rule out recordings made far apart. Two kinds of
 * proposal remain: landmark votes over onset peaks, where the caller passes its prune test in as a
 * callback, and the distance between timecode spans. No function keeps state between calls; the
 * one running total, the pruned count, belongs to the caller.
 */
#include "engine/core/align-candidates.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "engine/base/rounding.h"

namespace corvanite::align {

// Starts from the defaults in the header and overwrites a field only when the configured value is
// finite and in its accepted range, so a NaN or infinite number leaves the default standing.
Settings effectiveSettings(const AlignConfig& cfg) {
  Settings s;
  auto finite = [](double v) { return std::isfinite(v); };
  if (finite(cfg.minConfidence)) s.minConfidence = cfg.minConfidence;
  if (finite(cfg.minPeakRatio)) s.minPeakRatio = cfg.minPeakRatio;
  if (finite(cfg.coarseRate) && cfg.coarseRate > 0) s.coarseRate = cfg.coarseRate;
  // Zero counts as unset here and keeps the 900 s default, unlike the timecode slack below, where
  // zero is a valid choice.
  if (finite(cfg.wallClockSlackSec) && cfg.wallClockSlackSec != 0)
    s.wallClockSlackSec = cfg.wallClockSlackSec;
  s.indexAllowed = cfg.candidateIndex != "off";
  // The fraction is dropped before the cap: 8.7 gives 8, 100 gives 32, and 0.5 fails the test and
  // keeps the default of 8.
  if (finite(cfg.timecodeCandidatesPerSource) && cfg.timecodeCandidatesPerSource >= 1)
    s.timecodePerSource = static_cast<int>(std::min(32.0, std::floor(cfg.timecodeCandidatesPerSource)));
  if (finite(cfg.timecodeCandidateSlackSec) && cfg.timecodeCandidateSlackSec >= 0)
    s.timecodeSlackSec = std::min(3600.0, cfg.timecodeCandidateSlackSec);
  if (finite(cfg.rescueCandidatesPerSource) && cfg.rescueCandidatesPerSource >= 1)
    s.rescuePerSource = static_cast<int>(std::min(32.0, std::floor(cfg.rescueCandidatesPerSource)));
  if (finite(cfg.strongConfidence) && cfg.strongConfidence != 0)
    s.strongConfidence = cfg.strongConfidence;
  // Zero must pass through, because it is the value that turns the ambiguity gate off.
  if (finite(cfg.ambiguityRatio)) s.ambiguityRatio = cfg.ambiguityRatio;
  return s;
}

double rankingDurationSec(const AlignSource& s) {
  if (std::isfinite(s.durationSec) && s.durationSec > 0) return s.durationSec;
  return s.rate > 0 ? static_cast<double>(s.onset.size()) / s.rate : 0;
}

std::string unprovableVerdict(const AlignSource& s, double floorSec) {
  // With a floor of 0 this test can't be true, which lets JobState::consider ask about silence
  // alone.
  if (rankingDurationSec(s) < 3 * floorSec) return "TOO_SHORT";
  int nonZero = 0;
  for (float v : s.onset) {
    // Returns at the ninth non-zero step, so a normal source costs only a short scan.
    if (v != 0.0f && ++nonZero > 8) return "";
  }
  return "SILENT_AUDIO";
}

std::string wallClockKind(const AlignSource& s) {
  const std::string& src = s.wallClockSource;
  if (src == "creation-time-iso") return "utc";
  if (src.rfind("bwf-", 0) == 0 || src.rfind("ixml-", 0) == 0) return "local";
  return "";
}

bool wallClocksApart(const AlignSource& a, const AlignSource& b, double slackSec) {
  if (!std::isfinite(a.startWallClockMs) || !std::isfinite(b.startWallClockMs)) return false;
  // A recorder's local date and time says nothing against a camera's UTC.
  const std::string ka = wallClockKind(a);
  if (ka.empty() || ka != wallClockKind(b)) return false;
  const double slackMs = slackSec * 1000;
  const double aEnd = a.startWallClockMs + rankingDurationSec(a) * 1000;
  const double bEnd = b.startWallClockMs + rankingDurationSec(b) * 1000;
  return aEnd + slackMs < b.startWallClockMs || bEnd + slackMs < a.startWallClockMs;
}

// Works in two passes. The first files each run of three peaks under a key made from its two gaps;
// the second lets entries that share a key but come from different sources vote for an offset. A
// true offset gathers votes in one bin, while chance matches scatter.
std::vector<IndexProposal> rhythmIndexProposals(
    const std::vector<std::span<const float>>& onsets, double rate,
    const std::function<bool(int, int)>& pruned, long long& prunedCount) {
  struct Entry {
    int source;
    int p0;
  };
  std::unordered_map<int, std::vector<Entry>> index;
  std::vector<int> keyOrder;  // deterministic walk over keys
  for (int s = 0; s < static_cast<int>(onsets.size()); ++s) {
    const auto& x = onsets[static_cast<size_t>(s)];
    std::vector<int> peaks;
    for (size_t p = 1; p + 1 < x.size(); ++p)
      if (x[p] > 2.5f && x[p] >= x[p - 1] && x[p] >= x[p + 1]) peaks.push_back(static_cast<int>(p));
    for (size_t k = 0; k + 2 < peaks.size(); ++k) {
      // Capping at 250 and halving keeps each gap within 0 to 125, so the two fit a base-128 key
      // without overlap. Gaps of 40 and 61 give 20 and 30, hence key 2590; a gap of 41 also gives
      // 20, which tolerates one step of jitter.
      const int g1 = std::min(250, peaks[k + 1] - peaks[k]) / 2;
      const int g2 = std::min(250, peaks[k + 2] - peaks[k + 1]) / 2;
      const int key = g1 * 128 + g2;
      auto [it, fresh] = index.try_emplace(key);
      if (fresh) keyOrder.push_back(key);
      it->second.push_back(Entry{s, peaks[k]});
    }
  }
  // Vote order decides ties and the order of the output, so it must not depend on the hash map's
  // iteration order.
  std::sort(keyOrder.begin(), keyOrder.end());

  struct PairVotes {
    int lo, hi;
    int bestCount = 0;
    long long bestSeq = 0;
    int bestDelta = 0;
  };
  struct DeltaVotes {
    int count = 0;
    long long seq = 0;
  };
  std::vector<PairVotes> pairs;
  std::unordered_map<std::uint64_t, int> pairIndex;
  std::unordered_map<std::uint64_t, DeltaVotes> deltas;  // (pair, delta)
  long long seq = 0;
  for (int key : keyOrder) {
    const auto& list = index[key];
    if (list.size() < 2 || list.size() > 200) continue;  // too common to identify anything
    for (size_t u = 0; u < list.size(); ++u) {
      for (size_t v = u + 1; v < list.size(); ++v) {
        const Entry& e1 = list[u];
        const Entry& e2 = list[v];
        if (e1.source == e2.source) continue;
        const Entry& lo = e1.source < e2.source ? e1 : e2;
        const Entry& hi = e1.source < e2.source ? e2 : e1;
        if (pruned(lo.source, hi.source)) {
          ++prunedCount;
          continue;
        }
        // A landmark at step 1230 in lo and 1000 in hi differs by 230 steps, which lands in bin 5.
        // At 100 steps per second that bin is reported as a lag of 2.5 s.
        const int delta = static_cast<int>(jsRoundToInt((lo.p0 - hi.p0) / 50.0));
        const std::uint64_t pk = (static_cast<std::uint64_t>(lo.source) << 32) |
                                 static_cast<std::uint32_t>(hi.source);
        auto [pit, newPair] = pairIndex.try_emplace(pk, static_cast<int>(pairs.size()));
        if (newPair) pairs.push_back(PairVotes{lo.source, hi.source});
        const int pi = pit->second;
        // A delta can be negative. The cast to 32 bits stops its sign from spilling into the upper
        // half, which holds the pair's index.
        const std::uint64_t dk = (static_cast<std::uint64_t>(pi) << 32) |
                                 static_cast<std::uint32_t>(delta);
        auto [dit, newDelta] = deltas.try_emplace(dk);
        if (newDelta) dit->second.seq = seq++;
        DeltaVotes& dv = dit->second;
        ++dv.count;
        PairVotes& pv = pairs[static_cast<size_t>(pi)];
        // Counts only grow, so the best can be kept as votes arrive: most
        // votes, on a tie the delta that was voted for first.
        if (dv.count > pv.bestCount || (dv.count == pv.bestCount && dv.seq < pv.bestSeq)) {
          pv.bestCount = dv.count;
          pv.bestSeq = dv.seq;
          pv.bestDelta = delta;
        }
      }
    }
  }
  std::vector<IndexProposal> out;
  for (const auto& pv : pairs) {
    // Fewer than five agreeing landmarks is treated as coincidence.
    if (pv.bestCount < 5) continue;
    out.push_back(IndexProposal{pv.lo, pv.hi, pv.bestCount, pv.bestDelta * 50.0 / rate});
  }
  return out;
}

std::optional<TimecodeSpan> timecodeSpanOf(const AlignSource& s) {
  if (!s.timecodeSec) return std::nullopt;
  const double start = *s.timecodeSec;
  const double dur = s.durationSec;
  if (!std::isfinite(start) || start < 0 || start >= 86400) return std::nullopt;
  if (!std::isfinite(dur) || dur <= 0 || dur > 86400) return std::nullopt;
  return TimecodeSpan{start, dur};
}

std::optional<SpanRelation> relateSpans(const TimecodeSpan& a, const TimecodeSpan& b,
                                        double slackSec) {
  std::optional<SpanRelation> best;
  // Spans may sit on either side of midnight. If a starts at 86000 s and lasts 600 s and b starts
  // at 100 s, shifting b by a day puts it at 86500 s: the gap is 0 and the delta 500 s.
  for (int shift : {-1, 0, 1}) {
    const double bs = b.startSec + shift * 86400.0;
    const double be = bs + b.durationSec;
    const double ae = a.startSec + a.durationSec;
    double gap = 0;
    if (be < a.startSec) gap = a.startSec - be;
    else if (bs > ae) gap = bs - ae;
    const double delta = bs - a.startSec;
    // Several shifts can overlap when spans are long, so equal gaps are settled by the smaller
    // start distance.
    if (!best || gap < best->gapSec ||
        (gap == best->gapSec && std::abs(delta) < std::abs(best->deltaSec)))
      best = SpanRelation{gap, delta};
  }
  if (best->gapSec > slackSec) return std::nullopt;
  return best;
}

}  // namespace corvanite::align
