/*
 * Measures the lag between two onset envelopes and decides whether a claimed lag is believable.
 * Positions are kept on a's timeline: with a lag of l steps, step k of a faces step k - l of b, so
 * the overlap runs from max(0, l) to min(na, l + nb). Verification goes from cheap tests to costly
 * ones and stops at the first refusal. Each stage feeds the next: the line fitted through the
 * witnesses can straighten b for the halves, and the walk found by the halves steers the landmark
 * match. Nothing is kept between calls.
 */
#include "engine/core/align-verify.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>

#include "engine/base/rounding.h"

namespace corvanite::align {
namespace {

using std::int64_t;

// A slice [start, start + len) of x; values past either end read as 0.
std::vector<float> cut(std::span<const float> x, int64_t start, int64_t len) {
  // A negative length gives an empty vector, and the loop below then does not run.
  std::vector<float> out(static_cast<size_t>(std::max<int64_t>(0, len)), 0.0f);
  for (int64_t k = 0; k < len; ++k) {
    int64_t p = start + k;
    if (p >= 0 && p < static_cast<int64_t>(x.size())) out[static_cast<size_t>(k)] = x[static_cast<size_t>(p)];
  }
  return out;
}

// The comparison is strict, so a value of exactly kSpikeLevel is no spike, and neither is NaN.
int countSpikes(std::span<const float> x) {
  int n = 0;
  for (float v : x) n += v > kSpikeLevel ? 1 : 0;
  return n;
}

// The lag bounds are in steps, not seconds. Left empty, they put no limit on the lag search.
sync::CorrelateOptions opts(double rate, std::optional<double> minLag = {},
                            std::optional<double> maxLag = {}, int rivals = 0) {
  sync::CorrelateOptions o;
  o.rate = rate;
  o.guard = 0.25;
  o.minLag = minLag;
  o.maxLag = maxLag;
  o.maxAlternatives = rivals;
  return o;
}

ComparisonWindow fullWindow(size_t na, size_t nb, double rate) {
  ComparisonWindow w;
  w.mode = "full";
  w.aDurationSec = static_cast<double>(na) / rate;
  w.bDurationSec = static_cast<double>(nb) / rate;
  return w;
}

}  // namespace

// Takes one of four ways: a window around the middle of the hinted overlap, whole files within a
// bounded lag range, whole files without bounds, or no correlation at all when a bounded-only hint
// leaves too little overlap. Whichever way is taken, the lag returned is in whole-file steps.
Measurement correlateFocused(const sync::SyncEngine& engine, std::span<const float> a,
                             std::span<const float> b, double rate, const FocusRequest& req) {
  const auto na = static_cast<int64_t>(a.size());
  const auto nb = static_cast<int64_t>(b.size());
  // A window of 19 s or an infinite one becomes the default 60 s, while 20 s is kept. Infinity has
  // to go before the conversion to a step count.
  double windowSec = std::isfinite(req.windowSec) && req.windowSec >= kMinWindowSec ? req.windowSec
                                                                                    : kWindowSec;
  int64_t win = jsRoundToInt(windowSec * rate);
  const int64_t step1s = jsRoundToInt(rate);
  // Whole-file answer, computed only when a path needs it.
  auto full = [&] {
    Measurement m;
    m.r = engine.correlate(a, b, opts(rate, {}, {}, req.rivals));
    m.window = fullWindow(a.size(), b.size(), rate);
    return m;
  };
  if (!req.hintSec || !std::isfinite(*req.hintSec)) return full();
  const double hint = *req.hintSec;
  const int64_t s = jsRoundToInt(kWindowSlackSec * rate);

  // Both files must exceed the window by a second. At 100 steps per second a 60 s window asks for
  // 6100 steps from each; anything shorter is measured whole.
  if (na < win + step1s || nb < win + step1s) {
    if (!(req.boundedOnly && req.clockBounded)) return full();
    // Only a clock hint, measured from proven audio, may bound a short file.
    int64_t h = jsRoundToInt(hint * rate);
    Measurement m;
    // The search covers the hint plus or minus the slack. At 100 steps per second a hint of 12.5 s
    // gives h = 1250 and s = 600, so lags from 650 to 1850 are tried.
    m.r = engine.correlate(a, b, opts(rate, static_cast<double>(h - s), static_cast<double>(h + s), req.rivals));
    m.window = fullWindow(a.size(), b.size(), rate);
    m.window->mode = "bounded-short";
    m.window->hintSec = hint;
    return m;
  }

  const int64_t l = jsRoundToInt(hint * rate);
  // Intersects a's range [0, na) with b's range shifted onto it, [l, l + nb). With na = 10000, nb
  // = 8000 and l = 3000 the overlap is 3000 to 10000, or 7000 steps.
  const int64_t oStart = std::max<int64_t>(0, l);
  const int64_t oEnd = std::min<int64_t>(na, l + nb);
  const int64_t overlap = oEnd - oStart;
  // Files that do not meet under this hint give a negative overlap, which also ends here.
  if (static_cast<double>(overlap) < kMinWindowSec * rate) {
    if (!req.boundedOnly) return full();
    // A rescue hint that claims no usable overlap is negative evidence.
    Measurement m;
    // No correlation runs on this path. The result carries the claimed lag, and its other fields
    // keep their defaults.
    m.r.lag = static_cast<double>(l);
    m.window = ComparisonWindow{};
    m.window->mode = "focused";
    return m;
  }
  // The window may shrink to the overlap, which is at least 20 s long at this point.
  win = std::min(win, overlap);
  const double middle = static_cast<double>(oStart + oEnd) / 2.0;
  // Centres the window on the overlap. With the overlap 3000 to 10000 and a 6000-step window the
  // middle is 6500, so aStart is 3500 and, for l = 3000, bStart is 500.
  int64_t aStart = jsRoundToInt(middle - static_cast<double>(win) / 2.0);
  // Rounding can push a start slightly outside its file, so both are pulled back in. The two
  // starts may then differ by something other than l.
  if (aStart < 0) aStart = 0;
  if (aStart + win > na) aStart = na - win;
  int64_t bStart = aStart - l;
  if (bStart < 0) bStart = 0;
  if (bStart + win > nb) bStart = nb - win;

  std::vector<float> wa = cut(a, aStart, win);
  std::vector<float> wb = cut(b, bStart, win);
  sync::CorrelationResult r =
      engine.correlate(std::span<const float>(wa), std::span<const float>(wb),
                       opts(rate, static_cast<double>(-s), static_cast<double>(s), req.rivals));
  // A peak within a step of the search limit may be the slope of a larger peak outside it, so the
  // whole files are searched instead. A bounded-only request keeps the edge result, since it must
  // not widen the search.
  if (std::abs(r.lag) >= static_cast<double>(s - 1) && !req.boundedOnly) return full();
  // Turns window lags into whole-file lags using the starts really cut, not the hint. With starts
  // 3500 and 500 a window lag of 12 becomes 3012. The rivals need the same shift to stay
  // comparable.
  const double shift = static_cast<double>(aStart - bStart);
  r.lag += shift;
  for (auto& alt : r.alternatives) alt.lag += shift;
  Measurement m;
  m.r = std::move(r);
  ComparisonWindow w;
  w.mode = "focused";
  w.aStartSec = static_cast<double>(aStart) / rate;
  w.bStartSec = static_cast<double>(bStart) / rate;
  w.durationSec = static_cast<double>(win) / rate;
  m.window = w;
  return m;
}

std::vector<int> spikePositions(std::span<const float> x) {
  std::vector<int> out;
  for (size_t k = 0; k < x.size(); ++k)
    if (x[k] > kSpikeLevel) out.push_back(static_cast<int>(k));
  return out;
}

// Builds a histogram of the gaps between pairs of positions, in bins two steps wide, and takes the
// fullest bin. Twelve spikes 50 steps apart put 11 gaps in bin 25, more than the 6 required, and
// give 51, the upper gap of that bin.
int dominantPeriodOf(std::span<const int> positions) {
  const size_t n = positions.size();
  if (n < 12) return 0;
  std::vector<int> bins(501, 0);
  for (size_t i = 0; i < n; ++i) {
    for (size_t j = i + 1; j < n; ++j) {
      int g = positions[j] - positions[i];
      // The positions ascend, so later j only widen the gap; an unsorted list would lose gaps
      // here. The 1000-step limit also keeps g / 2 within the 501 bins.
      if (g > 1000) break;
      if (g >= 20) ++bins[static_cast<size_t>(g / 2)];
    }
  }
  size_t best = 0;
  // The strict comparison keeps the lowest bin on a tie, so the shorter of two equally supported
  // periods wins.
  for (size_t k = 1; k < bins.size(); ++k)
    if (bins[k] > bins[best]) best = k;
  // The winning gap must occur at least half as often as there are positions. With no gap in range
  // the fullest bin is empty and this returns 0 too.
  if (static_cast<double>(bins[best]) < static_cast<double>(n) / 2.0) return 0;
  return static_cast<int>(2 * best + 1);
}

namespace {

// An unset failure means the layout passed. On failure the witnesses may be partly filled, and
// correlations still counts the work done.
struct Layout {
  std::vector<plan::SemanticWitness> witnesses;
  plan::SemanticEvidence evidence;
  std::optional<WitnessFailure> failure;
  int correlations = 0;
};

// One witness layout: 0 boundary, 1 start moved inward, 2 end moved inward.
Layout tryLayout(const sync::SyncEngine& engine, std::span<const float> a, std::span<const float> b,
                 double rate, int64_t l, int64_t oStart, int64_t oEnd, double lagSec,
                 double floorSec, int layout) {
  Layout out;
  const int64_t L = oEnd - oStart;
  // Three windows must fit side by side, so each takes at most a third of the overlap. The moved
  // layouts use at most a fifth, which leaves room to shift. A 60 s overlap gives windows of 20 s,
  // then 12 s.
  int64_t ws = std::min<int64_t>(L / 3, jsRoundToInt(kMaxWitnessSec * rate));
  if (layout > 0) ws = std::min<int64_t>(ws, L / 5);
  // With a 2 s floor the boundary layout needs an overlap of about 6 s, and the moved ones about
  // 10 s.
  if (static_cast<double>(ws) < floorSec * rate) {
    out.failure = WitnessFailure{"INSUFFICIENT_COVERAGE", CoverageShortfall{static_cast<double>(L) / rate}};
    return out;
  }
  // The inset moves an outer window until it touches the middle one. For L = 6000 and ws = 1200 it
  // is 1200: layout 1 starts its windows at 1200, 2400 and 4800, layout 2 at 0, 2400 and 3600.
  const int64_t inset = layout > 0 ? std::max<int64_t>(0, (L - 3 * ws) / 2) : 0;
  const int64_t pos[3] = {oStart + (layout == 1 ? inset : 0), oStart + (L - ws) / 2,
                          oEnd - ws - (layout == 2 ? inset : 0)};
  static const char* kNames[3] = {"start", "middle", "end"};
  for (int q = 0; q < 3; ++q) {
    // Both slices stay in bounds because the windows lie inside the overlap, where k and k - l are
    // valid positions in a and b.
    std::span<const float> wa = a.subspan(static_cast<size_t>(pos[q]), static_cast<size_t>(ws));
    std::span<const float> wb = b.subspan(static_cast<size_t>(pos[q] - l), static_cast<size_t>(ws));
    int as = countSpikes(wa), bs = countSpikes(wb);
    if (as < 2 || bs < 2) {
      out.failure = WitnessFailure{"INSUFFICIENT_WINDOW_EVIDENCE",
                                   SparseWindow{kNames[q], as, bs, static_cast<double>(ws) / rate}};
      return out;
    }
    ++out.correlations;
    // No lag bounds are given, so each window finds its lag independently. The slices are already
    // offset by l, which makes r.lag the departure from l.
    sync::CorrelationResult r = engine.correlate(wa, wb, opts(rate));
    // NaN in any of the three values refuses the window, while an infinite confidence or ratio
    // passes.
    if (!std::isfinite(r.lag) || std::isnan(r.confidence) || !(r.confidence > 0) ||
        std::isnan(r.peakRatio) || !(r.peakRatio > 0)) {
      out.failure = WitnessFailure{"INVALID_WINDOW_EVIDENCE", UnusableWindow{kNames[q]}};
      return out;
    }
    plan::SemanticWitness w;
    w.position = kNames[q];
    w.startSec = static_cast<double>(pos[q] - oStart) / rate;
    w.durationSec = static_cast<double>(ws) / rate;
    // Adding l / rate and taking off lagSec undoes the rounding of the claimed lag. At 100 steps
    // per second, lagSec = 12.344 gives l = 1234; a found lag of 2 steps leaves 0.02 + 12.34 -
    // 12.344 = 0.016 s.
    w.residualSec = r.lag / rate + static_cast<double>(l) / rate - lagSec;
    w.confidence = r.confidence;
    w.peakRatio = r.peakRatio;
    w.aSpikes = as;
    w.bSpikes = bs;
    out.witnesses.push_back(w);
  }
  // Sums for a least-squares line through the three points (window midpoint, residual), in seconds
  // from the overlap start.
  double st = 0, sr = 0, stt = 0, str = 0;
  for (const auto& w : out.witnesses) {
    double t = w.startSec + w.durationSec / 2;
    st += t;
    sr += w.residualSec;
    stt += t * t;
    str += t * w.residualSec;
  }
  const double den = 3 * stt - st * st;
  if (den == 0) {
    out.failure = WitnessFailure{"INVALID_WINDOW_GEOMETRY", std::monostate{}};
    return out;
  }
  // The slope m is seconds of lag gained per second of audio, and c is the residual at the overlap
  // start. The loop after them finds the point farthest from the line.
  const double m = (3 * str - st * sr) / den;
  const double c = (sr - m * st) / 3;
  double worst = 0;
  for (const auto& w : out.witnesses) {
    double t = w.startSec + w.durationSec / 2;
    worst = std::max(worst, std::abs(w.residualSec - (c + m * t)));
  }
  const double halfSec = static_cast<double>(L) / rate / 2;
  const double center = c + m * halfSec;
  // The centre may be off by the base tolerance plus the drift over half the overlap, up to 0.25
  // s. A slope of 0.0001 over a 1000 s overlap allows 0.04 + 0.05 = 0.09 s.
  const double tol = std::min(0.25, kVerifyTolSec + std::abs(m) * halfSec);
  out.evidence = plan::SemanticEvidence{m * 1e6, worst, center};
  // Refuses a slope no clock should have, a witness too far from the common line, or a line that
  // misses the claimed lag at its centre. The negated comparison also catches a NaN centre.
  if (!std::isfinite(m) || std::abs(m) > kSlopeBound || worst > kVerifyTolSec ||
      !(std::abs(center) <= tol)) {
    out.failure =
        WitnessFailure{"INCONSISTENT_WINDOW_EVIDENCE", WitnessMisfit{m * 1e6, worst, center, tol, out.witnesses}};
  }
  return out;
}

struct WalkingHalves {
  double driftResidual = 0;                 // steps, the halves off the line
  std::function<double(int64_t)> walkAt;    // b's lateness at a's position, steps
};

// The two halves of the overlap measured with b read along the clock line of
// the witnesses (residual c + m t seconds at t seconds into the overlap):
// both strong and within the verification tolerance of that line, or nothing.
std::optional<WalkingHalves> halvesAlongWitnessLine(const sync::SyncEngine& engine, std::span<const float> a,
                                                    std::span<const float> b, double rate,
                                                    const VerifyRequest& req, const plan::SemanticEvidence& line,
                                                    int64_t l, int64_t oStart, int64_t L, int& correlations) {
  const double m = line.driftPpm * 1e-6;
  if (!std::isfinite(m) || !(std::abs(m) <= kSlopeBound) || !std::isfinite(line.centerResidualSec))
    return std::nullopt;
  // The line in steps of b's lateness against l, at a's position x.
  const double c = (line.centerResidualSec - m * static_cast<double>(L) / rate / 2 + req.lagSec) * rate -
                   static_cast<double>(l);
  // Gives b's extra lateness in steps at position x of a. The intercept is the centre residual
  // taken back by half an overlap of drift, plus the part of lagSec that rounding to l removed.
  auto onLine = [=](double x) { return c + m * (x - static_cast<double>(oStart)); };
  const auto nb = static_cast<int64_t>(b.size());
  const int64_t half = L / 2;
  double lag[2] = {0, 0}, centre[2] = {0, 0}, off = 0;
  for (int h = 0; h < 2; ++h) {
    const int64_t from = oStart + h * half;
    const int64_t len = h == 0 ? half : L - half;
    // Reads b along the line, to the nearest whole step, so a half that fits the line should
    // correlate at a lag near 0. Positions outside b stay 0.
    std::vector<float> hb(static_cast<size_t>(len), 0.0f);
    for (int64_t k = 0; k < len; ++k) {
      const int64_t at = from + k - l - jsRoundToInt(onLine(static_cast<double>(from + k)));
      if (at >= 0 && at < nb) hb[static_cast<size_t>(k)] = b[static_cast<size_t>(at)];
    }
    std::span<const float> ha = a.subspan(static_cast<size_t>(from), static_cast<size_t>(len));
    if (countSpikes(ha) < 5 || countSpikes(hb) < 5) return std::nullopt;
    ++correlations;
    const sync::CorrelationResult r = engine.correlate(ha, std::span<const float>(hb), opts(rate));
    if (!std::isfinite(r.lag) || !(r.confidence >= req.minConfidence) || !(r.peakRatio >= req.minPeakRatio))
      return std::nullopt;
    centre[h] = static_cast<double>(from) + static_cast<double>(len) / 2;
    // The measured lag is relative to the straightened b, so the line's value at the half's centre
    // is added back to make it relative to l again.
    lag[h] = r.lag + onLine(centre[h]);
    off = std::max(off, std::abs(r.lag));
  }
  // The limit applies to what is left after straightening, 4 steps at 100 per second, however far
  // the line itself walks.
  if (!(off <= kVerifyTolSec * rate)) return std::nullopt;
  WalkingHalves out;
  out.driftResidual = off;
  // Runs a straight line through the lags at the two half centres, also beyond them. The values
  // are captured by copy because the function is called after these locals are gone.
  out.walkAt = [=](int64_t x) {
    return lag[0] + (lag[1] - lag[0]) * (static_cast<double>(x) - centre[0]) / (centre[1] - centre[0]);
  };
  return out;
}

}  // namespace

// Every refusal returns at once with refusedBy set. The correlation count is kept on refusal as
// well, so callers can account for the work.
VerifyOutcome verifyEdge(const sync::SyncEngine& engine, std::span<const float> a,
                         std::span<const float> b, double rate, const VerifyRequest& req) {
  VerifyOutcome out;
  const auto na = static_cast<int64_t>(a.size());
  const auto nb = static_cast<int64_t>(b.size());
  const double floorSec = req.clockBounded ? kMinBoundedWitnessSec : kMinWitnessSec;
  // This has to come before the lag is turned into a step count, since NaN and infinity have no
  // integer value.
  if (!std::isfinite(req.lagSec)) {
    out.refusedBy = "OVERLAP";
    return out;
  }
  const int64_t l = jsRoundToInt(req.lagSec * rate);
  const int64_t oStart = std::max<int64_t>(0, l);
  const int64_t oEnd = std::min<int64_t>(na, l + nb);
  const int64_t L = oEnd - oStart;
  // Files that do not meet give a negative L and stop here. The slicing and divisions below rely
  // on a positive overlap.
  if (static_cast<double>(L) < kMinEdgeOverlapSec * rate) {
    out.refusedBy = "OVERLAP";
    return out;
  }
  const bool shortEdge = static_cast<double>(L) < kShortEdgeSec * rate && !req.resolvedByTimbre;
  // Under 20 s of overlap the original measurement must have a finite peak ratio of at least 2,
  // unless timbre already resolved the pair.
  if (shortEdge && !(std::isfinite(req.peakRatio) && req.peakRatio >= kShortEdgeMinRatio)) {
    out.refusedBy = "SHORT_EDGE";
    return out;
  }

  // Timing witnesses first: a contradictory pair never pays for the halves.
  Layout chosen;
  bool witnessed = false;
  // The first layout that passes is used. A window in a quiet stretch can fail the boundary
  // layout, and moving one outer window inward gives the pair another chance.
  for (int layout = 0; layout < 3; ++layout) {
    Layout t = tryLayout(engine, a, b, rate, l, oStart, oEnd, req.lagSec, floorSec, layout);
    out.correlations += t.correlations;
    if (!t.failure) {
      chosen = std::move(t);
      witnessed = true;
      break;
    }
    if (layout == 2) out.witnessFailure = t.failure;
  }
  if (!witnessed) {
    out.refusedBy = "WITNESSES";
    return out;
  }

  // Two halves.
  double driftResidual = 0;
  // Clock walk the halves proved (steps of b's lateness at a's position x),
  // followed by the landmark match below.
  std::function<double(int64_t)> walkAt = [](int64_t) { return 0.0; };
  const double tol = kVerifyTolSec * rate;
  // Overlaps from 20 s up to 40 s skip the halves, as do short edges under 4 s and pairs under 40
  // s resolved by timbre. For them driftResidual stays 0 and the walk stays flat.
  if ((shortEdge && static_cast<double>(L) >= 4 * rate) || static_cast<double>(L) >= 40 * rate) {
    int64_t split = L / 2;
    if (shortEdge) {
      std::vector<int64_t> aSp;
      for (int64_t k = oStart; k < oEnd; ++k)
        if (a[static_cast<size_t>(k)] > kSpikeLevel) aSp.push_back(k - oStart);
      // A short edge is cut at the middle spike of a rather than at half time, so that both sides
      // hold events. Of 11 spikes, five fall before the cut and six from it on. The clamp keeps
      // both halves non-empty.
      if (aSp.size() >= 10) split = std::clamp<int64_t>(aSp[aSp.size() / 2], 1, L - 1);
    }
    struct Half {
      bool present = false;
      sync::CorrelationResult r;
    } halves[2];
    const int64_t bounds[3] = {0, split, L};
    for (int h = 0; h < 2; ++h) {
      const int64_t from = oStart + bounds[h];
      const int64_t len = bounds[h + 1] - bounds[h];
      std::span<const float> ha = a.subspan(static_cast<size_t>(from), static_cast<size_t>(len));
      std::span<const float> hb = b.subspan(static_cast<size_t>(from - l), static_cast<size_t>(len));
      if (countSpikes(ha) < 5 || countSpikes(hb) < 5) continue;  // testifies neither way
      ++out.correlations;
      halves[h].present = true;
      halves[h].r = engine.correlate(ha, hb, opts(rate));
    }
    for (const auto& h : halves)
      if (h.present) driftResidual = std::max(driftResidual, std::abs(h.r.lag));
    const bool both = halves[0].present && halves[1].present;
    if (both) {
      // The events walk along the clock line the halves measured; matching
      // them at one fixed alignment would refuse long drifting links whose
      // ends move further than the halves' own mean offsets.
      const double c1 = static_cast<double>(oStart) + static_cast<double>(split) / 2;
      const double c2 = static_cast<double>(oStart + split) + static_cast<double>(L - split) / 2;
      const double d1 = halves[0].r.lag, d2 = halves[1].r.lag;
      // Interpolates between the half centres: lags of -3 and 5 steps give 1 midway. A non-finite
      // lag leaves the flat walk in place.
      if (std::isfinite(d1) && std::isfinite(d2))
        walkAt = [=](int64_t x) { return d1 + (d2 - d1) * (static_cast<double>(x) - c1) / (c2 - c1); };
    }
    // A short edge needs two testifying halves within the tolerance; a clock walk is no excuse for
    // it.
    if (shortEdge) {
      if (!both || !(driftResidual <= tol)) {
        out.refusedBy = "HALVES";
        return out;
      }
    } else if (driftResidual > tol || std::isnan(driftResidual)) {
      // Two strong halves that move at a plausible clock rate are one
      // recording with clock error.
      bool strong = both;
      for (const auto& h : halves)
        strong = strong && h.r.confidence >= req.minConfidence &&
                 h.r.peakRatio >= req.minPeakRatio;
      // The half centres lie L / 2 apart, so this is the walk in steps per step. Lags of -10 and
      // 30 over L = 40000 give 40 / 20000 = 0.002, which is within kSlopeBound.
      const double rateOfWalk =
          both ? std::abs(halves[1].r.lag - halves[0].r.lag) /
                     static_cast<double>(std::max<int64_t>(1, L / 2))
               : 1.0;
      if (!strong || !(rateOfWalk <= kSlopeBound)) {
        // A far clock smears a long half over its own walk; measured along the
        // walk the witnesses' line draws, each half must sit on that line.
        const auto along =
            halvesAlongWitnessLine(engine, a, b, rate, req, chosen.evidence, l, oStart, L, out.correlations);
        if (!along) {
          out.refusedBy = "HALVES";
          return out;
        }
        // Replaces the raw half lags with what remains after straightening, which also narrows the
        // landmark window. The walk must be replaced along with it, because the two describe the
        // same line.
        driftResidual = along->driftResidual;
        walkAt = along->walkAt;
      }
    }
  }

  // Landmarks: the alignment must explain the onset events better than chance.
  const int64_t W = std::max<int64_t>(2, static_cast<int64_t>(std::ceil(driftResidual)) + 2);
  // Holds b's spikes at their positions on a's timeline. Only the gaps between them matter to the
  // period search.
  std::vector<int> bList;
  std::vector<int64_t> aSpikes;
  // Entry k counts b's spikes in the first k steps of the overlap, so the count in a window is one
  // subtraction instead of a scan per spike of a.
  std::vector<int> prefix(static_cast<size_t>(L) + 1, 0);
  for (int64_t k = oStart; k < oEnd; ++k) {
    const bool bs = b[static_cast<size_t>(k - l)] > kSpikeLevel;
    prefix[static_cast<size_t>(k - oStart) + 1] = prefix[static_cast<size_t>(k - oStart)] + (bs ? 1 : 0);
    if (bs) bList.push_back(static_cast<int>(k));
    if (a[static_cast<size_t>(k)] > kSpikeLevel) aSpikes.push_back(k);
  }
  auto bCount = [&](int64_t from, int64_t to) {  // b spikes in [from, to], a's steps
    from = std::max(from, oStart);
    to = std::min(to, oEnd - 1);
    if (to < from) return 0;
    return prefix[static_cast<size_t>(to - oStart) + 1] - prefix[static_cast<size_t>(from - oStart)];
  };
  auto matchedAt = [&](int64_t shift) {
    int m = 0;
    for (int64_t x : aSpikes) {
      // A positive walk means the matching event sits earlier in b's slice, hence the subtraction.
      // A spike of a counts once if b has one or more spikes within W steps, and W grows with the
      // drift residual.
      const int64_t at = x + shift - jsRoundToInt(walkAt(x));
      m += bCount(at - W, at + W) > 0 ? 1 : 0;
    }
    return m;
  };
  const int spikes = static_cast<int>(aSpikes.size());
  const int matched = matchedAt(0);
  const double frac = spikes > 0 ? static_cast<double>(matched) / spikes : 0;
  if (spikes >= 10) {
    // Estimates how many b spikes a random window holds. With 100 spikes in 6000 steps and W = 4
    // that is 100 / 6000 * 9 = 0.15, so a fraction of 0.30 must match. The demand stays between
    // 0.10 and 0.50.
    const double chance = static_cast<double>(bList.size()) / static_cast<double>(L) *
                          static_cast<double>(2 * W + 1);
    const double need = std::max(0.10, std::min(0.50, 2 * chance));
    if (frac < need) {
      out.refusedBy = "LANDMARKS";
      return out;
    }
    const int P = dominantPeriodOf(bList);
    if (P != 0 && frac < 0.55) {
      // A modest match that its alias one period away keeps up with is the
      // beat grid, not the room.
      const int alias = std::max(matchedAt(P), matchedAt(-P));
      // Shifting by one period either way should spoil a true match. If 40 spikes match and 35
      // still do after the shift, the pair is refused, since 35 exceeds 0.85 * 40 = 34.
      if (static_cast<double>(alias) >= 0.85 * matched) {
        out.refusedBy = "COMB";
        return out;
      }
    }
  } else if (spikes >= 4) {
    // With four to nine spikes the chance estimate is not used and half of them must match. Fewer
    // than four cannot support a link at all.
    if (frac < 0.5) {
      out.refusedBy = "LANDMARKS";
      return out;
    }
  } else {
    out.refusedBy = "LANDMARKS";
    return out;
  }

  out.accepted = true;
  out.witnesses = std::move(chosen.witnesses);
  out.evidence = chosen.evidence;
  return out;
}

}  // namespace corvanite::align
