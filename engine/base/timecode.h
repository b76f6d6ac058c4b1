// Timecode text of a frame count.
//
// `formatFrames` writes HH:MM:SS:FF (two digits each, hours 00-23). The count
// is rounded and wrapped into one day, so -1 is the last frame of the day.
// Drop-frame numbering (SMPTE, semicolon before the frames) applies only at
// nominal 30 or 60; asked for at any other rate the text is non-drop.
// Nothing fails: a nominal rate below 1 is taken as 1.
#pragma once

#include <string>

namespace corvanite::timecode {

// `frames` is a frame count (rounded); `nominalRate` the whole frames per
// second (rounded), e.g. 30 for 29.97.
std::string formatFrames(double frames, double nominalRate, bool dropFrame = false);

}  // namespace corvanite::timecode
