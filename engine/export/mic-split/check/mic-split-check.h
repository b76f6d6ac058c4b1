// The measurement of one camera/recorder pair that both sync checks share.
//
// Times are seconds: the overlap on the timeline, and for each clip the shift
// from timeline time to its source time (source = timeline + shift). Answers
// the error in ms to one decimal (positive: the recorder plays ahead of the
// picture), nothing when the pair cannot be measured with certainty, or the
// decoder's Failure when ffmpeg cannot be run.
#pragma once

#include <optional>
#include <string>

#include "engine/export/mic-split/hearing/mic-split-audio.h"
#include "engine/export/mic-split/mic-split.h"

namespace corvanite::mic_split {

struct PairTiming {
  std::string cameraPath, recorderPath;
  double overlapStartSec = 0, overlapSec = 0;
  double cameraSourceShiftSec = 0, recorderSourceShiftSec = 0;
};

// The error of an excerpt: from timeline second `excerptStartSec`, that long.
Expected<std::optional<double>> measureExcerpt(MediaDecoder& decoder, const VerifyOptions& opts,
                                               const PairTiming& pair, double excerptStartSec,
                                               double excerptSec);

// A clip of either document as the check sees it, in seconds.
struct CheckClip {
  std::string name, path;
  double timelineSec = 0, lengthSec = 0;
  double sourceShiftSec = 0;  // source time = timeline time + shift
  bool camera = false;
  double endSec() const { return timelineSec + lengthSec; }
};

// Overlap of two clips on the timeline (negative: apart).
double overlapSec(const CheckClip& x, const CheckClip& y);

// Whether `rec` is the camera's own mic piece: named "<recorder> · <camera>"
// and lying inside the camera's span.
bool isOwnPiece(const CheckClip& cam, const CheckClip& rec);

// One pair to check: `heldToLimit` false for a pair that is reported only;
// `limitMs` the pair's limit when held.
struct CheckItem {
  const CheckClip* cam = nullptr;
  const CheckClip* rec = nullptr;
  bool own = false, heldToLimit = true;
  double limitMs = 2.0;
  std::optional<std::string> where;
};

// The errors at the head and the tail of a pair's overlap (ms, one decimal).
struct PairEnds {
  std::optional<double> headErrMs, tailErrMs;
};
Expected<PairEnds> measureEnds(MediaDecoder& decoder, const VerifyOptions& opts, const CheckClip& cam,
                               const CheckClip& rec);

// Measures the items, latest camera first (what the decoder holds is read
// again while it is held), and adds them to the report in item order (a pair
// measured at neither end counts as unchecked). Before the k-th measurement,
// `progressBefore(k)` says how many progress steps are due; the rest follow
// at the end. The first failure ends it.
Expected<bool> checkPairs(const VerifyOptions& opts, const std::vector<CheckItem>& items,
                          const std::vector<int>& progressBefore, int progressTotal, SyncCheckReport& report);

}  // namespace corvanite::mic_split
