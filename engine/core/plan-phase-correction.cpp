/*
 * Plans small silent paddings that bring audio sources onto the frame grid, and later moves a
 * solve to match the padded copies. planFramePhaseCorrection runs the semantic gate, then the
 * frame gate; if the frame gate holds it looks only at rounding spread, otherwise it tries to
 * repair the one conflicting link. applyVerifiedPhase takes the receipts of copies already made,
 * checks them, and shifts offsets, lags and witness times on a copy of the solve. It clears the
 * frame results, so the frame gate has to run again afterwards.
 */
#include "engine/core/plan-phase-correction.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/plan-frame-grid.h"
#include "engine/base/json-read.h"
#include "engine/core/plan-semantic-gate.h"
#include "engine/core/solve.h"

namespace corvanite::plan {
namespace {

constexpr double kMinPhaseFps = 10;
constexpr double kMaxPhaseFps = 240;
// The small excess keeps a spread of exactly one frame from failing through floating-point error.
constexpr double kSpreadLimitFrames = 1 + 1e-6;
constexpr double kMinPaddingSec = 1e-6;
constexpr double kMinPieceSec = 1e-8;
constexpr const char* kVerifyFailed = "CLOCK_CORRECTION_VERIFY_FAILED";
constexpr const char* kEvidenceInvalid = "PHASE_EVIDENCE_INVALID";

using clock_correction::ClockSource;
using clock_correction::CorrectionDirective;
using clock_correction::PhasePlan;
using clock_correction::PlanDetail;

PhasePlan nothingToDo() { return {}; }

PhasePlan refusal(PlanDetail detail) {
  PhasePlan p;
  p.block = true;
  p.code = kVerifyFailed;
  p.detail = std::move(detail);
  return p;
}

PhasePlan corrections(std::vector<CorrectionDirective> directives) {
  PhasePlan p;
  p.framePhase = true;
  p.corrections = std::move(directives);
  return p;
}

// Tempo 1 and 0 ppm leave the speed alone, so the expected length is just the original plus the
// padding: 60 s with 0.018 s gives 60.018 s.
CorrectionDirective directive(const std::string& id, double paddingSec, double durationSec) {
  CorrectionDirective d;
  d.sourceId = id;
  d.tempo = 1;
  d.ppm = 0;
  d.phaseDelaySec = paddingSec;
  d.originalDurationSec = durationSec;
  d.expectedDurationSec = durationSec + paddingSec;
  d.framePhaseForm = true;
  d.extra["reason"] = clock_correction::kFramePhaseReason;
  return d;
}

struct SourceInfo {
  bool audio = false;
  double durationSec = kNaN;
};

// Rows without an id are skipped, and the first row of a repeated id wins.
std::map<std::string, SourceInfo> sourceMap(const std::vector<ClockSource>& sources) {
  std::map<std::string, SourceInfo> out;
  for (const ClockSource& s : sources) {
    if (s.id.empty() || out.count(s.id)) continue;
    out[s.id] = {s.kind == "audio", s.durationSec};
  }
  return out;
}

// Spread of the rounding errors (frame offset - offset x rate) of a group's
// members, in frames; -infinity when no member has both.
double roundingSpreadFrames(const std::vector<std::string>& group, const Solve& framed, double fps) {
  double lo = INFINITY, hi = -INFINITY;
  for (const std::string& id : group) {
    const double f = framed.frameOffsetOf(id).value_or(kNaN);
    const double o = framed.offsetOf(id);
    if (!std::isfinite(f) || !std::isfinite(o)) continue;
    // At 25 fps an offset of 1.018 s is 25.45 frames; placed on frame 25 its error is -0.45.
    // Another member at 50.6 frames placed on 51 has +0.4, so the two spread 0.85 frames.
    const double err = f - o * fps;
    lo = std::min(lo, err);
    hi = std::max(hi, err);
  }
  return hi - lo;
}

// Every group's rounding errors within one frame of each other.
bool groupsWithinOneFrame(const Solve& framed, double fps) {
  // Without offsets or frame offsets there is nothing to compare, and the solve passes.
  if (!framed.frameOffsets || !framed.offsets) return true;
  for (const IdGroup& group : framed.groupList())
    if (group && roundingSpreadFrames(*group, framed, fps) > kSpreadLimitFrames) return false;
  return true;
}

// Projects paddings on a copy of a solve: offsets drop by the padding, each
// link's lag gains pad(i) - pad(j).
Solve projectPaddings(const Solve& solved, const std::map<std::string, double>& padding) {
  auto padOf = [&](const std::string& id) {
    auto it = padding.find(id);
    return it == padding.end() ? 0.0 : it->second;
  };
  Solve projected = solved;
  if (projected.offsets) {
    for (auto& [id, pad] : padding)
      if (auto it = projected.offsets->find(id); it != projected.offsets->end()) it->second -= pad;
  }
  if (projected.links) {
    for (SolveLink& link : *projected.links) {
      if (!std::isfinite(link.lagSec)) continue;
      link.lagSec += padOf(link.i) - padOf(link.j);
    }
  }
  return projected;
}

// The gate held, but a group's roundings spread more than a frame.
PhasePlan planRoundingSpread(const Solve& gated, const Solve& framed, const std::vector<ClockSource>& sources,
                             double fps) {
  if (!framed.frameOffsets || !framed.offsets) return nothingToDo();
  std::set<std::string> affected;
  for (const IdGroup& group : framed.groupList())
    if (group && roundingSpreadFrames(*group, framed, fps) > kSpreadLimitFrames)
      affected.insert(group->begin(), group->end());
  if (affected.empty()) return nothingToDo();
  std::vector<CorrectionDirective> directives;
  std::map<std::string, double> padding;
  for (const ClockSource& s : sources) {
    const std::string& id = s.id;
    const double duration = s.durationSec;
    // Only audio is padded. The last test skips a repeated id, which would otherwise get a second
    // directive.
    if (!affected.count(id) || s.kind != "audio" || !std::isfinite(duration) || duration <= 0 || padding.count(id))
      continue;
    const double inFrames = framed.offsetOf(id) * fps;
    if (!std::isfinite(inFrames)) continue;
    // The fraction of a frame above the next lower whole frame, in seconds. At 25 fps, 1.018 s is
    // 25.45 frames, so 0.018 s of padding brings the offset to 1.000 s, frame 25. floor also keeps
    // the padding positive for negative offsets.
    const double pad = (inFrames - std::floor(inFrames)) / fps;
    if (pad < kMinPaddingSec) continue;
    padding[id] = pad;
    directives.push_back(directive(id, pad, duration));
  }
  if (directives.empty()) return nothingToDo();
  // Projected from the gated solve rather than the framed one, so that the frame gate judges the
  // moved offsets afresh.
  const Solve projected = constrainFramePrecision(projectPaddings(gated, padding), fps, sources, {false});
  if (!projected.framePrecisionFailed() && groupsWithinOneFrame(projected, fps))
    return corrections(std::move(directives));
  // Paddings that do not help are dropped without a refusal, since the frame gate had already held
  // without them.
  return nothingToDo();
}

struct Interval {
  double lo, hi;
};

struct Allowed {
  double paddingSec = 0;
  double marginSec = 0;
  int constraints = 0;
};

// Paddings of one source that put every lag of each of its tree links within
// half a frame of a whole frame; the widest interval wins.
std::optional<Allowed> allowedPadding(const std::string& id, const SourceInfo& info, const Solve& gated, double fps) {
  if (!info.audio || !std::isfinite(info.durationSec) || info.durationSec <= 0) return std::nullopt;
  const double frame = 1 / fps;
  // Starts with every padding from none to one full frame; each tree link of the source then cuts
  // this down, so a padding chosen for one link cannot break another.
  std::vector<Interval> current = {{0, frame}};
  int links = 0;
  for (const SolveLink& link : gated.linkList()) {
    if (!link.tree) continue;
    const std::string &i = link.i, &j = link.j;
    if (i != id && j != id) continue;
    if (!link.witnesses || link.witnesses->size() != 3) return std::nullopt;
    for (const SemanticWitness& w : *link.witnesses) {
      if (!std::isfinite(w.residualSec)) return std::nullopt;
    }
    const std::vector<double> lags = frameAcousticLags(link);
    if (lags.empty()) return std::nullopt;
    for (double l : lags) {
      if (!std::isfinite(l)) return std::nullopt;
    }
    const double lo = *std::min_element(lags.begin(), lags.end());
    const double hi = *std::max_element(lags.begin(), lags.end());
    // Lags spread over hi - lo leave only the rest of a frame as room, half on each side. A spread
    // of a whole frame or more leaves no padding that suits them all.
    const double radius = (frame - (hi - lo)) / 2;
    if (!(radius > 0)) return std::nullopt;
    double centre = (lo + hi) / 2;
    // Padding j lowers the lag, so it must equal the lag's excess over a whole frame; padding i
    // raises the lag, so the sign turns. fmod keeps the sign of its input, hence the added frame
    // for negative results.
    if (id == i && id != j) centre = -centre;
    centre = std::fmod(centre, frame);
    if (centre < 0) centre += frame;
    std::vector<Interval> next;
    for (const Interval& piece : current) {
      // The allowed range repeats each frame and can cross either end of the piece. At 25 fps,
      // with j padded and lags from 0.050 to 0.054 s, the centre is 0.012 and the radius 0.018:
      // shift 0 gives [0, 0.030], shift 1 gives [0.034, 0.040], and shift -1 falls outside. The
      // wider piece then gives a padding of 0.015 s with a margin of 0.015 s.
      for (int w = -1; w <= 1; ++w) {
        const double a = std::max(piece.lo, centre + w * frame - radius);
        const double b = std::min(piece.hi, centre + w * frame + radius);
        if (b - a > kMinPieceSec) next.push_back({a, b});
      }
    }
    std::sort(next.begin(), next.end(), [](const Interval& x, const Interval& y) { return x.lo < y.lo; });
    if (next.empty()) return std::nullopt;
    current = std::move(next);
    ++links;
  }
  // A source without tree links has nothing to measure a padding against.
  if (links == 0) return std::nullopt;
  const Interval* best = nullptr;
  for (const Interval& piece : current) {
    // Wider wins; equal width keeps the lower start (sorted ascending).
    if (!best || piece.hi - piece.lo > best->hi - best->lo) best = &piece;
  }
  return Allowed{(best->lo + best->hi) / 2, (best->hi - best->lo) / 2, links};
}

bool isHex64(const std::string& s) {
  // The cast is needed because isxdigit is undefined for negative char values.
  return s.size() == 64 && std::all_of(s.begin(), s.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

// False for NaN, since both comparisons fail.
bool within(double x, double lo, double hi) { return x >= lo && x <= hi; }

}  // namespace

PhasePlan planFramePhaseCorrection(const Solve& solved, const std::vector<ClockSource>& sources, double fps,
                                   const PhasePlanOptions& options) {
  // No frame grid to pad onto: refused rather than passed over, so a wrong
  // rate is never taken for a clean solve.
  if (!std::isfinite(fps) || fps < kMinPhaseFps || fps > kMaxPhaseFps) return refusal("invalid phase frame rate");
  // The semantic gate runs first and its result feeds both the frame gate and the padding search.
  const Solve gated = constrainSemanticPrecision(solved, fps);
  const Solve framed = constrainFramePrecision(gated, fps, sources, {false});
  if (!framed.framePrecisionFailed()) return planRoundingSpread(gated, framed, sources, fps);

  // When the caller permits it, accepted rounding comes before any padding is sought, and the plan
  // then carries no corrections.
  if (options.lastResortFrameRounding &&
      !constrainFramePrecision(gated, fps, sources, {true}).framePrecisionFailed()) {
    PhasePlan accepted;
    accepted.frameRoundingAccepted = true;
    return accepted;
  }

  const std::optional<FrameConflict>& conflict = framed.framePrecisionError->detail;
  const PlanDetail detail = conflict ? PlanDetail{*conflict} : PlanDetail{};
  const double frame = 1 / fps;
  // Only a link whose lags fit no whole frame can be repaired by padding; any other conflict is
  // refused with its own detail.
  const auto* link = conflict ? std::get_if<UnrepresentableLink>(&*conflict) : nullptr;
  if (!link) return refusal(detail);
  const std::vector<double>& measured = link->measuredLagsSec;
  if (measured.size() < 3 || measured.size() > 6) return refusal(detail);
  double lo = INFINITY, hi = -INFINITY;
  for (double l : measured) {
    lo = std::min(lo, l);
    hi = std::max(hi, l);
  }
  // One padding shifts all the lags of this link together, so a spread of a frame or more cannot
  // be brought within half a frame.
  if (!std::isfinite(hi - lo) || hi - lo >= frame) return refusal(detail);

  const auto infos = sourceMap(sources);
  const std::string& i = link->i;
  const std::string& j = link->j;
  auto ii = infos.find(i), jj = infos.find(j);
  if (ii == infos.end() || jj == infos.end()) return refusal(detail);
  std::vector<std::pair<std::string, Allowed>> candidates;
  // j is tried first, and the stable sort keeps it ahead when both margins are equal. Otherwise
  // the source with more room around its padding wins.
  if (auto a = allowedPadding(j, jj->second, gated, fps)) candidates.emplace_back(j, *a);
  if (auto a = allowedPadding(i, ii->second, gated, fps)) candidates.emplace_back(i, *a);
  if (candidates.empty()) return refusal(detail);
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const auto& x, const auto& y) { return x.second.marginSec > y.second.marginSec; });
  const auto& [id, best] = candidates.front();
  if (!std::isfinite(best.paddingSec) || best.paddingSec <= 0 || best.paddingSec > frame) return refusal(detail);
  CorrectionDirective d = directive(id, best.paddingSec, infos.at(id).durationSec);
  d.extra["measuredLagsSec"] = measured;
  d.extra["phaseConstraintCount"] = best.constraints;
  return corrections({d});
}

namespace {

using Delays = std::map<std::string, double>;

double delayOf(const Delays& delay, const std::string& id) {
  auto it = delay.find(id);
  return it == delay.end() ? 0.0 : it->second;
}

// Each receipt's delay by source id, or nullopt when any receipt is not the
// verified copy of one audio row with a place on the solve.
std::optional<Delays> verifiedDelays(const Solve& solved, const std::vector<envelope::AnalysedRow>& sources,
                                     const std::vector<PhaseReceipt>& receipts) {
  std::map<std::string, const envelope::AnalysedRow*> rows;
  for (const envelope::AnalysedRow& row : sources)
    if (!row.id.empty() && !rows.count(row.id)) rows[row.id] = &row;
  Delays delay;
  for (const PhaseReceipt& receipt : receipts) {
    const std::string& id = receipt.sourceId;
    auto row = rows.find(id);
    if (id.empty() || row == rows.end() || row->second->kind != "audio" || delay.count(id)) return std::nullopt;
    const audio_correction::PhaseProof& proof = receipt.proof;
    if (proof.sourcePath != row->second->path || proof.correctedPath.empty() || !isHex64(proof.pcmSha256))
      return std::nullopt;
    // The ranges come before the division below, so the sample rate cannot be zero there.
    if (!within(proof.sampleRate, 1, 384000) || !within(static_cast<double>(proof.delaySamples), 1, 9e15) ||
        !within(static_cast<double>(proof.sourceSamples), 1, 9e15) || !within(proof.channels, 1, 64))
      return std::nullopt;
    const double d = proof.phaseDelaySec;
    // The delay must equal its whole samples over the rate: 864 samples at 48000 Hz are 0.018 s. A
    // planned padding is at most one frame, and a frame at kMinPhaseFps lasts 0.1 s.
    if (!std::isfinite(d) || d <= 0 || d > 0.1 ||
        std::fabs(d - static_cast<double>(proof.delaySamples) / proof.sampleRate) > 1e-12)
      return std::nullopt;
    if (!std::isfinite(solved.offsetOf(id))) return std::nullopt;
    delay[id] = d;
  }
  return delay;
}

// Each group's offsets moved by their delays, then re-based so the earliest
// is at 0 again; false when a grouped id has no offset.
bool moveOffsets(const std::vector<IdGroup>& groups, NumberById& offsets, const Delays& delay) {
  for (const IdGroup& group : groups) {
    if (!group) continue;
    double smallest = INFINITY;
    for (const std::string& id : *group) {
      auto it = offsets.find(id);
      if (it == offsets.end() || !std::isfinite(it->second)) return false;
      it->second -= delayOf(delay, id);
      smallest = std::min(smallest, it->second);
    }
    for (const std::string& id : *group) offsets[id] -= smallest;
  }
  return true;
}

// A time that is there moves by `by`; one that is not (NaN) stays out.
void moveTime(double& sec, double by) {
  if (std::isfinite(sec)) sec += by;
}

// The link's lag becomes lag + di - dj; its witnesses, their attempts and
// its comparison window move with it. False when the link lacks the lag or
// the three witnesses.
bool moveLink(SolveLink& link, double di, double dj) {
  const double lag = link.lagSec;
  if (!std::isfinite(lag) || !link.witnesses || link.witnesses->size() != 3) return false;
  const double newLag = lag + di - dj;
  // Witness times count from the overlap's start, which moves with the lag.
  const double shift = di + std::max(0.0, lag) - std::max(0.0, newLag);
  for (SemanticWitness& w : *link.witnesses) {
    if (!std::isfinite(w.startSec) || !std::isfinite(w.residualSec) || !(w.durationSec > 0)) return false;
    w.startSec += shift;
    if (w.attempts)
      for (WindowAttempt& attempt : *w.attempts) moveTime(attempt.startSec, shift);
  }
  link.lagSec = newLag;
  if (link.comparisonWindow) {
    // Window starts count within each file, so each moves by its own file's delay and not by the
    // shift used for witnesses.
    link.comparisonWindow->aStartSec += di;
    link.comparisonWindow->bStartSec += dj;
  }
  return true;
}

std::optional<Solve> translated(const Solve& solved, const std::vector<envelope::AnalysedRow>& sources,
                                const std::vector<PhaseReceipt>& receipts) {
  if (!solved.groups || !solved.links || !solved.offsets || receipts.empty()) return std::nullopt;
  const std::optional<Delays> delay = verifiedDelays(solved, sources, receipts);
  if (!delay) return std::nullopt;

  // All changes go to this copy; a failure halfway drops it and leaves the given solve intact.
  Solve out = solved;
  if (!moveOffsets(*out.groups, *out.offsets, *delay)) return std::nullopt;
  for (SolveLink& link : *out.links) {
    const double di = delayOf(*delay, link.i), dj = delayOf(*delay, link.j);
    // A link with no delayed end is left alone and so need not have a lag or three witnesses.
    // Equal delays at both ends still go through moveLink, because the witness times move even
    // though the lag does not.
    if (di == 0 && dj == 0) continue;
    if (!moveLink(link, di, dj)) return std::nullopt;
  }

  // The frame gate's placement was on the old origins: it is judged again.
  out.frameOffsets.reset();
  out.frameOffsetFps = kNaN;
  out.framePrecisionGate.reset();
  out.framePrecisionError.reset();
  // The same results also sit under these keys in the JSON record and are erased there, so the
  // record cannot disagree with the cleared fields.
  for (const char* key : {"frameOffsets", "frameOffsetFps", "framePrecisionGate", "framePrecisionError"})
    if (out.record.is_object()) out.record.erase(key);
  out.phaseReceipts.insert(out.phaseReceipts.end(), receipts.begin(), receipts.end());
  return out;
}

}  // namespace

// Gives either the fully moved solve or one failure code; the reason for a rejection is not told
// apart. An empty receipt list fails as well.
Expected<Solve> applyVerifiedPhase(const Solve& solved, const std::vector<envelope::AnalysedRow>& sources,
                                   const std::vector<PhaseReceipt>& receipts) {
  std::optional<Solve> out = translated(solved, sources, receipts);
  if (!out) return Failure{kEvidenceInvalid, ""};
  return std::move(*out);
}

}  // namespace corvanite::plan
