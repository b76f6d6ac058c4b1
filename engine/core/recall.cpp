#include "engine/core/recall.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <map>
#include <new>
#include <set>

#include "engine/base/sync.h"

namespace corvanite::recall {
namespace {

constexpr std::size_t kMinBlock = std::size_t{1} << 16;
// How a place is judged segment by segment: segments of about kSegmentSec,
// each searched within kHoldReachSec of where the place puts it and found
// there when within kHoldToleranceSec, both widened by the clock allowance
// over the time into the clip.
constexpr double kSegmentSec = 4;
constexpr double kMinSegmentSec = 1.5;
constexpr int kMaxSegments = 8;
constexpr double kHoldReachSec = 0.3;
constexpr double kHoldToleranceSec = 0.015;
constexpr double kClockAllowance = 100e-6;
// Witness windows: thirds of the overlap, at most kMaxWitnessSec each.
constexpr double kMaxWitnessSec = 10;
constexpr double kMinWitnessSec = 1;
constexpr double kShortWitnessSec = 3;

// Arrays on the boundary the transforms' vector instructions want.
template <class T>
struct TransformAllocator {
  using value_type = T;
  static constexpr std::align_val_t kAlign{64};
  TransformAllocator() = default;
  template <class U>
  TransformAllocator(const TransformAllocator<U>&) {}
  T* allocate(std::size_t n) { return static_cast<T*>(::operator new(n * sizeof(T), kAlign)); }
  void deallocate(T* p, std::size_t) { ::operator delete(p, kAlign); }
  friend bool operator==(const TransformAllocator&, const TransformAllocator&) { return true; }
};
template <class T>
using TransformArray = std::vector<T, TransformAllocator<T>>;

// out[m] = from[at + m], zero where that falls outside `from`.
void copyPadded(std::span<const float> from, long long at, std::span<double> out) {
  const auto n = static_cast<long long>(from.size()), size = static_cast<long long>(out.size());
  const long long begin = std::clamp(-at, 0LL, size), end = std::clamp(n - at, begin, size);
  std::fill(out.begin(), out.begin() + begin, 0.0);
  if (end > begin) std::copy(from.begin() + (at + begin), from.begin() + (at + end), out.begin() + begin);
  std::fill(out.begin() + end, out.end(), 0.0);
}

// The best few peaks, each at least `separation` lags from the others.
class TopPeaks {
 public:
  explicit TopPeaks(long long separation) : separation_(separation) {}
  void offer(double value, long long lag) {
    if (peaks_.size() == kKeep && value <= peaks_.back().first) return;
    for (auto& p : peaks_) {
      if (std::llabs(p.second - lag) <= separation_) {
        if (value > p.first) p = {value, lag};
        sort();
        return;
      }
    }
    peaks_.push_back({value, lag});
    sort();
    if (peaks_.size() > kKeep) peaks_.pop_back();
  }
  const std::vector<std::pair<double, long long>>& peaks() const { return peaks_; }

 private:
  static constexpr std::size_t kKeep = 4;
  void sort() {
    std::stable_sort(peaks_.begin(), peaks_.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  }
  long long separation_;
  std::vector<std::pair<double, long long>> peaks_;
};

}  // namespace

std::optional<ClipPeak> locateClip(std::span<const float> clip, std::span<const float> partner, double rateHz,
                                   double minOverlapSec, const sync::SyncEngine& engine) {
  const auto nc = static_cast<long long>(clip.size()), np = static_cast<long long>(partner.size());
  const auto minOverlap = static_cast<long long>(std::ceil(std::max(0.0, minOverlapSec) * rateHz));
  if (!(rateHz > 0) || nc == 0 || np == 0 || nc < minOverlap || np < minOverlap) return std::nullopt;

  // Block of B partner samples from p0 holds every lag p0 .. p0 + B - nc
  // without wrapping; consecutive blocks step by B - nc.
  const std::size_t size = std::max(kMinBlock, engine.nextPow2(static_cast<std::size_t>(2 * nc)));
  const auto B = static_cast<long long>(size);
  const long long step = B - nc;
  TransformArray<double> block(size);
  TransformArray<std::complex<double>> clipBins(size / 2 + 1), bins(size / 2 + 1);
  copyPadded(clip, 0, block);
  engine.fftReal(block, clipBins);

  const double binHz = rateHz / static_cast<double>(size), highHz = 0.475 * rateHz;
  const long long firstLag = minOverlap - nc, lastLag = np - minOverlap;
  TopPeaks top(static_cast<long long>(std::ceil(kPeakSeparationSec * rateHz)));
  double sum = 0, square = 0;
  long long count = 0;
  for (long long p0 = firstLag; p0 <= lastLag; p0 += step) {
    copyPadded(partner, p0, block);
    engine.fftReal(block, bins);
    // Partner times the conjugate of the clip: the peak sits at the clip's lag.
    engine.whitenInBand(bins, clipBins, binHz, kBandLowHz, highHz);
    engine.fftRealInverse(bins, block);
    for (long long k = 0; k < step && p0 + k <= lastLag; ++k) {
      const double v = block[static_cast<std::size_t>(k)];
      sum += v;
      square += v * v;
      ++count;
      top.offer(v, p0 + k);
    }
  }
  const auto& peaks = top.peaks();
  if (count < 2 || peaks.empty()) return std::nullopt;
  const double mean = sum / static_cast<double>(count);
  const double sd = std::sqrt(std::max(0.0, square / static_cast<double>(count) - mean * mean));
  if (!(sd > 0)) return std::nullopt;
  ClipPeak out;
  out.lagSec = static_cast<double>(peaks[0].second) / rateHz;
  out.z = (peaks[0].first - mean) / sd;
  const PlaceHold first = holdOf(clip, partner, rateHz, out.lagSec, engine);
  out.segments = first.segments;
  out.holding = first.holding;
  if (peaks.size() > 1) {
    out.secondLagSec = static_cast<double>(peaks[1].second) / rateHz;
    out.secondZ = (peaks[1].first - mean) / sd;
    out.peakRatio = peaks[1].first > 0 ? peaks[0].first / peaks[1].first : 1e9;
    out.secondHolding = holdOf(clip, partner, rateHz, out.secondLagSec, engine).holding;
    // Two peaks of nearly one height: the one that holds over the clip is its place.
    if (out.secondHolding > 2 * out.holding) {
      std::swap(out.lagSec, out.secondLagSec);
      std::swap(out.z, out.secondZ);
      std::swap(out.holding, out.secondHolding);
      out.peakRatio = 1 / out.peakRatio;
    }
  } else {
    out.peakRatio = 1e9;
  }
  out.witnesses = witnessPlace(clip, partner, rateHz, out.lagSec, engine);
  return out;
}

namespace {

struct NearPeak {
  double offsetSec = 0;  // where the window sits against where the place puts it
  double z = 0;          // of the best lag over the lags searched
  double ratio = 0;      // best over the best further than the main lobe
};

// One window of the clip (samples [s0, s0 + length)) located in the partner
// within `reach` samples of where the place (`lag`, in samples) puts it.
NearPeak locateNear(std::span<const float> clip, std::span<const float> partner, double rateHz, long long lag,
                    long long s0, long long length, long long reach, const sync::SyncEngine& engine) {
  const auto np = static_cast<long long>(partner.size());
  const long long stretch = length + 2 * reach;
  const std::size_t size = engine.nextPow2(static_cast<std::size_t>(stretch));
  TransformArray<double> x(size);
  TransformArray<std::complex<double>> clipBins(size / 2 + 1), bins(size / 2 + 1);
  copyPadded(clip.subspan(static_cast<std::size_t>(s0), static_cast<std::size_t>(length)), 0, x);
  engine.fftReal(x, clipBins);
  // The stretch of the partner from p0, zero beyond it.
  const long long p0 = lag + s0 - reach;
  copyPadded(partner.first(static_cast<std::size_t>(std::clamp(p0 + stretch, 0LL, np))), p0, x);
  engine.fftReal(x, bins);
  engine.whitenInBand(bins, clipBins, rateHz / static_cast<double>(size), kBandLowHz, 0.475 * rateHz);
  engine.fftRealInverse(bins, x);
  TopPeaks top(static_cast<long long>(std::ceil(kPeakSeparationSec * rateHz)));
  double sum = 0, square = 0;
  const long long lags = 2 * reach + 1;
  for (long long d = 0; d < lags; ++d) {
    const double v = x[static_cast<std::size_t>(d)];
    sum += v;
    square += v * v;
    top.offer(v, d);
  }
  NearPeak out;
  const auto& peaks = top.peaks();
  if (peaks.empty()) return out;
  const double mean = sum / static_cast<double>(lags);
  const double sd = std::sqrt(std::max(0.0, square / static_cast<double>(lags) - mean * mean));
  out.offsetSec = static_cast<double>(peaks[0].second - reach) / rateHz;
  out.z = sd > 0 ? (peaks[0].first - mean) / sd : 0;
  out.ratio = peaks.size() > 1 && peaks[1].first > 0 ? peaks[0].first / peaks[1].first : 1e9;
  return out;
}

// The part of the clip that overlaps the partner at a place, in clip samples.
std::pair<long long, long long> overlapOf(std::size_t clipSize, std::size_t partnerSize, long long lag) {
  const auto nc = static_cast<long long>(clipSize), np = static_cast<long long>(partnerSize);
  return {std::max(0LL, -lag), std::min(nc, np - lag)};
}

// Clocks not yet corrected move a later window a little.
long long reachAt(double intoSec, double rateHz) {
  return static_cast<long long>(std::ceil((kHoldReachSec + kClockAllowance * intoSec) * rateHz));
}

// The line through three witnesses, as the solver's verification fits it;
// `halfSec` is half the overlap (where the centre residual is read).
std::optional<plan::SemanticEvidence> witnessLine(const std::vector<plan::SemanticWitness>& witnesses,
                                                   double halfSec) {
  double st = 0, sr = 0, stt = 0, str = 0;
  for (const auto& w : witnesses) {
    const double t = w.startSec + w.durationSec / 2;
    st += t;
    sr += w.residualSec;
    stt += t * t;
    str += t * w.residualSec;
  }
  const double den = 3 * stt - st * st;
  if (!(den > 0)) return std::nullopt;
  const double m = (3 * str - st * sr) / den, c = (sr - m * st) / 3;
  double worst = 0;
  for (const auto& w : witnesses)
    worst = std::max(worst, std::fabs(w.residualSec - (c + m * (w.startSec + w.durationSec / 2))));
  return plan::SemanticEvidence{m * 1e6, worst, c + m * halfSec};
}

}  // namespace

PlaceHold holdOf(std::span<const float> clip, std::span<const float> partner, double rateHz, double lagSec,
                 const sync::SyncEngine& engine) {
  PlaceHold out;
  if (!(rateHz > 0) || !std::isfinite(lagSec)) return out;
  const auto lag = static_cast<long long>(std::llround(lagSec * rateHz));
  const auto [from, to] = overlapOf(clip.size(), partner.size(), lag);
  const auto minSegment = static_cast<long long>(std::ceil(kMinSegmentSec * rateHz));
  if (to - from < minSegment) return out;
  const double overlapSec = static_cast<double>(to - from) / rateHz;
  const int count = std::clamp(static_cast<int>(std::lround(overlapSec / kSegmentSec)), 1, kMaxSegments);
  const long long length = (to - from) / count;
  if (length < minSegment) return out;
  out.segments = count;
  for (int k = 0; k < count; ++k) {
    const long long s0 = from + k * length;
    const double intoSec = static_cast<double>(s0 - from) / rateHz;
    const NearPeak near = locateNear(clip, partner, rateHz, lag, s0, length, reachAt(intoSec, rateHz), engine);
    if (std::fabs(near.offsetSec) <= kHoldToleranceSec + kClockAllowance * intoSec) ++out.holding;
  }
  return out;
}

std::optional<PlaceWitnesses> witnessPlace(std::span<const float> clip, std::span<const float> partner, double rateHz,
                                           double lagSec, const sync::SyncEngine& engine) {
  if (!(rateHz > 0) || !std::isfinite(lagSec)) return std::nullopt;
  const auto lag = static_cast<long long>(std::llround(lagSec * rateHz));
  const auto [from, to] = overlapOf(clip.size(), partner.size(), lag);
  // Thirds of the overlap; a short one gets windows of up to half of it
  // (overlapping), as a window under a few seconds of far sound may not
  // locate at all.
  const long long third = (to - from) / 3, half = (to - from) / 2;
  const long long width = std::min(std::max(third, std::min(half, static_cast<long long>(std::llround(kShortWitnessSec * rateHz)))),
                                   static_cast<long long>(std::llround(kMaxWitnessSec * rateHz)));
  if (width < static_cast<long long>(std::ceil(kMinWitnessSec * rateHz))) return std::nullopt;
  static const char* kNames[3] = {"start", "middle", "end"};
  const long long at[3] = {from, from + (to - from - width) / 2, to - width};
  PlaceWitnesses out;
  for (int q = 0; q < 3; ++q) {
    const double intoSec = static_cast<double>(at[q] - from) / rateHz;
    const NearPeak near = locateNear(clip, partner, rateHz, lag, at[q], width, reachAt(intoSec, rateHz), engine);
    plan::SemanticWitness w;
    w.position = kNames[q];
    w.startSec = intoSec;
    w.durationSec = static_cast<double>(width) / rateHz;
    // The window's own lag against the place, the place measured to the sample.
    w.residualSec = near.offsetSec + (static_cast<double>(lag) / rateHz - lagSec);
    w.confidence = near.z;
    w.peakRatio = near.ratio;
    out.witnesses.push_back(w);
  }
  const auto evidence = witnessLine(out.witnesses, static_cast<double>(to - from) / rateHz / 2);
  if (!evidence) return std::nullopt;
  out.evidence = *evidence;
  return out;
}

bool holds(const ClipPeak& peak, double holding, const Settings& settings) {
  // At least two segments where there are two: one alone may sit there by chance.
  const double need = std::max(std::min(2.0, peak.segments), std::ceil(settings.holdShare * peak.segments - 1e-9));
  return holding >= std::max(1.0, need);
}

PlaceReading readPlaces(const ClipPeak& peak, const Settings& settings) {
  // Nothing judged segment by segment (a peak kept from before): heights alone.
  if (peak.segments <= 0) {
    if (peak.peakRatio >= settings.minPeakRatio) return PlaceReading::kOne;
    return peak.secondZ >= settings.minZ ? PlaceReading::kTwice : PlaceReading::kNone;
  }
  if (!holds(peak, peak.holding, settings)) return PlaceReading::kNone;
  // A second place counts only when it is nearly as tall, strong, and holds
  // over the overlap too.
  if (peak.peakRatio < settings.minPeakRatio && peak.secondZ >= settings.minZ &&
      holds(peak, peak.secondHolding, settings))
    return PlaceReading::kTwice;
  return PlaceReading::kOne;
}

Verdict decide(const std::string& sourceId, const std::vector<Placement>& placements, const Settings& settings) {
  Verdict v;
  v.sourceId = sourceId;
  v.code = "NO_COMMON_AUDIO";
  v.considered = placements;
  auto strong = [&](const Placement& p) {
    return p.peak.z >= settings.minZ && p.overlapSec >= settings.minOverlapSec;
  };
  // A partner in which the clip's sound holds at two places: the clip could sit at either.
  bool twice = false;
  std::vector<const Placement*> usable;
  for (const Placement& p : placements) {
    if (!strong(p)) continue;
    switch (readPlaces(p.peak, settings)) {
      case PlaceReading::kTwice: twice = true; break;
      case PlaceReading::kOne: usable.push_back(&p); break;
      case PlaceReading::kNone: break;
    }
  }
  if (twice) {
    v.code = "AMBIGUOUS_MATCH";
    return v;
  }
  // The best place: the most devices agreeing, then the clearest single answer.
  const Placement* best = nullptr;
  std::vector<const Placement*> bestAgreeing;
  std::size_t bestDevices = 0;
  for (const Placement* p : usable) {
    std::vector<const Placement*> agreeing;
    std::set<std::string> devices;
    for (const Placement* q : usable) {
      if (agree(*p, *q, settings)) {
        agreeing.push_back(q);
        devices.insert(q->device);
      }
    }
    const bool better = !best || devices.size() > bestDevices ||
                        (devices.size() == bestDevices && p->peak.peakRatio > best->peak.peakRatio);
    if (better) {
      best = p;
      bestAgreeing = agreeing;
      bestDevices = devices.size();
    }
  }
  if (!best) return v;
  // Anything usable elsewhere contradicts the place (a repeat heard by different partners).
  for (const Placement* q : usable) {
    if (std::find(bestAgreeing.begin(), bestAgreeing.end(), q) == bestAgreeing.end()) {
      v.code = "AMBIGUOUS_MATCH";
      return v;
    }
  }
  const Placement* clearest = *std::max_element(bestAgreeing.begin(), bestAgreeing.end(), [](auto* a, auto* b) {
    return a->peak.peakRatio < b->peak.peakRatio;
  });
  if (bestDevices < 2 && clearest->peak.peakRatio < settings.clearRatio) return v;
  v.accepted = true;
  v.code.clear();
  v.group = best->group;
  // The clip joins through the clearest answer, at the lag it measured: the
  // others only agree with it (their clocks are not corrected yet, so an
  // average would move the link off the sound it was measured on).
  v.atSec = clearest->atSec;
  v.link = *clearest;
  for (const Placement* q : bestAgreeing) v.agreeing.push_back(*q);
  return v;
}

bool agree(const Placement& a, const Placement& b, const Settings& settings) {
  // Clocks not corrected yet part two places by up to the allowance over the
  // time into the partner or into the group, whichever is further.
  // The partners' own offsets were measured somewhere in them, so their length counts too.
  const double reach = std::max({std::fabs(a.lagSec), std::fabs(b.lagSec), std::fabs(a.atSec), std::fabs(b.atSec),
                                 a.partnerSec, b.partnerSec});
  const double allowance = settings.clockAllowancePpm * 1e-6 * reach;
  return a.group == b.group && std::fabs(a.atSec - b.atSec) <= settings.agreeSec + allowance;
}

Json toJson(const Placement& p) {
  Json out = Json::object();
  out["partnerId"] = p.partnerId;
  out["device"] = p.device;
  out["lagSec"] = p.lagSec;
  out["atSec"] = p.atSec;
  out["overlapSec"] = p.overlapSec;
  out["z"] = p.peak.z;
  out["peakRatio"] = p.peak.peakRatio;
  out["secondLagSec"] = p.peak.secondLagSec;
  out["secondZ"] = p.peak.secondZ;
  return out;
}

Json toJson(const Verdict& v) {
  Json out = Json::object();
  out["sourceId"] = v.sourceId;
  out["accepted"] = v.accepted;
  out["code"] = v.code.empty() ? Json() : Json(v.code);
  if (v.link) {
    out["partnerId"] = v.link->partnerId;
    out["lagSec"] = v.link->lagSec;
  }
  Json agreeing = Json::array();
  for (const auto& p : v.agreeing) agreeing.push_back(toJson(p));
  out["agreeing"] = agreeing;
  Json considered = Json::array();
  for (const auto& p : v.considered) {
    if (p.peak.z > 0) considered.push_back(toJson(p));
  }
  out["considered"] = considered;
  return out;
}

}  // namespace corvanite::recall

namespace corvanite::recall {
namespace {

// The clip's span over the partner at a lag: [from, to) in clip seconds.
std::pair<double, double> overlapSec(double lagSec, double clipSec, double partnerSec) {
  return {std::max(0.0, -lagSec), std::min(clipSec, partnerSec - lagSec)};
}

// Where the copies put a place: the partner moment under clip moment `u`,
// less the clip's own moment, both in the copies' time.
double mappedLag(double lagSec, double u, const TimeMap& clip, const TimeMap& partner) {
  return (lagSec + u) / partner.tempo + partner.delaySec - (u / clip.tempo + clip.delaySec);
}

}  // namespace

ClipPeak mapPeak(const ClipPeak& peak, const TimeMap& clip, const TimeMap& partner, double clipSec,
                 double partnerSec) {
  ClipPeak out = peak;
  auto middle = [&](double lagSec) {
    const auto [from, to] = overlapSec(lagSec, clipSec, partnerSec);
    return (from + to) / 2;
  };
  const double um = middle(peak.lagSec);
  // Between two clocks the peak is smeared over the drift across the clip;
  // the witnesses' line says where the clip's middle sits (within one lobe).
  const double centre = peak.witnesses && std::fabs(peak.witnesses->evidence.centerResidualSec) <= kPeakSeparationSec
                            ? peak.witnesses->evidence.centerResidualSec
                            : 0.0;
  out.lagSec = mappedLag(peak.lagSec + centre, um, clip, partner);
  out.secondLagSec = mappedLag(peak.secondLagSec, middle(peak.secondLagSec), clip, partner);
  if (!peak.witnesses) return out;
  // A witness at clip moment u heard the partner `residual` after the place:
  // in the copies that becomes (u - um + r - centre) / partner tempo -
  // (u - um) / clip tempo after the moved place.
  const double from = overlapSec(peak.lagSec, clipSec, partnerSec).first;
  const auto [newFrom, newTo] = overlapSec(out.lagSec, clipSec / clip.tempo, partnerSec / partner.tempo);
  PlaceWitnesses mapped = *peak.witnesses;
  for (auto& w : mapped.witnesses) {
    const double u = from + w.startSec + w.durationSec / 2;
    w.residualSec = (u - um + w.residualSec - centre) / partner.tempo - (u - um) / clip.tempo;
    w.durationSec /= clip.tempo;
    w.startSec = (from + w.startSec) / clip.tempo + clip.delaySec - newFrom;
  }
  const auto evidence = witnessLine(mapped.witnesses, (newTo - newFrom) / 2);
  if (!evidence) {
    out.witnesses.reset();
    return out;
  }
  mapped.evidence = *evidence;
  out.witnesses = std::move(mapped);
  return out;
}

}  // namespace corvanite::recall
