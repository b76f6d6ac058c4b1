/*
 * Finds out how a set of recordings line up in time, by proposing pairs and working through them
 * one by one, and carries the configuration and the result to and from JSON. Creating a job seeds
 * earlier links, gathers candidates from one of two modes, adds a shortlist for sources left
 * alone, and ranks the list. Stepping then moves a cursor along that list, and rescues extend it
 * while the sources still form more than one component. The job's state is shared by all these
 * stages, and its caches and duplicate sets must be filled outside the parallel loops.
 */
#include "engine/core/align.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "engine/base/json-read.h"
#include "engine/base/ordered-pool.h"
#include "engine/base/rounding.h"
#include "engine/core/align-state.h"
#include "engine/core/clock-edge.h"
#include "engine/core/drift-policy.h"

namespace corvanite::align {
namespace {

// NaN ranks last, so the ranking comparison stays a strict weak ordering.
double rankKey(double score) { return std::isnan(score) ? -INFINITY : score; }

// Equal scores keep the order in which they were proposed, so the ranking is the same on every
// run.
void stableRank(std::vector<CandidatePair>::iterator from, std::vector<CandidatePair>::iterator to) {
  std::stable_sort(from, to, [](const CandidatePair& x, const CandidatePair& y) {
    return rankKey(x.score) > rankKey(y.score);
  });
}

// Runs fn(k) for k in [0, count) on the pool, a thread per 8 items at most;
// each k writes only its own slot, so results never depend on thread timing.
template <class Fn>
void parallelFor(size_t count, Fn fn) {
  forEach(count, std::min<size_t>(poolWorkers(), count / 8 + 1), fn);
}

}  // namespace

// --- job helpers -----------------------------------------------------------

int ClockModel::deviceIndex(const std::string& d) const {
  // Returns the first match, or -1 for a device the model does not hold.
  for (size_t k = 0; k < devices.size(); ++k)
    if (devices[k] == d) return static_cast<int>(k);
  return -1;
}

// An empty key means the device is not known and never matches. Checking the linear flag of a
// alone is enough, because the flag is derived from the key and equal keys share it.
bool JobState::sameLinearDevice(int a, int b) const {
  const auto& ka = deviceKey[static_cast<size_t>(a)];
  return !ka.empty() && ka == deviceKey[static_cast<size_t>(b)] && onLinearDevice[static_cast<size_t>(a)];
}

// There is one memo for floors of 2 s and up and one for those below. The first floor asked on
// each side fixes the answer for later calls on that side, so callers should not mix floors such
// as 0 and 1.
const std::string& JobState::verdict(int s, double floorSec) {
  auto& memo = floorSec >= 2 ? verdict2 : verdict1;
  auto& v = memo[static_cast<size_t>(s)];
  if (!v) v = unprovableVerdict(rows[static_cast<size_t>(s)], floorSec);
  return *v;
}

// Decimates on first use and keeps the result. The cache has no lock, so envelopes needed by
// worker threads must be built beforehand.
const std::vector<double>& JobState::coarseOf(int s) {
  auto& c = coarse[static_cast<size_t>(s)];
  if (!c) {
    // The factor is a whole number of at least 1: a rate of 100 and a coarse rate of 30 give 3.
    const auto factor = static_cast<size_t>(std::max<double>(1, jsRound(rate / set.coarseRate)));
    c = engine->decimate(onset(s), factor);
  }
  return *c;
}

// Works with the rate that decimation really yields, not the configured one. With a factor of 3 at
// 100 steps per second that is 33.3, and using 30 to convert the lag into seconds would stretch
// it.
CandidatePair JobState::coarsePair(int a, int b) {
  const auto factor = std::max<double>(1, jsRound(rate / set.coarseRate));
  const double cr = rate / factor;
  sync::CorrelateOptions o;
  o.rate = cr;
  o.guard = 2;
  const auto& ca = coarseOf(a);
  const auto& cb = coarseOf(b);
  sync::CorrelationResult r =
      engine->correlate(std::span<const double>(ca), std::span<const double>(cb), o);
  CandidatePair c;
  c.i = a;
  c.j = b;
  c.score = r.confidence;
  c.lag = r.lag / cr;
  return c;
}

// Full-rate counterpart of coarsePair with the same guard. It builds no cached envelope, so its
// inputs need no preparation before a parallel loop.
CandidatePair JobState::fullPair(int a, int b) {
  sync::CorrelateOptions o;
  o.rate = rate;
  o.guard = 2;
  sync::CorrelationResult r = engine->correlate(onset(a), onset(b), o);
  CandidatePair c;
  c.i = a;
  c.j = b;
  c.score = r.confidence;
  c.lag = r.lag / rate;
  return c;
}

// A negative entry means not measured yet, whereas 0 is a stored answer meaning no period, so an
// aperiodic source is measured just once.
int JobState::periodOf(int s) {
  int& p = period[static_cast<size_t>(s)];
  if (p < 0) {
    std::vector<int> pos = spikePositions(onset(s));
    p = dominantPeriodOf(pos);
  }
  return p;
}

// Adds a candidate unless its pair is already known, and says whether it did. A shortlist rescue
// is blocked only by an earlier shortlist entry, so it may bring back a pair proposed in another
// way with a new lag. Other candidates, clock rescues included, are blocked by any earlier
// proposal of the pair.
bool JobState::remember(const CandidatePair& c) {
  const auto key = pairKey(c.i, c.j);
  const bool shortlist = c.rescueHint && !c.clockRescue;
  if (shortlist) {
    if (proposedRescue.count(key)) return false;
    proposedRescue.insert(key);
  } else if (proposedAny.count(key)) {
    return false;
  }
  proposedAny.insert(key);
  list.push_back(c);
  // These counts decide which sources are still without a proposal, both for the timecode stage
  // and for the initial rescue.
  ++proposals[static_cast<size_t>(c.i)];
  ++proposals[static_cast<size_t>(c.j)];
  return true;
}

// Pairs the members with the sources outside, measures every remaining pair and returns the best
// ones up to the budget. It records nothing itself; the caller passes the result to remember.
std::vector<CandidatePair> JobState::rescueShortlistFor(const std::vector<int>& members,
                                                        const std::vector<bool>& inside,
                                                        int budget) {
  if (budget <= 0) return {};
  std::vector<std::pair<int, int>> pairs;
  for (int s : members)
    for (int o = 0; o < n; ++o) {
      if (inside[static_cast<size_t>(o)] || sameLinearDevice(s, o)) continue;
      if (proposedRescue.count(pairKey(s, o))) continue;
      // Asks directly with a floor of 0 instead of through verdict, which would store that answer
      // in the memo for floors below 2 s.
      if (unprovableVerdict(rows[static_cast<size_t>(o)], 0) == "SILENT_AUDIO") continue;  // too-short partners stay in
      // The lower index goes first, so the lag has one direction per pair. As long as the members
      // are marked inside, a pair is found from one end only.
      pairs.emplace_back(std::min(s, o), std::max(s, o));
    }
  std::vector<bool> full(pairs.size());
  for (size_t k = 0; k < pairs.size(); ++k) {
    auto [a, b] = pairs[k];
    // Two sources of 60 s or more are compared at full rate. If either is shorter, the coarse
    // envelopes are used.
    full[k] = rankingDurationSec(rows[static_cast<size_t>(a)]) >= 60 &&
              rankingDurationSec(rows[static_cast<size_t>(b)]) >= 60;
    if (!full[k]) {  // coarse envelopes are built before the threads start
      coarseOf(a);
      coarseOf(b);
    }
  }
  std::vector<CandidatePair> measured(pairs.size());
  parallelFor(pairs.size(), [&](size_t k) {
    auto [a, b] = pairs[k];
    measured[k] = full[k] ? fullPair(a, b) : coarsePair(a, b);
    measured[k].rescueHint = true;
  });
  // Ranking has to come before the cut, since the pairs are still in index order here.
  stableRank(measured.begin(), measured.end());
  if (measured.size() > static_cast<size_t>(budget)) measured.resize(static_cast<size_t>(budget));
  return measured;
}

std::vector<CandidatePair> JobState::rescueShortlist(int s, int budget) {
  std::vector<bool> inside(static_cast<size_t>(n), false);
  inside[static_cast<size_t>(s)] = true;
  return rescueShortlistFor({s}, inside, budget);
}

// Entries before the given position keep their places, so a cursor that has passed them stays
// valid. A position beyond the end sorts nothing.
void JobState::sortTail(size_t from) {
  stableRank(list.begin() + static_cast<std::ptrdiff_t>(std::min(from, list.size())), list.end());
}

// --- creation --------------------------------------------------------------

// Index mode: the rhythm index proposes pairs; wall clocks far apart and two
// files of one linear device are pruned.
void JobState::proposeFromIndex() {
  candidateMode = "index";
  std::vector<std::span<const float>> onsets;
  for (int k = 0; k < n; ++k) onsets.push_back(onset(k));
  // The indexer calls this for pairs it considers; true drops the pair. The device test comes
  // first and spares the clock comparison.
  auto pruned = [this](int lo, int hi) {
    return sameLinearDevice(lo, hi) ||
           wallClocksApart(rows[static_cast<size_t>(lo)], rows[static_cast<size_t>(hi)],
                           set.wallClockSlackSec);
  };
  for (const auto& p : rhythmIndexProposals(onsets, rate, pruned, prunedPairs)) {
    CandidatePair c;
    c.i = p.lo;
    c.j = p.hi;
    // Index votes serve as the score here, whereas coarse mode uses correlation confidence. The
    // lag arrives in seconds already.
    c.score = p.votes;
    c.lag = p.lagSec;
    remember(c);
  }
}

// Timecode proposals for sources the index left without any: the nearest
// spans first, at most the budget per source.
void JobState::proposeByTimecode() {
  const auto N = static_cast<size_t>(n);
  std::vector<std::optional<TimecodeSpan>> spans(N);
  for (int k = 0; k < n; ++k) spans[static_cast<size_t>(k)] = timecodeSpanOf(rows[static_cast<size_t>(k)]);
  std::vector<bool> needs(N);
  // The needs are noted before any proposal is added. Otherwise a pair proposed for source 0 would
  // cost its partner, say source 3, its own search.
  for (int k = 0; k < n; ++k) needs[static_cast<size_t>(k)] = proposals[static_cast<size_t>(k)] == 0;
  for (int i = 0; i < n; ++i) {
    if (!needs[static_cast<size_t>(i)] || !spans[static_cast<size_t>(i)]) continue;
    struct Ranked {
      int j;
      SpanRelation rel;
    };
    std::vector<Ranked> ranked;
    for (int j = 0; j < n; ++j) {
      // Two files of one linear device never share an instant: skip them
      // before ranking so they cannot take the budget.
      if (j == i || !spans[static_cast<size_t>(j)] || sameLinearDevice(i, j)) continue;
      auto rel = relateSpans(*spans[static_cast<size_t>(i)], *spans[static_cast<size_t>(j)],
                             set.timecodeSlackSec);
      // Spans that cannot be related within the slack yield no value and are left out.
      if (rel) ranked.push_back(Ranked{j, *rel});
    }
    // Orders by gap, then by smaller start difference, then by index. The last rule settles full
    // ties, so the cut to the budget does not depend on the sort.
    std::sort(ranked.begin(), ranked.end(), [](const Ranked& x, const Ranked& y) {
      if (x.rel.gapSec != y.rel.gapSec) return x.rel.gapSec < y.rel.gapSec;
      if (std::abs(x.rel.deltaSec) != std::abs(y.rel.deltaSec))
        return std::abs(x.rel.deltaSec) < std::abs(y.rel.deltaSec);
      return x.j < y.j;
    });
    if (ranked.size() > static_cast<size_t>(set.timecodePerSource))
      ranked.resize(static_cast<size_t>(set.timecodePerSource));
    for (const auto& r : ranked) {
      CandidatePair c;
      c.i = std::min(i, r.j);
      c.j = std::max(i, r.j);
      // Timecode supplies no audio evidence, so these pairs get score 0 and rank behind any
      // positive score.
      c.score = 0;
      // The difference runs from i to its partner, so it changes sign when the pair is swapped.
      // For i = 5 and partner 2 the pair becomes (2, 5), and a difference of 3.5 s is stored as
      // -3.5 s.
      c.lag = i == c.i ? r.rel.deltaSec : -r.rel.deltaSec;
      c.timecodeHint = true;
      // Two needy sources can pick each other. The second attempt is refused as a duplicate and
      // not counted.
      if (remember(c)) ++timecodeCandidatePairs;
    }
  }
}

// Coarse mode: every pair but those of one linear device, measured on the
// coarse onsets in parallel.
void JobState::proposeCoarse() {
  candidateMode = "coarse";
  std::vector<std::pair<int, int>> pairs;
  // The work grows with the square of the source count: 10 sources make up to 45 pairs.
  for (int i = 0; i < n; ++i)
    for (int j = i + 1; j < n; ++j) {
      if (sameLinearDevice(i, j)) {
        ++prunedPairs;
        continue;
      }
      pairs.emplace_back(i, j);
    }
  // Builds every envelope up front, so the threads below only read the cache.
  for (int k = 0; k < n; ++k) coarseOf(k);
  std::vector<CandidatePair> measured(pairs.size());
  parallelFor(pairs.size(), [&](size_t k) { measured[k] = coarsePair(pairs[k].first, pairs[k].second); });
  // Recording runs on one thread, in pair order, because it changes the shared list and sets.
  for (const auto& c : measured) remember(c);
}

// Initial rescue: every source still without a proposal gets a shortlist.
void JobState::rescueLoneSources() {
  // The lone sources are collected first, so one that gains a proposal from another's shortlist
  // still gets its own.
  std::vector<int> lone;
  for (int k = 0; k < n; ++k)
    if (proposals[static_cast<size_t>(k)] == 0 && !preverified[static_cast<size_t>(k)]) lone.push_back(k);
  for (int k : lone) {
    ++rescuedSources;
    auto shortlist = rescueShortlist(k, set.rescuePerSource);
    // The budget is charged for the whole shortlist, including pairs that remember then refuses.
    rescueUsed[static_cast<size_t>(k)] += static_cast<int>(shortlist.size());
    for (const auto& c : shortlist)
      if (remember(c)) {
        ++rescueCandidatePairs;
        ++initialRescuePairs;
      }
  }
}

// The order matters: settings and lookups first, then the per-source arrays, then seeding,
// proposals, rescue and ranking. The job stores a pointer to the engine, so the engine must
// outlive it.
AlignJob createJob(std::vector<AlignSource> rows, const sync::SyncEngine& engine, AlignConfig cfg) {
  auto st = std::make_unique<JobState>();
  JobState& s = *st;
  s.engine = &engine;
  s.rows = std::move(rows);
  s.cfg = std::move(cfg);
  s.set = effectiveSettings(s.cfg);
  s.n = static_cast<int>(s.rows.size());
  // The first source's rate is used for all of them, and every lag is converted with it, so the
  // envelopes must share one rate. With no sources or no positive rate it falls back to 100.
  s.rate = s.n > 0 && s.rows[0].rate > 0 ? s.rows[0].rate : 100;
  const auto N = static_cast<size_t>(s.n);

  std::unordered_map<std::string, int> indexOfId;
  // If an id occurs twice, the first source keeps it, and references by id go to that one.
  for (int k = 0; k < s.n; ++k) indexOfId.emplace(s.rows[static_cast<size_t>(k)].id, k);
  auto idx = [&](const std::string& id) {
    auto it = indexOfId.find(id);
    return it == indexOfId.end() ? -1 : it->second;
  };

  s.deviceKey.assign(N, "");
  s.onLinearDevice.assign(N, false);
  // A device with no recorded content mode counts as not linear, so its files are still compared
  // with each other.
  for (int k = 0; k < s.n; ++k) {
    auto it = s.cfg.deviceKeyBySourceId.find(s.rows[static_cast<size_t>(k)].id);
    if (it == s.cfg.deviceKeyBySourceId.end() || it->second.empty()) continue;
    s.deviceKey[static_cast<size_t>(k)] = it->second;
    auto mode = s.cfg.contentModeByDeviceKey.find(it->second);
    s.onLinearDevice[static_cast<size_t>(k)] =
        mode != s.cfg.contentModeByDeviceKey.end() && mode->second == "linear";
  }
  // Refusals that name an unknown source, or the same source twice, are dropped.
  for (const auto& rp : s.cfg.refusedPairs) {
    int a = idx(rp.i), b = idx(rp.j);
    if (a >= 0 && b >= 0 && a != b) s.refused.insert(pairKey(a, b));
  }

  // Seeding and proposing index these arrays by source, so they must have their full size before
  // either starts.
  s.proposals.assign(N, 0);
  s.rescueUsed.assign(N, 0);
  s.verdict2.assign(N, std::nullopt);
  s.verdict1.assign(N, std::nullopt);
  s.coarse.assign(N, std::nullopt);
  s.period.assign(N, -1);
  // Each source starts as its own parent in a group of one, which gives as many components as
  // sources. Linking groups lowers that number.
  s.parent.resize(N);
  for (int k = 0; k < s.n; ++k) s.parent[static_cast<size_t>(k)] = k;
  s.groupSize.assign(N, 1);
  s.comps = s.n;
  s.adj.assign(N, {});
  s.ambiguous.assign(N, false);

  // Preverified sources: named by the earlier solve and an endpoint of one of its links.
  s.preverified.assign(N, false);
  if (s.cfg.preverifiedSourceIds) {
    // The set makes repeated ids count once. The count covers all named ids, even those with no
    // matching source in this job.
    std::unordered_set<std::string> named(s.cfg.preverifiedSourceIds->begin(),
                                          s.cfg.preverifiedSourceIds->end());
    s.preverifiedSourceCount = static_cast<int>(named.size());
    if (s.cfg.preverifiedLinks)
      for (const auto& e : *s.cfg.preverifiedLinks)
        for (const auto* id : {&e.i, &e.j})
          if (named.count(*id) && idx(*id) >= 0) s.preverified[static_cast<size_t>(idx(*id))] = true;
  }
  // Runs before the candidates are gathered. Edges present afterwards are what marks the job as
  // seeded below.
  if (s.cfg.preverifiedLinks && !s.cfg.preverifiedLinks->empty()) s.seed();

  // With fewer than two sources there is nothing to pair, and the candidate list stays empty.
  if (s.n >= 2) {
    // Large jobs use the index so that not every pair is correlated. Timecode proposals belong to
    // that mode alone, since coarse mode already measures each pair not on one linear device.
    if (s.set.indexAllowed && s.n >= kIndexModeSources) {
      s.proposeFromIndex();
      s.proposeByTimecode();
    } else {
      s.proposeCoarse();
    }
    s.rescueLoneSources();
    stableRank(s.list.begin(), s.list.end());
  }
  s.candidatePairs = static_cast<int>(s.list.size());
  s.total = s.candidatePairs;
  const bool seeded = !s.edges.empty();
  // Candidates in the first pass are examined even when their sources are already connected, which
  // yields redundant links. For 4 sources that is 13 candidates, for 10 it is 30, limited by the
  // list. A seeded job has no such pass and looks only at pairs that would connect something.
  s.firstPass = seeded ? 0 : std::min(s.list.size(), std::max(3 * N, N + 9));
  return AlignJob(std::move(st));
}

// --- the job ---------------------------------------------------------------

AlignJob::AlignJob(std::unique_ptr<JobState> state) : s_(std::move(state)) {}
// The moves and the destructor are defined here because destroying the unique_ptr needs the
// complete JobState type.
AlignJob::AlignJob(AlignJob&&) noexcept = default;
AlignJob& AlignJob::operator=(AlignJob&&) noexcept = default;
AlignJob::~AlignJob() = default;

int AlignJob::total() const { return s_->total; }
const std::string& AlignJob::candidateMode() const { return s_->candidateMode; }
int AlignJob::candidatePairs() const { return s_->candidatePairs; }
int AlignJob::timecodeCandidatePairs() const { return s_->timecodeCandidatePairs; }
long long AlignJob::prunedPairs() const { return s_->prunedPairs; }
// Reads the initial count, not the JobState field that shares this method's name.
int AlignJob::rescueCandidatePairs() const { return s_->initialRescuePairs; }
int AlignJob::preverifiedLinkCount() const { return s_->preverifiedLinkCount; }
// The cursor can run past a total that has not caught up with a longer list, so the value is held
// at the total.
int AlignJob::progress() const { return static_cast<int>(std::min<size_t>(s_->cursor, static_cast<size_t>(std::max(0, s_->total)))); }
int AlignJob::components() const { return s_->comps; }
const std::vector<CandidatePair>& AlignJob::candidates() const { return s_->list; }

// Follows the rescue flags rather than the cursor: candidates added by the audio rescue are worked
// through under the name "rescuing".
std::string AlignJob::phase() const {
  if (!s_->audioRan) return "matching";
  if (!s_->clockRan) return "rescuing";
  return "clock-rescue";
}

// Examines at most one candidate per call and passes over those not worth measuring. True means
// that a candidate was considered or a rescue added some, so the caller should call again.
bool AlignJob::step() {
  JobState& s = *s_;
  while (s.cursor < s.list.size()) {
    const size_t at = s.cursor++;
    // Taken by copy, because a list that grows while the candidate is considered could move its
    // elements.
    const CandidatePair c = s.list[at];
    const bool joined = s.find(c.i) == s.find(c.j);
    // Two sources already verified and connected are not measured again, even in the first pass.
    if (joined && s.preverified[static_cast<size_t>(c.i)] && s.preverified[static_cast<size_t>(c.j)]) continue;
    // Past the first pass, a pair whose sources are already in one component has nothing left to
    // connect.
    if (joined && at >= s.firstPass) continue;
    s.consider(c);
    return true;
  }
  // Rescues start when the list is used up and the sources are still split. They go from audio to
  // clock to corroboration; one that adds nothing lets the next run in the same call.
  if (s.comps > 1 && !s.audioRan) {
    const int added = s.audioRescue();
    s.total = static_cast<int>(s.list.size());
    if (added > 0) return true;
  }
  if (s.comps > 1 && !s.clockRan) {
    if (s.clockRescue() > 0) return true;
  }
  if (s.comps > 1 && !s.corroborationRan) return s.corroborationRescue() > 0;
  return false;
}

// Not a plain query: with the list used up it may run the rescues itself and add candidates, after
// which it answers false. A single component ends the job even if redundant candidates remain.
bool AlignJob::done() {
  JobState& s = *s_;
  if (s.comps <= 1) return true;
  if (s.cursor < s.list.size()) return false;
  if (!s.audioRan) {
    const int added = s.audioRescue();
    s.total = static_cast<int>(s.list.size());
    if (added > 0) return false;
  }
  if (!s.clockRan && s.clockRescue() > 0) return false;
  if (!s.corroborationRan && s.corroborationRescue() > 0) return false;
  return true;
}

SolveResult AlignJob::finish(const FinishTick& onTick) { return s_->finish(onTick); }

// --- result lookups --------------------------------------------------------

int SolveResult::indexOf(const std::string& id) const {
  for (size_t k = 0; k < ids.size(); ++k)
    if (ids[k] == id) return static_cast<int>(k);
  return -1;
}
// An unknown id gives NaN, which cannot be mistaken for a real offset of 0.
double SolveResult::offsetOf(const std::string& id) const {
  int k = indexOf(id);
  return k < 0 ? kNaN : offsets[static_cast<size_t>(k)];
}
int SolveResult::componentOf(const std::string& id) const {
  int k = indexOf(id);
  return k < 0 ? -1 : component[static_cast<size_t>(k)];
}
int SolveResult::groupSizeOf(const std::string& id) const {
  // Searches the groups by id. A source that is in none of them gives 0, not 1.
  for (const auto& g : groups)
    if (std::find(g.begin(), g.end(), id) != g.end()) return static_cast<int>(g.size());
  return 0;
}

// --- JSON ------------------------------------------------------------------

namespace {

// Infinite confidences and ratios are written as 10^9.
double capped(double v) {
  // JSON has no number for infinity. NaN passes through unchanged, and the cap is not turned back
  // into infinity on reading.
  if (std::isinf(v)) return v > 0 ? 1e9 : -1e9;
  return v;
}

}  // namespace

// Confidence and peak ratio are capped because verification lets infinite values through in a
// witness.
Json solverJson(const plan::SemanticWitness& w) {
  return Json{{"position", w.position},     {"startSec", w.startSec},
              {"durationSec", w.durationSec}, {"residualSec", w.residualSec},
              {"confidence", capped(w.confidence)}, {"peakRatio", capped(w.peakRatio)},
              {"aSpikes", w.aSpikes},       {"bSpikes", w.bSpikes}};
}

// Each kind of detail has its own overload, so adding a kind to the variant without one stops the
// build. A failure without details is written as null.
Json toJson(const WitnessFailureDetail& detail) {
  struct Write {
    Json operator()(std::monostate) const { return nullptr; }
    Json operator()(const CoverageShortfall& d) const { return Json{{"overlapSec", d.overlapSec}}; }
    Json operator()(const SparseWindow& d) const {
      return Json{
          {"position", d.position}, {"aSpikes", d.aSpikes}, {"bSpikes", d.bSpikes}, {"durationSec", d.durationSec}};
    }
    Json operator()(const UnusableWindow& d) const { return Json{{"position", d.position}}; }
    Json operator()(const WitnessMisfit& d) const {
      Json witnesses = Json::array();
      for (const plan::SemanticWitness& w : d.witnesses) witnesses.push_back(solverJson(w));
      return Json{{"driftPpm", d.driftPpm},
                  {"fitResidualSec", d.fitResidualSec},
                  {"centerResidualSec", d.centerResidualSec},
                  {"centerToleranceSec", d.centerToleranceSec},
                  {"witnesses", witnesses}};
    }
  };
  return std::visit(Write{}, detail);
}

Json solverJson(const Edge& e) {
  Json j = Json::object();
  j["i"] = e.i;
  j["j"] = e.j;
  j["iKind"] = e.iKind;
  j["jKind"] = e.jKind;
  j["lagSec"] = e.lagSec;
  j["confidence"] = capped(e.confidence);
  j["peakRatio"] = capped(e.peakRatio);
  // Must always be written, because edgeFromJson makes a link without this flag unusable.
  j["tree"] = e.tree;
  j["periodic"] = e.periodic;
  j["spectrallyResolved"] = e.spectrallyResolved;
  j["evidenceType"] = e.evidenceType;
  j["comparisonWindow"] = e.comparisonWindow ? toJson(*e.comparisonWindow) : Json(nullptr);
  // Missing witnesses are written as an empty list, while missing evidence becomes null. The
  // difference between no witnesses and an empty list is therefore lost in the JSON.
  Json ws = Json::array();
  if (e.witnesses)
    for (const auto& w : *e.witnesses) ws.push_back(solverJson(w));
  j["semanticWitnesses"] = ws;
  if (e.evidence)
    j["semanticEvidence"] = Json{{"driftPpm", e.evidence->driftPpm},
                                 {"fitResidualSec", e.evidence->fitResidualSec},
                                 {"centerResidualSec", e.evidence->centerResidualSec}};
  else
    j["semanticEvidence"] = nullptr;
  return j;
}

namespace {

// A missing or non-finite value becomes 0, and a fraction is cut off, so 3.9 gives 3.
int intOr0(const Json& record, const char* key) {
  const double v = json_read::numberOrNaN(record, key);
  return std::isfinite(v) ? static_cast<int>(v) : 0;
}

std::vector<plan::SemanticWitness> witnessesFromJson(const Json& list) {
  std::vector<plan::SemanticWitness> out;
  if (!list.is_array()) return out;
  for (const Json& w : list) out.push_back(plan::readSemanticWitness(w));
  return out;
}

// The detail's shape follows its rejection's reason.
WitnessFailureDetail detailFromJson(const std::string& reason, const Json& d) {
  // A reason with no details of its own, such as INVALID_WINDOW_GEOMETRY, ends in the empty
  // alternative, as does an unknown reason.
  if (!d.is_object()) return std::monostate{};
  if (reason == "INSUFFICIENT_COVERAGE") return CoverageShortfall{json_read::numberOrNaN(d, "overlapSec")};
  if (reason == "INSUFFICIENT_WINDOW_EVIDENCE")
    return SparseWindow{json_read::textOr(d, "position"), intOr0(d, "aSpikes"), intOr0(d, "bSpikes"),
                        json_read::numberOrNaN(d, "durationSec")};
  if (reason == "INVALID_WINDOW_EVIDENCE") return UnusableWindow{json_read::textOr(d, "position")};
  if (reason == "INCONSISTENT_WINDOW_EVIDENCE")
    return WitnessMisfit{json_read::numberOrNaN(d, "driftPpm"), json_read::numberOrNaN(d, "fitResidualSec"),
                         json_read::numberOrNaN(d, "centerResidualSec"),
                         json_read::numberOrNaN(d, "centerToleranceSec"),
                         witnessesFromJson(json_read::member(d, "witnesses"))};
  return std::monostate{};
}

// A value that is not text keeps its key with an empty string, so the source still appears in the
// list.
std::vector<std::pair<std::string, std::string>> textsById(const Json& object) {
  std::vector<std::pair<std::string, std::string>> out;
  if (!object.is_object()) return out;
  for (auto it = object.begin(); it != object.end(); ++it)
    out.emplace_back(it.key(), it.value().is_string() ? it.value().get<std::string>() : std::string());
  return out;
}

}  // namespace

// Accepts any JSON and reports no error. Missing numbers become NaN, missing kinds become audio
// and a missing evidence type becomes onset, so callers must check the lag before using the link.
Edge edgeFromJson(const Json& j) {
  Edge e;
  e.i = json_read::textOr(j, "i");
  e.j = json_read::textOr(j, "j");
  e.iKind = json_read::textOr(j, "iKind", "audio");
  e.jKind = json_read::textOr(j, "jKind", "audio");
  e.lagSec = json_read::numberOrNaN(j, "lagSec");
  e.confidence = json_read::numberOrNaN(j, "confidence");
  e.peakRatio = json_read::numberOrNaN(j, "peakRatio");
  // A link that says neither tree nor redundant fits neither seeding pass.
  auto tree = j.is_object() ? j.find("tree") : j.end();
  // This must stay after lagSec has been read, or the NaN that marks the link would be
  // overwritten.
  if (tree != j.end() && tree->is_boolean()) e.tree = tree->get<bool>();
  else e.lagSec = kNaN;
  // Only a real JSON true counts. The text "true" or the number 1 reads as false.
  auto flag = [&](const char* key) {
    auto it = j.is_object() ? j.find(key) : j.end();
    return it != j.end() && it->is_boolean() && it->get<bool>();
  };
  e.periodic = flag("periodic");
  e.spectrallyResolved = flag("spectrallyResolved");
  e.evidenceType = json_read::textOr(j, "evidenceType", "onset");
  e.comparisonWindow = plan::readComparisonWindow(json_read::member(j, "comparisonWindow"));
  e.witnesses = witnessesFromJson(json_read::member(j, "semanticWitnesses"));
  e.evidence = plan::readSemanticEvidence(json_read::member(j, "semanticEvidence"));
  return e;
}

// Anything but an object gives the default configuration.
AlignConfig alignConfigFromJson(const Json& cfg) {
  AlignConfig c;
  if (!cfg.is_object()) return c;
  // An absent key keeps the default, but a key that is present without a usable number gives NaN.
  // The settings read below without this helper are NaN in both cases.
  auto numOr = [&](const char* key, double fallback) {
    return json_read::find(cfg, key) ? json_read::numberOrNaN(cfg, key) : fallback;
  };
  c.minConfidence = numOr("minConfidence", c.minConfidence);
  c.minPeakRatio = numOr("minPeakRatio", c.minPeakRatio);
  c.coarseRate = numOr("coarseRate", c.coarseRate);
  c.wallClockSlackSec = json_read::numberOrNaN(cfg, "wallClockSlackSec");
  c.candidateIndex = json_read::textOr(cfg, "candidateIndex", "auto");
  c.timecodeCandidatesPerSource = json_read::numberOrNaN(cfg, "timecodeCandidatesPerSource");
  c.timecodeCandidateSlackSec = json_read::numberOrNaN(cfg, "timecodeCandidateSlackSec");
  c.rescueCandidatesPerSource = json_read::numberOrNaN(cfg, "rescueCandidatesPerSource");
  c.strongConfidence = json_read::numberOrNaN(cfg, "strongConfidence");
  c.ambiguityRatio = json_read::numberOrNaN(cfg, "ambiguityRatio");
  auto readMap = [&](const char* key, std::map<std::string, std::string>& out) {
    const Json& map = json_read::member(cfg, key);
    if (!map.is_object()) return;
    // Entries that are not text are skipped, which leaves the source without a device key or the
    // device without a content mode.
    for (const auto& [k, v] : map.items())
      if (v.is_string()) out[k] = v.get<std::string>();
  };
  readMap("deviceKeyBySourceId", c.deviceKeyBySourceId);
  readMap("contentModeByDeviceKey", c.contentModeByDeviceKey);
  for (const Json& p : json_read::list(cfg, "refusedPairs"))
    if (p.is_object()) c.refusedPairs.push_back(RefusedPair{json_read::textOr(p, "i"), json_read::textOr(p, "j")});
  if (const Json& links = json_read::member(cfg, "preverifiedLinks"); links.is_array()) {
    // Creating the list before filling it keeps an empty list distinct from an absent one. The
    // source ids below are handled in the same way, and createJob tests for their presence.
    c.preverifiedLinks.emplace();
    for (const Json& e : links) c.preverifiedLinks->push_back(edgeFromJson(e));
  }
  if (const Json& ids = json_read::member(cfg, "preverifiedSourceIds"); ids.is_array()) {
    c.preverifiedSourceIds.emplace();
    for (const Json& id : ids)
      if (id.is_string()) c.preverifiedSourceIds->push_back(id.get<std::string>());
  }
  return c;
}

Json toJson(const ClockRescueSkips& skips) {
  Json bySource = Json::object();
  for (const auto& [id, reason] : skips.bySource) bySource[id] = reason;
  return Json{{"bySource", bySource}, {"modelRefused", skips.modelRefused}};
}

Json toJson(const ClockModelSummary& model) {
  Json offs = Json::object();
  for (const auto& [dev, off] : model.deviceOffsetsSec) offs[dev] = off;
  return Json{{"observations", model.observations},
              {"medianResidualSec", model.medianResidualSec},
              {"refused", model.refused},
              {"anchorDevice", model.anchorDevice},
              {"deviceOffsetsSec", offs}};
}

Json toJson(const SolveResult& r) {
  Json j = Json::object();
  Json offsets = Json::object(), component = Json::object();
  // The ids, offsets and components are parallel arrays, matched by index. In JSON they become two
  // objects keyed by id, so a repeated id would keep its last value only.
  for (size_t k = 0; k < r.ids.size(); ++k) {
    offsets[r.ids[k]] = r.offsets[k];
    component[r.ids[k]] = r.component[k];
  }
  j["offsets"] = offsets;
  j["component"] = component;
  j["groups"] = r.groups;
  j["nComponents"] = r.nComponents;
  j["worstCycleErrSec"] = r.worstCycleErrSec;
  j["correlations"] = r.correlations;
  j["edges"] = r.edges;
  Json links = Json::array();
  for (const auto& e : r.links) links.push_back(solverJson(e));
  j["links"] = links;
  j["preverifiedLinkCount"] = r.preverifiedLinkCount;
  j["preverifiedSourceCount"] = r.preverifiedSourceCount;
  j["rejectedEdges"] = r.rejectedEdges;
  j["unconfirmedBridges"] = r.unconfirmedBridges;
  j["rescuedSources"] = r.rescuedSources;
  j["rescueCandidatePairs"] = r.rescueCandidatePairs;
  Json unprovable = Json::object();
  for (const auto& [id, code] : r.unprovableSources) unprovable[id] = code;
  j["unprovableSources"] = unprovable;
  j["clockRescuedSources"] = r.clockRescuedSources;
  j["clockRescueCandidatePairs"] = r.clockRescueCandidatePairs;
  j["corroboratedSources"] = r.corroboratedSources;
  j["clockRescueSkips"] = toJson(r.clockRescueSkips);
  // Null says that there is no clock model, which differs from a model that exists but was
  // refused.
  j["clockModel"] = r.clockModel ? toJson(*r.clockModel) : Json(nullptr);
  j["periodicJoins"] = r.periodicJoins;
  j["ambiguousPairs"] = r.ambiguousPairs;
  // The sources are written as keys with the value true, so a reader can look one up by id.
  Json amb = Json::object();
  for (const auto& id : r.ambiguousSources) amb[id] = true;
  j["ambiguousSources"] = amb;
  Json links2 = Json::array();
  for (const auto& a : r.ambiguousLinks) {
    Json opts = Json::array();
    for (const auto& o : a.options)
      opts.push_back(Json{{"lagSec", o.lagSec}, {"confidence", capped(o.confidence)}, {"relativePeak", o.relativePeak}});
    links2.push_back(Json{{"i", a.i}, {"j", a.j}, {"options", opts}});
  }
  j["ambiguousLinks"] = links2;
  Json rej = Json::array();
  for (const auto& x : r.semanticRejections)
    rej.push_back(
        Json{{"i", x.i}, {"j", x.j}, {"reason", x.reason}, {"lagSec", x.lagSec}, {"detail", toJson(x.detail)}});
  j["semanticRejections"] = rej;
  j["prunedPairs"] = r.prunedPairs;
  j["candidateMode"] = r.candidateMode;
  j["candidatePairs"] = r.candidatePairs;
  j["timecodeCandidatePairs"] = r.timecodeCandidatePairs;
  j["drift"] = drift_policy::toJson(r.drift);
  j["clockEdges"] = clock_correction::toJson(r.clockEdges);
  return j;
}

// Reads back what toJson writes and fills gaps with defaults instead of failing. Capped
// confidences stay at 10^9.
SolveResult solveResultFromJson(const Json& j) {
  SolveResult r;
  if (!j.is_object()) return r;
  const Json& offsets = json_read::member(j, "offsets");
  const Json& component = json_read::member(j, "component");
  if (offsets.is_object()) {
    for (auto it = offsets.begin(); it != offsets.end(); ++it) {
      r.ids.push_back(it.key());
      r.offsets.push_back(json_read::numberOrNaN(it.value()));
      // The offsets object decides which sources exist. One missing from the component object
      // falls into component 0, and one found only there is ignored.
      r.component.push_back(intOr0(component, it.key().c_str()));
    }
  }
  for (const Json& g : json_read::list(j, "groups")) {
    std::vector<std::string> ids;
    if (g.is_array())
      for (const Json& id : g) ids.push_back(idText(id));
    // A malformed group is kept as an empty one, so the remaining groups keep their indexes.
    r.groups.push_back(std::move(ids));
  }
  r.nComponents = intOr0(j, "nComponents");
  r.worstCycleErrSec = json_read::numberOrNaN(j, "worstCycleErrSec");
  // Read as a whole number for the 64-bit field, because intOr0 would narrow it to int. The pruned
  // pairs below are treated likewise.
  r.correlations = static_cast<long long>(json_read::whole(j, "correlations").value_or(0));
  r.edges = intOr0(j, "edges");
  for (const Json& e : json_read::list(j, "links")) r.links.push_back(edgeFromJson(e));
  r.preverifiedLinkCount = intOr0(j, "preverifiedLinkCount");
  r.preverifiedSourceCount = intOr0(j, "preverifiedSourceCount");
  r.rejectedEdges = intOr0(j, "rejectedEdges");
  r.unconfirmedBridges = intOr0(j, "unconfirmedBridges");
  r.rescuedSources = intOr0(j, "rescuedSources");
  r.rescueCandidatePairs = intOr0(j, "rescueCandidatePairs");
  r.unprovableSources = textsById(json_read::member(j, "unprovableSources"));
  r.clockRescuedSources = intOr0(j, "clockRescuedSources");
  r.clockRescueCandidatePairs = intOr0(j, "clockRescueCandidatePairs");
  r.corroboratedSources = intOr0(j, "corroboratedSources");
  const Json& skips = json_read::member(j, "clockRescueSkips");
  r.clockRescueSkips.bySource = textsById(json_read::member(skips, "bySource"));
  r.clockRescueSkips.modelRefused = json_read::isTrue(skips, "modelRefused");
  // Null or a missing model leaves the optional empty, matching how it was written.
  if (const Json& model = json_read::member(j, "clockModel"); model.is_object()) {
    ClockModelSummary m;
    m.observations = intOr0(model, "observations");
    m.medianResidualSec = json_read::numberOrNaN(model, "medianResidualSec");
    m.refused = json_read::isTrue(model, "refused");
    m.anchorDevice = json_read::textOr(model, "anchorDevice");
    const Json& offs = json_read::member(model, "deviceOffsetsSec");
    if (offs.is_object())
      for (auto it = offs.begin(); it != offs.end(); ++it)
        m.deviceOffsetsSec.emplace_back(it.key(), json_read::numberOrNaN(it.value()));
    r.clockModel = std::move(m);
  }
  r.periodicJoins = intOr0(j, "periodicJoins");
  r.ambiguousPairs = intOr0(j, "ambiguousPairs");
  if (const Json& amb = json_read::member(j, "ambiguousSources"); amb.is_object())
    for (auto it = amb.begin(); it != amb.end(); ++it)
      if (it.value() == Json(true)) r.ambiguousSources.push_back(it.key());
  for (const Json& a : json_read::list(j, "ambiguousLinks")) {
    AmbiguousLink link{json_read::textOr(a, "i"), json_read::textOr(a, "j"), {}};
    for (const Json& o : json_read::list(a, "options"))
      link.options.push_back({json_read::numberOrNaN(o, "lagSec"), json_read::numberOrNaN(o, "confidence"),
                              json_read::numberOrNaN(o, "relativePeak")});
    r.ambiguousLinks.push_back(std::move(link));
  }
  for (const Json& x : json_read::list(j, "semanticRejections")) {
    // The reason is read first because it decides which shape the detail is given.
    const std::string reason = json_read::textOr(x, "reason");
    r.semanticRejections.push_back({json_read::textOr(x, "i"), json_read::textOr(x, "j"), reason,
                                    json_read::numberOrNaN(x, "lagSec"),
                                    detailFromJson(reason, json_read::member(x, "detail"))});
  }
  r.prunedPairs = static_cast<long long>(json_read::whole(j, "prunedPairs").value_or(0));
  r.candidateMode = json_read::textOr(j, "candidateMode");
  r.candidatePairs = intOr0(j, "candidatePairs");
  r.timecodeCandidatePairs = intOr0(j, "timecodeCandidatePairs");
  r.drift = drift_policy::readEvidence(json_read::member(j, "drift"));
  r.clockEdges = clock_correction::readClockEdges(json_read::member(j, "clockEdges"));
  return r;
}

}  // namespace corvanite::align
