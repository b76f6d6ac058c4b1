// Evidence pieces of fine timing: waveform agreement, spectral agreement,
// the cache key and store, the pool size.
#include <algorithm>
#include <cmath>

#include "engine/base/ordered-pool.h"
#include "engine/base/rounding.h"
#include "engine/base/json-read.h"
#include "engine/core/precision-refinement.h"

namespace corvanite::precision {

// The two kinds of entry are told apart by the field they carry, "link" or "samples"; there is no
// type tag. A renamed field here must change in readPrecisionCacheEntry too, or stored entries
// stop being readable.
Json toJson(const PrecisionCacheEntry& entry) {
  if (const auto* fine = std::get_if<FineTimingEntry>(&entry))
    return Json{{"version", fine->version}, {"link", fine->record}};
  const auto& clock = std::get<ClockWitnessEntry>(entry);
  Json samples = Json::array();
  for (const auto& [tSec, residualSec] : clock.samples) samples.push_back(Json::array({tSec, residualSec}));
  return Json{{"version", clock.version}, {"samples", samples}};
}

// The ids are copied out of the link before it is moved into the record, so the two statements
// cannot be swapped.
FineTimingEntry fineTimingEntry(double version, Json link) {
  FineTimingEntry fine{version, json_read::idOf(link, "i"), json_read::idOf(link, "j"), {}};
  fine.record = std::move(link);
  return fine;
}

// A "link" object wins if both fields are present. A NaN version equals no number, so fromCache
// treats such an entry as a miss.
std::optional<PrecisionCacheEntry> readPrecisionCacheEntry(const Json& entry) {
  const double version = json_read::numberOrNaN(entry, "version");
  if (const Json* link = json_read::find(entry, "link"); link && link->is_object())
    return fineTimingEntry(version, *link);
  const Json* samples = json_read::find(entry, "samples");
  if (!samples || !samples->is_array()) return std::nullopt;
  ClockWitnessEntry clock{version, {}};
  // A malformed sample is dropped alone; the rest of the entry is kept, even if no sample remains.
  for (const Json& s : *samples)
    if (s.is_array() && s.size() == 2 && s[0].is_number() && s[1].is_number())
      clock.samples.emplace_back(s[0].get<double>(), s[1].get<double>());
  return clock;
}

// Hands out a copy, so the caller holds nothing that a later set could change once the lock is
// released.
std::optional<PrecisionCacheEntry> MemoryPrecisionCache::get(const std::string& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = entries_.find(key);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

void MemoryPrecisionCache::set(const std::string& key, const PrecisionCacheEntry& entry) {
  std::lock_guard<std::mutex> lock(mutex_);
  entries_[key] = entry;
}

std::size_t MemoryPrecisionCache::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_.size();
}

// A configured size is truncated (2.9 gives 2) and capped at 1e6 before the cast, so it fits an
// int. Otherwise it is half the decode pool plus one, held to 2..8: a pool of 4 gives 3, 1 gives
// 2, 16 gives 8.
int concurrencyFor(const sync_settings::SyncSettings& settings) {
  const double configured = settings.precisionConcurrency;
  if (std::isfinite(configured) && configured >= 1) return static_cast<int>(std::min(configured, 1e6));
  int d = 4;
  try {
    d = envelope::decodePoolSize(settings.analysis.maxParallelDecodes);
  } catch (...) {
    d = 4;
  }
  if (d < 1) d = 4;
  return std::max(2, std::min(8, d / 2 + 1));
}

// Without both fingerprints there is no key and the link is not cached. The order of a and b
// counts, so a swapped pair has its own entry. The lag is rounded to four decimals, so 1.00001 and
// 1.00002 share one.
std::optional<std::string> precisionCacheKey(const envelope::AnalysedRow& a, const envelope::AnalysedRow& b,
                                             double lagSec, double fps,
                                             const sync_settings::SyncSettings& settings) {
  if (!a.fingerprint || !b.fingerprint) return std::nullopt;
  const sync_settings::WrittenEnvelope& env = settings.writtenEnvelope;
  Json key = Json::array({"precision-v6", *a.fingerprint, *b.fingerprint, a.channelMode, b.channelMode,
                          roundTo(lagSec, 4), std::isfinite(fps) ? fps : 0.0, env.sampleRate, env.bandLowHz,
                          env.bandHighHz, env.windowMs});
  return toJsonText(key);
}

std::optional<WaveformEvidence> waveformEvidence(const std::vector<float>& a, const std::vector<float>& b,
                                                 double rate, double onsetLagSec,
                                                 const sync::SyncEngine& engine) {
  const std::size_t n = std::min(a.size(), b.size());
  // Needs at least one second of samples on both sides; the negated test also turns away a NaN
  // rate.
  if (!(rate > 0) || static_cast<double>(n) < rate) return std::nullopt;
  const std::vector<double> za = engine.normalise(std::span<const float>(a.data(), n));
  const std::vector<double> zb = engine.normalise(std::span<const float>(b.data(), n));
  // Padding to at least twice the length keeps positive and negative lags in separate places of
  // the circular correlation, so none wraps onto another.
  const std::size_t size = engine.nextPow2(2 * n);
  std::vector<double> ar(size, 0), ai(size, 0), br(size, 0), bi(size, 0);
  std::copy(za.begin(), za.end(), ar.begin());
  std::copy(zb.begin(), zb.end(), br.begin());
  engine.fft(ar, ai, false);
  engine.fft(br, bi, false);
  // First times the conjugate of the second: r[k] = sum a[m + k] b[m].
  for (std::size_t k = 0; k < size; ++k) {
    const double re = ar[k] * br[k] + ai[k] * bi[k];
    const double im = ai[k] * br[k] - ar[k] * bi[k];
    ar[k] = re;
    ai[k] = im;
  }
  engine.fft(ar, ai, true);
  // Energies over the overlapping parts, from prefix sums of squares.
  std::vector<double> pa(n + 1, 0), pb(n + 1, 0);
  for (std::size_t k = 0; k < n; ++k) {
    pa[k + 1] = pa[k] + za[k] * za[k];
    pb[k + 1] = pb[k] + zb[k] * zb[k];
  }
  const long long nn = static_cast<long long>(n);
  // Searches 10 ms either side of the onset lag, clipped so that at least one sample overlaps. At
  // 8000 Hz and an onset lag of 0 that is -80..80.
  const long long lo = std::max(1 - nn, static_cast<long long>(std::ceil((onsetLagSec - 0.01) * rate)));
  const long long hi = std::min(nn - 1, static_cast<long long>(std::floor((onsetLagSec + 0.01) * rate)));
  double best = -1;
  long long bestLag = 0;
  for (long long lag = lo; lag <= hi; ++lag) {
    // Negative lags sit at the end of the circular result: lag -3 is at size - 3.
    const std::size_t idx = lag >= 0 ? static_cast<std::size_t>(lag) : size - static_cast<std::size_t>(-lag);
    double ea, eb;
    if (lag >= 0) {
      // At lag 10 with n = 100, the last 90 samples of a meet the first 90 of b; at lag -10 it is
      // the other way round. Each energy covers just those samples.
      ea = pa[n] - pa[lag];
      eb = pb[n - lag];
    } else {
      ea = pa[n + lag];
      eb = pb[n] - pb[-lag];
    }
    const double root = std::sqrt(std::max(0.0, ea * eb));
    // The absolute value lets a polarity-inverted recording agree as well as an upright one.
    // Near-silent overlaps score 0 instead of dividing by almost nothing.
    const double value = root <= 1e-12 ? 0.0 : std::fabs(ar[idx]) / root;
    if (value > best) {
      best = value;
      bestLag = lag;
    }
  }
  WaveformEvidence out;
  out.samples = n;
  out.sampleRate = rate;
  // An empty lag range leaves best at -1, and the similarity and lag then keep their defaults.
  if (best >= 0) {
    out.similarity = std::min(1.0, best);
    out.lagSec = bestLag / rate;
  }
  return out;
}

namespace {

bool witnessUsable(const envelope::DecodedEnvelope& e, int c) {
  if (!e.spectralWitness) return false;
  const envelope::SpectralWitness& w = *e.spectralWitness;
  // The sign of c is tested before the cast, which would turn a negative index into a huge one.
  if (w.version != 1 || w.binHz != 125 || w.blocks < 1 || c < 0 ||
      static_cast<std::size_t>(c) >= w.channels.size())
    return false;
  for (double v : w.channels[c])
    if (!std::isfinite(v) || v < 0) return false;
  return true;
}

}  // namespace

// Adds up the smaller of the two shares in each of 32 bands: shares of 0.5 and 0.5 against 0.2 and
// 0.8 give 0.7. Unusable evidence on either side gives no value, which is different from an
// overlap of 0.
std::optional<double> spectralOverlap(const envelope::DecodedEnvelope& a, int ca,
                                      const envelope::DecodedEnvelope& b, int cb) {
  if (!witnessUsable(a, ca) || !witnessUsable(b, cb)) return std::nullopt;
  double sum = 0;
  for (std::size_t k = 0; k < 32; ++k)
    sum += std::min(a.spectralWitness->channels[ca][k], b.spectralWitness->channels[cb][k]);
  return std::min(1.0, sum);
}

std::pair<envelope::DecodedEnvelope, envelope::DecodedEnvelope> readPair(
    WindowReader& reader, const WindowRead& a, const WindowRead& b, const std::shared_ptr<const CancelToken>& cancel) {
  std::pair<envelope::DecodedEnvelope, envelope::DecodedEnvelope> out;
  // Both reads run at once and each writes its own half of the pair, so no lock is needed here,
  // but the reader must accept concurrent calls.
  forEach(2, 2, [&](std::size_t k) {
    const WindowRead& w = k == 0 ? a : b;
    (k == 0 ? out.first : out.second) = reader.read(w.path, w.settings, cancel, w.media, w.range);
  });
  return out;
}

}  // namespace corvanite::precision
