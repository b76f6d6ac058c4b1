#include "engine/core/recall.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "engine/base/sync.h"

namespace corvanite::recall {
namespace {

constexpr std::size_t kMinBlock = std::size_t{1} << 16;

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
  std::vector<double> cr(size, 0), ci(size, 0);
  for (long long n = 0; n < nc; ++n) cr[static_cast<std::size_t>(n)] = clip[static_cast<std::size_t>(n)];
  engine.fft(cr, ci, false);

  const double binHz = rateHz / static_cast<double>(size), highHz = 0.475 * rateHz;
  const long long firstLag = minOverlap - nc, lastLag = np - minOverlap;
  TopPeaks top(static_cast<long long>(std::ceil(kPeakSeparationSec * rateHz)));
  double sum = 0, square = 0;
  long long count = 0;
  std::vector<double> xr(size), xi(size);
  for (long long p0 = firstLag; p0 <= lastLag; p0 += step) {
    std::fill(xr.begin(), xr.end(), 0.0);
    std::fill(xi.begin(), xi.end(), 0.0);
    for (long long m = 0; m < B; ++m) {
      const long long at = p0 + m;
      if (at >= 0 && at < np) xr[static_cast<std::size_t>(m)] = partner[static_cast<std::size_t>(at)];
    }
    engine.fft(xr, xi, false);
    // Partner times the conjugate of the clip: the peak sits at the clip's lag.
    engine.whitenInBand(xr, xi, cr, ci, binHz, kBandLowHz, highHz);
    engine.fft(xr, xi, true);
    for (long long k = 0; k < step && p0 + k <= lastLag; ++k) {
      const double v = xr[static_cast<std::size_t>(k)];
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
  if (peaks.size() > 1) {
    out.secondLagSec = static_cast<double>(peaks[1].second) / rateHz;
    out.secondZ = (peaks[1].first - mean) / sd;
    out.peakRatio = peaks[1].first > 0 ? peaks[0].first / peaks[1].first : 1e9;
  } else {
    out.peakRatio = 1e9;
  }
  return out;
}

Verdict decide(const std::string& sourceId, const std::vector<Placement>& placements, const Settings& settings) {
  Verdict v;
  v.sourceId = sourceId;
  v.code = "NO_COMMON_AUDIO";
  v.considered = placements;
  auto strong = [&](const Placement& p) {
    return p.peak.z >= settings.minZ && p.overlapSec >= settings.minOverlapSec;
  };
  // A partner in which the clip's sound stands out twice: the clip could sit at either.
  bool twice = false;
  std::vector<const Placement*> usable;
  for (const Placement& p : placements) {
    if (!strong(p)) continue;
    if (p.peak.peakRatio < settings.minPeakRatio) {
      twice = twice || p.peak.secondZ >= settings.minZ;
      continue;
    }
    usable.push_back(&p);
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
  // The clip's place: the middle of the agreeing answers, joined through the clearest.
  std::vector<double> at;
  for (const Placement* q : bestAgreeing) at.push_back(q->atSec);
  std::sort(at.begin(), at.end());
  v.atSec = at[at.size() / 2];
  v.link = *clearest;
  v.link->lagSec += v.atSec - clearest->atSec;
  v.link->atSec = v.atSec;
  for (const Placement* q : bestAgreeing) v.agreeing.push_back(*q);
  return v;
}

bool agree(const Placement& a, const Placement& b, const Settings& settings) {
  const double allowance = settings.clockAllowancePpm * 1e-6 * std::max(std::fabs(a.lagSec), std::fabs(b.lagSec));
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
