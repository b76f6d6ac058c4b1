// The sync check of a finished FCP 7 XML text: every camera clip against every
// recorder clip under it, decoded at exactly the positions the text states.
#include <algorithm>
#include <functional>
#include <cmath>
#include <map>
#include <numeric>
#include <set>

#include "engine/base/process-runner.h"
#include "engine/base/rounding.h"
#include "engine/export/mic-split/check/mic-split-read.h"
#include "engine/export/mic-split/check/mic-split-check.h"
#include "engine/export/mic-split/hearing/mic-split-prepare.h"
#include "engine/base/ordered-pool.h"

namespace corvanite::mic_split {
namespace {

// The two reads of an excerpt measurement: the camera's excerpt and a window
// of the recorder a second wider on each side.
std::pair<ReadAsk, ReadAsk> excerptAsks(const PairTiming& p, double t0, double L) {
  const double recT = t0 + p.recorderSourceShiftSec;
  return {ReadAsk{p.cameraPath, t0 + p.cameraSourceShiftSec, L}, ReadAsk{p.recorderPath, std::max(0.0, recT - 1.0), L + 2.0}};
}

std::optional<double> excerptError(const Excerpt& excerpt, const Excerpt& window, double camT, double recT) {
  const auto& a = excerpt.samples;
  const auto& b = window.samples;
  std::optional<Located> located;
  if (a.size() >= static_cast<std::size_t>(kXcRate) && b.size() > a.size()) located = locate(a, b, kXcRate);
  if (!located || located->ratio < kMinPeakRatio || located->similarity < kMinSimilarity)
    return std::nullopt;
  // Taken from where the two reads truly start (each on its sample grid).
  const double errSec = recT + (excerpt.startSec - camT) - (window.startSec + located->offsetSec);
  return roundTo(errSec * 1000, 1);
}

LayoutFor layoutsOf(const VerifyOptions& opts) {
  return [&opts](const std::string& path) {
    return opts.streamFor ? opts.streamFor(path) : std::optional<StreamLayout>();
  };
}

using ExcerptFn = std::function<Expected<std::optional<double>>(const PairTiming&, double t0, double L)>;

Expected<std::optional<double>> measureExcerptWith(MediaDecoder& decoder, const VerifyOptions& opts,
                                                   const PairResults<std::optional<double>>* ahead,
                                                   const PairTiming& p, double t0, double L) {
  const auto [a, b] = excerptAsks(p, t0, L);
  const double recT = t0 + p.recorderSourceShiftSec;
  return measurePair(decoder, kXcRate, layoutsOf(opts), ahead, a, b, 0,
                     [&](const Excerpt& e, const Excerpt& w) { return excerptError(e, w, a.startSec, recT); });
}

Expected<PairEnds> measureEndsWith(const ExcerptFn& measureExcerpt, const CheckClip& cam, const CheckClip& rec);

}  // namespace

Expected<std::optional<double>> measureExcerpt(MediaDecoder& decoder, const VerifyOptions& opts,
                                               const PairTiming& p, double t0, double L) {
  return measureExcerptWith(decoder, opts, nullptr, p, t0, L);
}

double overlapSec(const CheckClip& x, const CheckClip& y) {
  return std::min(x.endSec(), y.endSec()) - std::max(x.timelineSec, y.timelineSec);
}

namespace {

constexpr const char* kPieceJoin = " · ";
constexpr double kSpanToleranceSec = 0.001;
constexpr double kEndExcerptSec = 6.0;   // longest excerpt at each end of a pair
constexpr double kEndMarginSec = 0.25;   // kept from each end of the overlap

}  // namespace

bool isOwnPiece(const CheckClip& cam, const CheckClip& rec) {
  const std::string suffix = kPieceJoin + cam.name;
  return rec.name.size() > suffix.size() &&
         rec.name.compare(rec.name.size() - suffix.size(), suffix.size(), suffix) == 0 &&
         rec.timelineSec >= cam.timelineSec - kSpanToleranceSec &&
         rec.endSec() <= cam.endSec() + kSpanToleranceSec;
}

Expected<PairEnds> measureEnds(MediaDecoder& decoder, const VerifyOptions& opts, const CheckClip& cam,
                               const CheckClip& rec) {
  return measureEndsWith(
      [&](const PairTiming& p, double t0, double L) { return measureExcerpt(decoder, opts, p, t0, L); }, cam, rec);
}

namespace {

Expected<PairEnds> measureEndsWith(const ExcerptFn& measureExcerpt, const CheckClip& cam, const CheckClip& rec) {
  const double a = std::max(cam.timelineSec, rec.timelineSec);
  const double ov = overlapSec(cam, rec);
  // Two excerpts, one near each end; their errors are carried linearly out to
  // the very head and tail (a recorder whose clock runs off walks along the clip).
  const double L = std::min(kEndExcerptSec, std::max(1.0, (ov - 2 * kEndMarginSec) / 2));
  const double margin = std::clamp((ov - L) / 2, 0.0, kEndMarginSec);
  const double starts[2] = {a + margin, a + ov - margin - L};
  std::optional<double> err[2];
  for (int e = 0; e < 2; ++e) {
    if (e == 1 && starts[1] - starts[0] < 1e-9) {
      err[1] = err[0];
      break;
    }
    auto m = measureExcerpt({cam.path, rec.path, a, ov, cam.sourceShiftSec, rec.sourceShiftSec}, starts[e], L);
    if (!m) return m.failure();
    err[e] = *m;
  }
  PairEnds ends{err[0], err[1]};
  const double spacing = starts[1] - starts[0];
  if (err[0] && err[1] && spacing >= 1.0) {
    const double slope = (*err[1] - *err[0]) / spacing;  // ms per second
    ends.headErrMs = roundTo(*err[0] + slope * (a - (starts[0] + L / 2)), 1);
    ends.tailErrMs = roundTo(*err[1] + slope * (a + ov - (starts[1] + L / 2)), 1);
  }
  return ends;
}

// Adds one measured pair to the report.
void record(const CheckItem& item, const PairEnds& ends, SyncCheckReport& report) {
  const CheckClip& cam = *item.cam;
  const CheckClip& rec = *item.rec;
  const std::optional<double> head = ends.headErrMs, tail = ends.tailErrMs;
  if (!head && !tail) {
    ++report.unchecked;
    return;
  }
  ++report.checked;
  const std::size_t join = rec.name.find(kPieceJoin);
  report.pairs.push_back({cam.name, rec.name,
                          item.own && join != std::string::npos ? rec.name.substr(0, join) : rec.name, head, tail,
                          item.own, item.where});
  const double worst = std::max(head ? std::fabs(*head) : 0.0, tail ? std::fabs(*tail) : 0.0);
  if (!item.heldToLimit) return;
  report.maxErrMs = std::max(report.maxErrMs, worst);
  if (worst > item.limitMs) {
    const double errMs = head && (!tail || std::fabs(*head) >= std::fabs(*tail)) ? *head : *tail;
    report.bad.push_back({cam.name, rec.name, errMs, item.where});
  }
}

}  // namespace

Expected<bool> checkPairs(const VerifyOptions& opts, const std::vector<CheckItem>& items,
                          const std::vector<int>& progressBefore, int progressTotal, SyncCheckReport& report) {
  std::optional<MediaDecoder> own;
  if (!opts.decoder) own.emplace(opts.runner ? *opts.runner : systemProcessRunner(), opts.ffmpeg);
  MediaDecoder& decoder = opts.decoder ? *opts.decoder : *own;
  int emitted = 0;
  auto progressTo = [&](int n) {
    for (; emitted < n; ++emitted)
      if (opts.onProgress) opts.onProgress(emitted + 1, progressTotal);
  };
  // Pairs are measured latest camera first, one decode at a time: the pass
  // leaves the latest cameras' sound held, and a camera's pairs read the
  // pieces of the cameras beside it in time, so what is held is read again
  // before it makes room. The report takes them in item order.
  std::vector<std::size_t> order(items.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
    return items[x].cam->timelineSec > items[y].cam->timelineSec;
  });
  // Every pair is measured ahead side by side; the loop below then reads in
  // the one order that decides what is held (and so from which decode each
  // excerpt comes), taking what was measured ahead from the same decodes.
  PairResults<std::optional<double>> ahead;
  const LayoutFor layoutFor = layoutsOf(opts);
  {
    // The pairs whose files the pass left in memory (or are read without
    // ffmpeg: the pieces) first, so that each is read and let go before a
    // decode needs its room; the rest in the order above.
    const std::set<std::string> inMemory = decoder.inMemory();
    std::map<std::string, bool> held;
    auto isHeld = [&](const std::string& path) {
      auto [it, fresh] = held.try_emplace(path, false);
      if (fresh) {
        const auto key = decoder.keyOf(path, kXcRate, layoutFor(path));
        it->second = (key && inMemory.count(*key) > 0) || decoder.readInProcess(path, layoutFor(path));
      }
      return it->second;
    };
    std::vector<std::size_t> aheadOrder = order;
    std::stable_sort(aheadOrder.begin(), aheadOrder.end(), [&](std::size_t x, std::size_t y) {
      const auto missing = [&](std::size_t j) { return !isHeld(items[j].cam->path) + !isHeld(items[j].rec->path); };
      return missing(x) < missing(y);
    });
    std::vector<AheadTask> tasks;
    for (std::size_t j : aheadOrder) {
      const CheckItem& item = items[j];
      tasks.push_back({{item.cam->path, item.rec->path}, [&ahead, &item](const Slices& slices) {
                         (void)measureEndsWith(
                             [&](const PairTiming& p, double t0, double L) -> Expected<std::optional<double>> {
                               const auto [a, b] = excerptAsks(p, t0, L);
                               const double recT = t0 + p.recorderSourceShiftSec;
                               return measureSliced(ahead, slices, a, b, 0, [&](const Excerpt& e, const Excerpt& w) {
                                 return excerptError(e, w, a.startSec, recT);
                               });
                             },
                             *item.cam, *item.rec);
                       }});
    }
    measureAhead(decoder, kXcRate, layoutFor, tasks, poolWorkers(), decoder.limits().keptBytes, {}, true);
  }
  // A long file pushed out in the loop below is read by seeks from then on,
  // one at a time in order: once it is, the seeks of it still to come run
  // side by side, and the reads in order take them (the same arguments give
  // the same samples).
  struct Seen {
    std::optional<std::string> key;  // the decoder's whole-decode key
    bool ahead = false;              // its later seeks run ahead
  };
  std::map<std::string, Seen> seen;
  auto seekRestAhead = [&](std::size_t from) {
    std::set<std::string> fresh;
    for (std::size_t j = from; j < order.size(); ++j)
      for (const std::string* path : {&items[order[j]].cam->path, &items[order[j]].rec->path}) {
        auto [it, added] = seen.try_emplace(*path);
        if (added) it->second.key = decoder.keyOf(*path, kXcRate, layoutFor(*path));
        if (!it->second.ahead && it->second.key && decoder.readBySeeks(*it->second.key)) fresh.insert(*path);
      }
    if (fresh.empty()) return;
    std::vector<ReadAsk> asks;
    for (std::size_t j = from; j < order.size(); ++j)
      (void)measureEndsWith(
          [&](const PairTiming& p, double t0, double L) -> Expected<std::optional<double>> {
            const auto [a, b] = excerptAsks(p, t0, L);
            for (const ReadAsk& ask : {a, b})
              if (fresh.count(ask.path)) asks.push_back(ask);
            return std::optional<double>();
          },
          *items[order[j]].cam, *items[order[j]].rec);
    for (const std::string& path : fresh) seen[path].ahead = true;
    forEach(asks.size(), poolWorkers(), [&](std::size_t k) {
      (void)decoder.seekAhead(asks[k].path, asks[k].startSec, asks[k].durationSec, kXcRate, layoutFor(asks[k].path));
    });
  };
  std::vector<PairEnds> ends(items.size());
  for (std::size_t j = 0; j < order.size(); ++j) {
    progressTo(progressBefore[j]);
    const CheckItem& item = items[order[j]];
    auto measured = measureEndsWith(
        [&](const PairTiming& p, double t0, double L) {
          seekRestAhead(j);
          return measureExcerptWith(decoder, opts, &ahead, p, t0, L);
        },
        *item.cam, *item.rec);
    if (!measured) return measured.failure();
    ends[order[j]] = *measured;
  }
  for (std::size_t k = 0; k < items.size(); ++k) record(items[k], ends[k], report);
  progressTo(progressTotal);
  return true;
}

Expected<SyncCheckReport> verify(const std::string& xml, const VerifyOptions& opts) {
  SyncCheckReport report;
  const Document doc = readDocument(xml);
  if (!doc.fps) {
    report.error = "NO_SEQUENCE_RATE";
    return report;
  }
  const double fps = *doc.fps;
  auto clipOf = [&](const ClipItem& c, bool camera) {
    CheckClip k;
    k.name = c.name;
    k.path = doc.files.at(c.fileId).path;
    k.timelineSec = static_cast<double>(*c.start) / fps;
    k.lengthSec = static_cast<double>(*c.end - *c.start) / fps;
    k.sourceShiftSec = static_cast<double>(*c.in - *c.start) / fps;
    k.camera = camera;
    return k;
  };
  std::vector<CheckClip> cameras, recorders;
  for (std::size_t ci : doc.cameras) cameras.push_back(clipOf(doc.clips[ci], true));
  for (std::size_t ri : doc.recorders) recorders.push_back(clipOf(doc.clips[ri], false));

  const double minSec = kMinPieceSec - 1e-9;
  const double sharedLimit = std::max(opts.limitMs, 500.0 / fps + 2.0);
  const int total = static_cast<int>(cameras.size() * recorders.size());
  int n = 0;
  std::vector<CheckItem> items;
  std::vector<int> progressBefore;  // every camera/recorder pair is a progress step
  for (const CheckClip& cam : cameras) {
    const bool hasOwn = std::any_of(recorders.begin(), recorders.end(),
                                    [&](const CheckClip& r) { return isOwnPiece(cam, r); });
    for (const CheckClip& rec : recorders) {
      ++n;
      if (overlapSec(cam, rec) < minSec) continue;
      const bool own = isOwnPiece(cam, rec);
      double limit = opts.limitMs;
      if (!own) {
        for (const CheckClip& other : cameras) {
          if (&other == &cam) continue;
          if (overlapSec(other, cam) >= minSec && overlapSec(other, rec) >= minSec) {
            limit = sharedLimit;
            break;
          }
        }
      }
      items.push_back({&cam, &rec, own, own || !hasOwn, limit, std::nullopt});
      progressBefore.push_back(n);
    }
  }
  auto checked = checkPairs(opts, items, progressBefore, total, report);
  if (!checked) return checked.failure();
  return report;
}

}  // namespace corvanite::mic_split
