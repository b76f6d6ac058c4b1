// Where a medium's own time line starts, as FCPXML states it: an asset's
// `start` is the media's start timecode (for the editor, a camera file that
// carries 10:00:06:01 starts there; a Broadcast-WAV recorder file starts at
// the timecode of its time reference at the sequence rate, the frame its
// first sample falls in), and every clip's `start` lies that far on from its
// in-point.
//
// Times are exact rationals of seconds, written "n/ds" ("0s" for zero). The
// timecode is a frame count since midnight at the media's own rate (drop-frame
// numbers already left out), so its time is that count of the media's frame
// durations. Nothing fails: a row without timecode or rate starts at 0, and a
// time text that is not "n/ds" or "ns" reads as 0.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/export/fcpxml/fcpxml-rows.h"

namespace corvanite::fcpxml {

struct RationalTime {
  std::int64_t num = 0;
  std::int64_t den = 1;
};

RationalTime parseTimeText(std::string_view text);
std::string timeText(RationalTime t);
RationalTime add(RationalTime a, RationalTime b);

// The media start of a row's file: a picture's timecode frames times the frame
// duration (Final Cut's form) of the file's own rate; a recorder file's own
// (not a piece cut from it) whole sequence frames before its time reference
// times the sequence's frame duration; 0 without either.
RationalTime mediaStart(const ExportRow& row, double sequenceFps);

// "start" of a clip: the media start plus the in-point as the writer wrote it.
std::string clipStart(RationalTime mediaStart, std::string_view inPointText);

}  // namespace corvanite::fcpxml
