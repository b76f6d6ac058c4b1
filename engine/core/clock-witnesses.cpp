#include "engine/core/clock-witnesses.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <optional>
#include <unordered_map>

#include "engine/base/json-read.h"
#include "engine/base/ordered-pool.h"
#include "engine/core/solve.h"

namespace corvanite::precision {
namespace {

using envelope::AnalysedRow;
using envelope::DecodedEnvelope;

// Short windows: a clock 120 ppm off walks 0.24 ms (two samples at 8 kHz)
// within one, so the peak stays sharp; a longer window smears it and biases
// the rate of a fast clock.
constexpr double kMaxWindowSec = 2;
constexpr double kEdgeSec = 0.2;         // kept clear of each overlap end
// The solve's positions come from links measured elsewhere along a drifting
// file: a recorder 50 ppm off is tens of ms away from them half an hour on.
constexpr double kSearchSec = 0.25;
// Two clocks each within 300 ppm of true time part by up to 600 ppm; a rate
// an earlier fit measured is trusted to this much. Where the walk over the
// overlap stays inside kSearchSec the search is the plain one.
constexpr double kFarApartPpm = 600;
constexpr double kRateSlackPpm = 50;
constexpr double kMinPeakZ = 10;         // chance peaks over +-250 ms stay near 4.5
constexpr double kWindowEverySec = 30;   // one window per 30 s of overlap, 3 to 8: the ends carry the rate
constexpr int kMinWindows = 3, kMaxWindows = 8;
constexpr double kBandLowHz = 150;
constexpr int kClockWitnessVersion = 3;
constexpr double kCompensateAbovePpm = 20;  // below, a 2 s window smears by under 0.04 ms

struct Pair {
  const AnalysedRow* a = nullptr;  // the recorder
  const AnalysedRow* b = nullptr;
  double lagSec = 0;               // b starts lagSec after a, on a's file
  double startSec = 0, endSec = 0; // the overlap on a's file
};

// The run read at positions centre + (n - centre) * (1 + ppm / 1e6), linearly
// interpolated: a window of a clock running ppm fast, put back on the
// slower clock around its middle (the lag at the middle is unchanged).
const std::vector<float>& stretched(const std::vector<float>& run, double ppm) {
  thread_local std::vector<float> out;
  out.assign(run.size(), 0.0f);
  const double centre = static_cast<double>(run.size()) / 2, scale = 1 + ppm * 1e-6;
  for (std::size_t n = 0; n < run.size(); ++n) {
    const double at = centre + (static_cast<double>(n) - centre) * scale;
    const auto k = static_cast<long long>(std::floor(at));
    if (k < 0 || k + 1 >= static_cast<long long>(run.size())) continue;
    const double f = at - static_cast<double>(k);
    out[n] = static_cast<float>(run[static_cast<std::size_t>(k)] * (1 - f) + run[static_cast<std::size_t>(k + 1)] * f);
  }
  return out;
}

}  // namespace

std::optional<WhitenedPeak> whitenedLag(const std::vector<float>& a, const std::vector<float>& b, double rate,
                                        double searchSec, const sync::SyncEngine& engine, double padSec) {
  // Padded: b holds a's whole window with as much more on either side (its
  // length decides the pad, to the sample).
  const bool padded = padSec > 0 && b.size() > a.size();
  const long long pad = padded ? static_cast<long long>((b.size() - a.size()) / 2) : 0;
  const std::size_t na = padded ? a.size() : std::min(a.size(), b.size());
  const std::size_t nb = padded ? b.size() : na;
  if (!(rate > 0) || na < rate / 2) return std::nullopt;
  const std::size_t size = engine.nextPow2(na + nb);
  std::vector<double> ar(size, 0), ai(size, 0), br(size, 0), bi(size, 0);
  for (std::size_t k = 0; k < na; ++k) ar[k] = a[k];
  for (std::size_t k = 0; k < nb; ++k) br[k] = b[k];
  engine.fft(ar, ai, false);
  engine.fft(br, bi, false);
  const double high = 0.475 * rate;
  // a times the conjugate of b: the peak sits at the lag of b against a. The
  // bin width is exact (a power-of-two length), so k * binHz is k * rate / size.
  engine.whitenInBand(ar, ai, br, bi, rate / static_cast<double>(size), kBandLowHz, high);
  engine.fft(ar, ai, true);
  auto at = [&](long long lag) { return ar[static_cast<std::size_t>((lag % static_cast<long long>(size) + size) % size)]; };
  double mean = 0, square = 0;
  for (double v : ar) {
    mean += v;
    square += v * v;
  }
  mean /= static_cast<double>(size);
  const double sd = std::sqrt(std::max(0.0, square / static_cast<double>(size) - mean * mean));
  const long long reach = static_cast<long long>(std::floor(searchSec * rate));
  long long best = -pad;
  for (long long lag = -pad - reach; lag <= -pad + reach; ++lag) {
    if (at(lag) > at(best)) best = lag;
  }
  double frac = 0;
  const double l = at(best - 1), c = at(best), r = at(best + 1);
  const double den = l - 2 * c + r;
  if (den < 0) frac = std::clamp(0.5 * (l - r) / den, -0.5, 0.5);
  // c[k] = sum a[m + k] b[m]: a's content k samples later is b's, so b runs k behind.
  return WhitenedPeak{(static_cast<double>(best + pad) + frac) / rate, sd > 0 ? (c - mean) / sd : 0};
}

Expected<std::vector<recorder_clock::LagSample>> measureClockWitnesses(
    const plan::Solve& solve, const std::vector<AnalysedRow>& rows, const sync_settings::SyncSettings& config,
    const sync::SyncEngine& engine, WindowReader& reader, const ClockWitnessOptions& options) {
  envelope::EnvelopeSettings settings = config.analysis.envelope;
  const std::string configuredMode = settings.channelMode;
  settings.hopMs = 1;
  settings.spectralWitness = true;
  settings.samplesOnly = true;  // the witnesses correlate the samples alone

  std::vector<Pair> pairs;
  for (std::size_t x = 0; x < rows.size(); ++x) {
    const AnalysedRow& a = rows[x];
    if (a.kind != "audio" || a.path.empty()) continue;
    const double oa = solve.offsetOf(a.id);
    for (std::size_t y = 0; y < rows.size(); ++y) {
      const AnalysedRow& b = rows[y];
      if (y == x || b.path.empty() || (b.kind == "audio" && y < x)) continue;
      const auto ca = solve.componentOf(a.id), cb = solve.componentOf(b.id);
      if (!ca || !cb || *ca != *cb) continue;
      const double lag = solve.offsetOf(b.id) - oa;
      const double start = std::max(0.0, lag);
      const double end = std::min(a.durationSec, lag + b.durationSec) - 0.05;
      if (!std::isfinite(lag) || !(end - start >= kClockWitnessMinOverlapSec)) continue;
      pairs.push_back({&a, &b, lag, start, end});
    }
  }

  auto settingsOf = [&](const AnalysedRow& r) {
    envelope::EnvelopeSettings s = settings;
    s.channelMode = r.channelMode.empty() ? configuredMode : r.channelMode;
    return s;
  };
  auto mediaOf = [](const AnalysedRow& r) {
    envelope::MediaInfo m;
    m.channels = std::max(1, r.channels);
    if (r.audioStream) m.audioStream = *r.audioStream;
    return m;
  };
  auto cancelled = [&] { return options.cancel && options.cancel->isCancelled(); };

  std::vector<std::vector<recorder_clock::LagSample>> found(pairs.size());
  std::atomic<bool> stop{false};
  forEach(pairs.size(), static_cast<std::size_t>(std::max(1, options.concurrency)), [&](std::size_t n) {
    if (stop) return;
    const Pair& pair = pairs[n];
    // b's clock against a's, in ppm, when an earlier fit knows both.
    double relativePpm = 0;
    auto rateOf = [&](const AnalysedRow& r) -> std::optional<double> {
      if (r.kind != "audio") return 0.0;
      auto it = options.ratesPpm.find(r.id);
      return it == options.ratesPpm.end() ? std::nullopt : std::optional<double>(it->second);
    };
    if (auto ra = rateOf(*pair.a), rb = rateOf(*pair.b); ra && rb) relativePpm = *rb - *ra;
    if (std::fabs(relativePpm) < kCompensateAbovePpm) relativePpm = 0;
    std::optional<std::string> key;
    if (options.cache) {
      if (auto fine = precisionCacheKey(*pair.a, *pair.b, pair.lagSec, 0, config)) {
        key = "clock-" + *fine;
        if (relativePpm != 0) key = "clock-" + toJsonText(Json(std::round(relativePpm * 1000) / 1000)) + "-" + *fine;
      }
    }
    if (key) {
      std::optional<PrecisionCacheEntry> stored;
      try {
        stored = options.cache->get(*key);
      } catch (const std::exception&) {
      }
      const auto* kept = stored ? std::get_if<ClockWitnessEntry>(&*stored) : nullptr;
      if (kept && kept->version == kClockWitnessVersion) {
        for (const auto& [tSec, residualSec] : kept->samples)
          found[n].push_back({pair.a->id, pair.b->id, tSec, residualSec});
        return;
      }
    }
    const double overlap = pair.endSec - pair.startSec;
    const double D = std::min(kMaxWindowSec, overlap / 4 - 0.2);
    const int count = std::clamp(static_cast<int>(overlap / kWindowEverySec), kMinWindows, kMaxWindows);
    const double first = pair.startSec + kEdgeSec, last = pair.endSec - kEdgeSec - D;
    auto at = [&](int k) { return first + (last - first) * k / (count - 1); };
    // How far the lag can have walked from the solve's, which holds somewhere
    // in the overlap: at the measured rate when known, else two far clocks.
    const double walkPpm = relativePpm != 0 ? std::fabs(relativePpm) + kRateSlackPpm : kFarApartPpm;
    auto walk = [&](double p, double fromSec, double toSec) {
      return walkPpm * 1e-6 * std::max(std::fabs(p - fromSec), std::fabs(toSec - p));
    };
    // Past the plain search, windows go from the middle out, each looked for
    // where the ones found put the lag.
    const bool track = walk(first, first, last) > kSearchSec;
    std::vector<int> order(static_cast<std::size_t>(count));
    for (int k = 0; k < count; ++k) order[static_cast<std::size_t>(k)] = k;
    if (track) {
      const double middle = (first + last) / 2;
      std::stable_sort(order.begin(), order.end(),
                       [&](int x, int y) { return std::fabs(at(x) - middle) < std::fabs(at(y) - middle); });
    }
    std::vector<std::optional<recorder_clock::LagSample>> byWindow(static_cast<std::size_t>(count));
    std::vector<std::pair<double, double>> seen;  // (window start, residual) found so far
    double guessPpm = 0;  // the stretch that found the windows so far, while no rate is known
    for (int k : order) {
      if (stop) break;
      if (cancelled()) {
        stop = true;
        break;
      }
      const double p = at(k);
      double centreSec = 0, searchSec = kSearchSec, stretchPpm = relativePpm;
      bool guessing = false;
      if (track) {
        if (seen.empty()) {
          searchSec = std::max(kSearchSec, walk(p, pair.startSec, pair.endSec));
        } else {
          const auto nearest = *std::min_element(seen.begin(), seen.end(), [&](const auto& x, const auto& y) {
            return std::fabs(x.first - p) < std::fabs(y.first - p);
          });
          centreSec = nearest.second;
          if (seen.size() >= 2) {
            // The line through the windows found carries the measured walk.
            double mt = 0, mr = 0, stt = 0, str = 0;
            for (const auto& [t, r] : seen) {
              mt += t;
              mr += r;
            }
            mt /= static_cast<double>(seen.size());
            mr /= static_cast<double>(seen.size());
            for (const auto& [t, r] : seen) {
              stt += (t - mt) * (t - mt);
              str += (t - mt) * (r - mr);
            }
            if (stt > 0) {
              centreSec = mr + str / stt * (p - mt);
              // b's clock against a's, as measured: a lag growing by s a second is b running s slow.
              const double measuredPpm = -str / stt * 1e6;
              if (relativePpm == 0 && std::fabs(measuredPpm) >= kCompensateAbovePpm) stretchPpm = measuredPpm;
            }
          } else {
            searchSec = std::max(kSearchSec, walk(p, nearest.first, nearest.first));
          }
        }
        // No rate yet: a far clock smears a 2 s window (1.2 ms at 600 ppm), so the
        // first windows are also tried on clocks half and all the way apart.
        guessing = relativePpm == 0 && seen.size() < 2;
        if (guessing) stretchPpm = guessPpm;
      }
      // A wide search reads b that much longer on either side, within b's file.
      const double bAt = p - pair.lagSec - centreSec;
      double padSec = std::min({searchSec, bAt, pair.b->durationSec - bAt - D});
      if (searchSec <= kSearchSec || padSec <= kSearchSec) {
        padSec = 0;
        searchSec = kSearchSec;
      } else {
        searchSec = padSec;
      }
      const envelope::ReadRange ra{p, D}, rb{bAt - padSec, D + 2 * padSec};
      const auto [ea, eb] = readPair(reader, {pair.a->path, settingsOf(*pair.a), mediaOf(*pair.a), ra},
                                     {pair.b->path, settingsOf(*pair.b), mediaOf(*pair.b), rb}, options.cancel);
      if (!ea.ok || !eb.ok || ea.pcmSampleRate != eb.pcmSampleRate || ea.channelPcm.empty() ||
          eb.channelPcm.empty())
        continue;
      std::optional<WhitenedPeak> best;
      double bestPpm = stretchPpm;
      std::vector<double> clocks{stretchPpm};
      if (guessing) {
        for (double c : {0.0, -kFarApartPpm / 2, kFarApartPpm / 2, -kFarApartPpm, kFarApartPpm})
          if (c != stretchPpm) clocks.push_back(c);
      }
      for (double ppm : clocks) {
        for (const auto& ca : ea.channelPcm) {
          for (const auto& raw : eb.channelPcm) {
            const std::vector<float>& cb = ppm != 0 ? stretched(raw, ppm) : raw;
            auto peak = whitenedLag(ca, cb, ea.pcmSampleRate, searchSec, engine, padSec);
            if (peak && (!best || peak->z > best->z)) {
              best = peak;
              bestPpm = ppm;
            }
          }
        }
      }
      if (!best || best->z < kMinPeakZ) continue;
      if (guessing) guessPpm = bestPpm;
      const double residualSec = best->lagSec + centreSec;
      seen.emplace_back(p, residualSec);
      byWindow[static_cast<std::size_t>(k)] = recorder_clock::LagSample{pair.a->id, pair.b->id, p + D / 2, residualSec};
    }
    for (auto& sample : byWindow)
      if (sample) found[n].push_back(*sample);
    if (key && !stop) {
      ClockWitnessEntry entry{kClockWitnessVersion, {}};
      for (const auto& s : found[n]) entry.samples.emplace_back(s.tSec, s.residualSec);
      try {
        options.cache->set(*key, entry);
      } catch (const std::exception&) {
      }
    }
  });
  if (stop || cancelled()) return Failure{"CANCELLED", ""};
  std::vector<recorder_clock::LagSample> out;
  for (auto& list : found) out.insert(out.end(), list.begin(), list.end());
  return out;
}

}  // namespace corvanite::precision
