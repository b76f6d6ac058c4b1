// Rescue passes of a solver job: audio shortlists for sources left alone,
// clock proposals from device clocks learned on the joined sources, and
// corroboration of weak answers by two partners.
#include <algorithm>
#include <cmath>
#include <map>

#include "engine/core/align-state.h"

namespace corvanite::align {
namespace {

// These passes turn leftover evidence into new entries of the job's shared candidate list; none of
// them unites groups itself. Each reads the forest as it stands when called, through `find`,
// `groupSize` and positions, so what it proposes depends on the joins made before it. It sets its
// own ran flag, appends candidates and returns how far the list grew, so 0 means it found nothing
// new to try. The audio pass is limited by a per-source budget kept in `rescueUsed`, while the
// clock and corroboration passes each keep their own set of proposed pairs.
inline constexpr double kClockMinOverlapSec = 3;
inline constexpr double kClockMaxResidualSec = 2;
inline constexpr size_t kClockMaxPerSource = 6;
inline constexpr double kCorroborationTolSec = 0.05;
inline constexpr int kModelRounds = 20;

}  // namespace

// Takes a copy because it sorts. An empty input gives NaN, and an even count gives the mean of the
// two middle values: {1, 4, 2, 9} gives (2 + 4) / 2 = 3. Callers filter out NaN first, since NaN
// would break the ordering the sort relies on.
double medianOf(std::vector<double> v) {
  if (v.empty()) return kNaN;
  std::sort(v.begin(), v.end());
  const size_t m = v.size() / 2;
  return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

int JobState::audioRescue() {
  audioRan = true;
  if (candidateMode != "index") return 0;  // every pair was correlated already
  const size_t before = list.size();
  const int budget = set.rescuePerSource;
  for (int s = 0; s < n; ++s) {
    if (preverified[static_cast<size_t>(s)] || groupSize[static_cast<size_t>(find(s))] >= 2 || !provable(s, 2))
      continue;
    // A reference into the job's state, so the charge outlives this call. Every shortlisted
    // candidate is charged, even one `remember` then turns down.
    int& used = rescueUsed[static_cast<size_t>(s)];
    if (used == 0) ++rescuedSources;
    auto shortlist = rescueShortlist(s, std::max(0, budget - used));
    used += static_cast<int>(shortlist.size());
    for (const auto& c : shortlist)
      if (remember(c)) ++rescueCandidatePairs;
  }

  // Groups of several sources can stay apart for good when the rhythm index
  // gave their true pair too few votes: draw shortlists for the members of
  // every group but the largest (longest members first, within the same
  // budget) against sources outside it, so groups can join through audio.
  std::map<int, std::vector<int>> byRoot;  // root -> members in index order
  for (int s = 0; s < n; ++s)
    if (groupSize[static_cast<size_t>(find(s))] >= 2) byRoot[find(s)].push_back(s);
  int largest = -1;
  size_t largestSize = 0;
  // Starts above every index. On equal sizes the group with the lowest first member wins, which
  // makes the choice independent of which member happens to be the root.
  int largestFirst = n;
  for (const auto& [root, members] : byRoot)
    if (members.size() > largestSize || (members.size() == largestSize && members.front() < largestFirst)) {
      largest = root;
      largestSize = members.size();
      largestFirst = members.front();
    }
  std::vector<std::vector<int>> others;
  for (const auto& [root, members] : byRoot)
    if (root != largest) others.push_back(members);
  // The map is ordered by root; sorting by first member gives source order instead, whichever
  // member is root.
  std::sort(others.begin(), others.end(), [](const auto& x, const auto& y) { return x.front() < y.front(); });
  for (const auto& members : others) {
    std::vector<int> drawers;
    for (int m : members)
      if (!preverified[static_cast<size_t>(m)] && provable(m, 2) && rescueUsed[static_cast<size_t>(m)] < budget)
        drawers.push_back(m);
    std::stable_sort(drawers.begin(), drawers.end(), [&](int x, int y) {
      return rankingDurationSec(rows[static_cast<size_t>(x)]) > rankingDurationSec(rows[static_cast<size_t>(y)]);
    });
    if (drawers.size() > static_cast<size_t>(budget)) drawers.resize(static_cast<size_t>(budget));
    if (drawers.empty()) continue;
    // Marks every member, not only the drawers, so the shortlist can tell the whole group from the
    // sources outside it.
    std::vector<bool> inside(static_cast<size_t>(n), false);
    for (int m : members) inside[static_cast<size_t>(m)] = true;
    for (const auto& c : rescueShortlistFor(drawers, inside, budget)) {
      // The group's member can be either end of the pair; the budget is charged to that end, not
      // to the outside source.
      const int member = inside[static_cast<size_t>(c.i)] ? c.i : c.j;
      ++rescueUsed[static_cast<size_t>(member)];
      if (remember(c)) ++rescueCandidatePairs;
    }
  }
  sortTail(cursor);
  return static_cast<int>(list.size() - before);
}

int JobState::clockRescue() {
  clockRan = true;
  const std::vector<double> pos = treePositions(false);
  auto wallOf = [&](int s) {
    const double ms = rows[static_cast<size_t>(s)].startWallClockMs;
    return std::isfinite(ms) && ms > 0 ? ms / 1000 : kNaN;
  };
  // A source without a key becomes a device of its own. If it is also alone it adds no
  // observation, so it later ends as DEVICE_CLOCK_UNKNOWN.
  auto deviceOf = [&](int s) {
    const auto& k = deviceKey[static_cast<size_t>(s)];
    return k.empty() ? "src:" + rows[static_cast<size_t>(s)].id : k;
  };

  // The model reads each wall time as group base + position in the group + device offset, all in
  // seconds. Bases are indexed by root, so they hold only while the forest keeps these roots.
  ClockModel model;
  model.position = pos;
  model.baseByRoot.assign(static_cast<size_t>(n), kNaN);
  struct Obs {
    int root;
    int device;
    double wall;
    double pos;
  };
  std::vector<Obs> obs;
  std::vector<int> deviceObsCount;
  for (int s = 0; s < n; ++s) {
    const double w = wallOf(s);
    if (std::isnan(w) || std::isnan(pos[static_cast<size_t>(s)])) continue;
    const std::string d = deviceOf(s);
    int di = model.deviceIndex(d);
    if (di < 0) {
      di = static_cast<int>(model.devices.size());
      model.devices.push_back(d);
      deviceObsCount.push_back(0);
    }
    ++deviceObsCount[static_cast<size_t>(di)];
    obs.push_back(Obs{find(s), di, w, pos[static_cast<size_t>(s)]});
  }
  bool haveModel = obs.size() >= 2;
  if (haveModel) {
    // Only the sum of base and offset can be observed, so one device must be fixed at 0. The
    // device with the most observations is taken, the first seen on a tie.
    int anchor = 0;
    for (size_t d = 1; d < model.devices.size(); ++d)
      if (deviceObsCount[d] > deviceObsCount[static_cast<size_t>(anchor)]) anchor = static_cast<int>(d);
    model.anchorDevice = model.devices[static_cast<size_t>(anchor)];
    model.offByDevice.assign(model.devices.size(), kNaN);
    model.offByDevice[static_cast<size_t>(anchor)] = 0;
    // Alternating medians spread outward from the anchor: groups holding an anchor source get a
    // base, then the other devices in them get an offset, which gives further groups a base. With
    // an anchor source at wall 1000, position 0, the base is 1000; a second device at wall 1065,
    // position 60 in that group gets offset 5. Groups that no chain of shared devices links to the
    // anchor stay NaN.
    for (int round = 0; round < kModelRounds; ++round) {
      // A device joins the base estimate only once it has an offset of its own.
      std::map<int, std::vector<double>> baseVals;
      for (const auto& o : obs) {
        const double off = model.offByDevice[static_cast<size_t>(o.device)];
        if (!std::isnan(off)) baseVals[o.root].push_back(o.wall - o.pos - off);
      }
      for (auto& [root, vals] : baseVals) model.baseByRoot[static_cast<size_t>(root)] = medianOf(vals);
      std::map<int, std::vector<double>> offVals;
      for (const auto& o : obs) {
        if (o.device == anchor) continue;
        const double base = model.baseByRoot[static_cast<size_t>(o.root)];
        if (!std::isnan(base)) offVals[o.device].push_back(o.wall - o.pos - base);
      }
      for (auto& [dev, vals] : offVals) model.offByDevice[static_cast<size_t>(dev)] = medianOf(vals);
    }
    std::vector<double> residuals;
    for (const auto& o : obs) {
      const double off = model.offByDevice[static_cast<size_t>(o.device)];
      const double base = model.baseByRoot[static_cast<size_t>(o.root)];
      if (!std::isnan(off) && !std::isnan(base)) residuals.push_back(std::abs(o.wall - o.pos - off - base));
    }
    if (residuals.empty()) {
      haveModel = false;
    } else {
      model.observations = static_cast<int>(obs.size());
      model.medianResidualSec = medianOf(residuals);
      // A median of exactly 2 s still passes. A refused model is stored all the same, so its
      // residual can be reported.
      model.refused = model.medianResidualSec > kClockMaxResidualSec;
      clockModel = model;
    }
  }
  if (!haveModel || model.refused) {
    skips.modelRefused = true;
    return 0;
  }

  const size_t before = list.size();
  for (int s = 0; s < n; ++s) {
    const std::string& id = rows[static_cast<size_t>(s)].id;
    // Each source records at most one reason, so the order of the checks below decides which one
    // is given.
    auto skip = [&](const char* reason) { skips.bySource.emplace_back(id, reason); };
    if (preverified[static_cast<size_t>(s)]) { skip("PREVERIFIED"); continue; }
    if (groupSize[static_cast<size_t>(find(s))] >= 2) { skip("ALREADY_IN_COMPONENT"); continue; }
    const std::string& v = verdict(s, 1);
    if (!v.empty()) { skip(v.c_str()); continue; }
    const double wall = wallOf(s);
    if (std::isnan(wall)) { skip("NO_WALL_CLOCK"); continue; }
    const int di = model.deviceIndex(deviceOf(s));
    if (di < 0 || std::isnan(model.offByDevice[static_cast<size_t>(di)])) { skip("DEVICE_CLOCK_UNKNOWN"); continue; }
    const double durS = rankingDurationSec(rows[static_cast<size_t>(s)]);
    std::vector<CandidatePair> props;
    for (int t = 0; t < n; ++t) {
      if (t == s || groupSize[static_cast<size_t>(find(t))] < 2 || std::isnan(pos[static_cast<size_t>(t)]) ||
          sameLinearDevice(s, t))
        continue;
      const double base = model.baseByRoot[static_cast<size_t>(find(t))];
      if (std::isnan(base)) continue;
      // Where s would start on the time axis of t's group, hence worked out per partner. With base
      // 1000 and offset 5, a wall time of 1105 predicts 1105 - 5 - 1000 = 100.
      const double predicted = wall - model.offByDevice[static_cast<size_t>(di)] - base;
      const double posT = pos[static_cast<size_t>(t)];
      // Shared length of the two spans. For s at 100 lasting 30 s and t at 60 lasting 50 s:
      // min(130, 110) - max(100, 60) = 10; a negative value is a gap.
      const double overlap = std::min(predicted + durS, posT + rankingDurationSec(rows[static_cast<size_t>(t)])) -
                             std::max(predicted, posT);
      // Written as a negation so that a NaN overlap is dropped too.
      if (!(overlap >= kClockMinOverlapSec)) continue;
      CandidatePair c;
      c.i = t;
      c.j = s;
      // Lag runs from i to j, and t is i: 100 - 60 = 40 in the example above.
      c.lag = predicted - posT;
      c.score = 8 + overlap;
      c.overlap = overlap;
      c.rescueHint = true;
      c.clockRescue = true;
      props.push_back(c);
    }
    if (props.empty()) { skip("NO_OVERLAPPING_PARTNER"); continue; }
    ++clockRescuedSources;
    std::stable_sort(props.begin(), props.end(),
                     [](const CandidatePair& x, const CandidatePair& y) { return x.overlap > y.overlap; });
    // The cut comes before the check for repeated pairs, so a pair proposed earlier still takes
    // one of the six places.
    if (props.size() > kClockMaxPerSource) props.resize(kClockMaxPerSource);
    for (const auto& c : props) {
      // The clock hint is new evidence: exactly one more trial per pair.
      if (!proposedClock.insert(pairKey(c.i, c.j)).second) continue;
      proposedAny.insert(pairKey(c.i, c.j));
      list.push_back(c);
      ++proposals[static_cast<size_t>(c.i)];
      ++proposals[static_cast<size_t>(c.j)];
      ++clockRescueCandidatePairs;
    }
  }
  sortTail(cursor);
  total = static_cast<int>(list.size());
  return static_cast<int>(list.size() - before);
}

int JobState::corroborationRescue() {
  corroborationRan = true;
  struct Placement {
    int partner;
    double relLag;
    double ratio;
  };
  std::vector<std::vector<Placement>> placements(static_cast<size_t>(n));
  // Each weak answer is filed under both ends. A lag of 5 from a to b puts b 5 s after a, and a at
  // -5 from b.
  for (const auto& w : weak) {
    placements[static_cast<size_t>(w.b)].push_back(Placement{w.a, w.lagSec, w.ratio});
    placements[static_cast<size_t>(w.a)].push_back(Placement{w.b, -w.lagSec, w.ratio});
  }
  const size_t before = list.size();
  for (int s = 0; s < n; ++s) {
    if (placements[static_cast<size_t>(s)].empty()) continue;
    if (groupSize[static_cast<size_t>(find(s))] >= 2 || !provable(s, 1)) continue;
    struct At {
      Placement p;
      double at;
    };
    std::map<int, std::vector<At>> byRoot;
    for (const auto& p : placements[static_cast<size_t>(s)]) {
      const int root = find(p.partner);
      if (groupSize[static_cast<size_t>(root)] < 2) continue;
      auto rp = relPos(root, p.partner);
      if (!rp) continue;
      // Moves the placement onto the group's own axis so that different partners can be compared.
      // A partner at 10 with lag 5 says 15.00, one at 12 with lag 3.03 says 15.03; they differ by
      // 0.03 s and agree. Placements in different groups share no axis, hence the split by root.
      byRoot[root].push_back(At{p, *rp + p.relLag});
    }
    for (auto& [root, ats] : byRoot) {
      for (size_t k = 0; k < ats.size(); ++k) {
        std::vector<At> ranked{ats[k]};
        // Support must come from a different partner; a second answer from the same one does not
        // count.
        for (size_t o = 0; o < ats.size(); ++o)
          if (o != k && ats[o].p.partner != ats[k].p.partner &&
              std::abs(ats[o].at - ats[k].at) <= kCorroborationTolSec)
            ranked.push_back(ats[o]);
        if (ranked.size() < 2) continue;
        std::stable_sort(ranked.begin(), ranked.end(),
                         [](const At& x, const At& y) { return x.p.ratio > y.p.ratio; });
        ++corroboratedSources;
        for (size_t q = 0; q < 2; ++q) {
          CandidatePair c;
          c.i = ranked[q].p.partner;
          c.j = s;
          // Proposes the partner's own measured lag, not the agreed place in the group.
          c.lag = ranked[q].p.relLag;
          c.score = 9;
          c.rescueHint = true;
          c.clockRescue = true;
          if (!proposedCorroboration.insert(pairKey(c.i, c.j)).second) continue;
          proposedAny.insert(pairKey(c.i, c.j));
          list.push_back(c);
          ++proposals[static_cast<size_t>(c.i)];
          ++proposals[static_cast<size_t>(c.j)];
        }
        // The first placement that finds support settles this group; the others are not tried.
        break;
      }
    }
  }
  // Unlike the two passes above, the new entries are left in the order they were appended.
  total = static_cast<int>(list.size());
  return static_cast<int>(list.size() - before);
}

}  // namespace corvanite::align
