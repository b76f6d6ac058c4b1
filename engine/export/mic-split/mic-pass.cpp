#include "engine/export/mic-split/mic-pass.h"

#include <algorithm>
#include <cmath>

#include "engine/base/process-runner.h"
#include "engine/base/rounding.h"
#include "engine/export/mic-split/mic-split-pieces.h"

namespace corvanite::mic_split {
namespace {

struct Listen {
  std::optional<Located> located;
  double errSec = 0;
};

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
        decoder_(runner_, opts.ffmpeg) {}

  Expected<MicResult> run();

 private:
  std::optional<StreamLayout> layoutFor(const std::string& path) const {
    return opts_.streamFor ? opts_.streamFor(path) : std::nullopt;
  }
  Expected<Listen> listen(const MicClip& cam, const MicClip& rec, double camT, double recT, double L);
  // The error over a stretch, and the timeline frame its excerpt centres on.
  Expected<std::optional<double>> measure(const MicClip& cam, const MicClip& rec, std::int64_t a,
                                          std::int64_t b, double* centreFrame = nullptr);
  Expected<std::vector<Piece>> plan(const MicClip& rec);
  // Cuts the recorder's pieces that do not keep; answers the pieces that play.
  std::vector<Piece> cut(const MicClip& rec, std::vector<Piece>& pieces, int& done, int totalCuts);

  const MicInput& in_;
  const SplitOptions& opts_;
  const double fps_;
  ProcessRunner& runner_;
  MediaDecoder decoder_;
  std::vector<std::size_t> camerasByStart_;
  MicSplitReport report_;
};

Expected<Listen> Pass::listen(const MicClip& cam, const MicClip& rec, double camT, double recT, double L) {
  Listen out;
  auto excerpt = decoder_.decode(cam.path, camT, L, kXcRate, layoutFor(cam.path));
  if (!excerpt) return excerpt.failure();
  const double w = std::max(0.0, recT - 1.0);
  auto window = decoder_.decode(rec.path, w, recT + L + 1.0 - w, kXcRate, layoutFor(rec.path));
  if (!window) return window.failure();
  if (excerpt->size() >= static_cast<std::size_t>(kXcRate) && window->size() > excerpt->size()) {
    out.located = locate(*excerpt, *window, kXcRate);
    if (out.located) out.errSec = recT - (w + out.located->offsetSec);
  }
  return out;
}

Expected<std::optional<double>> Pass::measure(const MicClip& cam, const MicClip& rec, std::int64_t a,
                                              std::int64_t b, double* centreFrame) {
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
    report_.skipped.push_back(s);
    return std::optional<double>();
  }
  const double limitSec = 1.5 / fps + 0.005;
  if (std::fabs(chosen.errSec) > limitSec) {
    report_.skipped.push_back({cam.id, rec.id, "implausible", std::nullopt, roundTo(chosen.errSec * 1000, 1)});
    return std::optional<double>();
  }
  report_.measured.push_back({cam.id, rec.id, roundTo(chosen.errSec * 1000, 1), jsRound(chosen.located->ratio)});
  return std::optional<double>(chosen.errSec);
}

Expected<std::vector<Piece>> Pass::plan(const MicClip& rec) {
  std::vector<Piece> pieces;
  const double minFrames = kMinPieceSec * fps_;
  std::vector<std::int64_t> slotEnds;  // per slot: where its last piece ends
  for (std::size_t ci : camerasByStart_) {
    const MicClip& cam = in_.cameras[ci];
    const std::int64_t a = std::max(cam.start, rec.start), b = std::min(cam.end, rec.end);
    if (static_cast<double>(b - a) < minFrames - 1e-9) continue;
    // The camera's own link along its span: the error near the head and near
    // the tail gives its lag and how the recorder's clock runs against the
    // picture; a short span, or one end that cannot be measured, gives the lag alone.
    Piece piece;
    std::optional<double> headErr;  // error at frame a, seconds
    const double spanFrames = static_cast<double>(b - a);
    bool measureWhole = true;
    if (spanFrames >= kRateSpanSec * fps_) {
      const auto h = static_cast<std::int64_t>(std::min(spanFrames / 2, kExcerptSec / 2 * fps_));
      double cH = 0, cT = 0;
      auto eH = measure(cam, rec, a, a + h, &cH);
      if (!eH) return eH.failure();
      auto eT = measure(cam, rec, b - h, b, &cT);
      if (!eT) return eT.failure();
      measureWhole = *eH || *eT;  // neither end heard: the whole span will not be either
      if (*eH && *eT && cT > cH) {
        const double slope = (**eT - **eH) / ((cT - cH) / fps_);  // error seconds per second
        if (std::fabs(slope) <= kMaxClockOffRate) {
          headErr = **eH + slope * (static_cast<double>(a) - cH) / fps_;
          if (std::fabs(slope) * spanFrames / fps_ >= kKeepMs / 1000) piece.speed = 1 - slope;
          else headErr = **eH + slope * ((static_cast<double>(a + b) / 2) - cH) / fps_;
        }
      }
    }
    if (!headErr) {
      if (!measureWhole) continue;
      auto m = measure(cam, rec, a, b);
      if (!m) return m.failure();
      if (!*m) continue;  // unmeasured: the recorder stays as placed under this camera
      headErr = **m;
    }
    piece.start = a;
    piece.end = b;
    piece.sourceStartSec = (static_cast<double>(rec.in) + static_cast<double>(a - rec.start)) / fps_ - *headErr;
    piece.keep = piece.speed == 1.0 && std::fabs(*headErr) * 1000 < kKeepMs;
    piece.camera = ci;
    std::size_t slot = 0;
    while (slot < slotEnds.size() && slotEnds[slot] > a) ++slot;
    if (slot == slotEnds.size()) slotEnds.push_back(b);
    else slotEnds[slot] = b;
    piece.slot = slot;
    pieces.push_back(std::move(piece));
  }
  return pieces;
}

std::vector<Piece> Pass::cut(const MicClip& rec, std::vector<Piece>& pieces, int& done, int totalCuts) {
  const auto layout = layoutFor(rec.path);
  std::optional<int> listenedChannels;
  if (layout && layout->index >= 0 && static_cast<std::size_t>(layout->index) < layout->channels.size())
    listenedChannels = layout->channels[static_cast<std::size_t>(layout->index)];
  const double sr = rec.sampleRate;
  // A piece that cannot be cut is dropped: the recorder plays as placed there.
  std::vector<Piece> placed;
  for (Piece& piece : pieces) {
    if (!piece.keep) {
      if (opts_.onProgress) opts_.onProgress(++done, totalCuts);
      const std::int64_t L = piece.end - piece.start;
      const long long s = jsRoundToInt(piece.sourceStartSec * sr);
      const long long count = static_cast<long long>(std::ceil(static_cast<double>(L + 2) / fps_ * sr - 1e-7));
      const long long pad = std::max(0LL, -s);
      if (static_cast<double>(pad) > sr * (1.5 / fps_ + 0.005)) continue;
      const std::string key = pieceKey(pieceIdentity(rec.path, s, count, layout, piece.speed));
      const std::string name = pieceFileName(rec.path, key);
      CutRequest request{opts_.ffmpeg, rec.path, opts_.outDir / name, s, count, sr, layout, piece.speed};
      auto cutResult = cutPiece(runner_, request);
      if (!cutResult) {
        report_.failed.push_back({in_.cameras[piece.camera].id, cutResult.failure().code});
        continue;
      }
      CutPiece file;
      file.key = key;
      file.fileName = name;
      file.path = std::filesystem::absolute(request.piecePath).lexically_normal().string();
      file.durationFrames = L + 2;
      file.channels = listenedChannels;
      piece.cut = std::move(file);
      ++report_.pieces;
    }
    placed.push_back(piece);
  }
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

  const int totalRecorders = static_cast<int>(in_.recorders.size());
  std::vector<std::vector<Piece>> plans;
  for (int n = 0; n < totalRecorders; ++n) {
    if (opts_.onMeasure) opts_.onMeasure(n, totalRecorders);
    auto p = plan(in_.recorders[static_cast<std::size_t>(n)]);
    if (!p) return p.failure();
    plans.push_back(std::move(*p));
  }

  int totalCuts = 0;
  for (const auto& p : plans)
    totalCuts += static_cast<int>(std::count_if(p.begin(), p.end(), [](const Piece& x) { return !x.keep; }));
  int done = 0;
  for (std::size_t r = 0; r < plans.size(); ++r) {
    if (plans[r].empty()) continue;
    const MicClip& rec = in_.recorders[r];
    result.recorders[r] = partsOf(rec, cut(rec, plans[r], done, totalCuts));
  }
  result.report = std::move(report_);
  return result;
}

}  // namespace

Expected<MicResult> runMicPass(const MicInput& input, const SplitOptions& opts) {
  Pass pass(input, opts);
  return pass.run();
}

}  // namespace corvanite::mic_split
