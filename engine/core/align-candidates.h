// Candidate proposals of the solver: which pairs get a full-rate trial.
//
// Pure helpers over plain records: unprovable-source verdicts, the wall-clock
// prune, the rhythm index (landmark votes on onset peaks) and timecode spans.
// Units: envelope steps for peaks and votes, seconds for spans and lags.
// Nothing here fails; "no relation" and "no proposal" are empty values.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/core/align-records.h"

namespace corvanite::align {

// Settings after defaults and bounds.
struct Settings {
  double minConfidence = 6.0;
  double minPeakRatio = 1.35;
  double coarseRate = 1;
  double wallClockSlackSec = 900;
  bool indexAllowed = true;
  int timecodePerSource = 8;
  double timecodeSlackSec = 300;
  int rescuePerSource = 16;
  double strongConfidence = 12;
  double ambiguityRatio = 2.2;         // 0: gate off
};
Settings effectiveSettings(const AlignConfig& cfg);

// Sources at or above this count use the rhythm index.
inline constexpr int kIndexModeSources = 40;

// "TOO_SHORT", "SILENT_AUDIO" or "" (provable) for a witness floor in seconds.
std::string unprovableVerdict(const AlignSource& s, double floorSec);

// Duration for ranking: `durationSec` when finite and positive, else onset
// length over rate.
double rankingDurationSec(const AlignSource& s);

// Kind of a wall clock: "utc" (a camera's creation time), "local" (a
// recorder's date and time) or "" when its source is unknown.
std::string wallClockKind(const AlignSource& s);

// Index-mode prune by wall clocks: true when both clocks are of the same
// known kind and one source ends more than `slackSec` before the other starts.
bool wallClocksApart(const AlignSource& a, const AlignSource& b, double slackSec);

// Rhythm-index proposal: lo < hi, vote count and lag in seconds (lo to hi).
struct IndexProposal {
  int lo = 0, hi = 0;
  int votes = 0;
  double lagSec = 0;
};

// Peaks (values above 2.5 not below either neighbour), landmark keys over
// three consecutive peaks, offset votes in 0.5 s bins. `pruned(lo, hi)` skips
// a pair and is counted in `prunedCount` once per colliding landmark pair.
// Proposals come in the order their pairs received a first vote.
std::vector<IndexProposal> rhythmIndexProposals(
    const std::vector<std::span<const float>>& onsets, double rate,
    const std::function<bool(int, int)>& pruned, long long& prunedCount);

// Timecode span [startSec, startSec + durationSec] of a source, if any.
struct TimecodeSpan {
  double startSec = 0;
  double durationSec = 0;
};
std::optional<TimecodeSpan> timecodeSpanOf(const AlignSource& s);

// Relation of span a to span b within a day's wrap: gap (0 when overlapping)
// and delta = shifted b start - a start; none when the gap exceeds slack.
struct SpanRelation {
  double gapSec = 0;
  double deltaSec = 0;
};
std::optional<SpanRelation> relateSpans(const TimecodeSpan& a, const TimecodeSpan& b,
                                        double slackSec);

}  // namespace corvanite::align
