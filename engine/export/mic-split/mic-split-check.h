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

#include "engine/export/mic-split/mic-split-audio.h"
#include "engine/export/mic-split/mic-split.h"

namespace corvanite::mic_split {

struct PairTiming {
  std::string cameraPath, recorderPath;
  double overlapStartSec = 0, overlapSec = 0;
  double cameraSourceShiftSec = 0, recorderSourceShiftSec = 0;
};

Expected<std::optional<double>> measurePair(MediaDecoder& decoder, const VerifyOptions& opts,
                                            const PairTiming& pair);
// The same for a given excerpt: from timeline second `excerptStartSec`, that long.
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

// Measures one pair at the head and the tail of its overlap and adds it to
// the report (answers whether it was checked).
// `heldToLimit`: false for a pair that is reported only;
// `limitMs`: the pair's limit when held.
Expected<bool> checkPair(MediaDecoder& decoder, const VerifyOptions& opts, const CheckClip& cam,
                         const CheckClip& rec, bool own, bool heldToLimit, double limitMs,
                         const std::optional<std::string>& where, SyncCheckReport& report);

}  // namespace corvanite::mic_split
