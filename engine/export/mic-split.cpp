/*
 * Corrects recorder clips that are slightly out of step with the cameras above them. A pass reads
 * the XML, compares decoded camera and recorder sound over each stretch between camera edges, and
 * plans which stretches need a shift. Only after all recorder clips are planned does it cut audio
 * pieces, rewrite the affected clips as parts and rebuild their tracks. A decoder failure ends the
 * call, while a failed cut leaves that stretch on the original recording. The report is filled
 * along the way and moved out at the end, so a pass runs once.
 */
#include "engine/export/mic-split.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "engine/base/process-runner.h"
#include "engine/base/rounding.h"
#include "engine/export/mic-split-pieces.h"
#include "engine/export/mic-split-read.h"
#include "engine/export/mic-split-rewrite.h"

namespace corvanite::mic_split {
namespace {

// errSec means something only when located is set. Positive means the recorder plays ahead of the
// picture.
struct Listen {
  std::optional<Located> located;
  double errSec = 0;
};

// One stretch of a recorder clip with its correction, or a run of joined ones.
struct Piece {
  std::int64_t start = 0, end = 0;  // timeline frames
  // Where the recorder's sound must start, correction included. It can be slightly negative when
  // the shift reaches before the recording.
  double sourceStartSec = 0;
  // True when the correction is under kKeepMs or nothing could be measured, so the original
  // recording goes on playing.
  bool keep = true;
  std::vector<std::string> cameras;
};

// One clip item of the output. An original part plays the recorder's file with shifted in and out
// points, any other plays a newly cut piece.
struct Part {
  std::int64_t start = 0, end = 0;
  bool original = true;
  PartSpec spec;
};

// Holds references to the text and the options, so both must outlive the pass.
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
  Expected<std::optional<double>> measure(const ClipItem& cam, const ClipItem& rec,
                                          std::int64_t a, std::int64_t b);
  Expected<std::vector<Piece>> plan(const ClipItem& rec);

  const std::string& xml_;
  const SplitOptions& opts_;
  // Must stay declared before decoder_, which is constructed from it.
  ProcessRunner& runner_;
  MediaDecoder decoder_;
  Document doc_;
  double fps_ = 25;
  std::vector<std::size_t> camerasByStart_;
  MicSplitReport report_;
};

// Takes an excerpt of camera sound at camT and looks for it in the recorder around recT, both in
// source seconds.
Expected<Listen> SplitPass::listen(const ClipItem& cam, const ClipItem& rec, double camT,
                                   double recT, double L) {
  Listen out;
  const FileDef& cf = fileOf(cam);
  const FileDef& rf = fileOf(rec);
  auto excerpt = decoder_.decode(cf.path, camT, L, kXcRate, layoutFor(cf.path));
  if (!excerpt) return excerpt.failure();
  const double w = std::max(0.0, recT - 1.0);
  // The window's end is fixed at one second past the excerpt, so clamping its start shortens it:
  // recT 0.4 and L 5 give 0 to 6.4.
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

// Answers the error in seconds of one camera against the recorder over timeline frames a to b, or
// nothing when it is not certain. Once an excerpt has been compared, the outcome is entered in the
// report as measured or skipped; a stretch without enough usable sound leaves no entry.
Expected<std::optional<double>> SplitPass::measure(const ClipItem& cam, const ClipItem& rec,
                                                   std::int64_t a, std::int64_t b) {
  if (b <= a) return std::optional<double>();
  const double fps = fps_;
  const double recIn = static_cast<double>(*rec.in), recStart = static_cast<double>(*rec.start);
  const double camIn = static_cast<double>(*cam.in), camStart = static_cast<double>(*cam.start);
  const auto& rf = fileOf(rec);
  // The timeline frame at which the recorder's source reaches kSearchSec. An excerpt starting
  // earlier would lack the full search margin before it, and the end is limited likewise when the
  // file's duration is known.
  const double frameAtSource0 = kSearchSec * fps - recIn + recStart;
  double usableStart = std::max(camStart, frameAtSource0);
  double usableEnd = static_cast<double>(*cam.end);
  if (rf.durationFrames) {
    const double recLenSec = static_cast<double>(*rf.durationFrames) / fps;
    usableEnd = std::min(usableEnd, (recLenSec - kSearchSec) * fps - recIn + recStart);
  }
  const double stretchSec = static_cast<double>(b - a) / fps;
  // A short stretch borrows sound from around it: 0.8 s is measured over 1.5 s if the usable range
  // allows.
  const double L = std::min({kExcerptSec, std::max(1.5, stretchSec), (usableEnd - usableStart) / fps});
  if (L < kMinPieceSec) return std::optional<double>();
  // Centres the excerpt on the stretch, then moves it into the usable range. Frames 100 to 200
  // with an excerpt of 50 frames start at 125.
  const double E = std::max(usableStart,
                            std::min((static_cast<double>(a + b) - L * fps) / 2, usableEnd - L * fps));
  double camT = (camIn + E - camStart) / fps;
  double recT = (recIn + E - recStart) / fps;
  auto first = listen(cam, rec, camT, recT, L);
  if (!first) return first.failure();
  Listen chosen = *first;
  // Second try with a shorter excerpt from the same middle: 6 s becomes 3.8 s, starting 1.1 s
  // later in both files. It replaces the first result only when it is strong.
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
  // One and a half frames plus 5 ms, 65 ms at 25 fps. A larger error is reported as implausible
  // and not corrected, however strong the match.
  const double limitSec = 1.5 / fps + 0.005;
  if (std::fabs(chosen.errSec) > limitSec) {
    report_.skipped.push_back({camId, recId, "implausible", std::nullopt, roundTo(chosen.errSec * 1000, 1)});
    return std::optional<double>();
  }
  report_.measured.push_back(
      {camId, recId, roundTo(chosen.errSec * 1000, 1), jsRound(chosen.located->ratio)});
  return std::optional<double>(chosen.errSec);
}

// Returns the stretches under at least one camera, in timeline order and without overlaps. Gaps
// between them are left to the caller, which fills them with the original recording.
Expected<std::vector<Piece>> SplitPass::plan(const ClipItem& rec) {
  struct Span {
    std::int64_t a, b;
    std::size_t cam;
  };
  std::vector<Span> spans;
  const double minFrames = kMinPieceSec * fps_;
  for (std::size_t ci : camerasByStart_) {
    const ClipItem& cam = doc_.clips[ci];
    const std::int64_t a = std::max(*cam.start, *rec.start), b = std::min(*cam.end, *rec.end);
    if (static_cast<double>(b - a) >= minFrames - 1e-9) spans.push_back({a, b, ci});
  }
  std::vector<Piece> pieces;
  if (spans.empty()) return pieces;
  std::vector<std::int64_t> cuts;
  for (const auto& s : spans) {
    cuts.push_back(s.a);
    cuts.push_back(s.b);
  }
  // Cameras over 0-100 and 60-150 cut the clip at 0, 60, 100 and 150; both are measured for
  // 60-100.
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  const double continuationSec = kContinuationMs / 1000;
  for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
    const std::int64_t p = cuts[i], q = cuts[i + 1];
    std::vector<std::string> over;
    std::optional<double> lo, hi;
    bool covered = false;
    for (const auto& s : spans) {
      // Every span edge is a cut, so a span covers a stretch entirely or not at all.
      if (s.a > p || s.b < q) continue;
      covered = true;
      const ClipItem& cam = doc_.clips[s.cam];
      over.push_back(unescapeEntities(cam.id));
      auto m = measure(cam, rec, p, q);
      if (!m) return m.failure();
      if (*m) {
        lo = lo ? std::min(*lo, **m) : **m;
        hi = hi ? std::max(*hi, **m) : **m;
      }
    }
    if (!covered) continue;
    // Halfway between the extreme errors keeps the worst remaining one smallest: 10 and 30 ms give
    // 20, leaving 10 either way. With no measurement the correction is 0.
    const double correction = lo ? (*lo + *hi) / 2 : 0.0;
    Piece piece;
    piece.start = p;
    piece.end = q;
    // A recorder that is ahead must play earlier sound, hence the minus: 12 s with an error of
    // 0.02 s becomes 11.98 s.
    piece.sourceStartSec =
        (static_cast<double>(*rec.in) + static_cast<double>(p - *rec.start)) / fps_ - correction;
    piece.keep = std::fabs(correction) * 1000 < kKeepMs;
    piece.cameras = over;
    if (!pieces.empty() && pieces.back().end == p) {
      Piece& prev = pieces.back();
      // Source time the previous piece reaches at this cut. Two shifted pieces join when the next
      // would start within the continuation limit of it. The run keeps its first source start, so
      // later stretches are compared with that one and small differences cannot add up.
      const double prevEnds = prev.sourceStartSec + static_cast<double>(prev.end - prev.start) / fps_;
      const bool join = (prev.keep && piece.keep) ||
                        (!prev.keep && !piece.keep &&
                         std::fabs(prevEnds - piece.sourceStartSec) < continuationSec);
      if (join) {
        prev.end = q;
        for (const auto& c : over) {
          if (std::find(prev.cameras.begin(), prev.cameras.end(), c) == prev.cameras.end())
            prev.cameras.push_back(c);
        }
        continue;
      }
    }
    pieces.push_back(std::move(piece));
  }
  return pieces;
}

std::string joinPlus(const std::vector<std::string>& v) {
  std::string s;
  for (std::size_t i = 0; i < v.size(); ++i) s += (i ? "+" : "") + v[i];
  return s;
}

Expected<SplitResult> SplitPass::run() {
  doc_ = readDocument(xml_);
  SplitResult result{xml_, {}};
  if (!doc_.fps) {
    result.report.error = "NO_SEQUENCE_RATE";
    return result;
  }
  fps_ = *doc_.fps;
  // Without cameras or recorders the text goes back unchanged, before the output folder is made.
  if (doc_.cameras.empty() || doc_.recorders.empty()) return result;

  std::error_code ec;
  std::filesystem::create_directories(opts_.outDir, ec);
  if (ec || !std::filesystem::is_directory(opts_.outDir))
    return Failure{errnoCode(ec ? ec.value() : ENOTDIR),
                   "cannot create the piece folder " + opts_.outDir.string()};
  sweepStaleTemporaries(opts_.outDir);

  camerasByStart_ = doc_.cameras;
  // Stable, so cameras with equal starts keep document order and the report's order is repeatable.
  std::stable_sort(camerasByStart_.begin(), camerasByStart_.end(),
                   [&](std::size_t x, std::size_t y) { return *doc_.clips[x].start < *doc_.clips[y].start; });

  const int totalRecorders = static_cast<int>(doc_.recorders.size());
  // plans[r] belongs to doc_.recorders[r]. Planning everything first gives the total for progress
  // and means a decoder failure comes before any piece is cut.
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

  // Clip index -> its replacement text.
  std::map<std::size_t, std::string> replaced;
  for (std::size_t r = 0; r < plans.size(); ++r) {
    const auto& pieces = plans[r];
    if (std::none_of(pieces.begin(), pieces.end(), [](const Piece& x) { return !x.keep; })) continue;
    const std::size_t clipIndex = doc_.recorders[r];
    const ClipItem& rec = doc_.clips[clipIndex];
    const FileDef& rf = fileOf(rec);
    const auto layout = layoutFor(rf.path);
    std::optional<int> listenedChannels;
    if (layout && layout->index >= 0 && static_cast<std::size_t>(layout->index) < layout->channels.size())
      listenedChannels = layout->channels[static_cast<std::size_t>(layout->index)];
    const double sr = rf.sampleRate;

    std::vector<Part> parts;
    // Ignores empty ranges and extends an original part that ends where this one begins, so 0-50
    // and 50-80 become one clip of 0-80.
    auto addOriginal = [&](std::int64_t a, std::int64_t b) {
      if (b <= a) return;
      if (!parts.empty() && parts.back().original && parts.back().end == a) {
        parts.back().end = b;
        return;
      }
      Part part;
      part.start = a;
      part.end = b;
      parts.push_back(part);
    };
    std::int64_t cursor = *rec.start;
    for (const Piece& piece : pieces) {
      addOriginal(cursor, piece.start);
      cursor = piece.end;
      if (piece.keep) {
        addOriginal(piece.start, piece.end);
        continue;
      }
      if (opts_.onProgress) opts_.onProgress(++done, totalCuts);
      const std::int64_t L = piece.end - piece.start;
      const long long s = jsRoundToInt(piece.sourceStartSec * sr);
      // Two spare frames follow the part. The small subtraction keeps rounding noise from adding a
      // sample: 102 frames at 25 fps and 48 kHz are exactly 195840.
      const long long count =
          static_cast<long long>(std::ceil(static_cast<double>(L + 2) / fps_ * sr - 1e-7));
      const long long pad = std::max(0LL, -s);
      // Samples wanted from before the recording's start are accepted up to the measuring limit,
      // 3120 at 25 fps and 48 kHz. Beyond that the stretch stays original.
      if (static_cast<double>(pad) > sr * (1.5 / fps_ + 0.005)) {
        addOriginal(piece.start, piece.end);
        continue;
      }
      // Path, first sample, count and stream layout decide the key, which goes into both the file
      // name and the file id.
      const std::string key = pieceKey(pieceIdentity(rf.path, s, count, layout));
      const std::string name = pieceFileName(rf.path, key);
      CutRequest cut{opts_.ffmpeg, rf.path, opts_.outDir / name, s, count, sr, layout};
      auto cutResult = cutPiece(runner_, cut);
      // A failed cut is noted with its cameras and code, and the rest of the clip is still
      // processed.
      if (!cutResult) {
        report_.failed.push_back({joinPlus(piece.cameras), cutResult.failure().code});
        addOriginal(piece.start, piece.end);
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
      Part part;
      part.start = piece.start;
      part.end = piece.end;
      part.original = false;
      part.spec.pieceFileId = "file-mic-" + key;
      part.spec.pieceDef = pieceFileDefinition(rf.text, def);
      // The piece begins at the part's first frame, so in is 0 and the spare frames lie after out.
      part.spec.in = 0;
      part.spec.out = L;
      parts.push_back(std::move(part));
    }
    addOriginal(cursor, *rec.end);
    if (std::all_of(parts.begin(), parts.end(), [](const Part& p) { return p.original; })) continue;

    const std::string clipText = xml_.substr(rec.range.begin, rec.range.end - rec.range.begin);
    std::string joined;
    for (std::size_t k = 0; k < parts.size(); ++k) {
      Part& part = parts[k];
      // The first part keeps the clip's id, so links from other clips still find it; the next ones
      // get -p1, -p2 and so on.
      part.spec.id = k == 0 ? rec.id : rec.id + "-p" + std::to_string(k);
      part.spec.start = part.start;
      part.spec.end = part.end;
      if (part.original) {
        // Keeps the original timing: in 250, start 100 and a part from 160 give in 310.
        part.spec.in = *rec.in + part.start - *rec.start;
        part.spec.out = *rec.in + part.end - *rec.start;
      } else {
        ++report_.pieces;
      }
      if (k) joined += "\n\t\t\t\t\t";
      joined += partClipItem(clipText, rec.id, part.spec);
    }
    replaced[clipIndex] = std::move(joined);
  }

  // All ranges are offsets into xml_, so the result is built as a new string. This relies on
  // tracks and their clips being listed in text order. Unchanged tracks are copied along with the
  // text between changed ones.
  if (!replaced.empty()) {
    std::string out;
    std::size_t pos = 0;
    for (const Track& track : doc_.tracks) {
      bool changed = std::any_of(track.clips.begin(), track.clips.end(),
                                 [&](std::size_t c) { return replaced.count(c) > 0; });
      if (!changed) continue;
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
    out += xml_.substr(pos);
    result.xml = normaliseFileDefinitions(out, doc_.files);
  }
  result.report = std::move(report_);
  return result;
}

}  // namespace

Expected<SplitResult> split(const std::string& xml, const SplitOptions& opts) {
  SplitPass pass(xml, opts);
  return pass.run();
}

// Only entries with at least two audio streams are in the table; for other paths the lookup
// answers nothing. The returned function shares ownership of the table and does not refer to the
// two reports afterwards.
StreamFor streamLookup(const Json& inventoryReport, const Json& syncReport) {
  auto table = std::make_shared<std::map<std::string, StreamLayout>>();
  // Used for storing and for lookup, so differently written forms of one path, such as a/./b and
  // a/b, meet.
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
        // A missing, non-numeric or smaller channel count is taken as 1, so every stream keeps its
        // place in the list.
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
        // Only a whole number within the stream list is taken: with two streams, 1.5 and 2 are
        // ignored and the layout's default index stays.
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

// The failed and error keys appear only when there is something to tell. A skipped pair has errMs
// when implausible, otherwise ratio, which is null if no match was found.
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
  if (r.error) j["error"] = *r.error;
  return j;
}

// Gives the code alone when there is no detail, else both, as in "ENOTDIR: cannot create the piece
// folder".
Json failureReport(const Failure& failure) {
  Json j = Json::object();
  j["error"] = failure.detail.empty() ? failure.code : failure.code + ": " + failure.detail;
  return j;
}

}  // namespace corvanite::mic_split
