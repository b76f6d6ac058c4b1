// Numbers the Premiere XML modules share: whole numbers and frames of a time.
// (Fields, cleaned texts among them, come from engine/base/json-read.)
#pragma once

namespace corvanite::premiere_xml::values {

bool isWhole(double value);
// Frames of a time: round(sec x fps), halves up.
long long frames(double sec, double fps);

}  // namespace corvanite::premiere_xml::values
