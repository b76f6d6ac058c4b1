#include "engine/export/mic-split/pass/mic-pass.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <tuple>

#include "engine/base/process-runner.h"
#include "engine/base/rounding.h"
#include "engine/export/mic-split/pieces/mic-split-pieces.h"
#include "engine/export/mic-split/mic-split-pool.h"
#include "engine/export/mic-split/hearing/mic-split-prepare.h"
#include "engine/export/mic-split/pieces/mic-split-resample.h"

namespace corvanite::mic_split {
namespace {

struct Listen {
  std::optional<Located> located;
  double errSec = 0;
};

// Where a camera excerpt sits in a recorder window read around it. Both
// reads start on their sample grid, a fraction of a sample from the times
// asked: the error is taken from where they truly start. The error is the
// one at the excerpt's middle. A recorder whose clock runs `speed` times the
// picture's (recorder seconds per picture second) is first read on the
// picture's clock: its sound smeared over a long excerpt would blunt the peak.
Listen heard(const Excerpt& excerpt, const Excerpt& window, double camT, double recT, double speed = 1.0) {
  Listen out;
  const auto& a = excerpt.samples;
  const std::vector<double> onPictureClock = speed != 1.0 ? resampleSignal(window.samples, speed) : std::vector<double>();
  const auto& b = speed != 1.0 ? onPictureClock : window.samples;
  if (a.size() >= static_cast<std::size_t>(kXcRate) && b.size() > a.size()) {
    out.located = locate(a, b, kXcRate);
    if (out.located) {
      // Error at the excerpt's start, then carried to its middle along the clock.
      const double lengthSec = static_cast<double>(a.size()) / kXcRate;
      out.errSec = recT + (excerpt.startSec - camT) - (window.startSec + out.located->offsetSec * speed) -
                   (speed - 1) * lengthSec / 2;
    }
  }
  return out;
}

// The two reads of one listen.
std::pair<ReadAsk, ReadAsk> listenAsks(const MicClip& cam, const MicClip& rec, double camT, double recT, double L) {
  const double w = std::max(0.0, recT - 1.0);
  return {ReadAsk{cam.path, camT, L}, ReadAsk{rec.path, w, recT + L + 1.0 - w}};
}

bool strong(const Listen& l) {
  return l.located && l.located->ratio >= kMinPeakRatio && l.located->similarity >= kMinSimilarity;
}

// One camera's own stretch of a recorder clip: the camera's span under it,
// corrected by that camera's own measured error. Every camera keeps its own
// piece (each picture sits on its own frame, so two cameras rolling over one
// recorder need two differently cut pieces); pieces that overlap go on
// further tracks.
struct Piece {
  std::int64_t start = 0, end = 0;  // timeline frames
  double sourceStartSec = 0;
  bool keep = true;                 // plays the recorder itself (tiny correction)
  std::size_t camera = 0;           // index into the cameras
  std::size_t slot = 0;             // 0: the recorder's own track, k: its k-th added track
  double speed = 1.0;               // recorder seconds per piece second
  std::optional<CutPiece> cut;      // the cut file (not keep)
};

class Pass {
 public:
  Pass(const MicInput& input, const SplitOptions& opts)
      : in_(input),
        opts_(opts),
        fps_(input.fps),
        runner_(opts.runner ? *opts.runner : systemProcessRunner()),
        ownDecoder_(opts.decoder ? nullptr : std::make_unique<MediaDecoder>(runner_, opts.ffmpeg)),
        decoder_(opts.decoder ? *opts.decoder : *ownDecoder_),
        layoutFor_([this](const std::string& path) {
          return opts_.streamFor ? opts_.streamFor(path) : std::optional<StreamLayout>();
        }) {}

  Expected<MicResult> run();

 private:
  std::optional<StreamLayout> layoutFor(const std::string& path) const { return layoutFor_(path); }
  // Recorder seconds per picture second as the sync's clock fit rates the
  // recorder; 1 when it does not, or rates it beyond what a clock does.
  double speedOf(const MicClip& rec) const {
    const auto ppm = opts_.rateFor ? opts_.rateFor(rec.path) : std::nullopt;
    return ppm && std::fabs(*ppm) / 1e6 <= kMaxClockOffRate ? 1 + *ppm / 1e6 : 1.0;
  }
  using ListenFn = std::function<Expected<Listen>(const MicClip& cam, const MicClip& rec, double camT, double recT,
                                                   double L)>;
  using MeasureFn = std::function<Expected<std::optional<double>>(const MicClip& cam, const MicClip& rec,
                                                                  std::int64_t a, std::int64_t b,
                                                                  MicSplitReport& records, double* centreFrame)>;
  // A stretch heard again at `speed` (recorder seconds per picture second);
  // nothing when it is not heard, or not heard again here.
  using HearAtFn = std::function<Expected<std::optional<double>>(const MicClip& cam, const MicClip& rec,
                                                                 std::int64_t a, std::int64_t b,
                                                                 double* centreFrame, double speed)>;
  Expected<Listen> listen(const MicClip& cam, const MicClip& rec, double camT, double recT, double L) const {
    return listenAt(cam, rec, camT, recT, L, speedOf(rec), &ahead_);
  }
  // Heard at `speed`, taking what was measured ahead at that speed from `ahead` (none: read now).
  Expected<Listen> listenAt(const MicClip& cam, const MicClip& rec, double camT, double recT, double L,
                            double speed, const PairResults<Listen>* ahead) const;
  // The same stretch as `measureNow` heard at another speed, taken from what
  // was measured ahead at that speed where both reads are whole (as every
  // measurement is). Its records are not kept (the stretch is in the report
  // already).
  Expected<std::optional<double>> hearAt(const MicClip& cam, const MicClip& rec, std::int64_t a, std::int64_t b,
                                         double* centreFrame, double speed) const {
    MicSplitReport unused;
    const ListenFn at = [this, speed](const MicClip& c, const MicClip& r, double camT, double recT, double L) {
      return listenAt(c, r, camT, recT, L, speed, &ahead_);
    };
    return measureWith(at, cam, rec, a, b, unused, centreFrame);
  }
  // The error over a stretch, and the timeline frame its excerpt centres on;
  // the measurement's record goes to `records`.
  Expected<std::optional<double>> measureNow(const MicClip& cam, const MicClip& rec, std::int64_t a,
                                             std::int64_t b, MicSplitReport& records, double* centreFrame = nullptr) const {
    return measureWith([this](const auto&... x) { return listen(x...); }, cam, rec, a, b, records, centreFrame);
  }
  Expected<std::optional<double>> measureWith(const ListenFn& listenFn, const MicClip& cam, const MicClip& rec,
                                              std::int64_t a, std::int64_t b, MicSplitReport& records,
                                              double* centreFrame) const;
  // A camera's own piece of a recorder (its slot not yet given); nothing when
  // the camera is not heard there.
  Expected<std::optional<Piece>> pieceUnder(const MicClip& cam, std::size_t ci, const MicClip& rec,
                                            MicSplitReport& records, const MeasureFn& measureFn,
                                            const HearAtFn& hearAt) const;
  // Every camera/recorder measurement the plans start with, made ahead side
  // by side from whole decodes.
  void listenAhead();
  // The same, listened to camera by camera: the first time a camera is
  // asked for, its first stretches under every recorder are measured at
  // once, so each camera's sound is read while it is held; recorder by
  // recorder the plans then take the answers (and their records) as if
  // measured there.
  Expected<std::optional<double>> measure(const MicClip& cam, const MicClip& rec, std::int64_t a,
                                          std::int64_t b, MicSplitReport& records, double* centreFrame = nullptr) const;
  // The stretches of a camera's span under a recorder that are measured
  // first: near the head and near the tail of a long span, else the span.
  std::vector<std::pair<std::int64_t, std::int64_t>> firstStretches(const MicClip& cam, const MicClip& rec) const;
  Expected<std::vector<Piece>> plan(const MicClip& rec, MicSplitReport& records) const;
  // Cuts every piece that does not keep; answers, per recorder, the pieces
  // that play.
  std::vector<std::vector<Piece>> cutAll(std::vector<std::vector<Piece>>& plans);

  const MicInput& in_;
  const SplitOptions& opts_;
  const double fps_;
  ProcessRunner& runner_;
  std::unique_ptr<MediaDecoder> ownDecoder_;
  MediaDecoder& decoder_;  // safe to use from several threads
  const LayoutFor layoutFor_;
  std::vector<std::size_t> camerasByStart_;
  MicSplitReport report_;
  struct Measured {
    Expected<std::optional<double>> value = std::optional<double>();
    MicSplitReport records;
    double centreFrame = 0;
  };
  mutable std::map<std::tuple<const MicClip*, const MicClip*, std::int64_t, std::int64_t>, Measured> measured_;
  mutable std::set<const MicClip*> listened_;
  PairResults<Listen> ahead_;
};

// Frames near each end of a span long enough to show a clock running off.
std::optional<std::int64_t> endStretchFrames(std::int64_t a, std::int64_t b, double fps) {
  const double spanFrames = static_cast<double>(b - a);
  if (spanFrames < kRateSpanSec * fps) return std::nullopt;
  return static_cast<std::int64_t>(std::min(spanFrames / 2, kExcerptSec / 2 * fps));
}

Expected<Listen> Pass::listenAt(const MicClip& cam, const MicClip& rec, double camT, double recT, double L,
                                double speed, const PairResults<Listen>* ahead) const {
  const auto [a, b] = listenAsks(cam, rec, camT, recT, L);
  return measurePair(decoder_, kXcRate, layoutFor_, ahead, a, b, speed, [&](const Excerpt& excerpt,
                                                                             const Excerpt& window) {
    return heard(excerpt, window, camT, recT, speed);
  });
}

void Pass::listenAhead() {
  // Recorder by recorder, the longest first, each camera by start under it:
  // a recorder's sound is held only while its own measurements run, so the
  // cameras (read by every recorder and by the check next) stay held beside
  // one recorder instead of beside all of them, and each is decoded once.
  std::vector<std::string> recorderPaths;
  std::map<std::string, std::int64_t> lengthOf;
  for (const MicClip& rec : in_.recorders) {
    const std::int64_t length = rec.durationFrames ? *rec.durationFrames : rec.end - rec.start;
    auto [it, fresh] = lengthOf.emplace(rec.path, length);
    if (fresh) recorderPaths.push_back(rec.path);
    else it->second = std::max(it->second, length);
  }
  std::stable_sort(recorderPaths.begin(), recorderPaths.end(),
                   [&](const std::string& x, const std::string& y) { return lengthOf[x] > lengthOf[y]; });
  std::vector<AheadTask> tasks;
  for (const std::string& recPath : recorderPaths) {
    for (std::size_t ci : camerasByStart_) {
      const MicClip& cam = in_.cameras[ci];
      for (const MicClip& rec : in_.recorders) {
        if (rec.path != recPath) continue;
        const std::int64_t a = std::max(cam.start, rec.start), b = std::min(cam.end, rec.end);
        if (static_cast<double>(b - a) < kMinPieceSec * fps_ - 1e-9) continue;
        tasks.push_back({{cam.path, rec.path}, [this, &cam, &rec, ci](const Slices& slices) {
                           // Heard at `speed`, kept under it: the stretches heard again at a
                           // camera's own rate are measured here too, not read again in order.
                           const auto slicedAt = [this, &slices](double speed) -> ListenFn {
                             return [this, &slices, speed](const MicClip& c, const MicClip& r, double camT,
                                                           double recT, double L) -> Expected<Listen> {
                               const auto [x, y] = listenAsks(c, r, camT, recT, L);
                               return measureSliced(ahead_, slices, x, y, speed,
                                                    [&](const Excerpt& e, const Excerpt& w) {
                                                      return heard(e, w, camT, recT, speed);
                                                    });
                             };
                           };
                           MicSplitReport unused;
                           (void)pieceUnder(cam, ci, rec, unused,
                                            [&](const MicClip& c, const MicClip& r, std::int64_t x, std::int64_t y,
                                                MicSplitReport& records, double* centre) {
                                              return measureWith(slicedAt(speedOf(r)), c, r, x, y, records, centre);
                                            },
                                            [&](const MicClip& c, const MicClip& r, std::int64_t x, std::int64_t y,
                                                double* centre, double speed) {
                                              MicSplitReport none;
                                              return measureWith(slicedAt(speed), c, r, x, y, none, centre);
                                            });
                         }});
      }
    }
  }
  // The check reads the cameras after the pass, latest first, and the
  // recorders where they play themselves. One run over every recorder in
  // turn: a camera stays held while a later recorder or the check still
  // reads it, and a recorder is let go once its last measurement is done,
  // while the next recorder's first ones already run.
  std::vector<std::string> checkReads;
  auto noteRead = [&checkReads](const std::string& path) {
    if (std::find(checkReads.begin(), checkReads.end(), path) == checkReads.end()) checkReads.push_back(path);
  };
  for (auto it = camerasByStart_.rbegin(); it != camerasByStart_.rend(); ++it) noteRead(in_.cameras[*it].path);
  for (const std::string& path : recorderPaths) noteRead(path);
  measureAhead(decoder_, kXcRate, layoutFor_, tasks, poolWorkers(), decoder_.limits().keptBytes, checkReads);
  // The plans take the measurements made here; what their bookkeeping
  // pushes out is kept in memory for the check where it fits.
  std::vector<std::string> keys;
  for (const std::string& path : checkReads)
    if (auto key = decoder_.keyOf(path, kXcRate, layoutFor_(path))) keys.push_back(*key);
  decoder_.keepForLater(std::move(keys));
}

std::vector<std::pair<std::int64_t, std::int64_t>> Pass::firstStretches(const MicClip& cam,
                                                                        const MicClip& rec) const {
  const std::int64_t a = std::max(cam.start, rec.start), b = std::min(cam.end, rec.end);
  if (static_cast<double>(b - a) < kMinPieceSec * fps_ - 1e-9) return {};
  if (auto h = endStretchFrames(a, b, fps_)) return {{a, a + *h}, {b - *h, b}};
  return {{a, b}};
}

Expected<std::optional<double>> Pass::measure(const MicClip& cam, const MicClip& rec, std::int64_t a,
                                              std::int64_t b, MicSplitReport& records, double* centreFrame) const {
  if (listened_.insert(&cam).second) {
    bool failed = false;  // ffmpeg cannot run: the plan meets it and ends
    for (const MicClip& other : in_.recorders) {
      for (const auto& [x, y] : firstStretches(cam, other)) {
        if (failed) break;
        Measured m;
        m.value = measureNow(cam, other, x, y, m.records, &m.centreFrame);
        failed = !m.value;
        measured_.emplace(std::make_tuple(&cam, &other, x, y), std::move(m));
      }
    }
  }
  auto it = measured_.find(std::make_tuple(&cam, &rec, a, b));
  if (it == measured_.end()) return measureNow(cam, rec, a, b, records, centreFrame);
  Measured m = std::move(it->second);
  measured_.erase(it);
  records.measured.insert(records.measured.end(), m.records.measured.begin(), m.records.measured.end());
  records.skipped.insert(records.skipped.end(), m.records.skipped.begin(), m.records.skipped.end());
  if (centreFrame) *centreFrame = m.centreFrame;
  return m.value;
}

Expected<std::optional<double>> Pass::measureWith(const ListenFn& listen, const MicClip& cam, const MicClip& rec,
                                                  std::int64_t a, std::int64_t b, MicSplitReport& records,
                                                  double* centreFrame) const {
  if (b <= a) return std::optional<double>();
  const double fps = fps_;
  const double recIn = static_cast<double>(rec.in), recStart = static_cast<double>(rec.start);
  const double camIn = static_cast<double>(cam.in), camStart = static_cast<double>(cam.start);
  const double frameAtSource0 = kSearchSec * fps - recIn + recStart;
  double usableStart = std::max(camStart, frameAtSource0);
  double usableEnd = static_cast<double>(cam.end);
  if (rec.durationFrames) {
    const double recLenSec = static_cast<double>(*rec.durationFrames) / fps;
    usableEnd = std::min(usableEnd, (recLenSec - kSearchSec) * fps - recIn + recStart);
  }
  const double stretchSec = static_cast<double>(b - a) / fps;
  const double L = std::min({kExcerptSec, std::max(1.5, stretchSec), (usableEnd - usableStart) / fps});
  if (L < kMinPieceSec) return std::optional<double>();
  const double E = std::max(usableStart,
                            std::min((static_cast<double>(a + b) - L * fps) / 2, usableEnd - L * fps));
  if (centreFrame) *centreFrame = E + L * fps / 2;
  double camT = (camIn + E - camStart) / fps;
  double recT = (recIn + E - recStart) / fps;
  auto first = listen(cam, rec, camT, recT, L);
  if (!first) return first.failure();
  Listen chosen = *first;
  if (!strong(*first) && L > 1.5) {
    const double L2 = std::max(1.0, L - 2.2);
    const double shift = (L - L2) / 2;
    auto retry = listen(cam, rec, camT + shift, recT + shift, L2);
    if (!retry) return retry.failure();
    if (strong(*retry)) chosen = *retry;
  }
  if (!strong(chosen)) {
    SkippedRecord s{cam.id, rec.id, "weak", std::nullopt, 0};
    if (first->located) s.ratio = jsRound(first->located->ratio);
    records.skipped.push_back(s);
    return std::optional<double>();
  }
  const double limitSec = 1.5 / fps + 0.005;
  if (std::fabs(chosen.errSec) > limitSec) {
    records.skipped.push_back({cam.id, rec.id, "implausible", std::nullopt, roundTo(chosen.errSec * 1000, 1)});
    return std::optional<double>();
  }
  records.measured.push_back({cam.id, rec.id, roundTo(chosen.errSec * 1000, 1), jsRound(chosen.located->ratio)});
  return std::optional<double>(chosen.errSec);
}

Expected<std::optional<Piece>> Pass::pieceUnder(const MicClip& cam, std::size_t ci, const MicClip& rec,
                                                MicSplitReport& records, const MeasureFn& measure,
                                                const HearAtFn& hearAt) const {
  const std::int64_t a = std::max(cam.start, rec.start), b = std::min(cam.end, rec.end);
  // The camera's own link along its span: the error near the head and near
  // the tail gives its lag and how the recorder's clock runs against the
  // picture; a short span, or one end that cannot be measured, gives the lag alone.
  Piece piece;
  std::optional<double> headErr;  // error at frame a, seconds
  const double spanFrames = static_cast<double>(b - a);
  // The recorder's rate as the sync's clock fit knows it, from every minute
  // it shares with the cameras, beats two short measurements of one span.
  std::optional<double> knownSlope;  // error seconds per second
  if (const double speed = speedOf(rec); speed != 1.0) knownSlope = 1 - speed;
  // An error measured at timeline frame c, carried to frame a along a known slope.
  const auto placeAt = [&](double err, double c, double slope) {
    if (std::fabs(slope) * spanFrames / fps_ >= kKeepMs / 1000) {
      piece.speed = 1 - slope;
      return err + slope * (static_cast<double>(a) - c) / fps_;
    }
    // Too little to follow: one offset, right at the span's middle.
    return err + slope * (static_cast<double>(a + b) / 2 - c) / fps_;
  };
  bool measureWhole = true;
  if (const auto h = endStretchFrames(a, b, fps_)) {
    double cH = 0, cT = 0;
    auto eH = measure(cam, rec, a, a + *h, records, &cH);
    if (!eH) return eH.failure();
    auto eT = measure(cam, rec, b - *h, b, records, &cT);
    if (!eT) return eT.failure();
    measureWhole = *eH || *eT;  // neither end heard: the whole span will not be either
    // The ends are heard on the recorder's clock as the fit rates it against
    // the reference camera. A camera on a clock of its own shows as the two
    // ends parting from that rate by more than a measurement misses: the
    // piece follows the rate its ends show, both heard again at that rate
    // (the sound smeared over an excerpt blunts and shifts its peak) until
    // it holds.
    double heardSlope = 1 - speedOf(rec);
    bool ownClock = false;
    for (int again = 0; again < 3 && *eH && *eT && cT > cH; ++again) {
      const double spanSec = (cT - cH) / fps_;
      const double slope = (**eT - **eH) / spanSec;
      if (std::fabs(slope - heardSlope) * spanSec * 1000 <= kCameraClockMs || std::fabs(slope) > kMaxClockOffRate)
        break;
      ownClock = true;
      double cH2 = 0, cT2 = 0;
      auto eH2 = hearAt(cam, rec, a, a + *h, &cH2, 1 - slope);
      if (!eH2) return eH2.failure();
      auto eT2 = hearAt(cam, rec, b - *h, b, &cT2, 1 - slope);
      if (!eT2) return eT2.failure();
      if (!*eH2 || !*eT2) break;
      eH = std::move(eH2), eT = std::move(eT2), cH = cH2, cT = cT2;
      heardSlope = slope;
    }
    if (ownClock) knownSlope = std::nullopt;
    if (knownSlope && measureWhole) {
      // Each end heard places the piece; the rate is the fit's.
      double sum = 0;
      int n = 0;
      for (const auto& [e, c] : {std::make_pair(*eH, cH), std::make_pair(*eT, cT)}) {
        if (!e) continue;
        sum += *e + *knownSlope * (static_cast<double>(a) - c) / fps_;
        ++n;
      }
      headErr = placeAt(sum / n, static_cast<double>(a), *knownSlope);
    } else if (*eH && *eT && cT > cH) {
      const double slope = (**eT - **eH) / ((cT - cH) / fps_);  // error seconds per second
      if (std::fabs(slope) <= kMaxClockOffRate) headErr = placeAt(**eH, cH, slope);
    }
  }
  if (!headErr) {
    if (!measureWhole) return std::optional<Piece>();
    double c = 0;
    auto m = measure(cam, rec, a, b, records, &c);
    if (!m) return m.failure();
    if (!*m) return std::optional<Piece>();  // unmeasured: the recorder stays as placed under this camera
    headErr = knownSlope ? placeAt(**m, c, *knownSlope) : **m;
  }
  piece.start = a;
  piece.end = b;
  piece.sourceStartSec = (static_cast<double>(rec.in) + static_cast<double>(a - rec.start)) / fps_ - *headErr;
  piece.keep = piece.speed == 1.0 && std::fabs(*headErr) * 1000 < kKeepMs;
  piece.camera = ci;
  return std::optional<Piece>(std::move(piece));
}

Expected<std::vector<Piece>> Pass::plan(const MicClip& rec, MicSplitReport& records) const {
  std::vector<Piece> pieces;
  const double minFrames = kMinPieceSec * fps_;
  std::vector<std::int64_t> slotEnds;  // per slot: where its last piece ends
  const MeasureFn measureFn = [this](const MicClip& c, const MicClip& r, std::int64_t x, std::int64_t y,
                                     MicSplitReport& out, double* centre) { return measure(c, r, x, y, out, centre); };
  const HearAtFn hearAtFn = [this](const MicClip& c, const MicClip& r, std::int64_t x, std::int64_t y, double* centre,
                                   double speed) { return hearAt(c, r, x, y, centre, speed); };
  for (std::size_t ci : camerasByStart_) {
    const MicClip& cam = in_.cameras[ci];
    const std::int64_t a = std::max(cam.start, rec.start), b = std::min(cam.end, rec.end);
    if (static_cast<double>(b - a) < minFrames - 1e-9) continue;
    auto found = pieceUnder(cam, ci, rec, records, measureFn, hearAtFn);
    if (!found) return found.failure();
    if (!*found) continue;
    Piece piece = std::move(**found);
    std::size_t slot = 0;
    while (slot < slotEnds.size() && slotEnds[slot] > a) ++slot;
    if (slot == slotEnds.size()) slotEnds.push_back(b);
    else slotEnds[slot] = b;
    piece.slot = slot;
    pieces.push_back(std::move(piece));
  }
  return pieces;
}

std::vector<std::vector<Piece>> Pass::cutAll(std::vector<std::vector<Piece>>& plans) {
  struct Job {
    std::size_t recorder = 0, piece = 0;
    std::optional<CutRequest> request;  // none: the piece cannot be cut (too much leading silence)
    std::string key;
    std::optional<int> channels;
  };
  std::vector<Job> jobs;
  for (std::size_t r = 0; r < plans.size(); ++r) {
    const MicClip& rec = in_.recorders[r];
    const auto layout = layoutFor(rec.path);
    std::optional<int> listenedChannels;
    if (layout && layout->index >= 0 && static_cast<std::size_t>(layout->index) < layout->channels.size())
      listenedChannels = layout->channels[static_cast<std::size_t>(layout->index)];
    const double sr = rec.sampleRate;
    for (std::size_t k = 0; k < plans[r].size(); ++k) {
      const Piece& piece = plans[r][k];
      if (piece.keep) continue;
      Job job{r, k, std::nullopt, {}, listenedChannels};
      const std::int64_t L = piece.end - piece.start;
      const long long s = jsRoundToInt(piece.sourceStartSec * sr);
      const long long count = static_cast<long long>(std::ceil(static_cast<double>(L + 2) / fps_ * sr - 1e-7));
      const long long pad = std::max(0LL, -s);
      if (static_cast<double>(pad) <= sr * (1.5 / fps_ + 0.005)) {
        job.key = pieceKey(pieceIdentity(rec.path, s, count, layout, piece.speed));
        job.request = CutRequest{opts_.ffmpeg, rec.path, opts_.outDir / pieceFileName(rec.path, job.key),
                                 s, count, sr, layout, piece.speed, opts_.pieceWrite};
      }
      jobs.push_back(std::move(job));
    }
  }

  // Pieces are cut over a small pool; a piece named twice (the same sound
  // under two cameras) is cut once, by its first job. Progress and results
  // are taken in job order.
  std::vector<std::size_t> firstOfPath(jobs.size());
  {
    std::map<std::filesystem::path, std::size_t> seen;
    for (std::size_t j = 0; j < jobs.size(); ++j)
      if (jobs[j].request) firstOfPath[j] = seen.emplace(jobs[j].request->piecePath, j).first->second;
  }
  const int totalCuts = static_cast<int>(jobs.size());
  std::vector<std::optional<Expected<bool>>> outcome(jobs.size());
  inOrder(
      jobs.size(), poolWorkers(),
      [&](std::size_t j) -> std::optional<Expected<bool>> {
        if (!jobs[j].request || firstOfPath[j] != j) return std::nullopt;
        try {
          return cutPiece(runner_, *jobs[j].request);
        } catch (const std::exception& e) {
          return Expected<bool>(Failure{"CUT_FAILED", e.what()});
        }
      },
      [&](std::size_t j, std::optional<Expected<bool>>& result) {
        if (opts_.onProgress) opts_.onProgress(static_cast<int>(j) + 1, totalCuts);
        if (jobs[j].request) outcome[j] = firstOfPath[j] == j ? std::move(result) : outcome[firstOfPath[j]];
        if (firstOfPath[j] == j && outcome[j] && *outcome[j] && !**outcome[j] && opts_.onMade)
          opts_.onMade(jobs[j].request->piecePath);
        return true;
      });

  // The pieces that play, in plan order; a piece that cannot be cut is
  // dropped and the recorder plays as placed there.
  std::vector<std::vector<bool>> dropped(plans.size());
  for (std::size_t r = 0; r < plans.size(); ++r) dropped[r].assign(plans[r].size(), false);
  for (std::size_t j = 0; j < jobs.size(); ++j) {
    const Job& job = jobs[j];
    Piece& piece = plans[job.recorder][job.piece];
    if (!job.request) {
      dropped[job.recorder][job.piece] = true;
      continue;
    }
    if (!*outcome[j]) {
      const MicClip& camera = in_.cameras[piece.camera];
      report_.failed.push_back({camera.id, outcome[j]->failure().code,
                                std::filesystem::path(camera.path).filename().string(), outcome[j]->failure().detail});
      dropped[job.recorder][job.piece] = true;
      continue;
    }
    CutPiece file;
    file.key = job.key;
    file.fileName = job.request->piecePath.filename().string();
    file.path = std::filesystem::absolute(job.request->piecePath).lexically_normal().string();
    file.durationFrames = piece.end - piece.start + 2;
    file.channels = job.channels;
    // The check hears the piece as the pass heard its recorder, from the samples written.
    decoder_.noteWritten(file.path, in_.recorders[job.recorder].path, layoutFor(in_.recorders[job.recorder].path));
    piece.cut = std::move(file);
    ++report_.pieces;
  }
  std::vector<std::vector<Piece>> placed(plans.size());
  for (std::size_t r = 0; r < plans.size(); ++r)
    for (std::size_t k = 0; k < plans[r].size(); ++k)
      if (!dropped[r][k]) placed[r].push_back(plans[r][k]);
  return placed;
}

// The recorder's own track (slot 0) holds the recorder itself wherever no
// piece plays and the pieces of slot 0; every further slot is a track of its
// own holding only its pieces.
RecorderParts partsOf(const MicClip& rec, const std::vector<Piece>& placed) {
  RecorderParts out;
  if (placed.empty()) return out;
  std::vector<std::pair<std::int64_t, std::int64_t>> covered;
  for (const Piece& p : placed) covered.push_back({p.start, p.end});
  std::sort(covered.begin(), covered.end());
  for (const Piece& p : placed) out.slots = std::max(out.slots, p.slot + 1);
  std::vector<std::vector<MicPart>> bySlot(out.slots);
  std::int64_t cursor = rec.start;
  auto addOriginal = [&](std::int64_t a, std::int64_t b) {
    if (b <= a) return;
    MicPart part;
    part.start = a;
    part.end = b;
    bySlot[0].push_back(part);
  };
  for (const auto& [a, b] : covered) {
    addOriginal(cursor, a);
    cursor = std::max(cursor, b);
  }
  addOriginal(cursor, rec.end);
  for (const Piece& p : placed) {
    MicPart part;
    part.start = p.start;
    part.end = p.end;
    part.slot = p.slot;
    part.camera = p.camera;
    part.sourceStartSec = p.sourceStartSec;
    part.piece = p.cut;
    bySlot[p.slot].push_back(std::move(part));
  }
  for (auto& parts : bySlot) {
    std::stable_sort(parts.begin(), parts.end(), [](const MicPart& x, const MicPart& y) { return x.start < y.start; });
    for (MicPart& part : parts) out.parts.push_back(std::move(part));
  }
  return out;
}

Expected<MicResult> Pass::run() {
  MicResult result;
  result.recorders.resize(in_.recorders.size());
  if (in_.cameras.empty() || in_.recorders.empty()) return result;

  std::error_code ec;
  std::filesystem::create_directories(opts_.outDir, ec);
  if (ec || !std::filesystem::is_directory(opts_.outDir))
    return Failure{errnoCode(ec ? ec.value() : ENOTDIR), "cannot create the piece folder " + opts_.outDir.string()};
  sweepStaleTemporaries(opts_.outDir);

  camerasByStart_.resize(in_.cameras.size());
  for (std::size_t i = 0; i < camerasByStart_.size(); ++i) camerasByStart_[i] = i;
  std::stable_sort(camerasByStart_.begin(), camerasByStart_.end(),
                   [&](std::size_t x, std::size_t y) { return in_.cameras[x].start < in_.cameras[y].start; });

  // The measurements are made ahead side by side; the plans then take them
  // recorder by recorder, reading in the one order that decides what is
  // held (and so from which decode each excerpt comes).
  listenAhead();
  const int totalRecorders = static_cast<int>(in_.recorders.size());
  std::vector<std::vector<Piece>> plans;
  std::optional<Failure> failure;
  inOrder(
      in_.recorders.size(), 1,
      [&](std::size_t r) {
        MicSplitReport records;
        auto pieces = plan(in_.recorders[r], records);
        return std::make_pair(std::move(pieces), std::move(records));
      },
      [&](std::size_t r, std::pair<Expected<std::vector<Piece>>, MicSplitReport>& planned) {
        if (opts_.onMeasure) opts_.onMeasure(static_cast<int>(r), totalRecorders);
        auto& [pieces, records] = planned;
        report_.measured.insert(report_.measured.end(), records.measured.begin(), records.measured.end());
        report_.skipped.insert(report_.skipped.end(), records.skipped.begin(), records.skipped.end());
        if (!pieces) {
          failure = pieces.failure();
          return false;
        }
        plans.push_back(std::move(*pieces));
        return true;
      });
  if (failure) return *failure;

  const auto placed = cutAll(plans);
  for (std::size_t r = 0; r < plans.size(); ++r) result.recorders[r] = partsOf(in_.recorders[r], placed[r]);
  result.report = std::move(report_);
  return result;
}

}  // namespace

Expected<MicResult> runMicPass(const MicInput& input, const SplitOptions& opts) {
  Pass pass(input, opts);
  return pass.run();
}

}  // namespace corvanite::mic_split
