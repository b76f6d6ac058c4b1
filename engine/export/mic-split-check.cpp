// The sync check of a finished FCP 7 XML text: every camera clip against every
// recorder clip under it, decoded at exactly the positions the text states.
#include <algorithm>
#include <cmath>

#include "engine/base/process-runner.h"
#include "engine/base/rounding.h"
#include "engine/export/mic-split-read.h"
#include "engine/export/mic-split-check.h"

namespace corvanite::mic_split {
namespace {

// Timeline frames from a up to but not including b. Clips that don't meet give zero or a negative
// count: 0-100 against 150-200 yields a=150, b=100 and -50 frames, which the minimum length test
// then rejects.
struct Overlap {
  std::int64_t a = 0, b = 0;
  std::int64_t frames() const { return b - a; }
};

Overlap overlapOf(const ClipItem& x, const ClipItem& y) {
  return {std::max(*x.start, *y.start), std::min(*x.end, *y.end)};
}

}  // namespace

Expected<std::optional<double>> measurePair(MediaDecoder& decoder, const VerifyOptions& opts,
                                            const PairTiming& p) {
  auto layoutFor = [&](const std::string& path) -> std::optional<StreamLayout> {
    return opts.streamFor ? opts.streamFor(path) : std::nullopt;
  };
  // The excerpt is kept 2.2 s shorter than the overlap where it can be, but never under 1 s, and
  // is centred. A 10 s overlap allows 7.8 s, starting 1.1 s in, if kExcerptSec does not cap it.
  const double L = std::min(kExcerptSec, std::max(1.0, p.overlapSec - 2.2));
  const double t0 = p.overlapStartSec + (p.overlapSec - L) / 2;
  const double camT = t0 + p.cameraSourceShiftSec;
  const double recT = t0 + p.recorderSourceShiftSec;
  auto excerpt = decoder.decode(p.cameraPath, camT, L, kXcRate, layoutFor(p.cameraPath));
  if (!excerpt) return excerpt.failure();
  // The recorder window opens one second before the expected position, or at the file's start if
  // that is nearer, and is two seconds longer than the excerpt, which leaves room to find the
  // sound on either side.
  const double w = std::max(0.0, recT - 1.0);
  auto window = decoder.decode(p.recorderPath, w, L + 2.0, kXcRate, layoutFor(p.recorderPath));
  if (!window) return window.failure();
  std::optional<Located> located;
  // kXcRate samples are one second. A decode that came back shorter than that, or a window no
  // longer than the excerpt, leaves the pair unmeasured.
  if (excerpt->size() >= static_cast<std::size_t>(kXcRate) && window->size() > excerpt->size())
    located = locate(*excerpt, *window, kXcRate);
  if (!located || located->ratio < kMinPeakRatio || located->similarity < kMinSimilarity)
    return std::optional<double>();
  // Expected position minus found position. With recT 50, w 49 and an offset of 1.02 s the sound
  // lies at 50.02, so the answer is -20 ms.
  return std::optional<double>(roundTo((recT - (w + located->offsetSec)) * 1000, 1));
}

Expected<SyncCheckReport> verify(const std::string& xml, const VerifyOptions& opts) {
  SyncCheckReport report;
  const Document doc = readDocument(xml);
  if (!doc.fps) {
    report.error = "NO_SEQUENCE_RATE";
    return report;
  }
  const double fps = *doc.fps;
  ProcessRunner& runner = opts.runner ? *opts.runner : systemProcessRunner();
  MediaDecoder decoder(runner, opts.ffmpeg);
  const double minFrames = kMinPieceSec * fps - 1e-9;
  // Half a frame plus 2 ms, 22 ms at 25 fps, unless the caller's limit is already wider.
  const double sharedLimit = std::max(opts.limitMs, 500.0 / fps + 2.0);
  const int total = static_cast<int>(doc.cameras.size() * doc.recorders.size());
  int n = 0;
  for (std::size_t ci : doc.cameras) {
    const ClipItem& cam = doc.clips[ci];
    for (std::size_t ri : doc.recorders) {
      const ClipItem& rec = doc.clips[ri];
      if (opts.onProgress) opts.onProgress(++n, total);
      const Overlap ov = overlapOf(cam, rec);
      if (static_cast<double>(ov.frames()) < minFrames) continue;

      // One recorder clip has one position, so it cannot match two cameras exactly when their
      // errors differ. The wider limit applies once another camera overlaps both this camera and
      // this recorder for the minimum length.
      double limit = opts.limitMs;
      for (std::size_t oi : doc.cameras) {
        if (oi == ci) continue;
        const ClipItem& other = doc.clips[oi];
        if (static_cast<double>(overlapOf(other, cam).frames()) >= minFrames &&
            static_cast<double>(overlapOf(other, rec).frames()) >= minFrames) {
          limit = sharedLimit;
          break;
        }
      }

      const double ovStartSec = static_cast<double>(ov.a) / fps;
      const double ovSec = static_cast<double>(ov.frames()) / fps;
      const FileDef& cf = doc.files.at(cam.fileId);
      const FileDef& rf = doc.files.at(rec.fileId);
      // Shifts turn timeline time into source time: in 250 and start 100 at 25 fps give 6 s.
      auto err = measurePair(decoder, opts, {cf.path, rf.path, ovStartSec, ovSec,
                                             static_cast<double>(*cam.in - *cam.start) / fps,
                                             static_cast<double>(*rec.in - *rec.start) / fps});
      if (!err) return err.failure();
      if (!*err) {
        ++report.unchecked;
        continue;
      }
      const double errMs = **err;
      ++report.checked;
      report.maxErrMs = std::max(report.maxErrMs, std::fabs(errMs));
      if (std::fabs(errMs) > limit) report.bad.push_back({cam.name, rec.name, errMs, std::nullopt});
    }
  }
  return report;
}

}  // namespace corvanite::mic_split
