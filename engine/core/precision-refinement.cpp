/*
 * Measures the tree links of a solve again at a 1 ms envelope step and writes the finer evidence
 * into them. Work goes in rounds: the gate settles the tree, unmeasured tree links are looked up
 * in the cache or measured on a pool, the outcomes are applied in order, and the gate runs again
 * until no tree link is left unmeasured. For one link, LinkMeasurer seeks a witness near the
 * start, middle and end of the overlap, and WindowComparer reads both files there and compares
 * their channels. A line through the three residual lags then decides whether the link is kept,
 * measured once more at a shifted lag, or failed. Workers write only their own Outcome slot, so
 * the graph changes only between pool runs.
 */
#include "engine/core/precision-refinement.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <map>
#include <set>
#include <utility>

#include "engine/base/ordered-pool.h"
#include "engine/base/json-read.h"
#include "engine/core/solve.h"
#include "engine/core/plan-semantic-gate.h"

namespace corvanite::precision {
namespace {

using envelope::AnalysedRow;
using envelope::DecodedEnvelope;

// Read in addition on both sides of each window and cut off again before comparing.
constexpr double kGuardSec = 0.1;
constexpr double kTailCutSec = 0.05;
constexpr double kMaxWindowSec = 8;
// The largest residual lag searched for, either way, around the lag the link already has.
constexpr double kLagRangeSec = 0.25;
constexpr double kCorrelationGuardSec = 0.01;
constexpr double kMinConfidence = 6;
constexpr double kMinPeakRatio = 1.35;
// Below this spectral overlap, a strong onset match counts as evidence against the link, not for
// it.
constexpr double kContradictingOverlap = 0.1;
constexpr double kMinSimilarity = 0.12;
// Shared by two tests: how far channel pairs may differ in lag, and how large a common residual
// must be to measure the link again.
constexpr double kAgreementSec = 0.01;
// Seconds of residual per second of overlap, so 0.0025 is 2500 ppm of drift.
constexpr double kMaxSlope = 0.0025;
constexpr double kMaxFitSec = 0.04;
constexpr double kShortTakeSec = 12;

struct Outcome {
  // Starts as kFailed, so a slot that was never filled cannot pass for a measurement.
  enum Kind { kMeasured, kSkipped, kFailed } kind = kFailed;
  Json link;          // measured or skipped: the link as it now reads
  std::string code;   // failed
  Json detail;        // failed
  double overlapSec = plan::kNaN;  // the link's full overlap (short takes)
  bool fromCache = false;
  std::optional<double> recentreSec;  // measured: measure again this far off, nothing kept
};

Outcome failed(std::string code, Json detail) {
  Outcome o;
  o.kind = Outcome::kFailed;
  o.code = std::move(code);
  o.detail = std::move(detail);
  return o;
}

Json pairDetail(const std::string& i, const std::string& j) { return Json{{"i", i}, {"j", j}}; }

struct Support {
  sync::CorrelationResult corr;
  double spectral = 0;
  WaveformEvidence wave;
  // The channel numbers the decoder reported, not positions in the decoded arrays.
  int channelA = 0, channelB = 0;
};

Json correlationJson(const sync::CorrelationResult& c) {
  return Json{{"lag", c.lag}, {"peak", c.peak}, {"confidence", c.confidence}, {"peakRatio", c.peakRatio}};
}

Json supportJson(const Support& s, double rate) {
  return Json{{"lagSec", s.corr.lag / rate},
              {"confidence", s.corr.confidence},
              {"peakRatio", s.corr.peakRatio},
              {"spectralOverlap", s.spectral},
              {"waveformSimilarity", s.wave.similarity},
              {"waveformLagSec", s.wave.lagSec},
              {"channelPair", Json::array({s.channelA, s.channelB})}};
}

// A negative start moves to 0 without shortening the count: from -5, count 10 yields the first ten
// elements. A start past the end yields nothing, and a count running past it is cut.
template <class T>
std::vector<T> slice(const std::vector<T>& v, long long from, long long count) {
  from = std::max(0LL, from);
  if (from >= static_cast<long long>(v.size()) || count <= 0) return {};
  const long long to = std::min(static_cast<long long>(v.size()), from + count);
  return std::vector<T>(v.begin() + from, v.begin() + to);
}

// Where one link's windows may sit at lag `lag`: the overlap and the window length.
struct Overlap {
  // The link and both rows are held by reference, so an Overlap must not outlive the measure call
  // that builds it.
  const Json& link;
  const std::string i, j;
  const AnalysedRow& a;
  const AnalysedRow& b;
  // Times are on a's clock; the same moment in b is lag seconds less. D is the compared length and
  // span adds the guard on both sides.
  double lag, start, end, overlap, D, span;
};

// A window's place in the overlap: its nominal fraction and the zone its
// other attempts stay in.
struct Place {
  const char* name;
  // All three are fractions of the overlap, so the places scale with its length.
  double fraction, zoneStart, zoneEnd;
};

// The witness one place found.
struct Found {
  Json witness;
  // Both in seconds; the centre counts from the start of the overlap, as fitLine expects.
  double residual = 0, centre = 0;
};

// The link keeps its present timing and gains only the mark, so a skip is applied and cached like
// a measurement.
Outcome skipped(const Json& link, const char* code, double overlap) {
  Outcome o;
  o.kind = Outcome::kSkipped;
  o.link = link;
  o.link["precisionSkipped"] = Json{{"code", code}, {"overlapSec", overlap}};
  return o;
}

// Extra read positions chosen from the analysed 10 ms envelopes.
std::vector<double> contentCandidates(const sync::SyncEngine& engine, const AnalysedRow& a, const AnalysedRow& b,
                                      double lag, double D, double low, double high,
                                      const std::vector<double>& listed) {
  std::vector<double> out;
  // One sample rate is used to index both envelopes, so they must share it. A zone too small for a
  // window arrives as high < low and gives no candidates.
  if (a.onset.empty() || b.onset.empty() || a.rate != b.rate || !(a.rate > 0) || high < low) return out;
  const double span = D + 2 * kGuardSec;
  // Slots lie end to end: with low 0, high 20 and D 8 the span is 8.2, giving 0, 8.2 and 16.4.
  const long long slots = static_cast<long long>(std::floor((high - low) / span)) + 1;
  std::vector<double> positions;
  if (slots <= 256) {
    for (long long k = 0; k < slots; ++k) positions.push_back(low + k * span);
  } else {
    // With more than 256 slots, 256 are picked evenly, the first and last included, which bounds
    // the correlations run on long overlaps.
    for (long long k = 0; k < 256; ++k) positions.push_back(low + span * std::floor(k * (slots - 1) / 255.0));
  }
  const double rate = a.rate;
  const long long n = static_cast<long long>(std::floor(D * rate));
  std::vector<std::pair<double, double>> scored;  // confidence, position
  for (double slot : positions) {
    bool near = false;
    // Positions already tried are left out, with 1 ms of tolerance.
    for (double p : listed) near = near || std::fabs(p - slot) < 0.001;
    if (near) continue;
    const long long sa = static_cast<long long>(std::floor((slot + kGuardSec) * rate + 0.5));
    // The same moment in b is lag seconds earlier on its own clock, so the correlation sees only
    // what the lag leaves over.
    const long long sb = static_cast<long long>(std::floor((slot + kGuardSec - lag) * rate + 0.5));
    if (sa < 0 || sb < 0 || sa + n > static_cast<long long>(a.onset.size()) ||
        sb + n > static_cast<long long>(b.onset.size()) || n <= 0)
      continue;
    std::span<const float> wa(a.onset.data() + sa, n), wb(b.onset.data() + sb, n);
    auto flat = [](std::span<const float> w) {
      const auto [lo, hi] = std::minmax_element(w.begin(), w.end());
      return *hi - *lo < 1e-6;
    };
    // A constant stretch has no onsets to line up and would give a meaningless peak.
    if (flat(wa) || flat(wb)) continue;
    sync::CorrelateOptions opts;
    opts.rate = rate;
    opts.guard = kCorrelationGuardSec;
    opts.minLag = -kLagRangeSec * rate;
    opts.maxLag = kLagRangeSec * rate;
    const sync::CorrelationResult c = engine.correlate(wa, wb, opts);
    if (std::isfinite(c.confidence) && c.confidence > 0) scored.emplace_back(c.confidence, slot);
  }
  // Equal confidences fall back to the earlier position, so the choice is repeatable.
  std::stable_sort(scored.begin(), scored.end(), [](const auto& x, const auto& y) {
    if (x.first != y.first) return x.first > y.first;
    return x.second < y.second;
  });
  for (std::size_t k = 0; k < scored.size() && k < 3; ++k) out.push_back(scored[k].second);
  return out;
}

// The least-squares line through three residuals at their window centres,
// and the largest distance of a residual from it.
struct Line {
  double m, c, worst;
};
// Centres 1, 5, 9 with residuals 0.001, 0.002, 0.003 give slope 0.00025, intercept 0.00075 and a
// worst distance of 0.
Line fitThrough(const std::vector<double>& residuals, const std::vector<double>& centres) {
  double st = 0, sr = 0, stt = 0, str = 0;
  for (std::size_t k = 0; k < 3; ++k) {
    st += centres[k];
    sr += residuals[k];
    stt += centres[k] * centres[k];
    str += centres[k] * residuals[k];
  }
  const double denom = 3 * stt - st * st;
  const double m = (3 * str - st * sr) / denom;
  const double c = (sr - m * st) / 3;
  double worst = 0;
  // std::max keeps the old value when the new one is NaN, so a broken fit may show only in the
  // slope; fitLine therefore tests that for being finite.
  for (std::size_t k = 0; k < 3; ++k) worst = std::max(worst, std::fabs(residuals[k] - c - m * centres[k]));
  return Line{m, c, worst};
}

// Reads one window of a link from both files at the fine step and compares
// every channel pair of the two.
class WindowComparer {
 public:
  WindowComparer(const sync_settings::SyncSettings& settings, const sync::SyncEngine& engine, WindowReader& reader,
                 std::shared_ptr<const CancelToken> cancel)
      : engine_(engine), reader_(reader), cancel_(std::move(cancel)) {
    settings_ = settings.analysis.envelope;
    // Kept as the fallback for rows without a channel mode of their own; see settingsOf.
    configuredMode_ = settings_.channelMode;
    // A 1 ms hop means about 1000 envelope values a second; compare refuses a decoder that answers
    // with fewer than 800.
    settings_.hopMs = 1;
    settings_.spectralWitness = true;
  }

  bool cancelled() const { return cancel_ && cancel_->isCancelled(); }

  // One window at position `p` read from both files and every channel pair
  // compared: the pairs that support one lag, strongest first, and the
  // envelope rate `r`; or the outcome that ends the link.
  std::optional<Outcome> compare(const Overlap& w, const Place& place, double p, std::vector<Support>& supports,
                                 double& r) const {
    const std::string& i = w.i;
    const std::string& j = w.j;
    const double D = w.D;
    const double g = kGuardSec;
    // The window in b is shifted by the lag: p = 12 and lag 2.5 read b from 9.5. If the lag is
    // exact, the correlation peaks at 0.
    const envelope::ReadRange ra{p, w.span}, rb{p - w.lag, w.span};
    auto [ea, eb] = readPair(reader_, {w.a.path, settingsOf(w.a), mediaOf(w.a), ra},
                             {w.b.path, settingsOf(w.b), mediaOf(w.b), rb}, cancel_);
    for (const DecodedEnvelope* e : {&ea, &eb}) {
      if (e->ok) continue;
      // A truncated window only skips this link. Any other read error fails it, and
      // refinePublication stops on codes other than the weak and inconsistent ones.
      if (e->error == envelope::kWindowTruncated) return skipped(w.link, "PRECISION_WINDOW_TRUNCATED", w.overlap);
      const std::string code = e->error.empty() ? envelope::kWindowDecodeFailed : e->error;
      return failed(code, Json{{"i", i}, {"j", j}, {"position", place.name}});
    }
    r = ea.rate;
    if (!(r >= 800) || ea.rate != eb.rate) return failed("PRECISION_RATE_INVALID", pairDetail(i, j));
    // The loops below index envelopes, samples and channel numbers together, so the three lists
    // must have equal length.
    auto complete = [](const DecodedEnvelope& e) {
      const std::size_t n = e.channelEnvDb.size();
      return n > 0 && e.channelPcm.size() == n && e.channelIndices.size() == n && e.pcmSampleRate >= 8000;
    };
    if (!complete(ea) || !complete(eb) || ea.pcmSampleRate != eb.pcmSampleRate)
      return failed("PRECISION_SPECTRAL_EVIDENCE_MISSING", pairDetail(i, j));
    const double R = ea.pcmSampleRate;
    std::vector<std::vector<double>> oa, ob;
    for (std::size_t c = 0; c < ea.channelEnvDb.size(); ++c) oa.push_back(onsetOf(ea, c, r, D));
    for (std::size_t c = 0; c < eb.channelEnvDb.size(); ++c) ob.push_back(onsetOf(eb, c, r, D));
    // The samples are cut at the same guard as the onsets, so onset lag and waveform lag count
    // from the same origin.
    const long long pcmFrom = static_cast<long long>(std::floor(g * R + 0.5));
    const long long pcmCount = static_cast<long long>(std::floor(D * R));

    bool contradicted = false;
    int combination = 0;
    for (std::size_t ca = 0; ca < oa.size(); ++ca) {
      for (std::size_t cb = 0; cb < ob.size(); ++cb) {
        // Cancellation is looked at on the first pair and every fourth after it, since files with
        // many channels make many combinations.
        if (combination++ % 4 == 0) {
          std::this_thread::yield();
          if (cancelled()) return failed("CANCELLED", pairDetail(i, j));
        }
        const auto s = spectralOverlap(ea, static_cast<int>(ca), eb, static_cast<int>(cb));
        if (!s) return failed("PRECISION_SPECTRAL_EVIDENCE_MISSING", pairDetail(i, j));
        sync::CorrelateOptions opts;
        opts.rate = r;
        opts.guard = kCorrelationGuardSec;
        opts.minLag = -kLagRangeSec * r;
        opts.maxLag = kLagRangeSec * r;
        const sync::CorrelationResult corr = engine_.correlate(oa[ca], ob[cb], opts);
        // The negated comparisons also reject NaN scores.
        if (!std::isfinite(corr.lag) || !(corr.confidence >= kMinConfidence) || !(corr.peakRatio >= kMinPeakRatio))
          continue;
        if (*s < kContradictingOverlap) {
          contradicted = true;
          continue;
        }
        // Runs after the other tests because it searches only around the onset lag found there,
        // converted from envelope steps to seconds.
        const auto wave = waveformEvidence(slice(ea.channelPcm[ca], pcmFrom, pcmCount),
                                           slice(eb.channelPcm[cb], pcmFrom, pcmCount), R, corr.lag / r, engine_);
        if (!wave || !(wave->similarity >= kMinSimilarity)) continue;
        supports.push_back(Support{corr, *s, *wave, ea.channelIndices[ca], eb.channelIndices[cb]});
      }
    }
    std::stable_sort(supports.begin(), supports.end(),
                     [](const Support& x, const Support& y) { return x.corr.confidence > y.corr.confidence; });
    auto inconsistent = [&]() {
      Json measurements = Json::array();
      for (const Support& s : supports) measurements.push_back(supportJson(s, r));
      return failed("PRECISION_WINDOW_INCONSISTENT",
                    Json{{"i", i}, {"j", j}, {"position", place.name}, {"channelMeasurements", measurements}});
    };
    // A contradiction counts only when no pair supports the lag; a single supporting pair
    // outweighs it.
    if (supports.empty() && contradicted) return inconsistent();
    for (const Support& s : supports) {
      // Each pair is held against the strongest one, in onset lag and in waveform lag. At 1000
      // envelope values a second the onset limit is 10 steps.
      if (std::fabs(s.corr.lag - supports.front().corr.lag) > kAgreementSec * r ||
          std::fabs(s.wave.lagSec - supports.front().wave.lagSec) > kAgreementSec)
        return inconsistent();
    }
    // Returning nothing with no supports is not an error: the window was too weak, and witnessAt
    // moves to its next position.
    return std::nullopt;
  }

 private:
  envelope::MediaInfo mediaOf(const AnalysedRow& r) const {
    envelope::MediaInfo m;
    m.channels = std::max(1, r.channels);
    if (r.audioStream) m.audioStream = *r.audioStream;
    return m;
  }

  envelope::EnvelopeSettings settingsOf(const AnalysedRow& r) const {
    envelope::EnvelopeSettings s = settings_;
    // Reads the row in the mode it was analysed with, so that channels mean the same here as in
    // the first analysis.
    s.channelMode = r.channelMode.empty() ? configuredMode_ : r.channelMode;
    return s;
  }

  std::vector<double> onsetOf(const DecodedEnvelope& e, std::size_t c, double rate, double durationSec) const {
    // Onsets are computed and normalised over the whole read and cut afterwards, so the guard
    // takes up disturbances at its ends. At a rate of 1000 the first 100 values go.
    const std::vector<double> onset = engine_.normalise(engine_.onsetFunction(e.channelEnvDb[c]));
    return slice(onset, static_cast<long long>(std::llround(std::floor(kGuardSec * rate + 0.5))),
                 static_cast<long long>(std::floor(durationSec * rate)));
  }

  // The engine and reader are borrowed and must outlive the comparer.
  const sync::SyncEngine& engine_;
  WindowReader& reader_;
  std::shared_ptr<const CancelToken> cancel_;
  envelope::EnvelopeSettings settings_;
  std::string configuredMode_;
};

class LinkMeasurer {
 public:
  LinkMeasurer(const std::map<std::string, const AnalysedRow*>& rows, const sync_settings::SyncSettings& settings,
               const sync::SyncEngine& engine, WindowReader& reader, std::shared_ptr<const CancelToken> cancel)
      : rows_(rows), engine_(engine), windows_(settings, engine, reader, std::move(cancel)) {}

  bool cancelled() const { return windows_.cancelled(); }

  // One tree link; re-centres at most once.
  Outcome refine(const Json& link) {
    const std::string i = json_read::idOf(link, "i"), j = json_read::idOf(link, "j");
    if (cancelled()) return failed("CANCELLED", pairDetail(i, j));
    auto ia = rows_.find(i), ib = rows_.find(j);
    const double lag = json_read::numberOrNaN(link, "lagSec");
    if (ia == rows_.end() || ib == rows_.end() || ia->second->path.empty() || ib->second->path.empty() ||
        !std::isfinite(lag))
      return failed("PRECISION_INPUT_INVALID", pairDetail(i, j));
    const AnalysedRow& a = *ia->second;
    const AnalysedRow& b = *ib->second;
    Outcome first = measure(link, a, b, lag, true);
    // The full overlap, without the tail cut, is recorded even on failure, because
    // refinePublication uses it to recognise short takes. With a 10 s, b 6 s and lag 3 it is
    // min(10, 9) - 3 = 6.
    first.overlapSec = std::min(a.durationSec, lag + b.durationSec) - std::max(0.0, lag);
    if (first.kind != Outcome::kMeasured || !first.recentreSec) return first;
    // Residuals agree on a constant offset beyond 10 ms: measure again there, once.
    const double median = *first.recentreSec;
    // Passing false keeps this from asking for another shift, so a link is measured at most twice.
    // If this second pass fails, its failure is the result; the first is not restored.
    Outcome again = measure(link, a, b, lag + median, false);
    again.overlapSec = first.overlapSec;
    if (again.kind == Outcome::kMeasured) again.link["coarseLagSec"] = lag;
    // The lag changes only here. Without a shift, a small residual stays in the evidence and
    // lagSec is left as it was.
    if (again.kind == Outcome::kMeasured) again.link["lagSec"] = lag + median;
    return again;
  }

 private:
  // The three windows of one link at lag `lag`.
  Outcome measure(const Json& link, const AnalysedRow& a, const AnalysedRow& b, double lag, bool mayRecentre) {
    const std::string i = json_read::idOf(link, "i"), j = json_read::idOf(link, "j");
    const double start = std::max(0.0, lag);
    const double end = std::min(a.durationSec, lag + b.durationSec) - kTailCutSec;
    const double overlap = end - start;
    if (!std::isfinite(overlap)) return failed("PRECISION_WINDOW_TOO_SHORT", pairDetail(i, j));
    // The 0.2 covers both guards, so one read spans a quarter of the overlap, up to 8.2 s. An
    // overlap of 20 s gives D = 4.8 and span 5; below 4.8 s D drops under 1 and the link is
    // skipped.
    const double D = std::min(kMaxWindowSec, overlap / 4 - 0.2);
    if (D < 1) return skipped(link, "PRECISION_WINDOW_TOO_SHORT", overlap);
    const Overlap w{link, i, j, a, b, lag, start, end, overlap, D, D + 2 * kGuardSec};

    static constexpr Place places[] = {
        {"start", 0.05, 0, 0.25}, {"middle", 0.5, 0.375, 0.625}, {"end", 0.95, 0.75, 1}};
    Json witnesses = Json::array();
    std::vector<double> residuals, centres;
    for (const Place& place : places) {
      Found found;
      // All three places need a witness, so the first one that fails settles the link and the
      // others are not read.
      if (auto stop = witnessAt(w, place, found)) return std::move(*stop);
      witnesses.push_back(std::move(found.witness));
      residuals.push_back(found.residual);
      centres.push_back(found.centre);
    }
    return fitLine(w, std::move(witnesses), residuals, centres, mayRecentre);
  }

  // The first accepted window of one place: its nominal position, then one
  // window either side, then the best content candidates; nullopt when found.
  std::optional<Outcome> witnessAt(const Overlap& w, const Place& place, Found& found) {
    const double g = kGuardSec;
    const double nominal = w.start + (w.overlap - w.span) * place.fraction;
    const double zoneLow = w.start + w.overlap * place.zoneStart;
    // The latest start at which the whole read still fits in the zone and the overlap; it can fall
    // below zoneLow.
    const double zoneHigh = std::min(w.end - w.span, w.start + w.overlap * place.zoneEnd - w.span);
    std::vector<double> positions;
    // With an overlap of 20 from 0 and span 5, the start place has nominal 0.75 and both
    // neighbours clamp to 0, so 0.75 and 0 are tried.
    for (double p : {nominal, std::max(zoneLow, nominal - w.span), std::min(zoneHigh, nominal + w.span)}) {
      // The small tolerance keeps a window that touches the end from being lost to rounding.
      if (p < w.start || p + w.span > w.end + 0.000001) continue;
      if (std::find(positions.begin(), positions.end(), p) != positions.end()) continue;
      positions.push_back(p);
    }
    const std::size_t initial = positions.size();
    bool candidatesAdded = false;
    Json attempts = Json::array();
    // The size is read again on each pass, so candidates appended below are tried in the same
    // loop.
    for (std::size_t k = 0; k < positions.size(); ++k) {
      if (cancelled()) return failed("CANCELLED", pairDetail(w.i, w.j));
      const double p = positions[k];
      std::vector<Support> supports;
      double r = 0;
      if (auto stop = windows_.compare(w, place, p, supports, r)) return stop;
      const bool accepted = !supports.empty();
      Json attempt{{"startSec", p - w.start + g}, {"durationSec", w.D}, {"accepted", accepted}};
      if (accepted) attempt["measurement"] = correlationJson(supports.front().corr);
      attempts.push_back(std::move(attempt));
      if (!accepted) {
        // Content candidates cost extra correlations, so they are added once, after the last of
        // the fixed positions has failed.
        if (k + 1 == initial && !candidatesAdded) {
          candidatesAdded = true;
          for (double c : contentCandidates(engine_, w.a, w.b, w.lag, w.D, zoneLow, zoneHigh, positions))
            positions.push_back(c);
        }
        continue;
      }
      const Support& s = supports.front();
      // The witness also lists the attempts rejected before it, so the record shows how many
      // windows were needed.
      found.witness = Json{{"position", place.name},
                           {"startSec", p - w.start + g},
                           {"durationSec", w.D},
                           {"residualSec", s.corr.lag / r},
                           {"confidence", s.corr.confidence},
                           {"peakRatio", s.corr.peakRatio},
                           {"measurement", kFineMeasurement},
                           {"hopSec", 1 / r},
                           {"spectralOverlap", s.spectral},
                           {"channelPair", Json::array({s.channelA, s.channelB})},
                           {"waveformSimilarity", s.wave.similarity},
                           {"waveformLagSec", s.wave.lagSec},
                           {"waveformSamples", s.wave.samples},
                           {"waveformSampleRate", s.wave.sampleRate},
                           {"attempts", attempts}};
      found.residual = s.corr.lag / r;
      found.centre = p - w.start + g + w.D / 2;
      return std::nullopt;
    }
    // Refuses just this link, or skips it if the overlap is short; the other links go on.
    return failed("PRECISION_WINDOW_WEAK",
                  Json{{"i", w.i}, {"j", w.j}, {"position", place.name}, {"attempts", attempts}});
  }

  // The line through the three residuals; a link whose residuals agree on an
  // offset beyond 10 ms asks to be measured again there, once.
  Outcome fitLine(const Overlap& w, Json witnesses, const std::vector<double>& residuals,
                  const std::vector<double>& centres, bool mayRecentre) {
    const auto [m, c, worst] = fitThrough(residuals, centres);
    // Tested before any shift is considered, so residuals that do not lie near one shallow line
    // never move the lag.
    if (!std::isfinite(m) || std::fabs(m) > kMaxSlope || !(worst <= kMaxFitSec))
      return failed("PRECISION_WINDOW_INCONSISTENT", pairDetail(w.i, w.j));

    std::vector<double> sorted = residuals;
    std::sort(sorted.begin(), sorted.end());
    const double median = sorted[1];
    // Residuals of 0.021, 0.022 and 0.024 spread over 0.003 around a median of 0.022, so the link
    // is measured again at lag + 0.022. Widely spread residuals point to drift, which a shift
    // cannot remove.
    if (mayRecentre && std::fabs(median) > kAgreementSec && sorted[2] - sorted[0] <= kAgreementSec) {
      Outcome o;
      o.kind = Outcome::kMeasured;  // replaced by the measurement at the new lag
      // This outcome has no link; refine must replace it before anyone applies it.
      o.recentreSec = median;
      return o;
    }
    const Json& link = w.link;
    Outcome o;
    o.kind = Outcome::kMeasured;
    o.link = link;
    // The earlier witnesses are kept beside the new ones; the contains test is needed because a
    // const Json must not be indexed by a missing key.
    o.link["coarseSemanticWitnesses"] = link.contains("semanticWitnesses") ? link["semanticWitnesses"] : Json::array();
    o.link["semanticWitnesses"] = witnesses;
    // A slope of 0.00001 becomes 10 ppm, and the centre residual is the line's value halfway
    // through the overlap.
    o.link["semanticEvidence"] =
        Json{{"driftPpm", m * 1'000'000}, {"fitResidualSec", worst}, {"centerResidualSec", c + m * w.overlap / 2}};
    return o;
  }

  const std::map<std::string, const AnalysedRow*>& rows_;
  const sync::SyncEngine& engine_;
  WindowComparer windows_;
};

// What a measurement can change in a link. A new field written by the measurer must be listed
// here, or a cache hit will lack it.
const char* kCachedFields[] = {"lagSec", "coarseLagSec", "semanticWitnesses", "coarseSemanticWitnesses",
                               "semanticEvidence", "precisionSkipped"};

FineTimingEntry cacheValue(const Json& link) {
  Json stored{{"i", link["i"]}, {"j", link["j"]}};
  for (const char* k : kCachedFields)
    if (link.contains(k)) stored[k] = link[k];
  return fineTimingEntry(kPrecisionVersion, std::move(stored));
}

// Lays the stored fields over the link at hand, so everything else stays current. A clock entry,
// another version or other ids make it a miss.
std::optional<Json> fromCache(const Json& link, const PrecisionCacheEntry& entry) {
  const auto* fine = std::get_if<FineTimingEntry>(&entry);
  if (!fine || fine->version != kPrecisionVersion) return std::nullopt;
  if (fine->i != json_read::idOf(link, "i") || fine->j != json_read::idOf(link, "j")) return std::nullopt;
  Json out = link;
  for (const char* k : kCachedFields)
    if (const Json* kept = json_read::find(fine->record, k)) out[k] = *kept;
  return out;
}

}  // namespace

Expected<plan::Solve> refinePublication(const plan::Solve& solve, const std::vector<AnalysedRow>& rows,
                                 const sync_settings::SyncSettings& settings,
                                 const sync::SyncEngine& engine, WindowReader& reader, double fps,
                                 const RefineOptions& options) {
  if (!solve.links || !solve.groups)
    return Failure{"PRECISION_INPUT_INVALID", toJsonText(Json{{"reason", "solve without links or groups"}})};
  // Points into rows, which must stay unchanged during the call; of two rows with one id the later
  // wins.
  std::map<std::string, const AnalysedRow*> byId;
  for (const AnalysedRow& r : rows) byId[r.id] = &r;
  const int concurrency = concurrencyFor(settings);

  plan::Solve graph = plan::constrainSemanticPrecision(solve, fps);
  std::set<std::pair<std::string, std::string>> measured;
  int processed = 0;
  std::atomic<int> cacheHits{0};
  std::mutex progressMutex;

  for (;;) {
    if (options.cancel && options.cancel->isCancelled()) return Failure{"CANCELLED", "{}"};
    std::vector<std::size_t> pending;
    // A reference into graph, good only until the gate result replaces graph at the end of the
    // round.
    std::vector<plan::SolveLink>& current = *graph.links;
    for (std::size_t k = 0; k < current.size(); ++k) {
      // Gating can bring other links into the tree, so each round looks for tree links whose pair
      // was not handled before.
      if (current[k].tree && !measured.count({current[k].i, current[k].j})) pending.push_back(k);
    }
    if (pending.empty()) break;
    // Grows when a later round finds more links, so progress totals are not fixed at the start.
    const int total = processed + static_cast<int>(pending.size());
    std::vector<Outcome> outcomes(pending.size());
    std::atomic<int> done{0};
    forEach(pending.size(), static_cast<std::size_t>(concurrency), [&](std::size_t k) {
      const plan::SolveLink& typed = current[pending[k]];
      const Json link = plan::toJson(typed);  // the measurer writes the link's new form
      // Read off the written form: a lag the gate left NaN keeps the written value there.
      const auto ia = byId.find(json_read::idOf(link, "i")), ib = byId.find(json_read::idOf(link, "j"));
      std::optional<std::string> key;
      if (options.cache && ia != byId.end() && ib != byId.end())
        key = precisionCacheKey(*ia->second, *ib->second, json_read::numberOrNaN(link, "lagSec"), fps, settings);
      std::optional<Json> hit;
      if (key) {
        try {
          if (auto v = options.cache->get(*key)) hit = fromCache(link, *v);
        } catch (...) {
          hit.reset();  // a failing lookup is a miss
        }
      }
      if (hit) {
        // Cached skips come back under this kind too; their precisionSkipped field still marks
        // them.
        outcomes[k].kind = Outcome::kMeasured;
        outcomes[k].link = std::move(*hit);
        outcomes[k].fromCache = true;
        ++cacheHits;
      } else {
        LinkMeasurer measurer(byId, settings, engine, reader, options.cancel);
        outcomes[k] = measurer.refine(link);
        // Skips are stored as well as measurements, failures are not, so a failed link is measured
        // afresh on the next run.
        if (key && outcomes[k].kind != Outcome::kFailed) {
          try {
            options.cache->set(*key, cacheValue(outcomes[k].link));
          } catch (...) {
            // a failing store only costs a new measurement next time
          }
        }
      }
      const int finished = ++done;
      if (options.progress) {
        // The lock keeps callbacks from overlapping but not in order: the count is taken before
        // it, so 6 may be reported ahead of 5.
        std::lock_guard<std::mutex> lock(progressMutex);
        options.progress(processed + finished, total);
      }
    });

    // Applied in submission order, whatever order they finished in.
    for (std::size_t k = 0; k < pending.size(); ++k) {
      Outcome& o = outcomes[k];
      plan::SolveLink& link = current[pending[k]];
      if (o.kind == Outcome::kFailed) {
        // Only weak or inconsistent evidence is the link's own matter. Any other code, such as a
        // cancel or a failed read, ends the refinement, and the caller gets no partly refined
        // solve.
        if (o.code != "PRECISION_WINDOW_WEAK" && o.code != "PRECISION_WINDOW_INCONSISTENT")
          return Failure{o.code, toJsonText(o.detail)};
        // A weak link with 9 s of overlap is marked as a short take and keeps its timing; with 30
        // s it is refused. An inconsistent link is refused at any length.
        if (o.code == "PRECISION_WINDOW_WEAK" && o.overlapSec > 0 && o.overlapSec <= kShortTakeSec) {
          Json skippedLink = plan::toJson(link);
          skippedLink["precisionSkipped"] = Json{{"code", "PRECISION_WINDOW_SHORT_TAKE"}, {"overlapSec", o.overlapSec}};
          link = plan::readSolveLink(skippedLink);
        } else {
          link.precisionRefusal = plan::readPrecisionRefusal(Json{{"code", o.code}, {"detail", o.detail}});
        }
      } else {
        // Membership of the tree is carried across the rewrite; the gate decides it anew after the
        // round.
        const bool tree = link.tree;
        link = plan::readSolveLink(o.link);
        link.tree = tree;
      }
      // Refused and skipped pairs are entered too, so none is measured twice and the rounds can
      // end.
      measured.insert({link.i, link.j});
    }
    processed = total;
    // Gating again lets the new lags and refusals reshape the tree before the next round looks at
    // it.
    graph = plan::constrainSemanticPrecision(graph, fps);
  }

  Json out = plan::toJson(graph);
  for (const char* k : {"frameOffsets", "framePrecisionGate", "framePrecisionError", "frameOffsetFps"})
    out.erase(k);
  // Counted on the final tree, while processed counts every link handled, including those that
  // left the tree later, so measuredRelationships can exceed relationships.
  int relationships = 0, envelopeHop = 0;
  for (const Json& l : out["links"]) {
    if (!json_read::isTrue(l, "tree")) continue;
    ++relationships;
    if (json_read::has(l, "precisionSkipped")) ++envelopeHop;
  }
  out["precisionRefinement"] = Json{{"version", kPrecisionVersion},
                                      {"hopMs", 1},
                                      {"relationships", relationships},
                                      {"measuredRelationships", processed},
                                      {"windowsPerRelationship", 3},
                                      {"concurrency", concurrency},
                                      {"cacheHits", cacheHits.load()},
                                      {"envelopeHopRelationships", envelopeHop}};
  return plan::solveFromJson(out);
}

}  // namespace corvanite::precision
