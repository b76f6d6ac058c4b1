#include "engine/core/recorder-clock.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>

#include "engine/base/json-read.h"

namespace corvanite::recorder_clock {
namespace {

constexpr double kTukey = 4.685;            // 95 % efficiency on clean Gaussian noise
constexpr double kScaleFloorSec = 0.00001;  // 10 us: below any real measurement noise
constexpr int kMaxIterations = 30;
constexpr int kMinLinkSamples = 3;

struct Link {
  int i = -1, j = -1;  // parameter index of each end, -1 for a camera
  std::string iId, jId;
  std::vector<double> t, y, w;
};

// Solves m x = b in place (partial pivoting); nullopt when singular.
std::optional<std::vector<double>> solve(std::vector<std::vector<double>> m, std::vector<double> b) {
  const std::size_t n = b.size();
  for (std::size_t c = 0; c < n; ++c) {
    std::size_t pivot = c;
    for (std::size_t r = c + 1; r < n; ++r) {
      if (std::fabs(m[r][c]) > std::fabs(m[pivot][c])) pivot = r;
    }
    if (!(std::fabs(m[pivot][c]) > 1e-300)) return std::nullopt;
    std::swap(m[c], m[pivot]);
    std::swap(b[c], b[pivot]);
    for (std::size_t r = 0; r < n; ++r) {
      if (r == c) continue;
      const double f = m[r][c] / m[c][c];
      if (f == 0) continue;
      for (std::size_t k = c; k < n; ++k) m[r][k] -= f * m[c][k];
      b[r] -= f * b[c];
    }
  }
  for (std::size_t c = 0; c < n; ++c) b[c] /= m[c][c];
  return b;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  const std::size_t mid = v.size() / 2;
  std::nth_element(v.begin(), v.begin() + mid, v.end());
  return v[mid];
}

// The sources by id: whether each is a recorder (audio), its camera device
// ("" for a camera without a device key: it keeps the reference clock), and
// their order.
struct SourceKinds {
  std::unordered_map<std::string, bool> isAudio;
  std::unordered_map<std::string, std::string> device;
  std::unordered_map<std::string, double> durationSec;
  std::vector<std::string> order;
};

SourceKinds readSources(const std::vector<clock_correction::ClockSource>& sources) {
  SourceKinds kinds;
  for (const auto& s : sources) {
    if (!kinds.isAudio.emplace(s.id, s.kind == "audio").second) continue;
    kinds.order.push_back(s.id);
    kinds.device[s.id] = kinds.isAudio[s.id] ? "" : s.deviceKey.value_or("");
    kinds.durationSec[s.id] = std::isfinite(s.durationSec) ? s.durationSec : 0;
  }
  return kinds;
}

// The camera device whose clock is the time base: the named one when a camera
// carries it, else the one with the most footage (first in source order on a tie).
std::string referenceDeviceOf(const SourceKinds& kinds, const std::string& named) {
  std::map<std::string, double> footage;
  std::vector<std::string> seen;
  for (const auto& id : kinds.order) {
    if (kinds.isAudio.at(id)) continue;
    const std::string& device = kinds.device.at(id);
    if (!footage.count(device)) seen.push_back(device);
    footage[device] += kinds.durationSec.at(id);
  }
  if (!named.empty() && footage.count(named)) return named;
  std::string best;
  double most = -1;
  for (const auto& device : seen) {
    if (footage[device] > most) {
      most = footage[device];
      best = device;
    }
  }
  return best;
}

// A camera keeps the reference clock when it has no device key or is of the
// reference device (or of a device whose clock the fit found steady).
bool onReferenceClock(const SourceKinds& kinds, const std::string& id, const std::set<std::string>& modelled) {
  return !kinds.isAudio.at(id) && !modelled.count(kinds.device.at(id));
}

// Links in first-seen order (a link is its ordered pair) that touch a
// recorder and hold enough samples.
std::vector<Link> collectLinks(const std::vector<LagSample>& samples, const SourceKinds& kinds,
                               const std::set<std::string>& modelled) {
  std::map<std::pair<std::string, std::string>, std::size_t> linkIndex;
  std::vector<Link> links;
  for (const LagSample& s : samples) {
    if (!kinds.isAudio.count(s.i) || !kinds.isAudio.count(s.j) || s.i == s.j) continue;
    if (!std::isfinite(s.tSec) || !std::isfinite(s.residualSec)) continue;
    // Camera to camera: only two different modelled clocks tell anything.
    if (!kinds.isAudio.at(s.i) && !kinds.isAudio.at(s.j) &&
        (kinds.device.at(s.i) == kinds.device.at(s.j) ||
         (onReferenceClock(kinds, s.i, modelled) && onReferenceClock(kinds, s.j, modelled))))
      continue;
    auto [it, added] = linkIndex.emplace(std::make_pair(s.i, s.j), links.size());
    if (added) links.push_back(Link{-1, -1, s.i, s.j, {}, {}, {}});
    Link& link = links[it->second];
    link.t.push_back(s.tSec);
    link.y.push_back(s.residualSec);
    link.w.push_back(1);
  }
  std::erase_if(links, [](const Link& l) { return l.t.size() < static_cast<std::size_t>(kMinLinkSamples); });
  return links;
}

// Sources reachable from a camera on the reference clock through links: only they can be rated.
std::set<std::string> reachedFromCameras(const std::vector<Link>& links, const SourceKinds& kinds,
                                         const std::set<std::string>& modelled) {
  std::unordered_map<std::string, std::vector<std::string>> adjacent;
  for (const Link& l : links) {
    adjacent[l.iId].push_back(l.jId);
    adjacent[l.jId].push_back(l.iId);
  }
  std::set<std::string> reached;
  std::deque<std::string> queue;
  for (const auto& [id, audio] : kinds.isAudio) {
    if (!audio && adjacent.count(id) && onReferenceClock(kinds, id, modelled)) {
      reached.insert(id);
      queue.push_back(id);
    }
  }
  while (!queue.empty()) {
    const std::string u = queue.front();
    queue.pop_front();
    for (const auto& v : adjacent[u]) {
      if (reached.insert(v).second) queue.push_back(v);
    }
  }
  return reached;
}

// A link's times (microseconds, so that rates come out in ppm) and residuals,
// each less its weighted mean: the free offset per link.
void centred(const Link& l, std::vector<double>& tc, std::vector<double>& yc) {
  double sw = 0, st = 0, sy = 0;
  for (std::size_t k = 0; k < l.t.size(); ++k) {
    sw += l.w[k];
    st += l.w[k] * l.t[k];
    sy += l.w[k] * l.y[k];
  }
  const double mt = sw > 0 ? st / sw : 0, my = sw > 0 ? sy / sw : 0;
  tc.resize(l.t.size());
  yc.resize(l.t.size());
  for (std::size_t k = 0; k < l.t.size(); ++k) {
    tc[k] = (l.t[k] - mt) * 1e-6;
    yc[k] = l.y[k] - my;
  }
}

double coefficient(const Link& l, std::size_t q) {
  return (l.i == static_cast<int>(q) ? 1.0 : 0.0) - (l.j == static_cast<int>(q) ? 1.0 : 0.0);
}

double slopeOf(const Link& l, const std::vector<double>& rate) {
  return (l.i >= 0 ? rate[l.i] : 0) - (l.j >= 0 ? rate[l.j] : 0);
}

// Rates (ppm) of the model residual = offset(link) + (rate(i) - rate(j)) *
// 1e-6 * t, fitted by iteratively reweighted least squares (Tukey's
// biweight); the links keep their final weights. Nothing when singular.
struct RateFit {
  std::vector<double> rate;
  std::vector<std::vector<double>> normal;  // of the last iteration
};

std::optional<RateFit> fitRates(std::vector<Link>& links, std::size_t p) {
  RateFit fit{std::vector<double>(p, 0), {}};
  for (int iteration = 0; iteration < kMaxIterations; ++iteration) {
    fit.normal.assign(p, std::vector<double>(p, 0));
    std::vector<double> rhs(p, 0);
    std::vector<double> tc, yc;
    for (const Link& l : links) {
      centred(l, tc, yc);
      for (std::size_t k = 0; k < tc.size(); ++k) {
        for (std::size_t a = 0; a < p; ++a) {
          const double ca = coefficient(l, a);
          if (ca == 0) continue;
          rhs[a] += l.w[k] * ca * tc[k] * yc[k];
          for (std::size_t b = 0; b < p; ++b) fit.normal[a][b] += l.w[k] * ca * coefficient(l, b) * tc[k] * tc[k];
        }
      }
    }
    auto solved = solve(fit.normal, rhs);
    if (!solved) return std::nullopt;
    double change = 0;
    for (std::size_t q = 0; q < p; ++q) change = std::max(change, std::fabs((*solved)[q] - fit.rate[q]));
    fit.rate = *solved;

    // Residuals of the unweighted-centred model for the scale, then new weights.
    std::vector<double> absResiduals;
    std::vector<std::vector<double>> residuals;
    for (const Link& l : links) {
      centred(l, tc, yc);
      const double slope = slopeOf(l, fit.rate);
      residuals.emplace_back();
      for (std::size_t k = 0; k < tc.size(); ++k) {
        residuals.back().push_back(yc[k] - slope * tc[k]);
        absResiduals.push_back(std::fabs(residuals.back().back()));
      }
    }
    const double scale = std::max(kScaleFloorSec, 1.4826 * median(absResiduals));
    for (std::size_t n = 0; n < links.size(); ++n) {
      for (std::size_t k = 0; k < links[n].w.size(); ++k) {
        const double u = residuals[n][k] / (kTukey * scale);
        links[n].w[k] = std::fabs(u) < 1 ? (1 - u * u) * (1 - u * u) : 0;
      }
    }
    if (iteration > 0 && change < 1e-4) break;
  }
  return fit;
}

// What the fit says of each rated clock: its rate with its standard error
// (the spread of the weighted residuals, a free offset per link spent), the
// evidence behind it and, for a recorder, the camera on the reference clock
// it was measured against (the one with the most samples, else the first such
// camera the links reach).
ClockModel rateReport(const std::vector<Link>& links, const RateFit& fit, const std::vector<std::string>& params,
                      std::size_t recorderCount, const SourceKinds& kinds, const std::set<std::string>& reached,
                      const std::set<std::string>& modelled) {
  const std::size_t p = params.size();
  double sumW = 0, sumWr2 = 0;
  std::vector<double> tc, yc;
  std::vector<int> sampleCount(p, 0), linkCount(p, 0);
  std::vector<double> span(p, 0);
  std::vector<std::map<std::string, int>> cameraSamples(p);
  for (const Link& l : links) {
    if (l.i >= 0 && l.j < 0) cameraSamples[l.i][l.jId] += static_cast<int>(l.t.size());
    if (l.j >= 0 && l.i < 0) cameraSamples[l.j][l.iId] += static_cast<int>(l.t.size());
    centred(l, tc, yc);
    const double slope = slopeOf(l, fit.rate);
    int kept = 0;
    for (std::size_t k = 0; k < tc.size(); ++k) {
      const double r = yc[k] - slope * tc[k];
      sumW += l.w[k];
      sumWr2 += l.w[k] * r * r;
      kept += l.w[k] > 0 ? 1 : 0;
    }
    const auto [lo, hi] = std::minmax_element(l.t.begin(), l.t.end());
    for (int q : {l.i, l.j}) {
      if (q < 0) continue;
      sampleCount[q] += kept;
      linkCount[q] += 1;
      span[q] += *hi - *lo;
    }
  }
  const double dof = std::max(1.0, sumW - static_cast<double>(p) - static_cast<double>(links.size()));
  const double variance = sumWr2 / dof;
  ClockModel out;
  for (std::size_t q = 0; q < p; ++q) {
    // Diagonal of the inverse normal matrix: solve against the unit vector.
    std::vector<double> unit(p, 0);
    unit[q] = 1;
    auto column = solve(fit.normal, unit);
    if (!column || !std::isfinite(fit.rate[q])) continue;
    RecorderClock c;
    c.sourceId = params[q];
    c.ppm = fit.rate[q];
    c.standardErrorPpm = std::sqrt(std::max(0.0, (*column)[q] * variance));
    c.samples = sampleCount[q];
    c.links = linkCount[q];
    c.spanSec = span[q];
    c.rmsResidualMs = sumW > 0 ? std::sqrt(sumWr2 / sumW) * 1000 : 0;
    if (c.samples < kMinRatedSamples || !(c.standardErrorPpm <= kMaxStandardErrorPpm)) {
      if (q < recorderCount) out.unrated.push_back(c);
      continue;
    }
    if (q >= recorderCount) {
      out.cameras.push_back({params[q], c.ppm, c.standardErrorPpm, c.samples, c.links});
      continue;
    }
    int most = 0;
    for (const auto& id : kinds.order) {  // source order breaks ties
      auto it = cameraSamples[q].find(id);
      if (it != cameraSamples[q].end() && it->second > most) {
        most = it->second;
        c.cameraId = id;
      }
    }
    if (c.cameraId.empty()) {  // rated only through other clocks: a camera on the reference clock
      for (const auto& id : kinds.order) {
        if (!kinds.isAudio.at(id) && reached.count(id) && onReferenceClock(kinds, id, modelled)) {
          c.cameraId = id;
          break;
        }
      }
    }
    out.recorders.push_back(c);
  }
  return out;
}

// One fit with the given camera devices' clocks free.
ClockModel fitWith(const std::vector<LagSample>& samples, const SourceKinds& kinds,
                   const std::set<std::string>& modelled) {
  std::vector<Link> links = collectLinks(samples, kinds, modelled);
  const std::set<std::string> reached = reachedFromCameras(links, kinds, modelled);

  // The recorders to rate, in source order, then the free camera clocks, are the model's parameters.
  std::vector<std::string> params;
  std::unordered_map<std::string, int> paramOf;
  for (const auto& id : kinds.order) {
    if (kinds.isAudio.at(id) && reached.count(id)) {
      paramOf[id] = static_cast<int>(params.size());
      params.push_back(id);
    }
  }
  const std::size_t recorderCount = params.size();
  std::map<std::string, int> deviceParam;
  for (const auto& id : kinds.order) {
    if (kinds.isAudio.at(id) || !reached.count(id) || onReferenceClock(kinds, id, modelled)) continue;
    auto [it, added] = deviceParam.emplace(kinds.device.at(id), static_cast<int>(params.size()));
    if (added) params.push_back(it->first);
    paramOf[id] = it->second;
  }
  std::erase_if(links, [&](const Link& l) { return !reached.count(l.iId) || !reached.count(l.jId); });
  for (Link& l : links) {
    l.i = paramOf.count(l.iId) ? paramOf[l.iId] : -1;
    l.j = paramOf.count(l.jId) ? paramOf[l.jId] : -1;
  }
  std::erase_if(links, [](const Link& l) { return l.i == l.j; });
  if (params.empty()) return {};

  const auto fit = fitRates(links, params.size());
  if (!fit) return {};
  return rateReport(links, *fit, params, recorderCount, kinds, reached, modelled);
}

}  // namespace

ClockModel fitDeviceClocks(const std::vector<LagSample>& samples,
                           const std::vector<clock_correction::ClockSource>& sources,
                           const std::string& referenceDevice) {
  const SourceKinds kinds = readSources(sources);
  ClockModel model;
  model.referenceDevice = referenceDeviceOf(kinds, referenceDevice);
  std::set<std::string> modelled;
  for (const auto& id : kinds.order) {
    const std::string& device = kinds.device.at(id);
    if (!kinds.isAudio.at(id) && !device.empty() && device != model.referenceDevice) modelled.insert(device);
  }
  // A camera clock stays free only while the fit finds it measurably off the
  // reference: a steady camera held at the reference costs the recorders nothing.
  for (int pass = 0; pass < 4; ++pass) {
    ClockModel fitted = fitWith(samples, kinds, modelled);
    std::set<std::string> off;
    for (const auto& c : fitted.cameras) {
      if (std::fabs(c.ppm) > std::max(kSteadyCameraPpm, 4 * c.standardErrorPpm)) off.insert(c.device);
    }
    model.recorders = std::move(fitted.recorders);
    model.unrated = std::move(fitted.unrated);
    model.cameras = std::move(fitted.cameras);
    if (off == modelled) break;
    modelled = off;
  }
  std::erase_if(model.cameras, [&](const DeviceClock& c) { return !modelled.count(c.device); });
  return model;
}

std::vector<RecorderClock> fitRecorderClocks(const std::vector<LagSample>& samples,
                                             const std::vector<clock_correction::ClockSource>& sources) {
  return fitDeviceClocks(samples, sources).recorders;
}

Json toJson(const DeviceClock& c) {
  Json out = Json::object();
  out["device"] = c.device;
  out["ppm"] = c.ppm;
  out["standardErrorPpm"] = c.standardErrorPpm;
  out["samples"] = c.samples;
  out["links"] = c.links;
  return out;
}

Json toJson(const RecorderClock& c) {
  Json out = Json::object();
  out["sourceId"] = c.sourceId;
  out["ppm"] = c.ppm;
  out["standardErrorPpm"] = c.standardErrorPpm;
  out["samples"] = c.samples;
  out["links"] = c.links;
  out["spanSec"] = c.spanSec;
  out["rmsResidualMs"] = c.rmsResidualMs;
  out["cameraId"] = c.cameraId;
  return out;
}

RecorderClock readRecorderClock(const Json& record) {
  RecorderClock c;
  c.sourceId = json_read::idOf(record, "sourceId");
  c.ppm = json_read::numberOr(record, "ppm", 0);
  c.standardErrorPpm = json_read::numberOr(record, "standardErrorPpm", 0);
  c.samples = static_cast<int>(json_read::whole(record, "samples", 1e9).value_or(0));
  c.links = static_cast<int>(json_read::whole(record, "links", 1e9).value_or(0));
  c.spanSec = json_read::numberOr(record, "spanSec", 0);
  c.rmsResidualMs = json_read::numberOr(record, "rmsResidualMs", 0);
  c.cameraId = json_read::idOf(record, "cameraId");
  return c;
}

DeviceClock readDeviceClock(const Json& record) {
  DeviceClock c;
  c.device = json_read::textOr(record, "device");
  c.ppm = json_read::numberOr(record, "ppm", 0);
  c.standardErrorPpm = json_read::numberOr(record, "standardErrorPpm", 0);
  c.samples = static_cast<int>(json_read::whole(record, "samples", 1e9).value_or(0));
  c.links = static_cast<int>(json_read::whole(record, "links", 1e9).value_or(0));
  return c;
}

Json toJson(const std::vector<RecorderClock>& clocks) {
  return json_read::writeList(clocks, [](const RecorderClock& c) { return toJson(c); });
}

Json toJson(const ClockModel& model) {
  Json out = Json::object();
  out["referenceDevice"] = model.referenceDevice;
  out["cameras"] = json_read::writeList(model.cameras, [](const DeviceClock& c) { return toJson(c); });
  out["recorders"] = toJson(model.recorders);
  return out;
}

ClockModel readClockModel(const Json& record) {
  ClockModel model;
  model.referenceDevice = json_read::textOr(record, "referenceDevice");
  model.cameras = json_read::readList(json_read::list(record, "cameras"), readDeviceClock);
  model.recorders = json_read::readList(json_read::list(record, "recorders"), readRecorderClock);
  return model;
}

}  // namespace corvanite::recorder_clock
