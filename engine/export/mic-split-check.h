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

#include "engine/export/mic-split-audio.h"
#include "engine/export/mic-split.h"

namespace corvanite::mic_split {

struct PairTiming {
  std::string cameraPath, recorderPath;
  double overlapStartSec = 0, overlapSec = 0;
  double cameraSourceShiftSec = 0, recorderSourceShiftSec = 0;
};

Expected<std::optional<double>> measurePair(MediaDecoder& decoder, const VerifyOptions& opts,
                                            const PairTiming& pair);

}  // namespace corvanite::mic_split
