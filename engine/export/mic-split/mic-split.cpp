#include "engine/export/mic-split/mic-split.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "engine/base/process-runner.h"
#include "engine/base/rounding.h"
#include "engine/export/mic-split/mic-split-pieces.h"
#include "engine/export/mic-split/mic-split-read.h"
#include "engine/export/mic-split/mic-split-rewrite.h"

namespace corvanite::mic_split {
namespace {

struct Listen {
  std::optional<Located> located;
  double errSec = 0;
};

// One camera's own stretch of a recorder clip: the camera's span under it,
// corrected by that camera's own measured error. Every camera keeps its own
// piece (each picture sits on its own frame, so two cameras rolling over one
// recorder need two differently cut pieces); pieces that overlap go on
// further tracks.
struct Piece {
  std::int64_t start = 0, end = 0;  // timeline frames
  double sourceStartSec = 0;
  bool keep = true;                 // plays the recorder itself (tiny correction)
  std::string camera, cameraName;   // camera clip id and name
  std::string cameraRawId;          // the camera's id as the text writes it
  std::size_t slot = 0;             // 0: the recorder's own track, k: its k-th added track
  double speed = 1.0;               // recorder seconds per piece second
  std::optional<PieceDefinition> def;  // the cut file (not keep)
};

struct Part {
  std::int64_t start = 0, end = 0;
  bool original = true;
  std::string name;                 // empty: the recorder clip's own
  std::string cameraRawId;          // the camera it belongs to, if any
  PartSpec spec;
};

class SplitPass {
 public:
  SplitPass(const std::string& xml, const SplitOptions& opts)
      : xml_(xml),
        opts_(opts),
        runner_(opts.runner ? *opts.runner : systemProcessRunner()),
        decoder_(runner_, opts.ffmpeg) {}

  Expected<SplitResult> run();

 private:
  std::optional<StreamLayout> layoutFor(const std::string& path) const {
    return opts_.streamFor ? opts_.streamFor(path) : std::nullopt;
  }
  const FileDef& fileOf(const ClipItem& c) const { return doc_.files.at(c.fileId); }
  Expected<Listen> listen(const ClipItem& cam, const ClipItem& rec, double camT, double recT,
                          double L);
  // The error over a stretch, and the timeline frame its excerpt centres on.
  Expected<std::optional<double>> measure(const ClipItem& cam, const ClipItem& rec,
                                          std::int64_t a, std::int64_t b, double* centreFrame = nullptr);
  Expected<std::vector<Piece>> plan(const ClipItem& rec);

  const std::string& xml_;
  const SplitOptions& opts_;
  ProcessRunner& runner_;
  MediaDecoder decoder_;
  Document doc_;
  double fps_ = 25;
  std::vector<std::size_t> camerasByStart_;
  MicSplitReport report_;
};

Expected<Listen> SplitPass::listen(const ClipItem& cam, const ClipItem& rec, double camT,
                                   double recT, double L) {
  Listen out;
  const FileDef& cf = fileOf(cam);
  const FileDef& rf = fileOf(rec);
  auto excerpt = decoder_.decode(cf.path, camT, L, kXcRate, layoutFor(cf.path));
  if (!excerpt) return excerpt.failure();
  const double w = std::max(0.0, recT - 1.0);
  auto window = decoder_.decode(rf.path, w, recT + L + 1.0 - w, kXcRate, layoutFor(rf.path));
  if (!window) return window.failure();
  if (excerpt->size() >= static_cast<std::size_t>(kXcRate) && window->size() > excerpt->size()) {
    out.located = locate(*excerpt, *window, kXcRate);
    if (out.located) out.errSec = recT - (w + out.located->offsetSec);
  }
  return out;
}

bool strong(const Listen& l) {
  return l.located && l.located->ratio >= kMinPeakRatio && l.located->similarity >= kMinSimilarity;
}

Expected<std::optional<double>> SplitPass::measure(const ClipItem& cam, const ClipItem& rec,
                                                   std::int64_t a, std::int64_t b, double* centreFrame) {
  if (b <= a) return std::optional<double>();
  const double fps = fps_;
  const double recIn = static_cast<double>(*rec.in), recStart = static_cast<double>(*rec.start);
  const double camIn = static_cast<double>(*cam.in), camStart = static_cast<double>(*cam.start);
  const auto& rf = fileOf(rec);
  const double frameAtSource0 = kSearchSec * fps - recIn + recStart;
  double usableStart = std::max(camStart, frameAtSource0);
  double usableEnd = static_cast<double>(*cam.end);
  if (rf.durationFrames) {
    const double recLenSec = static_cast<double>(*rf.durationFrames) / fps;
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
  const std::string camId = unescapeEntities(cam.id), recId = unescapeEntities(rec.id);
  if (!strong(chosen)) {
    SkippedRecord s{camId, recId, "weak", std::nullopt, 0};
    if (first->located) s.ratio = jsRound(first->located->ratio);
    report_.skipped.push_back(s);
    return std::optional<double>();
  }
  const double limitSec = 1.5 / fps + 0.005;
  if (std::fabs(chosen.errSec) > limitSec) {
    report_.skipped.push_back({camId, recId, "implausible", std::nullopt, roundTo(chosen.errSec * 1000, 1)});
    return std::optional<double>();
  }
  report_.measured.push_back(
      {camId, recId, roundTo(chosen.errSec * 1000, 1), jsRound(chosen.located->ratio)});
  return std::optional<double>(chosen.errSec);
}

Expected<std::vector<Piece>> SplitPass::plan(const ClipItem& rec) {
  std::vector<Piece> pieces;
  const double minFrames = kMinPieceSec * fps_;
  std::vector<std::int64_t> slotEnds;  // per slot: where its last piece ends
  for (std::size_t ci : camerasByStart_) {
    const ClipItem& cam = doc_.clips[ci];
    const std::int64_t a = std::max(*cam.start, *rec.start), b = std::min(*cam.end, *rec.end);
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
    piece.sourceStartSec =
        (static_cast<double>(*rec.in) + static_cast<double>(a - *rec.start)) / fps_ - *headErr;
    piece.keep = piece.speed == 1.0 && std::fabs(*headErr) * 1000 < kKeepMs;
    piece.camera = unescapeEntities(cam.id);
    piece.cameraName = cam.name;
    piece.cameraRawId = cam.id;
    std::size_t slot = 0;
    while (slot < slotEnds.size() && slotEnds[slot] > a) ++slot;
    if (slot == slotEnds.size()) slotEnds.push_back(b);
    else slotEnds[slot] = b;
    piece.slot = slot;
    pieces.push_back(std::move(piece));
  }
  return pieces;
}

Expected<SplitResult> SplitPass::run() {
  doc_ = readDocument(xml_);
  SplitResult result{xml_, {}};
  if (!doc_.fps) {
    result.report.error = "NO_SEQUENCE_RATE";
    return result;
  }
  fps_ = *doc_.fps;
  if (doc_.cameras.empty() || doc_.recorders.empty()) return result;

  std::error_code ec;
  std::filesystem::create_directories(opts_.outDir, ec);
  if (ec || !std::filesystem::is_directory(opts_.outDir))
    return Failure{errnoCode(ec ? ec.value() : ENOTDIR),
                   "cannot create the piece folder " + opts_.outDir.string()};
  sweepStaleTemporaries(opts_.outDir);

  camerasByStart_ = doc_.cameras;
  std::stable_sort(camerasByStart_.begin(), camerasByStart_.end(),
                   [&](std::size_t x, std::size_t y) { return *doc_.clips[x].start < *doc_.clips[y].start; });

  const int totalRecorders = static_cast<int>(doc_.recorders.size());
  std::vector<std::vector<Piece>> plans;
  for (int n = 0; n < totalRecorders; ++n) {
    if (opts_.onMeasure) opts_.onMeasure(n, totalRecorders);
    auto p = plan(doc_.clips[doc_.recorders[static_cast<std::size_t>(n)]]);
    if (!p) return p.failure();
    plans.push_back(std::move(*p));
  }

  int totalCuts = 0;
  for (const auto& p : plans)
    totalCuts += static_cast<int>(std::count_if(p.begin(), p.end(), [](const Piece& x) { return !x.keep; }));
  int done = 0;

  // Clip index -> its replacement text on its own track; added tracks after
  // the last sound track.
  std::map<std::size_t, std::string> replaced;
  std::vector<std::string> addedTracks;
  std::map<std::string, std::string> cameraOfPiece;  // piece clip id -> camera clip id
  std::size_t soundTracks = 0, lastSoundTrack = 0;
  for (std::size_t t = 0; t < doc_.tracks.size(); ++t) {
    if (!doc_.tracks[t].sound) continue;
    ++soundTracks;
    lastSoundTrack = t;
  }
  for (std::size_t r = 0; r < plans.size(); ++r) {
    auto& pieces = plans[r];
    if (pieces.empty()) continue;
    const std::size_t clipIndex = doc_.recorders[r];
    const ClipItem& rec = doc_.clips[clipIndex];
    const FileDef& rf = fileOf(rec);
    const auto layout = layoutFor(rf.path);
    std::optional<int> listenedChannels;
    if (layout && layout->index >= 0 && static_cast<std::size_t>(layout->index) < layout->channels.size())
      listenedChannels = layout->channels[static_cast<std::size_t>(layout->index)];
    const double sr = rf.sampleRate;

    // Cut every piece that does not keep; one that cannot be cut is dropped
    // and the recorder plays as placed there.
    std::vector<Piece> placed;
    for (Piece& piece : pieces) {
      if (!piece.keep) {
        if (opts_.onProgress) opts_.onProgress(++done, totalCuts);
        const std::int64_t L = piece.end - piece.start;
        const long long s = jsRoundToInt(piece.sourceStartSec * sr);
        const long long count =
            static_cast<long long>(std::ceil(static_cast<double>(L + 2) / fps_ * sr - 1e-7));
        const long long pad = std::max(0LL, -s);
        if (static_cast<double>(pad) > sr * (1.5 / fps_ + 0.005)) continue;
        const std::string key = pieceKey(pieceIdentity(rf.path, s, count, layout, piece.speed));
        const std::string name = pieceFileName(rf.path, key);
        CutRequest cut{opts_.ffmpeg, rf.path, opts_.outDir / name, s, count, sr, layout, piece.speed};
        auto cutResult = cutPiece(runner_, cut);
        if (!cutResult) {
          report_.failed.push_back({piece.camera, cutResult.failure().code});
          continue;
        }
        PieceDefinition def;
        def.key = key;
        def.fileName = name;
        def.path = std::filesystem::absolute(cut.piecePath).lexically_normal().string();
        def.durationFrames = L + 2;
        def.channels = listenedChannels;
        def.sourceStartSec = piece.sourceStartSec;
        def.partStartFrame = piece.start;
        def.fps = fps_;
        def.matchingTimecode = opts_.matchingTimecode;
        piece.def = std::move(def);
      }
      placed.push_back(piece);
    }
    if (placed.empty()) continue;

    // The recorder's own track: the recorder itself wherever no piece plays,
    // and the pieces of slot 0; every further slot is a track of its own.
    std::vector<std::pair<std::int64_t, std::int64_t>> covered;
    for (const Piece& p : placed) covered.push_back({p.start, p.end});
    std::sort(covered.begin(), covered.end());
    std::size_t slots = 0;
    for (const Piece& p : placed) slots = std::max(slots, p.slot + 1);
    std::vector<std::vector<Part>> partsBySlot(slots);
    std::int64_t cursor = *rec.start;
    auto addOriginal = [&](std::int64_t a, std::int64_t b) {
      if (b <= a) return;
      Part part;
      part.start = a;
      part.end = b;
      partsBySlot[0].push_back(part);
    };
    for (const auto& [a, b] : covered) {
      addOriginal(cursor, a);
      cursor = std::max(cursor, b);
    }
    addOriginal(cursor, *rec.end);
    for (const Piece& p : placed) {
      Part part;
      part.start = p.start;
      part.end = p.end;
      part.original = !p.def;
      part.name = escapeText(rec.name + " · " + p.cameraName);
      part.cameraRawId = p.cameraRawId;
      if (p.def) {
        part.spec.pieceFileId = "file-mic-" + p.def->key;
        part.spec.pieceDef = pieceFileDefinition(rf.text, *p.def);
        part.spec.in = 0;
        part.spec.out = p.end - p.start;
      }
      partsBySlot[p.slot].push_back(std::move(part));
    }
    for (auto& parts : partsBySlot)
      std::stable_sort(parts.begin(), parts.end(), [](const Part& x, const Part& y) { return x.start < y.start; });

    const std::string clipText = xml_.substr(rec.range.begin, rec.range.end - rec.range.begin);
    const Track& ownTrack = doc_.tracks[rec.track];
    for (std::size_t slot = 0; slot < slots; ++slot) {
      std::string joined;
      for (std::size_t k = 0; k < partsBySlot[slot].size(); ++k) {
        Part& part = partsBySlot[slot][k];
        const std::string suffix = slot ? "-t" + std::to_string(slot) : "";
        part.spec.id = k == 0 && slot == 0 ? rec.id : rec.id + suffix + "-p" + std::to_string(k);
        part.spec.start = part.start;
        part.spec.end = part.end;
        if (part.original) {
          part.spec.in = *rec.in + part.start - *rec.start;
          part.spec.out = *rec.in + part.end - *rec.start;
        } else {
          ++report_.pieces;
        }
        if (k) joined += "\n\t\t\t\t\t";
        std::string item = partClipItem(clipText, rec.id, part.spec);
        if (!part.name.empty()) replaceFirstValue(item, "name", part.name);
        if (!part.cameraRawId.empty()) cameraOfPiece[part.spec.id] = part.cameraRawId;
        joined += item;
      }
      if (slot == 0) {
        replaced[clipIndex] = std::move(joined);
        continue;
      }
      // A track like the recorder's own, holding only this slot's pieces.
      const std::size_t firstClip = doc_.clips[ownTrack.clips.front()].range.begin;
      const std::size_t lastClip = doc_.clips[ownTrack.clips.back()].range.end;
      std::string track = xml_.substr(ownTrack.range.begin, firstClip - ownTrack.range.begin) + joined +
                          xml_.substr(lastClip, ownTrack.range.end - lastClip);
      addedTracks.push_back(renumberSelfLinks(track, static_cast<int>(soundTracks + addedTracks.size() + 1)));
    }
  }

  if (!replaced.empty() || !addedTracks.empty()) {
    std::string out;
    std::size_t pos = 0;
    for (std::size_t ti = 0; ti < doc_.tracks.size(); ++ti) {
      const Track& track = doc_.tracks[ti];
      bool changed = std::any_of(track.clips.begin(), track.clips.end(),
                                 [&](std::size_t c) { return replaced.count(c) > 0; });
      if (changed) {
        out += xml_.substr(pos, track.range.begin - pos);
        std::string t;
        std::size_t tp = track.range.begin;
        for (std::size_t c : track.clips) {
          auto it = replaced.find(c);
          if (it == replaced.end()) continue;
          t += xml_.substr(tp, doc_.clips[c].range.begin - tp);
          t += it->second;
          tp = doc_.clips[c].range.end;
        }
        t += xml_.substr(tp, track.range.end - tp);
        out += renumberSelfLinks(t);
        pos = track.range.end;
      }
      if (ti == lastSoundTrack && !addedTracks.empty()) {
        out += xml_.substr(pos, track.range.end - pos);
        pos = track.range.end;
        const std::size_t lineStart = xml_.rfind('\n', track.range.begin);
        const std::string indent =
            lineStart == std::string::npos ? "" : xml_.substr(lineStart, track.range.begin - lineStart);
        for (const auto& added : addedTracks) out += indent + added;
      }
    }
    out += xml_.substr(pos);
    result.xml = linkPieces(normaliseFileDefinitions(out, doc_.files), cameraOfPiece);
  }
  result.report = std::move(report_);
  return result;
}

}  // namespace

Expected<SplitResult> split(const std::string& xml, const SplitOptions& opts) {
  SplitPass pass(xml, opts);
  return pass.run();
}

StreamFor streamLookup(const Json& inventoryReport, const Json& syncReport) {
  auto table = std::make_shared<std::map<std::string, StreamLayout>>();
  auto normal = [](const std::string& p) {
    std::error_code ec;
    auto abs = std::filesystem::absolute(p, ec);
    return (ec ? std::filesystem::path(p) : abs).lexically_normal().string();
  };
  const Json* byPath = nullptr;
  if (syncReport.is_object() && syncReport.contains("audioStreamByPath") &&
      syncReport["audioStreamByPath"].is_object())
    byPath = &syncReport["audioStreamByPath"];
  if (inventoryReport.is_object() && inventoryReport.contains("entries") &&
      inventoryReport["entries"].is_array()) {
    for (const auto& e : inventoryReport["entries"]) {
      if (!e.is_object() || !e.contains("absolutePath") || !e["absolutePath"].is_string()) continue;
      const Json* audio = e.contains("audio") ? &e["audio"] : nullptr;
      if (!audio || !audio->is_object() || !audio->contains("streams") ||
          !(*audio)["streams"].is_array() || (*audio)["streams"].size() < 2)
        continue;
      StreamLayout layout;
      for (const auto& s : (*audio)["streams"]) {
        int ch = 1;
        if (s.is_object() && s.contains("channels") && s["channels"].is_number()) {
          double v = jsRound(s["channels"].get<double>());
          if (v >= 1) ch = static_cast<int>(v);
        }
        layout.channels.push_back(ch);
      }
      const std::string path = e["absolutePath"].get<std::string>();
      if (byPath && byPath->contains(path) && (*byPath)[path].is_number()) {
        const double idx = (*byPath)[path].get<double>();
        if (idx == std::floor(idx) && idx >= 0 && idx < static_cast<double>(layout.channels.size()))
          layout.index = static_cast<int>(idx);
      }
      (*table)[normal(path)] = layout;
    }
  }
  return [table, normal](const std::string& path) -> std::optional<StreamLayout> {
    auto it = table->find(normal(path));
    if (it == table->end()) return std::nullopt;
    return it->second;
  };
}

Json toJson(const MicSplitReport& r) {
  Json j = Json::object();
  j["pieces"] = r.pieces;
  j["measured"] = Json::array();
  for (const auto& m : r.measured)
    j["measured"].push_back({{"camera", m.camera}, {"recorder", m.recorder}, {"errMs", m.errMs}, {"ratio", m.ratio}});
  j["skipped"] = Json::array();
  for (const auto& s : r.skipped) {
    Json k = {{"camera", s.camera}, {"recorder", s.recorder}, {"reason", s.reason}};
    if (s.reason == "implausible") k["errMs"] = s.errMs;
    else k["ratio"] = s.ratio ? Json(*s.ratio) : Json(nullptr);
    j["skipped"].push_back(k);
  }
  if (!r.failed.empty()) {
    j["failed"] = Json::array();
    for (const auto& f : r.failed) j["failed"].push_back({{"camera", f.camera}, {"code", f.code}});
  }
  if (r.error) j["error"] = *r.error;
  return j;
}

Json toJson(const SyncCheckReport& r) {
  Json j = Json::object();
  j["checked"] = r.checked;
  j["unchecked"] = r.unchecked;
  j["maxErrMs"] = r.maxErrMs;
  j["bad"] = Json::array();
  for (const auto& b : r.bad) {
    Json k = {{"camera", b.camera}, {"recorder", b.recorder}, {"errMs", b.errMs}};
    if (b.where) k["where"] = *b.where;
    j["bad"].push_back(k);
  }
  j["pairs"] = Json::array();
  auto ms = [](const std::optional<double>& v) { return v ? Json(*v) : Json(nullptr); };
  for (const auto& p : r.pairs) {
    Json k = {{"camera", p.camera}, {"piece", p.piece}, {"recorder", p.recorder},
              {"headErrMs", ms(p.headErrMs)}, {"tailErrMs", ms(p.tailErrMs)}, {"own", p.own}};
    if (p.where) k["where"] = *p.where;
    j["pairs"].push_back(k);
  }
  if (r.error) j["error"] = *r.error;
  return j;
}

Json failureReport(const Failure& failure) {
  Json j = Json::object();
  j["error"] = failure.detail.empty() ? failure.code : failure.code + ": " + failure.detail;
  return j;
}

}  // namespace corvanite::mic_split
